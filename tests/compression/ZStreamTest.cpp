// ZStream, ZStreamReader and ZStreamWriter through the host, checked against
// Python's gzip and zlib modules, the gzip tool and zlib itself.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "DeflateStreams.h"
#include "TestHost.h"
#include "ZipEngineHandleData.h"

namespace vttest {
namespace {

using vthost::BlockWriterBytes;
using vthost::NewBlockWriter;
using vthost::NewStreamReader;
using vthost::NewStreamWriter;
using vthost::StreamWriterBytes;

// These declaration strings select the method under test: call and create take them as they are,
// and Has parses one to ask whether an object's class has that method. Constructors that differ
// only in their parameter list are told apart by this text.
constexpr const char* kWrite = "Write(data as String)";
constexpr const char* kRead = "Read(count as Integer) as String";
constexpr const char* kReadBlock = "ReadBlock() as Integer";
constexpr const char* kWriteBlock = "WriteBlock(count as Integer)";
constexpr const char* kSeek = "Seek(offset as Integer,relative as Boolean)";
constexpr const char* kLastError = "LastError() as Integer";
constexpr const char* kEOF = "EOF() as Boolean";
constexpr const char* kClose = "Close";
constexpr const char* kProcess = "ProcessBoundBlock()";
constexpr const char* kBind = "Bind(writer as IBlockWriter)";
constexpr const char* kReaderOfFile = "Constructor(src as FolderItem)";
constexpr const char* kReaderOfObject = "Constructor(reader as IBinaryStreamReader)";
constexpr const char* kReaderOfObjectBuffer = "Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)";
constexpr const char* kWriterOfFile = "Constructor(dst as FolderItem)";
constexpr const char* kWriterOfObject = "Constructor(writer as IBinaryStreamWriter)";
constexpr const char* kWriterOfObjectBuffer = "Constructor(writer as IBinaryStreamWriter,buffer as MemoryBlock)";
constexpr const char* kWriterOfBinaryStream = "Constructor(writer as BinaryStream,includeGZHeader as Boolean)";

// Text-like data: words, numbers and line breaks, with some noise.
std::string TextLike(size_t n, uint64_t seed = 1) {
  // The generator is seeded by the caller, so the same n and seed give the same bytes on every
  // run, and a failure can be repeated. Words are appended until there are at least n bytes, then
  // the last one is cut to make the length exact.
  static const char* kWords[] = {"gzip ", "stream ", "deflate ", "the ", "of ", "member ", "trailer\n", "header "};
  std::mt19937_64 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[rng() % 8];
    if (rng() % 5 == 0) s += std::to_string(rng() % 100000) + " ";
  }
  s.resize(n);
  return s;
}

// The file is copied in binary through its stream buffer, so NUL bytes survive. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary, so the file is flushed and closed when this statement ends, before
// any tool is started on it. Truncating matters because tests reuse names such as out.gz for
// inputs of different lengths.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// This is zlib's own CRC-32 started from 0, the value a gzip trailer stores and the one the CRC
// property is compared with.
uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Reads four bytes as a little-endian number, highest byte first, so 04 03 02 01 becomes
// 0x01020304. The cast to unsigned char keeps a byte such as 0x80 from being sign-extended over
// the higher bits. The caller must make sure that at + 3 is inside the string.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The reverse of Le32: a length of 46 becomes 2E 00 00 00, the order a gzip trailer uses for both
// its CRC and its length.
std::string LeBytes(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A gzip member with the given flags and fields around zlib's deflate data.
std::string Member(const std::string& data, uint8_t flags = 0, const std::string& fields = "") {
  // The fixed header is 10 bytes: magic and method, the flags, then time, extra flags and system.
  // The explicit lengths 3 and 6 are needed for the second string, which contains a zero byte that
  // would otherwise end it early.
  std::string m =
      std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) + std::string("\x01\x02\x03\x04\x00\x03", 6);
  // The optional fields sit between the fixed header and the deflate data, and the caller must
  // supply bytes that match the flags. The 8-byte trailer is the CRC and then the length of the
  // uncompressed data; for empty data both are 0.
  return m + fields + ZlibDeflate(data) + LeBytes(Crc(data)) + LeBytes(static_cast<uint32_t>(data.size()));
}

// Fixture for the stream tests: each test gets its own host with the plugins loaded and its own
// temporary directory, so file names may repeat between tests. The helpers either drive a stream
// object through its declared methods or run an independent tool to produce or judge the same
// bytes.
class ZStreamTest : public HostTest {
 protected:
  // The base SetUp comes first because the following steps use host. mkdtemp replaces the X
  // characters in place, which is why tmpl is a writable array and dir is copied from it only
  // afterwards.
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary133", "VTZStream"});
    vthost::RegisterProgramClasses(*host);
    char tmpl[] = "/tmp/vtzstream-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // The host is torn down before the directory is removed, so the files are deleted only after the
  // base class has finished with its objects.
  void TearDown() override {
    HostTest::TearDown();
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  Object Folder(const std::string& name) { return host->folderItem(Path(name)); }

  // Runs a shell command; its standard output, and its exit status in *status.
  static std::string Run(const std::string& command, int* status = nullptr) {
    // The output is collected by byte count and may hold NUL bytes. The status is the raw value of
    // pclose, so on Linux exit code 1 arrives as 256, and the tests only compare it with 0. When
    // popen fails *status is left alone; callers start it at -1 so that this does not look like
    // success.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
  }

  // Runs a Python program (written to a file) with arguments.
  std::string Python(const std::string& program, const std::string& args, int* status = nullptr) {
    // The program text goes into prog.py in the test's directory, replacing the previous one,
    // which avoids quoting it for the shell. The arguments are pasted into the command as they
    // are, so callers quote paths themselves.
    WriteFile(Path("prog.py"), program);
    return Run("python3 '" + Path("prog.py") + "' " + args, status);
  }

  // Python's gzip module's reading of a file; status non-zero when it fails.
  std::string PyGunzip(const std::string& path, int* status) {
    // The whole file is decompressed before anything is written, so input that Python rejects
    // gives empty output and a non-zero status, never a partial result. Its traceback is sent to
    // /dev/null because some tests expect the failure.
    return Python("import gzip, sys\nsys.stdout.buffer.write(gzip.decompress(open(sys.argv[1], 'rb').read()))\n",
                  "'" + path + "' 2>/dev/null", status);
  }

  // Python's gzip module's writing of `data`, with a file name in the header.
  std::string PyGzip(const std::string& data, int level) {
    // The stored name in.txt makes the header 10 + 7 = 17 bytes, which CompressedBytesCounters
    // relies on, and the fixed mtime keeps the output repeatable. getvalue is called after the
    // with block because leaving that block writes the trailer.
    WriteFile(Path("py-in"), data);
    return Python(
        "import gzip, io, sys\nb = io.BytesIO()\n"
        "with gzip.GzipFile(filename='in.txt', mode='wb', compresslevel=int(sys.argv[2]), fileobj=b, mtime=7) as f:\n"
        "    f.write(open(sys.argv[1], 'rb').read())\n"
        "sys.stdout.buffer.write(b.getvalue())\n",
        "'" + Path("py-in") + "' " + std::to_string(level));
  }

  // Reads a reader object to its end with Read(count) calls whose counts
  // come from `counts` in turn; stops at nil.
  std::string ReadAll(const Object& z, const std::vector<int64_t>& counts) {
    // The counts are used in rotation, so {5000, 65536} alternates between the two. The list must
    // not be empty, and a count of 0 or below would end the loop at once because Read answers nil
    // for it. A nil can mean a clean end or an error, so callers check LastError afterwards.
    std::string out;
    for (size_t i = 0;; ++i) {
      String s = z.call<String>(kRead, counts[i % counts.size()]);
      if (s.isNil()) break;
      out += s.bytes();
    }
    return out;
  }

  // Writes `data` through Write in pieces of `chunk` bytes, then closes.
  void WriteAll(const Object& z, const std::string& data, size_t chunk) {
    // The chunk must be above 0 or the loop would not advance. The last piece is shorter: 70000
    // bytes in chunks of 9000 make seven full writes and one of 7000. A failing ASSERT here leaves
    // only this helper, not the test that called it.
    for (size_t at = 0; at < data.size(); at += chunk) {
      z.call(kWrite, Str(data.substr(at, chunk)));
      ASSERT_EQ(z.call<int64_t>(kLastError), 0) << at;
    }
    // Close has its own check because finishing the deflate data and writing the trailer can fail
    // even after each Write has succeeded.
    z.call(kClose);
    ASSERT_EQ(z.call<int64_t>(kLastError), 0);
  }

  // The address of a MemoryBlock's bytes, as a program gets it.
  void* BlockAddress(const Object& block) {
    // The method is loaded by its declaration through the plugin entry point that the host
    // resolves, then called with the block as its object. The address holds only until the block
    // is resized, so callers that keep it leave the size alone.
    auto load = reinterpret_cast<REALproc (*)(REALobject, const char*)>(host->resolve("REALLoadObjectMethod"));
    return reinterpret_cast<void* (*)(REALobject)>(load(block.get(), "Operator_Convert() As Ptr"))(block.get());
  }

  bool Has(const Object& obj, const char* declaration) {
    // Lets one loop handle objects of different classes: a method is called only when the object's
    // class declares it.
    return host->findMethod(obj.get(), host->parseOrThrow(declaration)) != nullptr;
  }

  // Set by SetUp; Path and Folder build their names from it, and TearDown removes the whole tree.
  std::string dir;
};

// ---------------------------------------------------------------------------

TEST_F(ZStreamTest, RegistersThreeConsoleSafeClasses) {
  // The vector comparison checks the order of registration as well as the names, and an extra
  // class would fail it too.
  EXPECT_EQ(RegistrationNames(*host, "VTZStream"),
            (std::vector<std::string>{"ZStream", "ZStreamReader", "ZStreamWriter"}));
  for (const char* name : {"ZStream", "ZStreamReader", "ZStreamWriter"}) {
    const vthost::ClassInfo* c = host->findClass(name);
    ASSERT_NE(c, nullptr);
    // The flags are compared for equality, so any flag added beside the console-safe one fails
    // here.
    EXPECT_EQ(c->def->flags, kClassFlagConsoleSafe);
    EXPECT_FLOAT_EQ(host->callShared<float>(name, "PluginVersion() as Single"), 13.37f);
  }
  EXPECT_TRUE(host->implements(host->findClass("ZStream"), "IStreamReader"));
  EXPECT_TRUE(host->implements(host->findClass("ZStreamReader"), "IBlockReader"));
  EXPECT_TRUE(host->implements(host->findClass("ZStreamWriter"), "IBlockWriter"));
}

// This derives from HostTest and not from ZStreamTest, because the older version has to be in
// place before anything is loaded, and no temporary directory is needed.
class ZStreamOldHostTest : public HostTest {
 protected:
  // 5.4 lies just below the 5.5 limit that the test checks.
  double HostVersion() const override { return 5.4; }
};

TEST_F(ZStreamOldHostTest, RegistersNothingBefore5_5) {
  // VTEncryptionInterfaces is loaded as well, so the check for ZipEngineHandle below shows that
  // its class is also absent on this host.
  Load({"Formary133", "VTEncryptionInterfaces", "VTZStream"});
  EXPECT_TRUE(RegistrationNames(*host, "VTZStream").empty());
  EXPECT_EQ(host->findClass("ZipEngineHandle"), nullptr);
}

// Written streams, through files and objects, with Write and WriteBlock in
// pieces of several sizes: Python, the gzip tool and zlib all read them.
TEST_F(ZStreamTest, WrittenStreamsAreGzipForEveryReader) {
  std::mt19937_64 rng(9);
  // The 80000 bytes combine text, which compresses well, with random bytes, which do not, so the
  // writer meets both kinds of deflate output in one stream.
  const std::string data = TextLike(60000) + RandomBytes(rng, 20000);
  struct Case {
    const char* how;
    size_t chunk;  // 0: random sizes
  } cases[] = {{"file", 1},      {"file", 16384}, {"object", 7},   {"object", 0},
               {"block", 16384}, {"block", 0},    {"file", 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.chunk));
    std::string file = Path("out.gz");
    Object z;
    Object writer = NewStreamWriter(*host);
    // This block serves as the writer's Buffer in the "block" cases. At 65536 bytes it holds the
    // largest piece used there, a random size of at most 40000.
    Object buffer = host->memoryBlock(int64_t{65536});
    if (std::string(c.how) == "file") {
      z = host->create("ZStreamWriter", kWriterOfFile, Folder("out.gz"));
    } else if (std::string(c.how) == "object") {
      z = host->create("ZStreamWriter", kWriterOfObject, writer);
    } else {
      z = host->create("ZStreamWriter", kWriterOfObjectBuffer, writer, buffer);
    }
    ASSERT_EQ(z.call<int64_t>(kLastError), 0);
    void* bufferBytes = BlockAddress(buffer);
    for (size_t at = 0; at < data.size();) {
      // A chunk of 0 draws a size from 1 to 40000 for each turn. The minimum on the next line cuts
      // the last piece to what is left, so a chunk of 100000 writes all 80000 bytes in one call.
      size_t n = c.chunk ? c.chunk : 1 + rng() % 40000;
      n = std::min(n, data.size() - at);
      if (std::string(c.how) == "block") {
        // WriteBlock takes its data from the Buffer, so the piece is placed there before the call.
        // Both the copy and n are limited to the block's size, which keeps at in step with what
        // was really handed over if larger chunks are added.
        std::memcpy(bufferBytes, data.data() + at, std::min<size_t>(n, 65536));
        n = std::min<size_t>(n, 65536);
        z.call(kWriteBlock, static_cast<int64_t>(n));
      } else {
        z.call(kWrite, Str(data.substr(at, n)));
      }
      ASSERT_EQ(z.call<int64_t>(kLastError), 0);
      at += n;
      // Position counts uncompressed bytes accepted so far, whether or not deflate has already put
      // out anything for them.
      ASSERT_EQ(z.get<int64_t>("Position"), static_cast<int64_t>(at));
    }
    // The CRC is checked before Close, when it must already cover all the data, and once more
    // afterwards, when it must still be readable.
    EXPECT_EQ(z.get<uint32_t>("CRC"), Crc(data));
    z.call(kClose);
    ASSERT_EQ(z.call<int64_t>(kLastError), 0);
    // Object and block writers collect their output in memory, so it is copied to the file that
    // the external tools read. The file case has already written that path itself.
    if (std::string(c.how) != "file") WriteFile(file, StreamWriterBytes(writer));
    std::string gz = ReadFile(file);

    // 18 bytes are the 10-byte header and the 8-byte trailer. The check also protects the
    // subtractions from gz.size() below, which would wrap around on a shorter result.
    ASSERT_GE(gz.size(), 18u);
    // The header is expected byte for byte: magic, method 8, no flags and a zero time. With no
    // flags set the deflate data starts right at offset 10.
    EXPECT_EQ(ToHex(gz.substr(0, 10)), "1f8b080000000000000b");
    EXPECT_EQ(Le32(gz, gz.size() - 8), Crc(data));
    EXPECT_EQ(Le32(gz, gz.size() - 4), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(z.get<uint32_t>("CRC"), Crc(data));
    EXPECT_EQ(z.get<int64_t>("UncompressedSize"), static_cast<int64_t>(data.size()));
    // CompressedSize counts the deflate data alone, so a file of 1018 bytes would report 1000.
    EXPECT_EQ(z.get<int64_t>("CompressedSize"), static_cast<int64_t>(gz.size() - 18));

    int status = -1;
    EXPECT_EQ(PyGunzip(file, &status), data);
    EXPECT_EQ(status, 0);
    Run("gzip -t '" + file + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Run("zcat '" + file + "'"), data);
  }
}

// The constructor with includeGZHeader false writes bare raw deflate.
TEST_F(ZStreamTest, BinaryStreamWriterWithoutHeaderIsRawDeflate) {
  const std::string data = TextLike(70000, 5);
  for (bool header : {false, true}) {
    SCOPED_TRACE(header);
    Object bs = host->binaryStream();
    // Both values of includeGZHeader go through the same constructor, so the decoded data and
    // counters can be compared with only the framing differing. The window bits passed to Python
    // select it: 31 expects a gzip header and trailer, -15 expects bare deflate data.
    Object z = host->create("ZStreamWriter", kWriterOfBinaryStream, bs, header);
    WriteAll(z, data, 9000);
    std::string out = host->binaryStreamBytes(bs);
    WriteFile(Path("raw"), out);
    std::string decoded = Python(
        "import zlib, sys\nb = open(sys.argv[1], 'rb').read()\n"
        "sys.stdout.buffer.write(zlib.decompress(b, int(sys.argv[2])))\n",
        "'" + Path("raw") + "' " + (header ? "31" : "-15"));
    EXPECT_EQ(decoded, data);
    // Without a header there is no trailer either, so the whole output counts as compressed data;
    // with one, 18 bytes are taken off. The CRC is kept in both cases although only the gzip form
    // stores it.
    EXPECT_EQ(z.get<int64_t>("CompressedSize"), static_cast<int64_t>(out.size() - (header ? 18 : 0)));
    EXPECT_EQ(z.get<uint32_t>("CRC"), Crc(data));
  }
}

// Streams written by Python's gzip module (with a file name) and by the
// gzip tool, read from files and from reader objects delivering pieces of
// several sizes, with Read counts of several sizes.
TEST_F(ZStreamTest, ReadsWhatPythonAndGzipWrote) {
  // The 5000 zero bytes at the end form one long run that compresses to very little, so a few last
  // input bytes expand into a lot of output.
  const std::string data = TextLike(120000, 11) + std::string(5000, '\0');
  WriteFile(Path("plain.txt"), data);
  int status = -1;
  Run("gzip -9 -k '" + Path("plain.txt") + "'", &status);
  ASSERT_EQ(status, 0);
  const std::string fromTool = ReadFile(Path("plain.txt.gz"));
  // Bit 3 of the flags byte says that a file name follows the header. Without it the fixture would
  // not test skipping the name that the tool stores.
  ASSERT_EQ(fromTool[3] & 0x08, 0x08) << "the tool stores the name";
  struct Source {
    std::string gz;
    int64_t chunk;  // of the reader object; -1: read the file
  } sources[] = {{PyGzip(data, 1), -1}, {PyGzip(data, 9), 1}, {fromTool, 7}, {fromTool, 16384}, {fromTool, 0}};
  // Each source is read with each list, apart from the one pair skipped below, which makes 19
  // runs. The last list mixes tiny and large counts in one stream, so a Read can start in the
  // middle of output left by the one before.
  std::vector<std::vector<int64_t>> counts = {{1}, {7}, {16384}, {3, 100000, 1, 65536, 4097}};
  for (const Source& s : sources) {
    for (const auto& c : counts) {
      SCOPED_TRACE(std::to_string(s.chunk) + " " + std::to_string(c[0]));
      if (s.chunk == 1 && c[0] == 1) continue;  // byte by byte both ways adds nothing but time
      Object z;
      Object reader = NewStreamReader(*host, s.gz, s.chunk);
      if (s.chunk < 0) {
        WriteFile(Path("in.gz"), s.gz);
        z = host->create("ZStreamReader", kReaderOfFile, Folder("in.gz"));
      } else {
        z = host->create("ZStreamReader", kReaderOfObject, reader);
      }
      ASSERT_EQ(z.call<int64_t>(kLastError), 0);
      // EOF must be false on a stream that still has data, even before the first Read, so that a
      // loop testing EOF first does not stop too early.
      EXPECT_FALSE(z.call<bool>(kEOF));
      EXPECT_EQ(ReadAll(z, c), data);
      EXPECT_EQ(z.call<int64_t>(kLastError), 0);
      EXPECT_TRUE(z.call<bool>(kEOF));
      EXPECT_EQ(z.get<int64_t>("Position"), static_cast<int64_t>(data.size()));
    }
  }
}

// The optional header fields are skipped; reserved flags and other
// methods are data errors.
TEST_F(ZStreamTest, HeaderFlags) {
  const std::string data = "header flags test data, header flags test data";
  // An extra field starts with its own length in little-endian order: 05 00 announces the five
  // bytes ABCDE.
  std::string extra = std::string("\x05\x00", 2) + "ABCDE";
  // The flags select the optional fields, and fields holds their bytes in gzip order: extra, name,
  // comment, header CRC. The case 0x1E is 02 + 04 + 08 + 10, so all four appear together. The two
  // CRC bytes are not computed from the header, so the expected 0 means that they are skipped and
  // not verified.
  struct Case {
    uint8_t flags;
    std::string fields;
    int64_t error;
  } cases[] = {
      {0x08, std::string("name.txt\0", 9), 0},
      {0x10, std::string("a comment\0", 10), 0},
      {0x04, extra, 0},
      {0x02, "\x12\x34", 0},
      {0x1E, extra + std::string("n\0c\0", 4) + "\xAB\xCD", 0},
      {0x01, "", 0},  // FTEXT: a hint only
      {0x20, "", Z_DATA_ERROR},
      {0x40, "", Z_DATA_ERROR},
      {0x80, "", Z_DATA_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    std::string gz = Member(data, c.flags, c.fields);
    WriteFile(Path("flags.gz"), gz);
    int status = -1;
    std::string python = PyGunzip(Path("flags.gz"), &status);
    // Python's reading is compared only for the headers that should be accepted; it proves that
    // the fixture itself is well formed.
    if (c.error == 0) {
      EXPECT_EQ(python, data) << "Python reads the fixture";
    }
    // Pieces of 3 bytes split the fixed header and the optional fields over several reads, so
    // parsing has to carry on from one piece to the next.
    Object z = host->create("ZStreamReader", kReaderOfObject, NewStreamReader(*host, gz, 3));
    // The header is parsed while the object is constructed, so a data error shows before the first
    // Read. The Read that follows must deliver nothing and leave the same error; the -3 below is
    // the value of Z_DATA_ERROR.
    EXPECT_EQ(z.call<int64_t>(kLastError), c.error);
    String out = z.call<String>(kRead, int64_t{1000});
    EXPECT_EQ(out.bytes(), c.error ? "" : data);
    EXPECT_EQ(z.call<int64_t>(kLastError), c.error ? -3 : 0);
  }
  std::string method7 = Member(data);
  // Offset 2 is the method byte, and 8, deflate, is the only one accepted. The magic number still
  // matches, so this is a damaged gzip stream and not input to pass through.
  method7[2] = 7;
  Object z = host->create("ZStreamReader", kReaderOfObject, NewStreamReader(*host, method7));
  EXPECT_EQ(z.call<int64_t>(kLastError), Z_DATA_ERROR);
}

// Input that is not gzip comes back unchanged, from files and objects.
TEST_F(ZStreamTest, NonGzipInputPassesThrough) {
  const std::string big = TextLike(50000, 2);
  // The inputs come close to the magic number 1F 8B without matching it: a lone 1F, 1F with a
  // wrong second byte, and the two bytes swapped. With pieces of 1 byte the decision needs a
  // second read, and the byte already taken must still be delivered. Empty input behaves
  // differently and is tested in EmptySourcesAndNoStream.
  const std::string inputs[] = {
      "x",          std::string("\x1f", 1),           std::string("\x1f\x00", 2),  std::string("\x1f\x8a", 2),
      "plain text", std::string("\x8b\x1f", 2) + big, std::string("\x1f", 1) + big};
  for (const std::string& in : inputs) {
    for (int64_t chunk : {-1, 1, 5000}) {
      SCOPED_TRACE(ToHex(in.substr(0, 4)) + " " + std::to_string(in.size()) + " " + std::to_string(chunk));
      Object z;
      if (chunk < 0) {
        WriteFile(Path("plain"), in);
        z = host->create("ZStreamReader", kReaderOfFile, Folder("plain"));
      } else {
        z = host->create("ZStreamReader", kReaderOfObject, NewStreamReader(*host, in, chunk));
      }
      EXPECT_EQ(z.call<int64_t>(kLastError), 0);
      EXPECT_EQ(ReadAll(z, {1, 3000, 16384}), in);
      EXPECT_EQ(z.call<int64_t>(kLastError), 0);
      EXPECT_TRUE(z.call<bool>(kEOF));
    }
  }
}

// A reader object that fails while passing input through ends the stream
// with -1; what came before stays delivered.
TEST_F(ZStreamTest, ReaderErrorDuringPassThroughIsAnError) {
  const std::string in = TextLike(40000, 4);
  Object reader = NewStreamReader(*host, in, 1000);
  Object z = host->create("ZStreamReader", kReaderOfObject, reader);
  // The reader object delivers 1000 bytes at a time, so after this Read of 600 another 400 are
  // waiting inside the stream.
  EXPECT_EQ(z.call<String>(kRead, int64_t{600}).bytes(), in.substr(0, 600));
  vthost::SetStreamReaderError(reader, 5);
  // The waiting 400 bytes are delivered although the source now fails, and the error is reported
  // by the same call. The source's own code 5 is not passed on; LastError shows -1 for a source
  // failure.
  EXPECT_EQ(z.call<String>(kRead, int64_t{5000}).bytes(), in.substr(600, 400));
  EXPECT_EQ(z.call<int64_t>(kLastError), -1);
  // The failure lasts: later reads give nil with the same -1, and EOF is true so that loops
  // waiting for it come to an end.
  EXPECT_TRUE(z.call<String>(kRead, int64_t{5000}).isNil());
  EXPECT_EQ(z.call<int64_t>(kLastError), -1);
  EXPECT_TRUE(z.call<bool>(kEOF));
}

// Input cut anywhere, inside the trailer included, or damaged, is an error:
// the bytes decoded before it are delivered, and the error follows.
TEST_F(ZStreamTest, TruncatedAndCorruptedInput) {
  const std::string data = TextLike(60000, 6);
  // With the name field the header is 10 + 6 = 16 bytes, so the cut at 13 below falls in the
  // middle of the name.
  const std::string gz = Member(data, 0x08, std::string("n.txt\0", 6));
  std::string badCrc = gz;
  // The trailer starts at size - 8, so size - 6 is the third byte of the CRC. Flipping one bit
  // there leaves the deflate data intact, and only the comparison at the end can notice it.
  badCrc[gz.size() - 6] ^= 0x40;
  std::string badData = gz;
  badData[gz.size() / 2] ^= 0xFF;
  badData[gz.size() / 2 + 1] ^= 0xFF;
  // kAll demands the complete data, kPrefix any correct beginning including nothing, and kSome
  // leaves the bytes unchecked, because damaged deflate data can decode to wrong bytes before the
  // damage is noticed.
  enum Output { kSome, kPrefix, kAll };  // what comes out before the error
  struct Case {
    const char* what;
    std::string input;
    int64_t error;
    Output output;
  } cases[] = {
      {"in the fixed header", gz.substr(0, 6), Z_DATA_ERROR, kPrefix},
      {"in the name", gz.substr(0, 13), Z_DATA_ERROR, kPrefix},
      {"in the deflate data", gz.substr(0, gz.size() / 2), Z_DATA_ERROR, kPrefix},
      {"just before the trailer", gz.substr(0, gz.size() - 8), Z_DATA_ERROR, kAll},
      {"in the trailer's CRC", gz.substr(0, gz.size() - 6), Z_DATA_ERROR, kAll},
      {"in the trailer's length", gz.substr(0, gz.size() - 2), Z_DATA_ERROR, kAll},
      {"a wrong CRC", badCrc, Z_DATA_ERROR, kAll},
      {"damaged deflate data", badData, Z_DATA_ERROR, kSome},
      {"whole", gz, 0, kAll},
  };
  for (const Case& c : cases) {
    for (int64_t chunk : {-1, 1, 4096}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(chunk));
      Object z;
      if (chunk < 0) {
        WriteFile(Path("cut.gz"), c.input);
        int status = -1;
        Run("gzip -t '" + Path("cut.gz") + "' 2>/dev/null", &status);
        // The tool's verdict must match the expected error in both directions, which confirms each
        // fixture, the whole one included.
        EXPECT_EQ(status != 0, c.error != 0) << "the gzip tool agrees";
        z = host->create("ZStreamReader", kReaderOfFile, Folder("cut.gz"));
      } else {
        z = host->create("ZStreamReader", kReaderOfObject, NewStreamReader(*host, c.input, chunk));
      }
      std::string out;
      // The error is read before the loop because a cut inside the header can already be reported
      // by the constructor, and then no Read is made.
      int64_t error = z.call<int64_t>(kLastError);
      // About nine reads of 7000 cover the 60000 bytes, so the limit of 1000 only stops a reader
      // that never reaches an end. LastError is taken right after Read, and the bytes of a call
      // that also reports an error are still added to out before the loop ends.
      for (int i = 0; i < 1000 && error == 0; ++i) {
        String s = z.call<String>(kRead, int64_t{7000});
        error = z.call<int64_t>(kLastError);
        if (s.isNil()) break;
        out += s.bytes();
      }
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(z.call<bool>(kEOF));
      if (c.output != kSome) {
        EXPECT_EQ(data.compare(0, out.size(), out), 0) << "only correct bytes come out";
      }
      if (c.output == kAll) {
        EXPECT_EQ(out, data);
      }
      if (c.error) {
        // The error has to stay in place for every later Read, or a caller that checks late would
        // take a cut stream for a complete one.
        EXPECT_TRUE(z.call<String>(kRead, int64_t{10}).isNil());
        EXPECT_EQ(z.call<int64_t>(kLastError), c.error);
      }
    }
  }
}

// Source failures are I/O errors: a reader object whose LastError is not 0,
// and one that returns more than it was asked for.
TEST_F(ZStreamTest, ReaderObjectFailures) {
  const std::string data = TextLike(200000, 8);
  const std::string gz = PyGzip(data, 6);
  for (bool oversize : {false, true}) {
    SCOPED_TRACE(oversize);
    // Pieces of 1000 bytes ensure that the source has to be asked again after the first 20000
    // bytes of output, and so meets the failure set up below.
    Object reader = NewStreamReader(*host, gz, 1000);
    Object z = host->create("ZStreamReader", kReaderOfObject, reader);
    std::string out = z.call<String>(kRead, int64_t{20000}).bytes();
    if (oversize) {
      vthost::SetStreamReaderExtra(reader, 20000);
    } else {
      vthost::SetStreamReaderError(reader, 3);
    }
    String more = z.call<String>(kRead, int64_t{100000});
    // This Read may still return bytes decoded before the failure, so they are added to out and
    // must continue the data correctly. The total must stay below the full length.
    out += more.bytes();
    EXPECT_EQ(z.call<int64_t>(kLastError), -1);
    EXPECT_LT(out.size(), data.size());
    EXPECT_EQ(data.compare(0, out.size(), out), 0);
    EXPECT_TRUE(z.call<String>(kRead, int64_t{10}).isNil());
    EXPECT_EQ(z.call<int64_t>(kLastError), -1);
    // ReadBlock returns the error itself as -1; 0 would mean a normal end.
    EXPECT_EQ(z.call<int64_t>(kReadBlock), -1);
  }
}

// Concatenated members (cat a.gz b.gz) decode as the concatenation, also
// when the source delivers them byte by byte or in one piece.
TEST_F(ZStreamTest, ConcatenatedMembers) {
  const std::string a = TextLike(30000, 12), b = "second member", c = TextLike(70000, 13);
  // The four members differ on purpose: one with a name, one with a comment, one with no data at
  // all and a long one. The empty member yields no output, which must not be taken for the end of
  // the stream.
  std::string gz = PyGzip(a, 6) + Member(b, 0x10, std::string("x\0", 2)) + Member("") + PyGzip(c, 1);
  WriteFile(Path("multi.gz"), gz);
  ASSERT_EQ(Run("zcat '" + Path("multi.gz") + "'"), a + b + c);
  for (int64_t chunk : {-1, 1, 16384, 0}) {
    SCOPED_TRACE(chunk);
    Object z = chunk < 0 ? host->create("ZStreamReader", kReaderOfFile, Folder("multi.gz"))
                         : host->create("ZStreamReader", kReaderOfObject, NewStreamReader(*host, gz, chunk));
    EXPECT_EQ(ReadAll(z, {5000, 65536}), a + b + c);
    EXPECT_EQ(z.call<int64_t>(kLastError), 0);
  }
}

// Bytes after a complete member that do not start another member end the
// stream there, as in gzip and zlib's gzread: what the members held comes
// out, LastError stays 0, EOF is true and the bytes are dropped. The magic
// number 1F 8B starts a member, so a member cut anywhere after it (even
// right after it) is a data error, as gzip(1) and Python's gzip module
// judge it, with the complete members' bytes delivered before it. Files
// still seek back after a clean end.
TEST_F(ZStreamTest, BytesAfterACompleteMemberEndTheStream) {
  const std::string hello = "hello world\n", big = TextLike(70000, 22);
  struct Tail {
    const char* what;
    std::string bytes;
    int64_t error;
  } tails[] = {
      {"a lone 1F", "\x1f", 0},
      {"a member cut after its magic", "\x1f\x8b", Z_DATA_ERROR},
      {"zero padding", std::string(1000, '\0'), 0},
      {"text", "garbage", 0},
      {"a member cut after its method", "\x1f\x8b\x08", Z_DATA_ERROR},
      {"a member cut in its data", Member(big).substr(0, 300), Z_DATA_ERROR},
  };
  struct Members {
    std::string gz, data;
  } members[] = {{Member(hello), hello}, {Member(hello) + PyGzip(big, 6), hello + big}};
  for (const Members& m : members) {
    for (const Tail& t : tails) {
      // The same tails follow a single member and a pair of members, so the rule is also checked
      // after the reader has already moved from one member to the next.
      const std::string input = m.gz + t.bytes;
      WriteFile(Path("tail.gz"), input);
      int gzipStatus = -1, pythonStatus = -1;
      const std::string zcat = Run("zcat '" + Path("tail.gz") + "' 2>/dev/null", &gzipStatus);
      // For harmless tails only the tool's output is compared, because gzip can exit with a
      // warning status after ignoring trailing garbage. For cut members both tools must report
      // failure.
      if (t.error == 0) {
        ASSERT_EQ(zcat, m.data) << "the gzip tool reads as much";
      } else {
        PyGunzip(Path("tail.gz"), &pythonStatus);
        ASSERT_NE(gzipStatus, 0) << "the gzip tool calls it cut";
        ASSERT_NE(pythonStatus, 0) << "Python calls it cut";
      }
      for (int64_t chunk : {-1, 1, 4096}) {
        for (bool block : {false, true}) {
          SCOPED_TRACE(std::string(t.what) + " after " + std::to_string(m.data.size()) + " bytes, chunk " +
                       std::to_string(chunk) + (block ? ", ReadBlock" : ", Read"));
          Object z = chunk < 0 ? host->create("ZStreamReader", kReaderOfFile, Folder("tail.gz"))
                               : host->create("ZStreamReader", kReaderOfObject, NewStreamReader(*host, input, chunk));
          ASSERT_EQ(z.call<int64_t>(kLastError), 0);
          std::string out;
          if (block) {
            // The address is fetched once, which is enough because the Buffer is neither resized
            // nor replaced in the loop.
            void* bytes = BlockAddress(z.get<Object>("Buffer"));
            // A positive result is the number of bytes now at the start of the Buffer. Both 0 for
            // the end and -1 for an error stop the loop, and LastError tells them apart below.
            for (int64_t n; (n = z.call<int64_t>(kReadBlock)) > 0;) {
              out.append(static_cast<char*>(bytes), static_cast<size_t>(n));
            }
          } else {
            out = ReadAll(z, {5000, 65536});
          }
          if (t.error == 0) {
            EXPECT_EQ(out, m.data);
          } else {  // the members, then what the cut one held before its end
            // The member cut after 300 bytes can still give some of its text, so out may be longer
            // than m.data. It must then continue with the beginning of big, which is why the
            // comparison runs against the two joined.
            EXPECT_GE(out.size(), m.data.size());
            EXPECT_EQ((m.data + big).compare(0, out.size(), out), 0);
          }
          EXPECT_EQ(z.call<int64_t>(kLastError), t.error);
          EXPECT_TRUE(z.call<bool>(kEOF));
          EXPECT_TRUE(z.call<String>(kRead, int64_t{10}).isNil());
          EXPECT_EQ(z.call<int64_t>(kReadBlock), t.error ? -1 : 0);
          EXPECT_EQ(z.call<int64_t>(kLastError), t.error);
          if (chunk < 0 && t.error == 0) {
            // Only the file source can start again from its beginning. The seek leaves the
            // position 5 in LastError, the rest of the data follows from there, and the same tail
            // must end the stream quietly a second time.
            z.call(kSeek, int64_t{5}, false);
            EXPECT_EQ(z.call<int64_t>(kLastError), 5);
            EXPECT_EQ(ReadAll(z, {7, 65536}), m.data.substr(5));
            EXPECT_EQ(z.call<int64_t>(kLastError), 0);
          }
        }
      }
    }
  }
}

// ZStream over stream objects, both ways.
TEST_F(ZStreamTest, ZStreamOverStreamObjects) {
  const char* kObjects = "Constructor(write as Boolean,writer as IStreamWriter,reader as IStreamReader)";
  const std::string data = TextLike(90000, 21);
  Object sink = NewStreamWriter(*host), nilObject;
  // The first argument picks the direction, and the object for the other direction may be nil.
  Object w = host->create("ZStream", kObjects, true, sink, nilObject);
  WriteAll(w, data, 30000);
  EXPECT_EQ(w.get<int64_t>("ErrorValue"), 0);
  WriteFile(Path("zs.gz"), StreamWriterBytes(sink));
  int status = -1;
  EXPECT_EQ(PyGunzip(Path("zs.gz"), &status), data);
  Object r = host->create("ZStream", kObjects, false, nilObject, NewStreamReader(*host, StreamWriterBytes(sink), 500));
  EXPECT_EQ(r.get<int64_t>("ErrorValue"), 0);
  EXPECT_EQ(ReadAll(r, {40000}), data);
  EXPECT_TRUE(r.call<bool>(kEOF));
}

// Empty sources and objects without a stream: the documented answers.
TEST_F(ZStreamTest, EmptySourcesAndNoStream) {
  WriteFile(Path("empty"), "");
  for (bool file : {true, false}) {
    Object z = file ? host->create("ZStreamReader", kReaderOfFile, Folder("empty"))
                    : host->create("ZStreamReader", kReaderOfObject, NewStreamReader(*host, ""));
    // An empty source leaves 1 in LastError after construction, but it is a real stream: EOF is
    // true, and the Read clears LastError to 0. The objects without a stream below also start with
    // 1 but answer false to EOF.
    EXPECT_EQ(z.call<int64_t>(kLastError), 1);
    EXPECT_TRUE(z.call<bool>(kEOF));
    EXPECT_TRUE(z.call<String>(kRead, int64_t{10}).isNil());
    EXPECT_EQ(z.call<int64_t>(kLastError), 0);
    EXPECT_EQ(z.call<int64_t>(kReadBlock), 0);
  }
  Object nilFolder, nilReader;
  // These are the ways to end up without a stream: a missing file, nil arguments, a path with a
  // NUL byte inside, a directory, a folder that does not exist, and a ZStream opened for writing
  // that was given only a reader. The explicit length 3 is needed to keep the NUL and what follows
  // it in the path.
  std::vector<Object> streamless = {
      host->create("ZStreamReader", kReaderOfFile, Folder("missing")),
      host->create("ZStreamReader", kReaderOfFile, nilFolder),
      host->create("ZStreamReader", kReaderOfObject, nilReader),
      host->create("ZStreamReader", kReaderOfFile, host->folderItem(Path(std::string("a\0b", 3)))),
      host->create("ZStreamReader", kReaderOfFile, host->folderItem(dir)),
      host->create("ZStreamWriter", kWriterOfFile, Folder("no/such/dir")),
      host->create("ZStream", "Constructor(write as Boolean,writer as IStreamWriter,reader as IStreamReader)", true,
                   nilFolder, NewStreamReader(*host, "")),
  };
  for (const Object& z : streamless) {
    SCOPED_TRACE(z.className());
    EXPECT_EQ(z.call<int64_t>(kLastError), 1);
    // The list mixes readers, a writer and a ZStream, so each call depends on whether the class
    // declares the method.
    if (Has(z, kRead)) {
      EXPECT_TRUE(z.call<String>(kRead, int64_t{10}).isNil());
    }
    if (Has(z, kReadBlock)) {
      EXPECT_EQ(z.call<int64_t>(kReadBlock), 0);
    }
    if (Has(z, kEOF)) {
      EXPECT_FALSE(z.call<bool>(kEOF));
    }
    if (Has(z, kWrite)) z.call(kWrite, Str("nowhere"));
    EXPECT_EQ(z.get<int64_t>("Position"), 0);
    // On a working stream Seek leaves the new position in LastError. Without a stream it does
    // nothing and leaves 0, and Position stays 0.
    z.call(kSeek, int64_t{5}, false);
    EXPECT_EQ(z.call<int64_t>(kLastError), 0);
    z.call(kClose);
  }
}

// Read(count) with counts out of range: nothing for 0 and below; a huge
// count allocates only what arrives and returns all of it.
TEST_F(ZStreamTest, ReadCountsOutOfRange) {
  // 3 << 20 is 3145728 bytes, enough that the one large Read below has to gather its result over
  // many rounds of input.
  const std::string data = TextLike(3 << 20, 14);
  Object z = host->create("ZStreamReader", kReaderOfObject, NewStreamReader(*host, PyGzip(data, 1)));
  // The refused counts must not consume anything: the next Read still has to return the data from
  // its first byte.
  for (int64_t count : {int64_t{0}, int64_t{-1}, INT64_MIN}) EXPECT_TRUE(z.call<String>(kRead, count).isNil());
  EXPECT_EQ(z.call<String>(kRead, INT64_MAX).bytes(), data);
  EXPECT_EQ(z.call<int64_t>(kLastError), 0);
}

// Writer objects that fail are seen: the Write that meets the failure and
// every later one report it, and Close reports -1: a broken stream is never
// reported as finished.
TEST_F(ZStreamTest, WriterFailuresAreReported) {
  std::mt19937_64 rng(15);
  // Random bytes do not shrink, so a Write of all 100000 has to push output to the failing object
  // instead of keeping it inside deflate.
  const std::string data = RandomBytes(rng, 100000);
  // Kind 0 is a writer object that fails from the start, kind 1 one that fails after a good first
  // Write, and kind 2 a BinaryStream that fails after a good first Write.
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    Object sink = kind == 2 ? host->binaryStream() : NewStreamWriter(*host);
    // Kind 0 fails from the start: the header cannot be written.
    if (kind == 0) vthost::SetStreamWriterError(sink, 28);
    Object z = kind == 2 ? host->create("ZStreamWriter", kWriterOfBinaryStream, sink, true)
                         : host->create("ZStreamWriter", kWriterOfObject, sink);
    if (kind == 0) {
      // The constructor writes the header, so a failure there already shows as -1 before any
      // Write. Later Writes report 1.
      EXPECT_EQ(z.call<int64_t>(kLastError), -1);
    } else {
      z.call(kWrite, Str(data.substr(0, 1000)));
      EXPECT_EQ(z.call<int64_t>(kLastError), 0);
      if (kind == 1) {
        vthost::SetStreamWriterError(sink, 28);
      } else {
        host->failBinaryStreamWrites(sink, 28);
      }
    }
    z.call(kWrite, Str(data));
    EXPECT_EQ(z.call<int64_t>(kLastError), 1);
    z.call(kWrite, Str("more"));
    EXPECT_EQ(z.call<int64_t>(kLastError), 1);
    z.call(kClose);
    EXPECT_EQ(z.call<int64_t>(kLastError), -1);
    // After a failed Close the size reads 0, so it cannot be mistaken for the size of a finished
    // stream.
    EXPECT_EQ(z.get<int64_t>("UncompressedSize"), 0);
  }
}

// Writing over an existing file replaces it: no byte of the old file is
// left behind the new stream. Destroying a writer without Close finishes
// its stream.
TEST_F(ZStreamTest, ReplacesExistingFilesAndFinishesOnDestruction) {
  std::mt19937_64 rng(16);
  // The old file is far longer than the new stream, so bytes left over from it would follow the
  // new trailer.
  WriteFile(Path("old.gz"), RandomBytes(rng, 300000));
  {
    Object z = host->create("ZStreamWriter", kWriterOfFile, Folder("old.gz"));
    z.call(kWrite, Str("short"));
  }
  int status = -1;
  EXPECT_EQ(PyGunzip(Path("old.gz"), &status), "short");
  EXPECT_EQ(status, 0);

  Object z = host->create("ZStream", "Constructor(f as FolderItem,write as Boolean)", Folder("old.gz"), true);
  z.call(kWrite, Str("again"));
  // A constructor called again finishes the first stream before the next.
  z.call("Constructor(f as FolderItem,write as Boolean)", Folder("second.gz"), true);
  z.call(kWrite, Str("second"));
  z.call(kClose);
  EXPECT_EQ(z.get<int64_t>("ErrorValue"), 0);
  // zcat joins both files, so the expected text shows that the first stream was finished by the
  // repeated constructor call and that the second holds only its own data.
  EXPECT_EQ(Run("zcat '" + Path("old.gz") + "' '" + Path("second.gz") + "'"), "againsecond");
  Object r = host->create("ZStream", "Constructor(f as FolderItem,write as Boolean)", Folder("second.gz"), false);
  // The parameter is spelled Count here and count in kRead; ZStream answers to both.
  EXPECT_EQ(r.call<String>("Read(Count as Integer) as String", int64_t{100}).bytes(), "second");
}

// Seek and Position on read streams (files, objects, pass-through) and on
// write streams.
TEST_F(ZStreamTest, SeekAndPosition) {
  const std::string data = TextLike(100000, 17);
  const std::string gz = PyGzip(data, 6);
  WriteFile(Path("seek.gz"), gz);
  WriteFile(Path("seek.txt"), data);
  struct Source {
    const char* what;
    bool canGoBack;
  } sources[] = {{"gzip file", true}, {"gzip object", false}, {"plain file", true}, {"plain object", false}};
  for (const Source& s : sources) {
    SCOPED_TRACE(s.what);
    std::string what = s.what;
    Object z = what == "gzip file"    ? host->create("ZStreamReader", kReaderOfFile, Folder("seek.gz"))
               : what == "plain file" ? host->create("ZStreamReader", kReaderOfFile, Folder("seek.txt"))
                                      : host->create("ZStreamReader", kReaderOfObject,
                                                     NewStreamReader(*host, what == "gzip object" ? gz : data, 999));
    // The positions can be followed by hand: the seek goes to 10, reading 5 bytes reaches 15, the
    // relative seek by 50000 reaches 50015, and two reads of 20 bytes end at 50055.
    z.call(kSeek, int64_t{10}, false);
    EXPECT_EQ(z.call<int64_t>(kLastError), 10) << "a seek leaves the new position in LastError";
    EXPECT_EQ(z.get<int64_t>("Position"), 10);
    EXPECT_EQ(z.call<String>(kRead, int64_t{5}).bytes(), data.substr(10, 5));
    // A relative seek by 0 leaves 0 in LastError, not the current position 15, and the stream does
    // not move.
    z.call(kSeek, int64_t{0}, true);
    EXPECT_EQ(z.call<int64_t>(kLastError), 0);
    z.call(kSeek, int64_t{50000}, true);
    EXPECT_EQ(z.call<int64_t>(kLastError), 50015);
    EXPECT_EQ(z.call<String>(kRead, int64_t{20}).bytes(), data.substr(50015, 20));
    // Position never loses input that was buffered.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(z.get<int64_t>("Position"), 50035);
    EXPECT_EQ(z.call<String>(kRead, int64_t{20}).bytes(), data.substr(50035, 20));

    // Back: files go back; objects refuse and go on as before.
    z.call(kSeek, int64_t{3}, false);
    EXPECT_EQ(z.call<int64_t>(kLastError), s.canGoBack ? 3 : -1);
    // After a refused seek the object sources are still at 50055, so the next Read must continue
    // there; files really are at 3.
    size_t at = s.canGoBack ? 3 : 50055;
    EXPECT_EQ(z.get<int64_t>("Position"), static_cast<int64_t>(at));
    EXPECT_EQ(z.call<String>(kRead, int64_t{30}).bytes(), data.substr(at, 30));
    // A negative target is refused for every source and must not disturb the position, so reading
    // goes on 30 bytes after at.
    z.call(kSeek, int64_t{-1}, false);
    EXPECT_EQ(z.call<int64_t>(kLastError), -1);
    EXPECT_EQ(z.call<String>(kRead, int64_t{10}).bytes(), data.substr(at + 30, 10));
    // Past the end: -1, and the stream is at its end.
    z.call(kSeek, int64_t{200000}, false);
    // A plain file accepts a position beyond its end and reports 200000. The other three have to
    // read forward to get there, run out of data at 100000 and report -1. Reading gives nil in all
    // four cases.
    EXPECT_EQ(z.call<int64_t>(kLastError), s.canGoBack && what == "plain file" ? 200000 : -1);
    EXPECT_TRUE(z.call<String>(kRead, int64_t{10}).isNil());
  }

  // Write streams: forward writes zeros, back is refused.
  Object writer = NewStreamWriter(*host);
  Object w = host->create("ZStreamWriter", kWriterOfObject, writer);
  w.call(kWrite, Str("abc"));
  // The stream is at 3 after "abc", so the relative seek by 5 writes five zeros and reaches 8. The
  // seek to 2 is refused, and the one to 20000 fills the rest with zeros.
  w.call(kSeek, int64_t{5}, true);
  EXPECT_EQ(w.call<int64_t>(kLastError), 8);
  w.call(kSeek, int64_t{2}, false);
  EXPECT_EQ(w.call<int64_t>(kLastError), -1);
  w.call(kSeek, int64_t{20000}, false);
  EXPECT_EQ(w.call<int64_t>(kLastError), 20000);
  w.call(kWrite, Str("z"));
  EXPECT_EQ(w.get<int64_t>("Position"), 20001);
  w.call(kClose);
  WriteFile(Path("zeros.gz"), StreamWriterBytes(writer));
  // The zeros run from position 3 up to 20000, which makes 19997, and the refused seek in between
  // has added nothing.
  EXPECT_EQ(Run("zcat '" + Path("zeros.gz") + "'"), "abc" + std::string(19997, '\0') + "z");
}

// The Buffer pipeline: a reader bound to a writer through one MemoryBlock
// moves a whole stream with ProcessBoundBlock; a program block writer works
// the same way; the Buffer may be resized between calls.
TEST_F(ZStreamTest, BufferPipeline) {
  const std::string data = TextLike(400000, 18);
  const std::string gz = PyGzip(data, 6);
  {
    // The reader fills this block and the writer takes its data from it, so both must be given the
    // same object; Bind only connects the calls.
    Object mb = host->memoryBlock(int64_t{5000});
    Object sink = NewStreamWriter(*host);
    Object in = host->create("ZStreamReader", kReaderOfObjectBuffer, NewStreamReader(*host, gz, 3000), mb);
    Object out = host->create("ZStreamWriter", kWriterOfObjectBuffer, sink, mb);
    in.call(kBind, out);
    int64_t sizes[] = {5000, 1, 70000, 16384, 333};
    for (int i = 0; !in.call<bool>(kEOF) && i < 100000; ++i) {
      // The size changes on every seventh call: calls 0 to 6 use 5000 bytes, calls 7 to 13 only 1,
      // then 70000. Neither side may keep the block's address or size from one call to the next.
      if (i % 7 == 0) mb.set<int64_t>("Size", sizes[(i / 7) % 5]);  // may move the bytes
      in.call(kProcess);
      ASSERT_EQ(out.call<int64_t>(kLastError), 0);
    }
    EXPECT_EQ(in.call<int64_t>(kLastError), 0);
    out.call(kClose);
    WriteFile(Path("piped.gz"), StreamWriterBytes(sink));
    int status = -1;
    EXPECT_EQ(PyGunzip(Path("piped.gz"), &status), data);
  }
  {
    // Dropping the last 3 bytes cuts the length field of the trailer, so the data itself decodes
    // completely before the error is found.
    Object reader = NewStreamReader(*host, gz.substr(0, gz.size() - 3), 2000);
    Object in = host->create("ZStreamReader", kReaderOfObject, reader);
    Object mb = in.get<Object>("Buffer");
    EXPECT_EQ(mb.get<int64_t>("Size"), 4096);
    // A reader constructed without a Buffer makes its own of 4096 bytes. The block writer has to
    // be created on that same block to see what the reader puts there.
    Object block = NewBlockWriter(*host, mb);
    in.call(kBind, block);
    for (int i = 0; !in.call<bool>(kEOF) && i < 100000; ++i) in.call(kProcess);
    EXPECT_EQ(in.call<int64_t>(kLastError), Z_DATA_ERROR);
    EXPECT_EQ(BlockWriterBytes(block), data.substr(0, BlockWriterBytes(block).size()));
    EXPECT_GT(BlockWriterBytes(block).size(), data.size() - 20000);
    in.call(kProcess);  // after the error: no WriteBlock with -1 or 0
    EXPECT_EQ(block.call<int64_t>(kLastError), 0);
    // Replacing the Buffer, and nil for a new one.
    Object other = host->memoryBlock(int64_t{10});
    in.set("Buffer", other);
    EXPECT_EQ(in.get<Object>("Buffer").get(), other.get());
    // Setting nil does not leave the reader without a Buffer: it gets a new one of the standard
    // 4096 bytes.
    in.set("Buffer", Object());
    EXPECT_EQ(in.get<Object>("Buffer").get<int64_t>("Size"), 4096);
  }
  // WriteBlock takes counts from 1 to the Buffer's Size only.
  Object sink = NewStreamWriter(*host);
  Object w = host->create("ZStreamWriter", kWriterOfObjectBuffer, sink, host->memoryBlock("0123456789"));
  // The Buffer holds 10 bytes, so 0, -1, 11 and INT64_MAX write nothing. The counts 4 and 10 both
  // start at the Buffer's first byte, which gives "0123" followed by "0123456789".
  for (int64_t count : {int64_t{0}, int64_t{-1}, int64_t{11}, INT64_MAX, int64_t{4}, int64_t{10}})
    w.call(kWriteBlock, count);
  w.call(kClose);
  WriteFile(Path("block.gz"), StreamWriterBytes(sink));
  EXPECT_EQ(Run("zcat '" + Path("block.gz") + "'"), "01230123456789");
}

TEST_F(ZStreamTest, CompressedBytesCounters) {
  const std::string data = TextLike(100000, 19);
  const std::string gz = PyGzip(data, 6);  // header of 10 bytes and "in.txt\0"
  WriteFile(Path("c.gz"), gz);
  for (bool file : {true, false}) {
    Object z = file ? host->create("ZStreamReader", kReaderOfFile, Folder("c.gz"))
                    : host->create("ZStreamReader", kReaderOfObject, NewStreamReader(*host, gz));
    // Constructing the reader has already fetched one block of 16384 bytes but used only the
    // header, 10 bytes plus the 7 of the stored name.
    EXPECT_EQ(z.get<int64_t>("CompressedBytesRead"), 16384);
    EXPECT_EQ(z.get<int64_t>("CompressedBytesProcessed"), 17);
    ReadAll(z, {65536});
    EXPECT_EQ(z.get<int64_t>("CompressedBytesRead"), static_cast<int64_t>(gz.size()));
    // At the end both counters reach the size of the whole file, so the trailer counts as
    // processed. Close then sets the bytes read back to 0.
    EXPECT_EQ(z.get<int64_t>("CompressedBytesProcessed"), static_cast<int64_t>(gz.size()));
    z.call(kClose);
    EXPECT_EQ(z.get<int64_t>("CompressedBytesRead"), 0);
  }
}

// ---------------------------------------------------------------------------
// GetZipEngineHandle

// zlib's deflate of `data` through the entry points of a handle's record;
// words 5 and 6 are used when filled.
std::string DeflateThroughWords(const ZipEngineHandleData& rec, const std::string& data) {
  using InitFn = int (*)(z_stream*, int, const char*, int);
  using Init2Fn = int (*)(z_stream*, int, int, int, int, int, const char*, int);
  using DeflateFn = int (*)(z_stream*, int);
  using EndFn = int (*)(z_stream*);
  // The zeroed structure leaves the allocator fields null, which makes zlib use its own memory
  // functions.
  z_stream z{};
  // deflateInit2Proc may be called only when filledLevel is 2; a record of level 1 has no such
  // entry. Both functions also take the zlib version and the structure size, which zlib's macros
  // normally add, because here they are called through plain pointers.
  int init = rec.filledLevel == 2
                 ? reinterpret_cast<Init2Fn>(rec.deflateInit2Proc)(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY,
                                                                   ZLIB_VERSION, sizeof(z_stream))
                 : reinterpret_cast<InitFn>(rec.deflateInitProc)(&z, 9, ZLIB_VERSION, sizeof(z_stream));
  EXPECT_EQ(init, Z_OK);
  // The extra 1024 bytes leave room for input that does not shrink, so a single deflate call with
  // Z_FINISH can complete the stream and must return Z_STREAM_END.
  std::string out(data.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(reinterpret_cast<DeflateFn>(rec.deflateProc)(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  EXPECT_EQ(reinterpret_cast<EndFn>(rec.deflateEndProc)(&z), Z_OK);
  return out;
}

// Without VTEncryptionInterfaces the declaration's result type does not
// exist, so a program could not call this; the function itself answers nil.
TEST_F(ZStreamTest, ZipEngineHandleIsNilWithoutItsClass) {
  const vthost::MethodInfo* m =
      host->findShared(host->findClass("ZStream"), host->parseOrThrow("GetZipEngineHandle() as ZipEngineHandle"));
  ASSERT_NE(m, nullptr);
  // The function is called through its bare pointer because the host could not make a typed result
  // for a class that is not registered.
  EXPECT_EQ(reinterpret_cast<REALobject (*)()>(m->fn)(), nullptr);
}

TEST_F(ZStreamTest, ZipEngineHandleWordsCallIntoZlib) {
  Load({"VTEncryptionInterfaces"});
  const std::string data = TextLike(50000, 20);
  Object handle = host->callShared<Object>("ZStream", "GetZipEngineHandle() as ZipEngineHandle");
  ASSERT_FALSE(handle.isNil());
  EXPECT_EQ(handle.className(), "ZipEngineHandle");
  auto pluginData = reinterpret_cast<void* (*)(REALobject, REALclassRef)>(host->resolve("REALGetPluginData"));
  auto classRef = reinterpret_cast<REALclassRef (*)(const char*)>(host->resolve("REALGetClassRef"));
  // This is a reference into the handle's own data, so the handle has to stay alive while rec is
  // used.
  const auto& rec = *static_cast<ZipEngineHandleData*>(pluginData(handle.get(), classRef("ZipEngineHandle")));
  EXPECT_EQ(rec.recordVersion, 2);
  EXPECT_EQ(rec.filledLevel, 2);
  using CrcFn = uLong (*)(uLong, const Bytef*, uInt);
  // 0xCBF43926 is the standard check value of CRC-32 for the text "123456789", so a pointer to any
  // other function would show up here.
  EXPECT_EQ(reinterpret_cast<CrcFn>(rec.crc32Proc)(0, reinterpret_cast<const Bytef*>("123456789"), 9), 0xCBF43926u);
  for (intptr_t level : {2, 1}) {
    ZipEngineHandleData copy = rec;
    // Changing a copy sends the same entry points down both initialization paths without altering
    // the handle's record.
    copy.filledLevel = level;  // through deflateInit2_, then through deflateInit_
    std::string packed = DeflateThroughWords(copy, data);
    // uncompress reads n as the space available and stores the real length in it. It expects zlib
    // framing, which both initialization paths produce.
    uLongf n = data.size();
    std::string back(n, '\0');
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&back[0]), &n, reinterpret_cast<const Bytef*>(packed.data()),
                         packed.size()),
              Z_OK);
    EXPECT_EQ(back, data);
  }
}

// A record that says it has only the first four words gets only those.
struct OldHandleRecord {
  // Seven machine words that the test later reads as ZipEngineHandleData, so the two layouts must
  // agree in size and order.
  intptr_t words[7];
};
// The definition is at namespace scope because the hook needs its dataOffset to find the record
// inside an object.
REALclassDefinition oldHandle;
void OldHandle_Hook(REALobject o) {
  auto* rec = reinterpret_cast<OldHandleRecord*>(reinterpret_cast<char*>(o) + oldHandle.dataOffset);
  // Words 0 and 4 start at 1 and read back as recordVersion and filledLevel. The others start at
  // 0, so any pointer found later was put there by GetZipEngineHandle.
  const intptr_t init[7] = {1, 0, 0, 0, 1, 0, 0};
  std::memcpy(rec->words, init, sizeof init);
}

TEST_F(ZStreamTest, ZipEngineHandleOfRecordVersion1) {
  // VTEncryptionInterfaces is not loaded in this test, so the class registered here is the one
  // that GetZipEngineHandle finds under this name.
  oldHandle = REALclassDefinition{.version = 13,
                                  .name = "ZipEngineHandle",
                                  .dataSize = sizeof(OldHandleRecord),
                                  .constructor = OldHandle_Hook,
                                  .interfaces = ""};
  host->registerClass(&oldHandle);
  Object handle = host->callShared<Object>("ZStream", "GetZipEngineHandle() as ZipEngineHandle");
  ASSERT_FALSE(handle.isNil());
  const auto& rec = *host->classData<ZipEngineHandleData>(handle, &oldHandle);
  EXPECT_EQ(rec.recordVersion, 1);
  // The level stays at 1 and the last two entries stay null, since a version 1 record does not
  // promise to have them. DeflateThroughWords therefore takes its deflateInitProc path below.
  EXPECT_EQ(rec.filledLevel, 1);
  EXPECT_EQ(rec.deflateInit2Proc, nullptr);
  EXPECT_EQ(rec.crc32Proc, nullptr);
  std::string packed = DeflateThroughWords(rec, "abcabcabc");
  // 0x78 is the first byte of a zlib stream with the full 32K window, which shows that the
  // compression ran through the record's pointers.
  EXPECT_EQ(packed.substr(0, 1), "\x78");
}

}  // namespace
}  // namespace vttest
