// What the BinHex and MacBinary tests share: a scratch folder per test,
// Macintosh files made and read back through the file layer on paths (the
// tests' own copy), program stream classes, the Debian tools run in the
// scratch folder (hfsutils keeps its state in $HOME, so each test has its
// own), and a MacBinary parser of the test's own.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "MacFileAccess.h"
#include "TempDir.h"
#include "TestHost.h"

namespace vttest {

// A Macintosh file as the tests describe it.
struct MacFile {
  std::string data, rsrc;
  std::string type = "TEXT", creator = "ttxt";
  uint16_t flags = 0;
  int16_t locationV = 0, locationH = 0, window = 0;
  uint8_t extendedFlags = 0;
  std::string comment;
  uint32_t createDate = 0, modifyDate = 0;  // 0: leave as the file system has them
};

// A file with this data fork (and type and creator, when given).
inline MacFile DataFile(std::string data, const std::string& typeAndCreator = "") {
  MacFile f;
  f.data = std::move(data);
  if (!typeAndCreator.empty()) f.type = f.creator = typeAndCreator;
  return f;
}

inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Makes the file through the layer: data fork, resource fork, comment, then
// Finder information and dates.
inline void MakeMacFile(const std::string& path, const MacFile& f) {
  ASSERT_EQ(MacFileAccess_CreateFile(path, U8(f.type), U8(f.creator)), 0) << path;
  for (auto [kind, bytes] : {std::pair{kMacDataFork, &f.data}, std::pair{kMacResourceFork, &f.rsrc}}) {
    MacFork fork = 0;
    ASSERT_EQ(MacFileAccess_OpenFork(path, kind, kMacWriteAccess, &fork), 0);
    ASSERT_EQ(MacFileAccess_WriteFork(fork, bytes->data(), bytes->size()), 0);
    ASSERT_EQ(MacFileAccess_CloseFork(&fork), 0);
  }
  ASSERT_EQ(MacFileAccess_SetComment(path, U8(f.comment), f.comment.size()), 0);
  MacFileInfo info;
  ASSERT_EQ(MacFileAccess_GetInfo(path, &info), 0);
  std::memcpy(info.fileType, f.type.data(), 4);
  std::memcpy(info.fileCreator, f.creator.data(), 4);
  info.finderFlags = f.flags;
  info.locationV = f.locationV;
  info.locationH = f.locationH;
  info.window = f.window;
  info.extendedFlags = f.extendedFlags;
  if (f.createDate) info.createDate = f.createDate;
  if (f.modifyDate) info.modifyDate = f.modifyDate;
  ASSERT_EQ(MacFileAccess_SetInfo(path, info), 0);
}

inline std::string ReadFork(const std::string& path, MacForkKind kind) {
  MacFork fork = 0;
  if (MacFileAccess_OpenFork(path, kind, kMacReadAccess, &fork) != 0) return "<no fork>";
  uint64_t length = 0, got = 0;
  MacFileAccess_ForkLength(fork, &length);
  std::string bytes(length, '\0');
  MacFileAccess_ReadForkFully(fork, bytes.data(), length, &got);
  MacFileAccess_CloseFork(&fork);
  return bytes;
}

// The file as the layer reads it back (dates as they are).
inline MacFile ReadMacFile(const std::string& path) {
  MacFile f;
  MacFileInfo info;
  EXPECT_EQ(MacFileAccess_GetInfo(path, &info), 0) << path;
  f.data = ReadFork(path, kMacDataFork);
  f.rsrc = ReadFork(path, kMacResourceFork);
  f.type.assign(reinterpret_cast<char*>(info.fileType), 4);
  f.creator.assign(reinterpret_cast<char*>(info.fileCreator), 4);
  f.flags = info.finderFlags;
  f.locationV = info.locationV;
  f.locationH = info.locationH;
  f.window = info.window;
  f.extendedFlags = info.extendedFlags;
  f.comment.assign(reinterpret_cast<char*>(info.comment), info.commentLength);
  f.createDate = info.createDate;
  f.modifyDate = info.modifyDate;
  return f;
}

// ---- Program stream classes ----

// An IStreamWriter (and IBinaryStreamWriter) that keeps what it is given;
// LastError answers `error` once `failAfter` writes have been made.
struct SinkData {
  std::string* text;
  std::vector<size_t>* pieces;
  int64_t error;
  int64_t failAfter;
};
// An IStreamReader (and IBinaryStreamReader) over a text, answering each
// Read with `answer` bytes (the count asked when 0); LastError answers
// `error`.
struct SourceData {
  std::string* text;
  size_t position;
  int64_t answer;
  int64_t error;
};
// An IBlockWriter that appends the first count bytes of its Buffer.
struct BlockSinkData {
  REALobject buffer;
  std::string* bytes;
  std::vector<int64_t>* counts;
};

inline REALclassDefinition& SinkClass() {
  static REALclassDefinition def{};
  return def;
}
inline REALclassDefinition& SourceClass() {
  static REALclassDefinition def{};
  return def;
}
inline REALclassDefinition& BlockSinkClass() {
  static REALclassDefinition def{};
  return def;
}
template <class T>
T* Rec(REALobject o, REALclassDefinition& def) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(o) + def.dataOffset);
}
inline SinkData* SinkOf(const Object& o) { return Rec<SinkData>(o.get(), SinkClass()); }
inline SourceData* SourceOf(const Object& o) { return Rec<SourceData>(o.get(), SourceClass()); }
inline BlockSinkData* BlockSinkOf(const Object& o) { return Rec<BlockSinkData>(o.get(), BlockSinkClass()); }

inline void RegisterStreamClasses(Host& host) {
  static PluginMethodRecord sinkMethods[] = {
      {reinterpret_cast<REALproc>(+[](REALobject o, REALstring s) {
         SinkData* d = Rec<SinkData>(o, SinkClass());
         std::string b = String::Share(s).bytes();
         d->text->append(b);
         d->pieces->push_back(b.size());
       }),
       nullptr, "Write(data as String)", 4, 0, nullptr},
      {reinterpret_cast<REALproc>(+[](REALobject o) -> int64_t {
         SinkData* d = Rec<SinkData>(o, SinkClass());
         return static_cast<int64_t>(d->pieces->size()) > d->failAfter ? d->error : 0;
       }),
       nullptr, "LastError() as Integer", 4, 0, nullptr},
  };
  static PluginMethodRecord sourceMethods[] = {
      {reinterpret_cast<REALproc>(+[](REALobject o, int64_t count) -> REALstring {
         SourceData* d = Rec<SourceData>(o, SourceClass());
         size_t n = d->answer > 0 ? static_cast<size_t>(d->answer) : static_cast<size_t>(std::max<int64_t>(count, 0));
         std::string piece = d->text->substr(std::min(d->position, d->text->size()), n);
         d->position += piece.size();
         return Host::current().str(piece).release();
       }),
       nullptr, "Read(Count as Integer) as String", 4, 0, nullptr},
      {reinterpret_cast<REALproc>(+[](REALobject o) -> int64_t { return Rec<SourceData>(o, SourceClass())->error; }),
       nullptr, "LastError() as Integer", 4, 0, nullptr},
  };
  static PluginPropertyRecord blockSinkProperties[] = {
      {.name = "Buffer",
       .type = "MemoryBlock",
       .flags = 4,
       .getter = REALDirectAccess(),
       .setter = REALDirectAccess(),
       .param = offsetof(BlockSinkData, buffer)},
  };
  static PluginMethodRecord blockSinkMethods[] = {
      {reinterpret_cast<REALproc>(+[](REALobject o, int64_t count) {
         BlockSinkData* d = Rec<BlockSinkData>(o, BlockSinkClass());
         d->counts->push_back(count);
         d->bytes->append(Host::current().memoryBlockBytes(Object::Share(d->buffer)), 0, static_cast<size_t>(count));
       }),
       nullptr, "WriteBlock(count as Integer)", 4, 0, nullptr},
      {reinterpret_cast<REALproc>(+[](REALobject) -> int64_t { return 0; }), nullptr, "LastError() as Integer", 4, 0,
       nullptr},
  };
  // A program class of one record with a hook, a destructor, two methods
  // and perhaps a Buffer property.
  auto define = [&host](REALclassDefinition& def, const char* name, size_t size, void (*hook)(REALobject),
                        void (*destructor)(REALobject), PluginMethodRecord* methods, const char* interfaces,
                        PluginPropertyRecord* buffer = nullptr) {
    def = REALclassDefinition{};
    def.version = 13;
    def.name = name;
    def.dataSize = static_cast<intptr_t>(size);
    def.constructor = hook;
    def.destructor = destructor;
    def.methods = methods;
    def.methodCount = 2;
    def.interfaces = interfaces;
    def.properties = buffer;
    def.propertyCount = buffer ? 1 : 0;
    host.registerClass(&def);
  };
  define(
      SinkClass(), "TextSink", sizeof(SinkData),
      [](REALobject o) {
        *Rec<SinkData>(o, SinkClass()) = {new std::string, new std::vector<size_t>, 0, 0};
      },
      [](REALobject o) {
        delete Rec<SinkData>(o, SinkClass())->text;
        delete Rec<SinkData>(o, SinkClass())->pieces;
      },
      sinkMethods, "IStreamWriter");
  define(
      SourceClass(), "TextSource", sizeof(SourceData),
      [](REALobject o) {
        *Rec<SourceData>(o, SourceClass()) = {new std::string, 0, 0, 0};
      },
      [](REALobject o) { delete Rec<SourceData>(o, SourceClass())->text; }, sourceMethods, "IStreamReader");
  define(
      BlockSinkClass(), "BlockSink", sizeof(BlockSinkData),
      [](REALobject o) {
        *Rec<BlockSinkData>(o, BlockSinkClass()) = {nullptr, new std::string, new std::vector<int64_t>};
      },
      [](REALobject o) {
        BlockSinkData* d = Rec<BlockSinkData>(o, BlockSinkClass());
        Host::current().unlockObject(d->buffer);
        delete d->bytes;
        delete d->counts;
      },
      blockSinkMethods, "IBlockWriter", blockSinkProperties);
}

// ---- Scratch folder and tools ----

// Runs a shell command in `dir` with HOME there; its exit status.
inline int RunTool(const std::string& dir, const std::string& command, std::string* output = nullptr) {
  std::string full = "cd '" + dir + "' && export HOME='" + dir + "' && (" + command + ") 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh HFS image of `megabytes` in `dir`, mounted for hcopy (hfsutils
// keeps the mounted volume in $HOME/.hcwd).
inline void MakeHfsImage(const std::string& dir, int megabytes) {
  std::string out;
  ASSERT_EQ(RunTool(dir,
                    "dd if=/dev/zero of=disk.hfs bs=1M count=" + std::to_string(megabytes) +
                        " status=none && hformat -l Test disk.hfs && hmount disk.hfs",
                    &out),
            0)
      << out;
}

// ---- MacBinary, read by the test ----

struct MacBinaryParts {
  std::string name, type, creator;
  uint16_t flags = 0;
  int16_t locationV = 0, locationH = 0, window = 0;
  uint8_t extendedFlags = 0;
  uint32_t createDate = 0, modifyDate = 0;
  std::string data, rsrc, comment;
  bool crcOk = false, mbin = false;
};

inline uint16_t TestCrc16(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

inline uint32_t Be(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

inline MacBinaryParts ParseMacBinary(const std::string& s) {
  MacBinaryParts p;
  if (s.size() < 128) return p;
  p.name = s.substr(2, static_cast<uint8_t>(s[1]));
  p.type = s.substr(65, 4);
  p.creator = s.substr(69, 4);
  p.flags = static_cast<uint16_t>(static_cast<uint8_t>(s[73]) << 8 | static_cast<uint8_t>(s[101]));
  p.locationV = static_cast<int16_t>(Be(s, 75, 2));
  p.locationH = static_cast<int16_t>(Be(s, 77, 2));
  p.window = static_cast<int16_t>(Be(s, 79, 2));
  p.extendedFlags = static_cast<uint8_t>(s[107]);
  p.createDate = Be(s, 91, 4);
  p.modifyDate = Be(s, 95, 4);
  p.crcOk = TestCrc16(s.substr(0, 124)) == Be(s, 124, 2);
  p.mbin = s.substr(102, 4) == "mBIN";
  size_t dataLength = Be(s, 83, 4), rsrcLength = Be(s, 87, 4), commentLength = Be(s, 99, 2);
  size_t at = 128;
  p.data = s.substr(std::min(at, s.size()), dataLength);
  at += (dataLength + 127) / 128 * 128;
  p.rsrc = s.substr(std::min(at, s.size()), rsrcLength);
  at += (rsrcLength + 127) / 128 * 128;
  p.comment = s.substr(std::min(at, s.size()), commentLength);
  return p;
}

// Files of the round trips: no resource fork, one with everything, empty
// forks, and lengths around the 128-byte and 255-byte boundaries.
inline std::vector<std::pair<std::string, MacFile>> SampleFiles() {
  std::mt19937_64 rng(42);
  std::vector<std::pair<std::string, MacFile>> files;
  MacFile plain;
  plain.data = "Hello, Macintosh.\r";
  files.push_back({"plain.txt", plain});
  MacFile full;
  full.data = RandomBytes(rng, 5000) + std::string(700, 'A') + std::string(300, '\x90') + RandomBytes(rng, 130);
  full.rsrc = std::string(256, '\0') + RandomBytes(rng, 3333);
  full.type = "APPL";
  full.creator = "Wx4z";
  full.flags = 0x2100;
  full.locationV = 120;
  full.locationH = -40;
  full.window = 3;
  full.extendedFlags = 0x80;
  full.comment = "A comment for the Finder";
  full.createDate = 3000000000u;
  full.modifyDate = 3100000000u;
  files.push_back({"Full File", full});
  MacFile empty;
  empty.type = "????";
  empty.creator = "????";
  files.push_back({"empty", empty});
  MacFile rsrcOnly;
  rsrcOnly.rsrc = RandomBytes(rng, 128);
  rsrcOnly.comment = std::string(129, 'c');
  files.push_back({"resource only", rsrcOnly});
  return files;
}

}  // namespace vttest
