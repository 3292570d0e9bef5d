// VTUUCoderStream through the host, over files and program stream objects,
// against Python's binascii (b2a_uu, a2b_uu) and sharutils' uudecode.
#include <sys/stat.h>

#include "FileSizeLimit.h"
#include "Python.h"
#include "TempDir.h"
#include "TestHost.h"

namespace vttest {
namespace {

constexpr const char* kCtor =
    "Constructor(f as FolderItem,FileName as String,write as Boolean,reader as IStreamReader,writer as IStreamWriter)";
constexpr const char* kCtorSize =
    "Constructor(f as FolderItem,FileName as String,write as Boolean,reader as IStreamReader,writer as "
    "IStreamWriter,OutBufferSize as Integer)";
constexpr const char* kCtorSource = "Constructor(f as FolderItem,source as FolderItem,writer as IStreamWriter)";
constexpr const char* kWrite = "Write(data as String)";
constexpr const char* kRead = "Read as String";
constexpr const char* kClose = "Close()";
constexpr const char* kSetPerm = "SetDecodedFilePermissions(decodedFile as FolderItem)";

// Fixture with a fresh temporary directory for each test and helpers that run a whole encode or
// decode. The helpers pass either a file item or a stream object and leave the other places as nil
// objects; the Boolean argument sets the direction.
class UUCoderStreamTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary133", "VTUUCoderStream"});
    vthost::RegisterProgramClasses(*host);
  }
  Object Item(const std::string& name) { return host->folderItem(dir / name); }

  // Encodes `data` in the given Write pieces into a stream writer (or a
  // file when `file` is set) and returns the text.
  std::string Encode(const std::string& data, int64_t outBufferSize, const std::string& name = "a.txt",
                     size_t piece = 0, const std::string& file = "") {
    // The writer is made in both cases but handed over only when no file is named.
    Object w = vthost::NewStreamWriter(*host);
    Object s =
        file.empty()
            ? host->create("UUCoderStream", kCtorSize, Object(), Str(name), true, Object(), w, outBufferSize)
            : host->create("UUCoderStream", kCtorSize, Item(file), Str(name), true, Object(), Object(), outBufferSize);
    EXPECT_EQ(s.get<int64_t>("ErrorValue"), 0);
    for (size_t pos = 0; pos < data.size();) {
      // A piece of 0 writes everything in one call. Empty data makes no Write call at all, so its
      // text comes from the constructor and Close alone.
      size_t n = piece ? std::min(piece, data.size() - pos) : data.size() - pos;
      s.call(kWrite, Str(data.substr(pos, n)));
      pos += n;
    }
    // The text is collected only after Close, because until then the stream cannot know that a
    // short last line and the closing "`" and "end" lines are due.
    s.call(kClose);
    EXPECT_EQ(s.get<int64_t>("ErrorValue"), 0);
    return file.empty() ? vthost::StreamWriterBytes(w) : ReadFile(dir / file);
  }

  // Outcome of one decode: fileName is taken before the first Read, error and eof after the last
  // one.
  struct Decoded {
    std::string bytes, fileName;
    int64_t error;
    bool eof;
  };
  // Decodes `text` from a reader answering in pieces of `chunk` (see
  // NewStreamReader), or from a file when chunk is 0.
  Decoded Decode(const std::string& text, int64_t chunk = 0) {
    Object s;
    if (chunk == 0) {
      WriteFile(dir / "in.uu", text);
      s = host->create("UUCoderStream", kCtor, Item("in.uu"), Str(""), false, Object(), Object());
    } else {
      s = host->create("UUCoderStream", kCtor, Object(), Str(""), false, vthost::NewStreamReader(*host, text, chunk),
                       Object());
    }
    // FileName is asked for straight after construction, so the begin line must have been read by
    // then.
    Decoded out{"", s.get<String>("FileName").bytes(), 0, false};
    // The bound keeps a decoder that does not reach its end from hanging the test.
    for (int guard = 0; guard < 1000000; ++guard) {
      String piece = s.call<String>(kRead);
      if (piece.isNil()) break;
      out.bytes += piece.bytes();
      // The last bytes may arrive in the same call that sets EOF, so they are added before this
      // check. A text without data ends the loop on nil.
      if (s.get<bool>("EOF")) break;
    }
    // Past the end Read must answer nil, however the input ended. Error and EOF are taken after
    // this extra call, so it is covered by the checks on them.
    EXPECT_TRUE(s.call<String>(kRead).isNil());
    out.error = s.get<int64_t>("ErrorValue");
    out.eof = s.get<bool>("EOF");
    return out;
  }

  TempDir dir;
};

std::string Lf(std::string s) {
  // The stream ends its lines with CR, while the Python script and uudecode are given LF. Encoded
  // data stays within 0x20 to 0x60, so no data character is changed.
  for (char& c : s)
    if (c == '\r') c = '\n';
  return s;
}

TEST_F(UUCoderStreamTest, RegistrationAndGate) {
  EXPECT_EQ(RegistrationNames(*host, "VTUUCoderStream"), (std::vector<std::string>{"UUCoderStream"}));
  EXPECT_EQ(host->findClass("UUCoderStream")->def->flags, 4);
}

TEST(UUCoderStreamGate, OlderHostGetsNothing) {
  vthost::Host old(5.4);
  ASSERT_TRUE(old.load("VTUUCoderStream"));
  // Loading succeeds on this host but registers no class at all.
  EXPECT_TRUE(old.registrations("VTUUCoderStream").empty());
  EXPECT_EQ(old.leakReport(), "");
}

TEST_F(UUCoderStreamTest, EncodedText) {
  // "Cat" is 43 61 74 in hex, in groups of six bits 16, 54, 5 and 52; adding 32 to each gives
  // "0V%T". The length 3 becomes "#" in the same way.
  EXPECT_EQ(Encode("Cat", 5760), "begin 644 a.txt\r#0V%T\r`\rend\r");
  EXPECT_EQ(Encode("", 5760), "begin 644 a.txt\r`\rend\r");
  // The begin line with its CR takes 16 characters. A full line is "M" (45 + 32 = 77), 60
  // characters and CR, so it fills positions 16 to 77 and the next line starts at 78.
  std::string t45 = Encode(std::string(45, 'x'), 5760), t46 = Encode(std::string(46, 'x'), 5760);
  EXPECT_EQ(t45.substr(16, 62), "M" + std::string(60, 0).replace(0, 60, t45.substr(17, 60)) + "\r");
  EXPECT_EQ(t45[16], 'M');
  EXPECT_EQ(t45.substr(77), "\r`\rend\r");
  EXPECT_EQ(t46.substr(16, 62), t45.substr(16, 62));
  // "!" is the length 1, and the byte 78 hex gives 30, ">", and then 0, a blank. Zero is a blank
  // within data but "`" on the closing line.
  EXPECT_EQ(t46.substr(78), "!>   \r`\rend\r");  // the filler bits are zero: blanks
  // A name of any length goes out whole.
  std::string longName(10000, 'n');
  // The name alone is longer than the 5760 passed as buffer size, so the begin line must not be
  // cut to fit it.
  EXPECT_EQ(Encode("", 5760, longName), "begin 644 " + longName + "\r`\rend\r");
}

// Random data through every chunk size and transport, in random Write
// pieces: each line equals Python's b2a_uu of its bytes, sharutils'
// uudecode and Python's a2b_uu restore the data, and so does the stream.
TEST_F(UUCoderStreamTest, RoundTripsAgainstBinasciiAndUudecode) {
  std::mt19937_64 rng(31);
  // Buffer sizes on both sides of 45, the bytes of a full line, and around 5760, then zero, a
  // negative one and 2^32, which would be 0 if cut to 32 bits. The text must decode to the data
  // with each of them.
  const int64_t sizes[] = {1, 2, 44, 45, 46, 1000, 5760, 0, -3, 5761, int64_t{1} << 32};
  for (int64_t size : sizes) {
    for (bool toFile : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (toFile ? " file" : " stream"));
      std::string data = RandomBytes(rng, rng() % 20000);
      // Write pieces of 1 to 3000 bytes seldom end on a multiple of 45, so most calls stop partway
      // through a line.
      std::string text = Encode(data, size, "r.bin", 1 + rng() % 3000, toFile ? "out.uu" : "");
      std::string lf = Lf(text);
      WriteFile(dir / "lf.uu", lf);
      // The text ends in LF, so split leaves an empty last element and the data lines are those
      // from 1 up to the last three. The script prints 1 if encoding each decoded line again gives
      // the same line, then the data, hence the "1\n" expected below.
      std::string py = RunPython(R"(
import sys, binascii, subprocess
lines = sys.stdin.buffer.read().split(b'\n')
assert lines[0] == b'begin 644 r.bin' and lines[-3:] == [b'`', b'end', b'']
data = b''.join(binascii.a2b_uu(l) for l in lines[1:-3])
ok = all(binascii.b2a_uu(binascii.a2b_uu(l)) == l + b'\n' for l in lines[1:-3])
sys.stdout.buffer.write(b'%d\n' % ok + data)
)",
                                 lf);
      EXPECT_EQ(py, "1\n" + data);
      std::string cmd = "cd '" + dir.path() + "' && uudecode -o decoded lf.uu";
      // A failure has to stop the test here, since `decoded` may still hold the data of an earlier
      // round.
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      EXPECT_EQ(ReadFile(dir / "decoded"), data);
      // Chunk 0 goes through a file and the others through a reader. The stream is given its own
      // CR text, not the LF copy.
      for (int64_t chunk : {int64_t{0}, int64_t{1}, int64_t{700}, int64_t{-9000}}) {
        Decoded d = Decode(text, chunk);
        EXPECT_EQ(d.bytes, data) << chunk;
        EXPECT_EQ(d.error, 0);
        EXPECT_TRUE(d.eof);
        EXPECT_EQ(d.fileName, "r.bin");
      }
    }
  }
}

TEST_F(UUCoderStreamTest, ReadsPiecesOfAboutAKilobyte) {
  std::mt19937_64 rng(1);
  std::string data = RandomBytes(rng, 5000);
  WriteFile(dir / "in.uu", Encode(data, 5760));
  Object s = host->create("UUCoderStream", kCtor, Item("in.uu"), Str(""), false, Object(), Object());
  std::string all;
  for (String piece = s.call<String>(kRead); !piece.isNil(); piece = s.call<String>(kRead)) {
    if (!s.get<bool>("EOF")) {
      // Such a piece is not a whole number of lines: 22 lines are 990 bytes and 23 are 1035, so
      // the first Read stops inside a line and the next must carry on there. Only the piece that
      // reaches EOF may be shorter.
      EXPECT_TRUE(piece.size() >= 1021 && piece.size() <= 1023) << piece.size();
    }
    all += piece.bytes();
  }
  EXPECT_EQ(all, data);
}

TEST_F(UUCoderStreamTest, DecoderCases) {
  // The length character decides how many bytes a line gives: "M" promises 45, the four characters
  // after it hold three, and 42 zero bytes fill the rest. An unknown closing line gives -20; input
  // that stops early or lacks a valid begin line gives -21. In "no terminator" the data line was
  // complete, yet its bytes are not handed out.
  const struct {
    const char* what;
    std::string text;
    std::string bytes, name;
    int64_t error;
  } cases[] = {
      {"CR", "begin 644 f\r#0V%T\r`\rend\r", "Cat", "f", 0},
      {"LF", "begin 644 f\n#0V%T\n`\nend\n", "Cat", "f", 0},
      {"CRLF and blank lines", "\r\nbegin 644 f\r\n\r\n#0V%T\r\n`\r\nend\r\n", "Cat", "f", 0},
      {"blank zero", "begin 644 f\r#0V%T\r \rend\r", "Cat", "f", 0},
      {"grave or blank in data", "begin 644 f\r#```` \r`\rend\r", std::string(3, '\0'), "f", 0},
      {"END", "begin 644 f\r#0V%T\r`\rEND\r", "Cat", "f", 0},
      {"stop", "begin 644 f\r#0V%T\r`\rstop\r", "Cat", "f", -20},
      {"short end line", "begin 644 f\r#0V%T\r`\rd\r", "Cat", "f", -20},
      {"e ends", "begin 644 f\r#0V%T\rend\r", "Cat", "f", 0},
      {"no terminator", "begin 644 f\r#0V%T\r", "", "f", -21},
      {"no begin", "hello\rworld\r", "", "", -21},
      {"short data line", "begin 644 f\rM0V%T\r`\rend\r", "Cat" + std::string(42, '\0'), "f", 0},
      {"dir:sub\\name", "begin 755 dir:sub\\name\r`\rend\r", "", "name", 0},
      {"slash", "begin 644 a/b\r`\rend\r", "", "", 0},
      {"dots", "begin 644 ..\r`\rend\r", "", "", 0},
      {"absolute", "begin 644 /etc/x\r`\rend\r", "", "", 0},
      {"four mode digits", "begin 0644 x\r#0V%T\r`\rend\r", "", "", -21},
  };
  // Names are reduced as well: "dir:sub\name" keeps what follows the last separator, while names
  // with "/" and the name ".." come out empty without an error.
  for (const auto& c : cases) {
    // Pieces of two characters put the reader's cuts inside lines, so each result must be the same
    // however the input arrives.
    for (int64_t chunk : {int64_t{0}, int64_t{2}}) {
      Decoded d = Decode(c.text, chunk);
      EXPECT_EQ(d.bytes, c.bytes) << c.what;
      EXPECT_EQ(d.fileName, c.name) << c.what;
      EXPECT_EQ(d.error, c.error) << c.what;
      EXPECT_TRUE(d.eof) << c.what;
    }
  }
  // A line beyond 5760 characters ends the input.
  Decoded d = Decode("begin 644 f\r" + std::string(6000, 'M') + "\r`\rend\r");
  EXPECT_EQ(d.error, -21);
}

TEST_F(UUCoderStreamTest, WrongDirectionsClosedAndFailedStreams) {
  Object w = vthost::NewStreamWriter(*host);
  Object enc = host->create("UUCoderStream", kCtor, Object(), Str("x"), true, Object(), w);
  EXPECT_TRUE(enc.call<String>(kRead).isNil());
  WriteFile(dir / "in.uu", "begin 644 f\r#0V%T\r`\rend\r");
  Object dec = host->create("UUCoderStream", kCtor, Item("in.uu"), Str(""), false, Object(), Object());
  dec.call(kWrite, Str("ignored"));
  // Closed before any Read: the stream then gives nil and -21, the same code as for input that
  // stops early. Closing it a second time below must be harmless.
  dec.call(kClose);
  EXPECT_TRUE(dec.call<String>(kRead).isNil());
  EXPECT_EQ(dec.get<int64_t>("ErrorValue"), -21);
  EXPECT_TRUE(dec.get<bool>("EOF"));
  dec.call(kClose);

  // With neither a file nor a stream object the error is -43, in both directions. A file that
  // cannot be opened or created gives -36.
  const struct {
    Object f;
    bool write;
    int64_t error;
  } failed[] = {
      {Object(), false, -43}, {Object(), true, -43}, {Item("missing"), false, -36}, {Item("no/dir/x"), true, -36}};
  for (const auto& c : failed) {
    Object s = host->create("UUCoderStream", kCtor, c.f, Str("n"), c.write, Object(), Object());
    EXPECT_EQ(s.get<int64_t>("ErrorValue"), c.error);
    // Read, Write and Close may still be called on a stream that failed to open, and none of them
    // may replace its error.
    EXPECT_TRUE(s.call<String>(kRead).isNil());
    s.call(kWrite, Str("abc"));
    s.call(kClose);
    EXPECT_EQ(s.get<int64_t>("ErrorValue"), c.error);
  }
  // Close keeps the decode's error.
  WriteFile(dir / "bad.uu", "begin 644 f\r#0V%T\r`\rstop\r");
  Object bad = host->create("UUCoderStream", kCtor, Item("bad.uu"), Str(""), false, Object(), Object());
  EXPECT_EQ(bad.call<String>(kRead).bytes(), "Cat");
  // The same Read returned "Cat" and met the bad closing line, so a caller has to look at
  // ErrorValue even when Read gave data.
  EXPECT_EQ(bad.get<int64_t>("ErrorValue"), -20);
  bad.call(kClose);
  EXPECT_EQ(bad.get<int64_t>("ErrorValue"), -20);
}

// Encoding into a file that does not take the text (writes failing as on a
// full disk): ErrorValue -36 from the failed write on, kept by Close, and
// no incomplete file left. A failure only at the close shows after it.
TEST_F(UUCoderStreamTest, WriteFailuresAreReported) {
  std::mt19937_64 rng(3);
  std::string data = RandomBytes(rng, 200000);
  // Measured on a complete encode of the same data and name, so that a limit of textSize - 1
  // leaves no room for just the last byte.
  const size_t textSize = Encode(data, 5760, "a.bin", 0, "whole.uu").size();
  const struct {
    const char* what;
    rlim_t limit;
    bool beforeClose;
  } cases[] = {{"in the data", 65536, true}, {"at the close", textSize - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The body reports through the text it returns, empty when all went as expected, and uses no
    // assertions of its own.
    ExpectUnderFileSizeLimit(c.limit, [&]() -> std::string {
      Object s = host->create("UUCoderStream", kCtor, Item("cut.uu"), Str("a.bin"), true, Object(), Object());
      int64_t error = 0;
      for (size_t at = 0; at < data.size(); at += 8192) {
        s.call(kWrite, Str(data.substr(at, 8192)));
        int64_t now = s.get<int64_t>("ErrorValue");
        // ErrorValue may stay 0 or go from 0 to -36 once; a return to 0 or any other code is
        // reported. Writing goes on after the failure so that later calls are checked too.
        if ((error != 0 && now != error) || (now != 0 && now != -36)) {
          return "ErrorValue " + std::to_string(error) + " became " + std::to_string(now);
        }
        error = now;
      }
      if (c.beforeClose && error != -36) return "ErrorValue before Close " + std::to_string(error);
      s.call(kClose);
      error = s.get<int64_t>("ErrorValue");
      if (error != -36) return "ErrorValue after Close " + std::to_string(error);
      return FileExists(dir / "cut.uu") ? "the incomplete file is left" : "";
    });
  }
}

TEST_F(UUCoderStreamTest, EncodesOverAnExistingFile) {
  // The old content is far longer than the 28 characters of the new text, so any of it left behind
  // would show.
  WriteFile(dir / "out.uu", std::string(1000, 'z'));
  EXPECT_EQ(Encode("Cat", 5760, "a.txt", 0, "out.uu"), "begin 644 a.txt\r#0V%T\r`\rend\r");
}

TEST_F(UUCoderStreamTest, ModesFromSourceAndToDecodedFile) {
  WriteFile(dir / "src.bin", "Cat");
  // 640 differs from the 644 seen in the other tests, so the begin line can only match if the mode
  // is read from the source file. The data still comes through Write.
  chmod((dir / "src.bin").c_str(), 0640);
  Object w = vthost::NewStreamWriter(*host);
  Object s = host->create("UUCoderStream", kCtorSource, Object(), Item("src.bin"), w);
  EXPECT_EQ(s.get<String>("FileName").bytes(), "src.bin");
  s.call(kWrite, Str("Cat"));
  s.call(kClose);
  EXPECT_EQ(vthost::StreamWriterBytes(w), "begin 640 src.bin\r#0V%T\r`\rend\r");

  // Mode digits count by their low three bits: 8 becomes 0 and 9 becomes 1, so "789" gives 0701.
  // Without a begin line there is no mode to set and the target keeps its 0600.
  const struct {
    std::string begin;
    mode_t mode;
  } cases[] = {{"begin 755 x", 0755}, {"begin 789 x", 0701}, {"no begin line", 0600}};
  for (const auto& c : cases) {
    WriteFile(dir / "target", "");
    chmod((dir / "target").c_str(), 0600);
    WriteFile(dir / "in.uu", c.begin + "\r`\rend\r");
    Object dec = host->create("UUCoderStream", kCtor, Item("in.uu"), Str(""), false, Object(), Object());
    dec.call(kSetPerm, Item("target"));  // still open: nothing
    struct stat st;
    stat((dir / "target").c_str(), &st);
    // The mask drops the file type bits that st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.begin;
    while (!dec.call<String>(kRead).isNil()) {
    }
    dec.call(kClose);
    dec.call(kSetPerm, Item("target"));
    stat((dir / "target").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.begin;
  }
  // Permissions that cannot be set are reported.
  const struct {
    Object target;
    int64_t error;
  } failed[] = {{Item("missing/target"), -36}, {Object(), -43}};
  for (const auto& c : failed) {
    WriteFile(dir / "in.uu", "begin 755 x\r`\rend\r");
    Object dec = host->create("UUCoderStream", kCtor, Item("in.uu"), Str(""), false, Object(), Object());
    while (!dec.call<String>(kRead).isNil()) {
    }
    dec.call(kClose);
    dec.call(kSetPerm, c.target);
    // The decode before it was complete and well formed, so this error comes from setting the
    // permissions: -36 for a target that does not exist, -43 for a nil one.
    EXPECT_EQ(dec.get<int64_t>("ErrorValue"), c.error);
  }
}

}  // namespace
}  // namespace vttest
