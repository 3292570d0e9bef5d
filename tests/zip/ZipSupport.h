// What the zip tests share: a host with VTZipArchives, a scratch folder,
// TZ=UTC, the declarations, outside tools (Python's zipfile, Info-ZIP,
// bsdtar), a reader of the archive records for field checks, and archives
// of hand-made deflate data.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "DeflateStreams.h"
#include "TestHost.h"

namespace vttest {

constexpr const char* kOpen = "Open(source as FolderItem)";
constexpr const char* kClose = "Close()";
constexpr const char* kCreate = "Create(target as FolderItem)";
constexpr const char* kCreate64 = "Create(target as FolderItem,zip64 as Boolean)";
constexpr const char* kAddFile =
    "AddFile(sourceFile as FolderItem,comment as String, compressionMethod as CompressionMethodEnum, progress as "
    "ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddFilePath =
    "AddFile(sourceFile as FolderItem,directoryPath as String,comment as String, compressionMethod as "
    "CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddContent =
    "AddFileContent(sourceFile as FolderItem, destinationName as String,comment as String, compressionMethod as "
    "CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddContentPath =
    "AddFileContent(sourceFile as FolderItem,destinationName as String,directoryPath as String,comment as String, "
    "compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddItem =
    "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum,  progress as ZipArchive.ProgressDelegate "
    "= nil)";
constexpr const char* kAddItem2 =
    "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum, recursive as Boolean, progress as "
    "ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddDir = "AddEmptyDirectory(directoryPath as String,comment as String)";
constexpr const char* kEntryName = "EntryName(index as UInt32) as String";
constexpr const char* kEntryAt = "EntryAt(index as UInt32) as ZipEntry";
constexpr const char* kEntryIsDir = "EntryIsDirectory(index as UInt32) as Boolean";
constexpr const char* kExtractToFile = "ExtractToFile(index as UInt32,destination as FolderItem)";
constexpr const char* kExtractDir = "ExtractDirectoryFromEntryIndex(index as UInt32,destination as FolderItem)";
constexpr const char* kToString = "ExtractFileToStringFromEntryIndex(index as UInt32) as String";
constexpr const char* kExtractFile = "ExtractFileFromEntryIndex(index as UInt32,destination as FolderItem)";
constexpr const char* kExtractFrom = "ExtractFromEntryIndex(index as UInt32,destination as FolderItem)";
constexpr const char* kExtractAll = "ExtractAll(destination as FolderItem)";
constexpr const char* kGetWriter = "GetArchiveWriter() as ZipArchiveWriter";

constexpr const char* kReaderClass = "VantrelZipArchives.ZipArchiveReader";
constexpr const char* kWriterClass = "VantrelZipArchives.ZipArchiveWriter";

using ProgressFn = std::function<void(REALstring, uint64_t, uint64_t, RBBoolean*)>;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Output of a shell command; its exit status in *status.
inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
inline uint32_t Le32(const std::string& b, size_t at) { return Le16(b, at) | (uint32_t{Le16(b, at + 2)} << 16); }
inline uint64_t Le64(const std::string& b, size_t at) { return Le32(b, at) | (uint64_t{Le32(b, at + 4)} << 32); }

// The records of an archive, read independently of the plug-in.
struct CentralRecord {
  size_t at;  // offset in the file
  uint16_t madeBy, needed, flags, method, time, date;
  uint32_t crc, compSize, uncompSize;
  std::string name, extra, comment;
  uint32_t externalAttr, localOffset;
};
struct Records {
  size_t endAt = 0;
  uint16_t entries = 0;
  uint32_t cdSize = 0, cdOffset = 0;
  bool zip64 = false;
  uint64_t zip64Entries = 0, zip64CdSize = 0, zip64CdOffset = 0;
  std::vector<CentralRecord> central;
};

inline Records ReadRecords(const std::string& b) {
  Records r;
  r.endAt = b.rfind(std::string("PK\x05\x06", 4));
  if (r.endAt == std::string::npos || r.endAt + 22 > b.size()) {
    ADD_FAILURE() << "no end record";
    return r;
  }
  r.entries = Le16(b, r.endAt + 10);
  r.cdSize = Le32(b, r.endAt + 12);
  r.cdOffset = Le32(b, r.endAt + 16);
  uint64_t cdOffset = r.cdOffset;
  size_t count = r.entries;
  if (r.endAt >= 20 && b.compare(r.endAt - 20, 4, "PK\x06\x07", 4) == 0) {
    r.zip64 = true;
    size_t z = static_cast<size_t>(Le64(b, r.endAt - 12));
    r.zip64Entries = Le64(b, z + 32);
    r.zip64CdSize = Le64(b, z + 40);
    r.zip64CdOffset = Le64(b, z + 48);
    cdOffset = r.zip64CdOffset;
    count = static_cast<size_t>(r.zip64Entries);
  }
  size_t p = static_cast<size_t>(cdOffset);
  for (size_t i = 0; i < count && p + 46 <= b.size(); ++i) {
    CentralRecord c;
    c.at = p;
    c.madeBy = Le16(b, p + 4);
    c.needed = Le16(b, p + 6);
    c.flags = Le16(b, p + 8);
    c.method = Le16(b, p + 10);
    c.time = Le16(b, p + 12);
    c.date = Le16(b, p + 14);
    c.crc = Le32(b, p + 16);
    c.compSize = Le32(b, p + 20);
    c.uncompSize = Le32(b, p + 24);
    uint16_t n = Le16(b, p + 28), x = Le16(b, p + 30), m = Le16(b, p + 32);
    c.externalAttr = Le32(b, p + 38);
    c.localOffset = Le32(b, p + 42);
    c.name = b.substr(p + 46, n);
    c.extra = b.substr(p + 46 + n, x);
    c.comment = b.substr(p + 46 + n + x, m);
    r.central.push_back(c);
    p += 46u + n + x + m;
  }
  return r;
}

// An entry whose data is written as given, with the CRC-32 and size given.
struct RawEntry {
  std::string name, data;
  uint32_t crc, size;
};

// An archive of such entries (deflated, no zip64, no data descriptors), for
// data no zip writer would make.
inline std::string ArchiveOfRawEntries(const std::vector<RawEntry>& entries) {
  auto le = [](uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  std::string file, central;
  for (const RawEntry& e : entries) {
    // version needed, flags, method 8, time, date (1980-01-01), CRC, sizes
    const std::string fields = le(20, 2) + le(0, 2) + le(8, 2) + le(0, 2) + le(0x21, 2) + le(e.crc, 4) +
                               le(e.data.size(), 4) + le(e.size, 4) + le(e.name.size(), 2) + le(0, 2);
    central +=
        "PK\x01\x02" + le(20, 2) + fields + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(file.size(), 4) + e.name;
    file += "PK\x03\x04" + fields + e.name + e.data;
  }
  return file + central + "PK\x05\x06" + le(0, 4) + le(entries.size(), 2) + le(entries.size(), 2) +
         le(central.size(), 4) + le(file.size(), 4) + le(0, 2);
}

// Deflated entries of hand-made data, each with the error number the reader
// gives it: the streams looser decoders accept (bad data, 11; the valid one
// beside them, 0), and streams that fill the entry's size exactly and then
// go on, fail or stop.
struct HandMadeEntry {
  RawEntry entry;
  std::string decoded;  // on success
  int64_t error;
};

inline std::vector<HandMadeEntry> HandMadeEntries() {
  auto crc = [](const std::string& s) {
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
  };
  std::vector<HandMadeEntry> out;
  for (const HandMadeStream& c : StreamsLooseDecodersAccept()) {
    const auto size = static_cast<uint32_t>(c.decoded.size());
    out.push_back({{c.what, c.raw, crc(c.decoded), size}, c.decoded, c.valid ? 0 : 11});
  }
  // Eight literals in a fixed block (the entry's size), then what follows.
  const std::string eight = "abcdefgh";
  struct Tail {
    const char* what;
    std::vector<int> symbols;  // fixed-code symbols after the literals; -1 a distance code 4 and one zero bit
    int64_t error;
  } tails[] = {
      {"size filled, then the end", {256}, 0},           {"size filled, then one more literal", {'i', 256}, 13},
      {"size filled, then a match", {257, -1, 256}, 13}, {"size filled, then an invalid symbol", {286, 256}, 11},
      {"size filled, then the data ends", {}, 11},
  };
  for (const Tail& t : tails) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    for (char ch : eight) w.FixedLitlen(static_cast<unsigned char>(ch));
    for (int sym : t.symbols) {
      if (sym < 0) {
        w.Code({4, 5});  // distance 5
        w.Bits(0, 1);
      } else {
        w.FixedLitlen(sym);
      }
    }
    out.push_back({{t.what, w.Raw(), crc(eight), 8}, eight, t.error});
  }
  {
    // After the eight, a match from before the output: zlib looks for room
    // before it checks the distance, so with the size filled only a decoder
    // that looks one byte further sees the fault.
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    for (char ch : eight) w.FixedLitlen(static_cast<unsigned char>(ch));
    w.FixedLitlen(257);
    w.Code({16, 5});  // distance 257 and up
    w.Bits(0, 7);
    w.FixedLitlen(256);
    out.push_back({{"size filled, then a distance before the output", w.Raw(), crc(eight), 8}, eight, 11});
  }
  return out;
}

class ZipTest : public HostTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    HostTest::SetUp();
    char tmpl[] = "/tmp/vtzip-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    Load({"VTZipArchives"});
  }
  void TearDown() override {
    HostTest::TearDown();
    Shell("chmod -R u+rwx '" + dir + "'; rm -rf '" + dir + "'");
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  Object Item(const std::string& name) { return host->folderItem(Path(name)); }
  std::string Make(const std::string& name, const std::string& bytes) {
    Shell("mkdir -p \"$(dirname '" + Path(name) + "')\"");
    WriteFile(Path(name), bytes);
    return Path(name);
  }

  Object NewWriter(const std::string& archive, bool zip64 = false) {
    Object w = host->newInstance(kWriterClass);
    w.call(kCreate64, Item(archive), zip64);
    EXPECT_EQ(Err(w), 0);
    return w;
  }
  Object OpenReader(const std::string& archive) {
    Object r = host->newInstance(kReaderClass);
    r.call(kOpen, Item(archive));
    return r;
  }
  static int64_t Err(const Object& o) { return o.get<int64_t>("LastError"); }
  static int64_t Count(const Object& o) { return o.get<int64_t>("EntryCount"); }

  void AddContent(const Object& w, const std::string& source, const std::string& name, int64_t level = 6,
                  const String& comment = String()) {
    w.call(kAddContent, Item(source), Str(name), comment, level, Object());
  }

  // A Python script run with the scratch folder as its working folder.
  std::string Python(const std::string& script, int* status = nullptr) {
    WriteFile(Path("script.py"), script);
    return Shell("cd '" + dir + "' && python3 script.py", status);
  }

  std::string dir;
};

}  // namespace vttest
