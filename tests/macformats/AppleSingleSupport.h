// What the AppleSingle tests share, written apart from the plug-ins' code:
// a reader and a builder of AppleSingle/AppleDouble version 2 bytes, the
// expected encoding of a file as the format lays it out, Macintosh files
// made on disk (a data file and, for what Linux files lack, an AppleDouble
// sidecar "._<name>" of their own layout) and read back. Temporary folders
// and whole-file reads and writes come from TempDir.h.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace vttest::apple {

// The declarations the tests call.
inline constexpr char kEngineEncode[] =
    "Encode(fIn as FolderItem,fOut as FolderItem,bSingle as Boolean,sCreator as String,sFileType as String) as "
    "Integer";
inline constexpr char kEngineDecode[] = "Decode(f as FolderItem) as Integer";
inline constexpr char kRead[] = "Read(count as Integer) as String";
inline constexpr char kReadBlock[] = "ReadBlock() as Integer";
inline constexpr char kEOF[] = "EOF() as Boolean";
inline constexpr char kLastError[] = "LastError() as Integer";
inline constexpr char kWrite[] = "Write(data as String)";
inline constexpr char kWriteBlock[] = "WriteBlock(count as Integer)";
inline constexpr char kFinalize[] = "Finalize(finalFileName as String)";

constexpr uint32_t kSingleMagic = 0x00051600;
constexpr uint32_t kDoubleMagic = 0x00051607;
constexpr uint32_t kVersion2 = 0x00020000;
constexpr int64_t kMacEpochToUnix = 2082844800;  // seconds from 1904 to 1970
constexpr int64_t kMacEpochTo2000 = 3029529600;  // seconds from 1904 to 2000
enum : uint32_t { kData = 1, kRsrc = 2, kName = 3, kComment = 4, kDates = 8, kFinder = 9 };

inline uint32_t GetBE32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
inline std::string BE32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string BE16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A Macintosh date as an AppleSingle date (seconds from 2000, modulo 2^32).
inline uint32_t ToAppleDate(uint32_t macDate) { return static_cast<uint32_t>(macDate - kMacEpochTo2000); }
inline uint32_t MacDateOfUnix(int64_t unixSeconds) { return static_cast<uint32_t>(unixSeconds + kMacEpochToUnix); }

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Equal bytes; otherwise where they first differ (binary strings are not
// printed whole).
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  auto around = [at](const std::string& s) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = at; i < s.size() && i < at + 16; ++i) {
      hex += kDigits[static_cast<uint8_t>(s[i]) >> 4];
      hex += kDigits[static_cast<uint8_t>(s[i]) & 15];
    }
    return hex;
  };
  return ::testing::AssertionFailure() << got.size() << " bytes against " << expected.size() << ", first difference at "
                                       << at << ": " << around(got) << " against " << around(expected);
}

// The names in a folder, sorted.
inline std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code err;
  for (const auto& e : std::filesystem::directory_iterator(path, err)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A date as the file layer keeps it in a sidecar: 0 (never) as unknown.
inline uint32_t SidecarDate(uint32_t macDate) { return macDate ? ToAppleDate(macDate) : 0x80000000u; }

// ---- Reading AppleSingle and AppleDouble ----

struct Entry {
  uint32_t id, offset, length;
  std::string bytes;
};

struct Parsed {
  std::string error;  // empty when the layout is sound
  uint32_t magic = 0, version = 0;
  std::vector<Entry> entries;  // in table order
  const Entry* find(uint32_t id) const {
    for (const Entry& e : entries) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }
  std::string bytesOf(uint32_t id) const {
    const Entry* e = find(id);
    return e ? e->bytes : std::string();
  }
};

inline Parsed ParseApple(const std::string& file) {
  Parsed p;
  if (file.size() < 26) {
    p.error = "short header";
    return p;
  }
  p.magic = GetBE32(file, 0);
  p.version = GetBE32(file, 4);
  size_t count = static_cast<uint8_t>(file[24]) << 8 | static_cast<uint8_t>(file[25]);
  if (26 + 12 * count > file.size()) {
    p.error = "table past the end";
    return p;
  }
  for (size_t i = 0; i < count; ++i) {
    Entry e{GetBE32(file, 26 + 12 * i), GetBE32(file, 30 + 12 * i), GetBE32(file, 34 + 12 * i), ""};
    if (uint64_t{e.offset} + e.length > file.size()) {
      p.error = "entry " + std::to_string(e.id) + " past the end";
      return p;
    }
    e.bytes = file.substr(e.offset, e.length);
    p.entries.push_back(e);
  }
  return p;
}

// Builds a file of these entries: each at its given offset, or (offset 0)
// right after the previous one; `count` overrides the number of entries in
// the header, `tail` adds bytes at the end.
struct EntrySpec {
  uint32_t id;
  std::string bytes;
  uint32_t offset = 0;
  int64_t length = -1;  // the descriptor's length when not the bytes'
};
inline std::string BuildApple(uint32_t magic, const std::vector<EntrySpec>& specs, uint32_t version = kVersion2,
                              int count = -1) {
  std::string head = BE32(magic) + BE32(version) + std::string(16, '\0') +
                     BE16(static_cast<uint16_t>(count >= 0 ? count : static_cast<int>(specs.size())));
  std::string table, body;
  size_t at = 26 + 12 * specs.size();
  std::vector<std::pair<size_t, std::string>> placed;
  for (const EntrySpec& s : specs) {
    size_t offset = s.offset ? s.offset : at;
    table += BE32(s.id) + BE32(static_cast<uint32_t>(offset)) +
             BE32(static_cast<uint32_t>(s.length >= 0 ? s.length : static_cast<int64_t>(s.bytes.size())));
    placed.push_back({offset, s.bytes});
    at = offset + s.bytes.size();
  }
  std::string file = head + table;
  for (auto& [offset, bytes] : placed) {
    if (offset + bytes.size() > (1u << 26)) continue;  // far offsets only in the descriptor
    if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
    file.replace(offset, bytes.size(), bytes);
  }
  return file;
}

// ---- Macintosh files on disk ----

struct MacFile {
  std::string name;
  std::string data;
  std::string rsrc;
  std::string finderInfo;  // 32 bytes, or empty for none
  std::string comment;
  uint32_t createDate = 0;  // Macintosh epoch; kept in the sidecar
  uint32_t modifyDate = MacDateOfUnix(1500000000);
  uint32_t backupDate = 0;
  bool hasMetadata() const {
    return !rsrc.empty() || finderInfo.find_first_not_of('\0') != std::string::npos || !comment.empty();
  }
};

// Finder information: type, creator, flags, then the location, window,
// extended fields.
inline std::string FinderInfo(const std::string& type, const std::string& creator, uint16_t flags) {
  std::string fi = type + creator + BE16(flags) + BE16(12) + BE16(34) + BE16(0x7001);
  fi += BE16(0x0203) + std::string(6, '\x05') + "\x01\x82" + BE16(0x1234) + BE32(0x01020304);
  return fi;
}

// What a decode restores of Finder information: the Finder flags masked
// with 0xF800.
inline std::string Restored(std::string finderInfo) {
  if (finderInfo.size() < 32) finderInfo.resize(32, '\0');
  finderInfo[9] = 0;
  finderInfo[8] = static_cast<char>(finderInfo[8] & 0xF8);
  return finderInfo;
}

// The sidecar of a test file, laid out unlike the file layer's own: the
// comment first, then dates, resource fork and Finder information.
inline std::string SidecarOf(const MacFile& f) {
  std::string fi = f.finderInfo.empty() ? std::string(32, '\0') : f.finderInfo;
  std::string dates = BE32(ToAppleDate(f.createDate)) + BE32(ToAppleDate(f.modifyDate)) +
                      BE32(ToAppleDate(f.backupDate)) + BE32(ToAppleDate(f.modifyDate));
  return BuildApple(kDoubleMagic, {{kComment, f.comment}, {kDates, dates}, {kRsrc, f.rsrc}, {kFinder, fi}});
}

inline void SetModifyDate(const std::string& path, uint32_t macDate) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(int64_t{macDate} - kMacEpochToUnix), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Writes the data file in `dir` and, when there is something Linux files
// lack, its sidecar. The path of the data file.
inline std::string WriteMacFile(const std::string& dir, const MacFile& f) {
  std::string path = dir + "/" + f.name;
  WriteFile(path, f.data);
  if (f.hasMetadata()) WriteFile(dir + "/._" + f.name, SidecarOf(f));
  SetModifyDate(path, f.modifyDate);
  return path;
}

// A file as it is on disk: its data, and what its sidecar holds.
struct OnDisk {
  bool exists = false;
  bool hasSidecar = false;
  std::string data, rsrc, comment;
  std::string finderInfo = std::string(32, '\0');
  uint32_t modifyDate = 0;               // from the file's mtime, Macintosh epoch
  std::map<int, uint32_t> sidecarDates;  // AppleSingle epoch, by position in the dates entry
};

inline OnDisk ReadBack(const std::string& path) {
  OnDisk d;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return d;
  d.exists = true;
  d.data = ReadFile(path);
  d.modifyDate = MacDateOfUnix(st.st_mtim.tv_sec);
  size_t slash = path.rfind('/');
  std::string sidecar = path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
  if (!Exists(sidecar)) return d;
  d.hasSidecar = true;
  Parsed p = ParseApple(ReadFile(sidecar));
  d.rsrc = p.bytesOf(kRsrc);
  d.comment = p.bytesOf(kComment);
  if (const Entry* e = p.find(kFinder)) d.finderInfo = e->bytes.substr(0, 32);
  if (const Entry* e = p.find(kDates)) {
    for (int i = 0; i < 4 && 4 * i + 4 <= static_cast<int>(e->bytes.size()); ++i)
      d.sidecarDates[i] = GetBE32(e->bytes, 4 * i);
  }
  return d;
}

// The creation date the file layer reports for a file without a sidecar
// date: its birth time, else its modification time.
inline uint32_t BirthDate(const std::string& path) {
  struct statx stx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return 0;
  return MacDateOfUnix((stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec);
}

// The creation date the file layer reports for a file WriteMacFile wrote:
// its sidecar's, else the file system's.
inline uint32_t CreateDateOf(const MacFile& f, const std::string& path) {
  return f.hasMetadata() ? f.createDate : BirthDate(path);
}

// Checks a decoded file against the file it was encoded from (AppleDouble
// carries no data fork).
inline void ExpectRestored(const std::string& path, const MacFile& f, bool single) {
  OnDisk back = ReadBack(path);
  ASSERT_TRUE(back.exists) << path;
  EXPECT_TRUE(SameBytes(back.data, single ? f.data : ""));
  EXPECT_TRUE(SameBytes(back.rsrc, f.rsrc));
  EXPECT_TRUE(SameBytes(back.finderInfo, Restored(f.finderInfo)));
  EXPECT_EQ(back.comment, f.comment.substr(0, 255));
  EXPECT_EQ(back.modifyDate, f.modifyDate);
  if (back.hasSidecar && f.hasMetadata()) {
    EXPECT_EQ(back.sidecarDates[0], SidecarDate(f.createDate));
    EXPECT_EQ(back.sidecarDates[2], SidecarDate(f.backupDate)) << "a never-set backup date stays never set";
  }
}

// The AppleSingle (or AppleDouble) encoding of `f` as the format lays it
// out, its access date 0: the name (at most 63 bytes), Finder information,
// dates, comment, resource fork, data fork.
inline std::string ExpectedEncoding(const MacFile& f, bool single, uint32_t createDate) {
  std::string fi = f.finderInfo.empty() ? std::string(32, '\0') : f.finderInfo;
  std::string dates =
      BE32(ToAppleDate(createDate)) + BE32(ToAppleDate(f.modifyDate)) + BE32(ToAppleDate(f.backupDate)) + BE32(0);
  std::vector<EntrySpec> specs = {
      {kName, f.name.substr(0, 63)}, {kFinder, fi}, {kDates, dates}, {kComment, f.comment}, {kRsrc, f.rsrc}};
  if (single) specs.push_back({kData, f.data});
  return BuildApple(single ? kSingleMagic : kDoubleMagic, specs);
}

// The encoded bytes with the access date (the time of encoding) set to 0.
inline std::string WithoutAccessDate(std::string encoded) {
  Parsed p = ParseApple(encoded);
  if (const Entry* e = p.find(kDates); e && e->length >= 16) encoded.replace(e->offset + 12, 4, std::string(4, '\0'));
  return encoded;
}

// Files of every kind the formats carry: data only; both forks with
// Finder information, a comment and dates; a resource fork only; nothing at
// all; a name longer than the 63 bytes the format keeps; large forks.
inline std::vector<MacFile> Fixtures() {
  std::mt19937_64 rng(1740);
  auto bytes = [&rng](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  const uint32_t kDate = MacDateOfUnix(1262304000);  // 2010-01-01
  std::vector<MacFile> files(6);
  files[0].name = "plain.txt";
  files[0].data = std::string(1000, 'p');
  files[1] = {"Report Q3",         bytes(5000), bytes(3000),   FinderInfo("TEXT", "ttxt", 0x0100),
              "Quarterly figures", kDate,       kDate + 86400, kDate + 2 * 86400};
  files[2] = {"Rsrc only", "", bytes(2500), FinderInfo("APPL", "MACS", 0xF8FF), "", kDate, kDate, 0};
  files[3].name = "empty";
  files[4].name = std::string(80, 'n');
  files[4].data = "short";
  files[4].comment = std::string(256, 'c');
  files[5] = {"big.bin", bytes(200000), bytes(70000), FinderInfo("BINA", "CWIE", 0x2000), "c", kDate, kDate, kDate};
  return files;
}

}  // namespace vttest::apple
