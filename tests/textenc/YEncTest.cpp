// VTYEncEncoder and VTYEncDecoder through the host, on files of a temporary
// folder and program stream objects, with python3-sabyenc (sabyenc3) as the
// independent codec.
#include <zlib.h>

#include "FileSizeLimit.h"
#include "Python.h"
#include "TempDir.h"
#include "TestHost.h"

namespace vttest {
namespace {

// Checks the exact text the encoder writes, the sizes of the pieces a stream receives, the files
// the decoder produces and the error code each failure leaves in LastError. The expected text
// comes from Crc, DataLines and ExpectedPieces, which share no code with the encoder. The
// fixture's EncodeSingle and Decode write their input into the test's own folder, call an object
// by these full signatures and leave the result there for comparison. Decoding takes two calls,
// DecodeStart for the header and DecodeFinish for data and checks. A series starts with
// BeginMultiPart, and each successful part call then moves to the next part until PartsDone is
// true.
constexpr const char* kEncodeToFile = "EncodeToFile(source as FolderItem,destination as FolderItem) as Boolean";
constexpr const char* kEncodeToStream =
    "EncodeToStream(source as FolderItem,destination as IBinaryStreamWriter) as Boolean";
constexpr const char* kBegin = "BeginMultiPart(source as FolderItem,partSize as Integer) as Boolean";
constexpr const char* kEnd = "EndMultiPart()";
constexpr const char* kPartToFile = "EncodePartToFile(destination as FolderItem) as Boolean";
constexpr const char* kPartToStream = "EncodePartToStream(destination as IBinaryStreamWriter) as Boolean";
constexpr const char* kPartsDone = "PartsDone() as Boolean";
// The second argument is a folder, because the name of the output file comes from the header's
// name field.
constexpr const char* kDecodeStart = "DecodeStart(f as FolderItem,destinationDir as FolderItem) as Boolean";
constexpr const char* kDecodeFinish = "DecodeFinish() as Boolean";

// The CRC-32 as the trailers spell it: eight lower-case hex digits with leading zeros, so the
// buffer needs nine bytes with the terminator. Empty data gives 00000000.
std::string Crc(const std::string& s) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08lx", crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
  return buf;
}

// The yEnc data lines of `data` at `lineLength`, written here from the
// format's rules.
std::string DataLines(const std::string& data, int64_t lineLength = 128) {
  std::string out;
  int64_t column = 0;
  for (unsigned char b : data) {
    // The cast makes the sum wrap at 256: 0xD6 (214) + 42 is 256 and becomes 0, which then needs
    // an escape.
    unsigned char c = static_cast<unsigned char>(b + 42);
    // Tab and "." are escaped wherever they stand in a line, not just at its edges, because the
    // encoder's text is compared byte for byte.
    if (c == 0 || c == 9 || c == 10 || c == 13 || c == '.' || c == '=') {
      out += '=';
      // The second character is the shifted value plus 64. Byte 0x13 becomes 19 + 42 = 61, which
      // is "=", and is written as "=" and 61 + 64 = 125, "}".
      out += static_cast<char>(c + 64);
      column += 2;
    } else {
      out += static_cast<char>(c);
      ++column;
    }
    // The length is tested after a whole character or pair, so a pair is never split and a line
    // can be one longer than lineLength. At a lineLength of 1 an escape makes a line of two.
    if (column >= lineLength) {
      out += "\r\n";
      column = 0;
    }
  }
  // A line that was just ended leaves column at 0, so data that fills its last line exactly gets
  // no blank line after it, and empty data gives no text.
  if (column > 0) out += "\r\n";
  return out;
}

class YEncTest : public HostTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the calls below already use the host.
    HostTest::SetUp();
    Load({"Formary133", "VTYEncEncoder", "VTYEncDecoder"});
    vthost::RegisterProgramClasses(*host);
  }
  Object Item(const std::string& name) { return host->folderItem(dir / name); }
  // Makes the folder if it is not there yet; with -p a repeated call for the same name does no
  // harm. The path stands in single quotes in a shell command, so a name must not contain one.
  Object Folder(const std::string& name) {
    std::system(("mkdir -p '" + (dir / name) + "'").c_str());
    return host->folderItem(dir / name);
  }
  Object Encoder() { return host->newInstance("YEncEncoder"); }
  Object Decoder() { return host->newInstance("YEncDecoder"); }
  int64_t Error(const Object& o) { return o.get<int64_t>("LastError"); }

  // Encodes a file holding `data` in one piece; returns the text.
  std::string EncodeSingle(const std::string& data, const std::string& name = "src.bin", int64_t lineLength = 128) {
    WriteFile(dir / name, data);
    Object enc = Encoder();
    enc.set("LineLength", lineLength);
    std::string out = name + ".yenc";
    // The encoder refuses an existing destination with -1007, and tests call this repeatedly with
    // the same name, so the last output has to go first.
    std::remove((dir / out).c_str());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(enc.call<bool>(kEncodeToFile, Item(name), Item(out))) << Error(enc);
    return ReadFile(dir / out);
  }

  // Decodes `text` (as a file) into folder "out"; returns the decoder.
  Object Decode(const std::string& text, bool* ok, const std::string& file = "in.yenc") {
    // The output in "out" is not removed here. A test that decodes to the same name again deletes
    // the file first, since a longer leftover makes a single part fail with -10018. DecodeFinish
    // runs only after a successful DecodeStart, so LastError still tells which check refused the
    // text.
    WriteFile(dir / file, text);
    Object dec = Decoder();
    *ok = dec.call<bool>(kDecodeStart, Item(file), Folder("out")) && dec.call<bool>(kDecodeFinish);
    return dec;
  }

  // GoogleTest builds a new fixture for each test, so files are shared between the steps of one
  // test but not between tests.
  TempDir dir;
};

TEST_F(YEncTest, RegistrationAndGates) {
  EXPECT_EQ(RegistrationNames(*host, "VTYEncEncoder"), (std::vector<std::string>{"YEncEncoder"}));
  EXPECT_EQ(RegistrationNames(*host, "VTYEncDecoder"), (std::vector<std::string>{"YEncDecoder"}));
  for (const char* cls : {"YEncEncoder", "YEncDecoder"}) {
    const vthost::ClassInfo* c = host->findClass(cls);
    // The pointer is dereferenced next, so a class that is not found has to end the test here.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->def->flags, 4);
  }
}

// Uses a host of its own at version 5.4 instead of the fixture. Both modules must load without
// error there; the encoder then simply registers nothing, and nothing may be left allocated.
TEST(YEncGate, OlderHostGetsOnlyTheDecoder) {
  vthost::Host old(5.4);
  ASSERT_TRUE(old.load("VTYEncEncoder"));
  ASSERT_TRUE(old.load("VTYEncDecoder"));
  EXPECT_TRUE(old.registrations("VTYEncEncoder").empty());
  EXPECT_EQ(RegistrationNames(old, "VTYEncDecoder"), (std::vector<std::string>{"YEncDecoder"}));
  EXPECT_EQ(old.leakReport(), "");
}

// The Integer properties are whole 64-bit values: an error code reads as
// itself, and writing LineLength touches nothing else.
TEST_F(YEncTest, IntegerPropertiesAre64Bit) {
  Object enc = Encoder();
  EXPECT_EQ(enc.get<int64_t>("LineLength"), 128);
  // 2^40 has no bits in its low 32, so a setter or getter that cut the value to 32 bits would read
  // back 0. The failing call below then stores an error code, and the second read shows that this
  // left the line length alone.
  enc.set("LineLength", int64_t{1} << 40);
  EXPECT_FALSE(enc.call<bool>(kEncodeToFile, Object(), Item("x")));
  EXPECT_EQ(Error(enc), -1001);
  EXPECT_EQ(enc.get<int64_t>("LineLength"), int64_t{1} << 40);
  WriteFile(dir / "s", "abc");
  // The huge line length is usable as well: three characters just never reach it.
  EXPECT_TRUE(enc.call<bool>(kEncodeToFile, Item("s"), Item("t")));

  Object dec = Decoder();
  for (const char* p : {"PartNumber", "LastError", "OriginalSize"}) EXPECT_EQ(dec.get<int64_t>(p), 0) << p;
  EXPECT_FALSE(dec.get<bool>("Multipart"));
  // A header without a size field. OriginalSize then reads -1, which keeps "not stated" apart from
  // a stated size of 0.
  WriteFile(dir / "h", "=ybegin line=128 name=x\r\n");
  EXPECT_TRUE(dec.call<bool>(kDecodeStart, Item("h"), Folder("out")));
  EXPECT_EQ(dec.get<int64_t>("OriginalSize"), -1);
  EXPECT_FALSE(dec.call<bool>(kDecodeStart, Object(), Folder("out")));
  EXPECT_EQ(Error(dec), -1001);
}

// In the first text "a" (97) becomes 139, 0x8b. The trailer carries a space after the checksum,
// and an empty file gives header and trailer with no data line between them.
TEST_F(YEncTest, SingleTextExactly) {
  EXPECT_EQ(EncodeSingle("abc", "t.bin"),
            "=ybegin line=128 size=3 name=t.bin\r\n\x8b\x8c\x8d\r\n=yend size=3 crc32=" + Crc("abc") + " \r\n");
  EXPECT_EQ(EncodeSingle("", "empty"), "=ybegin line=128 size=0 name=empty\r\n=yend size=0 crc32=00000000 \r\n");
  // The escapes, and "." escaped anywhere.
  const std::pair<std::string, std::string> escapes[] = {
      {"\xD6", "=@"},
      {"\xDF", "=I"},
      {"\xE0", "=J"},
      {"\xE3", "=M"},
      {"\x04", "=n"},
      {"\x13", "=}"},
      {std::string(1, '\0'), "*"},
  };
  for (const auto& [byte, text] : escapes) {
    // "A" (65) is written as "k" (107), so the pattern shows the escape in the middle of a line,
    // where position cannot be the reason for it. The zero byte must come out as a plain "*" (42).
    std::string got = EncodeSingle("A" + byte + "A", "e");
    EXPECT_NE(got.find("\r\nk" + text + "k\r\n"), std::string::npos) << ToHex(byte);
  }
  // 128 plain bytes make one line of 128; an escape as the 128th gives 129.
  std::string plain(128, 'a');
  // The trailer must follow the full line directly, which also rules out a blank line in between.
  EXPECT_NE(EncodeSingle(plain).find("\r\n" + std::string(128, 'a' + 42) + "\r\n=yend"), std::string::npos);
  std::string escaped = std::string(127, 'a') + "\xD6";
  EXPECT_NE(EncodeSingle(escaped).find("\r\n" + std::string(127, 'a' + 42) + "=@\r\n=yend"), std::string::npos);
}

// Our text decoded by sabyenc3, sabyenc3's data decoded by us, random data
// of several sizes and line lengths (lines far beyond the decoder's buffer
// included).
TEST_F(YEncTest, AgreesWithSabyenc) {
  // A fixed seed, so that a failure comes back with the same bytes.
  std::mt19937_64 rng(17);
  struct Case {
    size_t size;
    int64_t lineLength;
  } cases[] = {{1, 128}, {1000, 128}, {100000, 128}, {70000, 7}, {300000, 100000}, {5000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.lineLength));
    std::string data = RandomBytes(rng, c.size);
    std::string ours = EncodeSingle(data, "r.bin", c.lineLength);
    // Cuts out what lies between the header line and the trailer. "=yend" cannot turn up inside
    // the data, because an escape's second character is one of @ I J M n }, never "y".
    EXPECT_EQ(ours.substr(ours.find("\r\n") + 2, ours.rfind("=yend") - ours.find("\r\n") - 2),
              DataLines(data, c.lineLength));
    // Standard input carries the length of our text in decimal, a line feed, our text and then the
    // raw data, since either may hold any byte value. The answer is one status line followed by
    // the lines sabyenc3 encoded.
    std::string py = RunPython(R"(
import sys, sabyenc3
text = sys.stdin.buffer.read()
n = int(text[:text.index(b'\n')]); text = text[text.index(b'\n') + 1:]
ours, data = text[:n], text[n:]
dec, name, crc_ok = sabyenc3.decode_usenet_chunks([ours])
enc, crc = sabyenc3.encode(data)
sys.stdout.buffer.write(b'%d %s %d\n' % (dec == data, name.encode(), crc_ok) + enc)
)",
                               std::to_string(ours.size()) + "\n" + ours + data);
    // In order: the decoded bytes equal the data, the name from our header, and the checksum
    // matched.
    ASSERT_EQ(py.substr(0, py.find('\n')), "1 r.bin 1");
    std::string theirs = py.substr(py.find('\n') + 1);
    // The sizes do not only grow from case to case, and a longer file left by an earlier one would
    // make the decoder report a length mismatch.
    std::remove((dir / "out/theirs").c_str());
    bool ok = false;
    // sabyenc3 supplies just the data lines, so header and trailer are put around them here. The
    // line end before "=yend" makes the trailer start a line of its own whether or not the data
    // ends with one.
    Object dec = Decode("=ybegin line=128 size=" + std::to_string(c.size) + " name=theirs\r\n" + theirs +
                            "\r\n=yend size=" + std::to_string(c.size) + " crc32=" + Crc(data) + "\r\n",
                        &ok);
    EXPECT_TRUE(ok) << Error(dec);
    EXPECT_EQ(ReadFile(dir / "out/theirs"), data);
  }
}

TEST_F(YEncTest, SeriesPartsDecodeInAnyOrder) {
  std::mt19937_64 rng(2);
  std::string data = RandomBytes(rng, 1000);
  WriteFile(dir / "big.bin", data);
  Object enc = Encoder();
  // Without a series there is nothing left to write, so the answer is true even before the first
  // BeginMultiPart.
  EXPECT_TRUE(enc.call<bool>(kPartsDone));
  ASSERT_TRUE(enc.call<bool>(kBegin, Item("big.bin"), int64_t{400}));
  EXPECT_FALSE(enc.call<bool>(kPartsDone));
  // Begin and end are counted from 1 and both inclusive: 1000 bytes in parts of 400 give 400, 400
  // and a last part of 200.
  const char* ranges[] = {"begin=1 end=400", "begin=401 end=800", "begin=801 end=1000"};
  const size_t lengths[] = {400, 400, 200};
  std::vector<std::string> parts;
  for (int p = 1; p <= 3; ++p) {
    std::string name = "part" + std::to_string(p);
    ASSERT_TRUE(enc.call<bool>(kPartToFile, Item(name))) << Error(enc);
    std::string text = ReadFile(dir / name);
    std::string bytes = data.substr(400 * (p - 1), lengths[p - 1]);
    // The header's size is that of the whole file, while the trailer's size and pcrc32 cover just
    // this part. Part 3 has size=1000 above and size=200 below.
    EXPECT_EQ(text, "=ybegin part=" + std::to_string(p) + " line=128 size=1000 name=big.bin\r\n=ypart " +
                        ranges[p - 1] + "\r\n" + DataLines(bytes) + "=yend size=" + std::to_string(lengths[p - 1]) +
                        " part=" + std::to_string(p) + " pcrc32=" + Crc(bytes) + " \r\n");
    parts.push_back(text);
  }
  EXPECT_TRUE(enc.call<bool>(kPartsDone));
  // Asking beyond the last part fails before the destination is created.
  EXPECT_FALSE(enc.call<bool>(kPartToFile, Item("part4")));
  EXPECT_EQ(Error(enc), -10100);
  EXPECT_FALSE(FileExists(dir / "part4"));

  Object out = Folder("out");
  // Each part gets a new decoder, so the file on disk is what links them. Every part has to be
  // written at its own offset without cutting off what another has already put there.
  for (int p : {3, 1, 2}) {
    Object dec = Decoder();
    ASSERT_TRUE(dec.call<bool>(kDecodeStart, Item("part" + std::to_string(p)), out));
    EXPECT_TRUE(dec.get<bool>("Multipart"));
    EXPECT_EQ(dec.get<int64_t>("PartNumber"), p);
    EXPECT_EQ(dec.get<int64_t>("OriginalSize"), 1000);
    ASSERT_TRUE(dec.call<bool>(kDecodeFinish)) << Error(dec);
    if (p == 3) {
      // Part 3 arrives first and begins at offset 800, so the space before it reads as zeros until
      // parts 1 and 2 fill it.
      EXPECT_EQ(ReadFile(dir / "out/big.bin"), std::string(800, '\0') + data.substr(800));
    }
  }
  EXPECT_EQ(ReadFile(dir / "out/big.bin"), data);

  // sabyenc3 reads each part too.
  for (int p = 0; p < 3; ++p) {
    std::string py = RunPython(R"(
import sys, sabyenc3
dec, name, crc_ok = sabyenc3.decode_usenet_chunks([sys.stdin.buffer.read()])
sys.stdout.buffer.write(b'%s %d\n' % (name.encode(), crc_ok) + dec)
)",
                               parts[p]);
    EXPECT_EQ(py, "big.bin 1\n" + data.substr(400 * p, lengths[p]));
  }
}

TEST_F(YEncTest, SeriesEdges) {
  WriteFile(dir / "f400", std::string(400, 'z'));
  Object enc = Encoder();
  // A file of exactly partSize is one part in the single form.
  ASSERT_TRUE(enc.call<bool>(kBegin, Item("f400"), int64_t{400}));
  ASSERT_TRUE(enc.call<bool>(kPartToFile, Item("one")));
  // These 35 characters are the whole header up to the name, which shows that no part field stands
  // in it.
  EXPECT_EQ(ReadFile(dir / "one").substr(0, 35), "=ybegin line=128 size=400 name=f400");
  EXPECT_TRUE(enc.call<bool>(kPartsDone));
  // A part size below 1 (or any beyond the file) gives one part.
  for (int64_t size : {int64_t{0}, int64_t{-5}, INT64_MIN, INT64_MAX}) {
    ASSERT_TRUE(enc.call<bool>(kBegin, Item("f400"), size));
    EXPECT_FALSE(enc.call<bool>(kPartsDone));
    ASSERT_TRUE(enc.call<bool>(kPartToStream, vthost::NewStreamWriter(*host)));
    EXPECT_TRUE(enc.call<bool>(kPartsDone));
  }
  // After EndMultiPart no part is read from the closed source.
  ASSERT_TRUE(enc.call<bool>(kBegin, Item("f400"), int64_t{100}));
  ASSERT_TRUE(enc.call<bool>(kPartToFile, Item("p1")));
  enc.call(kEnd);
  EXPECT_TRUE(enc.call<bool>(kPartsDone));
  Object w = vthost::NewStreamWriter(*host);
  EXPECT_FALSE(enc.call<bool>(kPartToStream, w));
  EXPECT_EQ(Error(enc), -10100);
  // Nothing may reach the stream from the refused call. The same writer is used again below, where
  // the new series must start at its first byte.
  EXPECT_EQ(vthost::StreamWriterBytes(w), "");
  // A new series while one is open starts from the new source.
  WriteFile(dir / "other", "0123456789");
  ASSERT_TRUE(enc.call<bool>(kBegin, Item("f400"), int64_t{100}));
  ASSERT_TRUE(enc.call<bool>(kBegin, Item("other"), int64_t{4}));
  ASSERT_TRUE(enc.call<bool>(kPartToStream, w));
  EXPECT_EQ(vthost::StreamWriterBytes(w).substr(0, 46), "=ybegin part=1 line=128 size=10 name=other\r\n=y");
  // An empty file has no parts.
  WriteFile(dir / "empty", "");
  // BeginMultiPart itself succeeds on an empty file; the refusal comes with the first part.
  // EncodeToFile differs here and writes a header and trailer for an empty source.
  ASSERT_TRUE(enc.call<bool>(kBegin, Item("empty"), int64_t{10}));
  EXPECT_TRUE(enc.call<bool>(kPartsDone));
  EXPECT_FALSE(enc.call<bool>(kPartToFile, Item("e1")));
  EXPECT_EQ(Error(enc), -10100);
}

// The pieces a stream receives: the text is handed over after the
// character or escape pair that brings a piece to 8192 bytes (before a line
// end that follows it), then the rest, then the trailer on its own.
std::vector<size_t> ExpectedPieces(const std::string& data, size_t headerSize, int64_t lineLength) {
  std::vector<size_t> pieces;
  // The header is not handed over separately, so it counts towards the first piece.
  size_t w = headerSize;
  int64_t column = 0;
  for (unsigned char b : data) {
    unsigned char c = static_cast<unsigned char>(b + 42);
    size_t n = c == 0 || c == 9 || c == 10 || c == 13 || c == '.' || c == '=' ? 2 : 1;
    w += n;
    column += static_cast<int64_t>(n);
    // This test has to stay before the line end is added. A pair can take a piece from 8191 to
    // 8193 bytes, and a line end due at that point then opens the next piece with its 2 bytes.
    if (w >= 8192) {
      pieces.push_back(w);
      w = 0;
    }
    if (column >= lineLength) {
      w += 2;
      column = 0;
    }
  }
  if (column > 0) w += 2;
  // If the last character fills a piece, the line end after it is still a piece of 2 bytes. The
  // trailer is not in the result; the caller takes it off the received list first.
  if (w) pieces.push_back(w);
  return pieces;
}

TEST_F(YEncTest, StreamAndFileGiveTheSameTextInTheSamePieces) {
  std::mt19937_64 rng(8);
  // The lengths move the line ends relative to the 8192 limit: after each character, just below
  // the limit, and far beyond it so that several pieces pass within one line.
  for (int64_t lineLength : {int64_t{128}, int64_t{1}, int64_t{8191}, int64_t{50000}}) {
    std::string data = RandomBytes(rng, 50000);
    // Long runs of bytes that need escapes, too.
    data.replace(1000, 3000, std::string(3000, '\xD6'));
    std::string file = EncodeSingle(data, "s.bin", lineLength);
    Object enc = Encoder();
    enc.set("LineLength", lineLength);
    Object w = vthost::NewStreamWriter(*host);
    ASSERT_TRUE(enc.call<bool>(kEncodeToStream, Item("s.bin"), w));
    EXPECT_EQ(vthost::StreamWriterBytes(w), file);
    EXPECT_EQ(Error(enc), 0);
    std::vector<size_t> pieces = vthost::StreamWriterPieces(w);
    ASSERT_FALSE(pieces.empty());
    // Both sizes are measured on the file's text, which was found equal to the stream's above.
    size_t header = file.find("\r\n") + 2, trailer = file.size() - file.rfind("=yend");
    EXPECT_EQ(pieces.back(), trailer);
    pieces.pop_back();
    EXPECT_EQ(pieces, ExpectedPieces(data, header, lineLength)) << lineLength;
  }
}

TEST_F(YEncTest, EncoderErrors) {
  WriteFile(dir / "src", "data");
  WriteFile(dir / "exists", "keep me");
  Object enc = Encoder();
  Object w = vthost::NewStreamWriter(*host);
  // The calls are stored as functions and run in the loop, so that LastError is read right after
  // the call it belongs to. One encoder serves all rows, and each failure must replace the code of
  // the one before.
  const struct {
    const char* what;
    std::function<bool()> call;
    int64_t code;
  } cases[] = {
      {"nil source", [&] { return enc.call<bool>(kEncodeToFile, Object(), Item("d1")); }, -1001},
      {"missing source", [&] { return enc.call<bool>(kEncodeToFile, Item("nope"), Item("d2")); }, -1002},
      {"folder source", [&] { return enc.call<bool>(kEncodeToStream, host->folderItem(dir.path()), w); }, -1002},
      {"nil destination", [&] { return enc.call<bool>(kEncodeToFile, Item("src"), Object()); }, -1003},
      {"existing destination", [&] { return enc.call<bool>(kEncodeToFile, Item("src"), Item("exists")); }, -1007},
      {"unwritable destination", [&] { return enc.call<bool>(kEncodeToFile, Item("src"), Item("no/dir")); }, -1602},
      {"nil stream", [&] { return enc.call<bool>(kEncodeToStream, Item("src"), Object()); }, -1803},
      {"part outside a series", [&] { return enc.call<bool>(kPartToStream, w); }, -10100},
      {"nil part destination", [&] { return enc.call<bool>(kPartToFile, Object()); }, -1003},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(Error(enc), c.code) << c.what;
  }
  EXPECT_EQ(ReadFile(dir / "exists"), "keep me");
  EXPECT_FALSE(FileExists(dir / "d1"));
  // The writer took part in the folder source and the part outside a series. Neither may send even
  // a header before the request is found valid.
  EXPECT_EQ(vthost::StreamWriterBytes(w), "");
}

// Output files that do not take the whole text (writes failing as on a
// full disk, in the data or only at the close): the call fails with -36 and
// leaves no file, and a series stays at the part that failed, which is then
// written again in full.
TEST_F(YEncTest, WriteFailuresAreReported) {
  std::mt19937_64 rng(5);
  std::string data = RandomBytes(rng, 200000);
  // EncodeSingle also leaves src.bin in the folder, which the calls below use as their source.
  const std::string single = EncodeSingle(data, "src.bin");
  Object ref = Encoder();
  ASSERT_TRUE(ref.call<bool>(kBegin, Item("src.bin"), int64_t{100000}));
  ASSERT_TRUE(ref.call<bool>(kPartToFile, Item("ref1")));
  ASSERT_TRUE(ref.call<bool>(kPartToFile, Item("ref2")));
  const std::string part1 = ReadFile(dir / "ref1"), part2 = ReadFile(dir / "ref2");

  enum Form { kWhole, kSeriesOfOne, kSeriesOfTwo };
  const struct {
    const char* what;
    Form form;
    // 65536 stops the writing well inside the data, as each text is longer than 100000 bytes. One
    // byte less than the full text lets everything through but the end, so the failure may not
    // show before the file is closed.
    rlim_t limit;
  } cases[] = {
      {"EncodeToFile, in the data", kWhole, 65536},
      {"EncodeToFile, at the close", kWhole, single.size() - 1},
      {"series of one part, in the data", kSeriesOfOne, 65536},
      {"series of one part, at the close", kSeriesOfOne, single.size() - 1},
      {"series of two parts, in the data", kSeriesOfTwo, 65536},
      {"series of two parts, at the close", kSeriesOfTwo, part1.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A leftover from the case before would be refused as an existing destination, and the wrong
    // error would be seen.
    for (const char* name : {"cut", "again1", "again2"}) std::remove((dir / name).c_str());
    // The function reports by its result: an empty string means the case went as expected, and
    // other text says what did not.
    ExpectUnderFileSizeLimit(c.limit, [&]() -> std::string {
      Object enc = Encoder();
      bool ok = false;
      if (c.form == kWhole) {
        ok = enc.call<bool>(kEncodeToFile, Item("src.bin"), Item("cut"));
      } else {
        // A part size of 0 gives the whole file as one part.
        if (!enc.call<bool>(kBegin, Item("src.bin"), int64_t{c.form == kSeriesOfOne ? 0 : 100000})) {
          return "BeginMultiPart failed";
        }
        ok = enc.call<bool>(kPartToFile, Item("cut"));
      }
      if (ok || Error(enc) != -36) {
        return "returned " + std::to_string(ok) + " with LastError " + std::to_string(Error(enc));
      }
      if (FileExists(dir / "cut")) return "the incomplete file is left";
      if (c.form == kWhole) return "";
      // For a series of one, a step forward would show here as true. For a series of two it would
      // not, as a part would still be left; there the comparison of again1 with part1 shows it.
      if (enc.call<bool>(kPartsDone)) return "the series moved on";
      // The same encoder now has to write the part again, which needs the limit lifted.
      LimitFileSize(RLIM_INFINITY);
      if (!enc.call<bool>(kPartToFile, Item("again1")) ||
          (c.form == kSeriesOfTwo && !enc.call<bool>(kPartToFile, Item("again2")))) {
        return "no part again: LastError " + std::to_string(Error(enc));
      }
      return enc.call<bool>(kPartsDone) ? "" : "the series is not done";
    });
    // Compared whole; the texts are too long to show.
    if (c.form == kSeriesOfOne) {
      // A series of one part is written in the single form, so it must equal the text from
      // EncodeToFile.
      EXPECT_TRUE(ReadFile(dir / "again1") == single);
    }
    if (c.form == kSeriesOfTwo) {
      EXPECT_TRUE(ReadFile(dir / "again1") == part1);
      EXPECT_TRUE(ReadFile(dir / "again2") == part2);
    }
  }
}

TEST_F(YEncTest, HeaderParsing) {
  // In size and part, -1 stands for a field the line does not have. Whatever follows "name="
  // belongs to the name, so "size=9.bin" and "part=1.bin" there must not be read as fields, and
  // 5000000000 needs more than 32 bits.
  const struct {
    std::string line;
    std::string file;
    int64_t size, part;
  } cases[] = {
      {"=ybegin line=128 size=3", "UnknownFile.dat", 3, -1},
      {"=ybegin line=128 size=3 name=", "UnknownFile.dat", 3, -1},
      {"=ybegin line=128 size=3 name=x", "x", 3, -1},
      {"=ybegin line=128 size=3 name=  spaced name  ", "spaced name", 3, -1},
      {"=ybegin line=128 size=3 name=a size=9.bin", "a size=9.bin", 3, -1},
      {"=ybegin line=128 name=part=1.bin", "part=1.bin", -1, -1},
      {"=ybegin part=2 line=128 size=123 name=p", "p", 123, 2},
      {"=ybegin line=128 size=5000000000 name=big", "big", 5000000000, -1},
      // Names that would leave the folder.
      {"=ybegin line=128 size=3 name=../escape", "UnknownFile.dat", 3, -1},
      {"=ybegin line=128 size=3 name=/tmp/abs", "UnknownFile.dat", 3, -1},
      {"=ybegin line=128 size=3 name=a/b", "UnknownFile.dat", 3, -1},
      {"=ybegin line=128 size=3 name=..", "UnknownFile.dat", 3, -1},
      {"=ybegin line=128 size=3 name=a\\b", "UnknownFile.dat", 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The lines in front, one of them a near miss of the keyword, have to be skipped. The row with
    // part=2 has no "=ypart" line and still starts, so that line is not demanded before
    // DecodeFinish.
    WriteFile(dir / "h", "junk\r\n=ybegi\r\n" + c.line + "\r\n");
    Object dec = Decoder();
    ASSERT_TRUE(dec.call<bool>(kDecodeStart, Item("h"), Folder("out")));
    EXPECT_EQ(dec.get<int64_t>("OriginalSize"), c.size);
    EXPECT_EQ(dec.get<bool>("Multipart"), c.part != -1);
    EXPECT_EQ(dec.get<int64_t>("PartNumber"), c.part == -1 ? 0 : c.part);
    // The destination is known after DecodeStart, before any data is decoded.
    EXPECT_EQ(dec.get<Object>("DestinationFile").get<String>("NativePath").bytes(), dir / ("out/" + c.file));
  }
  Object dec = Decoder();
  EXPECT_FALSE(dec.call<bool>(kDecodeStart, Item("h"), Object()));
  EXPECT_EQ(Error(dec), -1601);
  EXPECT_FALSE(dec.call<bool>(kDecodeStart, Item("missing"), Folder("out")));
  EXPECT_EQ(Error(dec), -1002);
  WriteFile(dir / "nobegin", "=ybegi\r\nhello\r\n=ybegin");  // the last line has no end
  EXPECT_FALSE(dec.call<bool>(kDecodeStart, Item("nobegin"), Folder("out")));
  EXPECT_EQ(Error(dec), -10001);
  // After a failed start there is nothing to finish, and this has a code of its own.
  EXPECT_FALSE(dec.call<bool>(kDecodeFinish));
  EXPECT_EQ(Error(dec), -10016);
}

TEST_F(YEncTest, DecoderChecks) {
  const std::string abc = "=ybegin line=128 size=3 name=f\r\n\x8b\x8c\x8d\r\n";
  // Begin 2 and end 4 cover three bytes, written from offset 1 of a file of 10.
  const std::string part = "=ybegin part=1 line=128 size=10 name=f\r\n=ypart begin=2 end=4\r\n\x8b\x8c\x8d\r\n";
  // A checksum may be missing, but when pcrc32 is there it decides, wherever it stands: a wrong
  // crc32 beside a right pcrc32 passes, and the reverse fails. Sizes must agree between header,
  // part range, trailer and the bytes decoded, and the trailer line needs its line end.
  const struct {
    const char* what;
    std::string text;
    int64_t code;
  } cases[] = {
      {"good", abc + "=yend size=3 crc32=" + Crc("abc") + "\r\n", 0},
      {"no crc", abc + "=yend size=3\r\n", 0},
      {"pcrc32 first", abc + "=yend size=3 pcrc32=" + Crc("abc") + " crc32=00000000\r\n", 0},
      {"bad crc", abc + "=yend size=3 crc32=12345678\r\n", -10011},
      {"bad pcrc32", abc + "=yend size=3 pcrc32=00000000 crc32=" + Crc("abc") + "\r\n", -10011},
      {"size", abc + "=yend size=4\r\n", -10018},
      {"header size", "=ybegin line=128 size=4 name=f\r\n\x8b\x8c\x8d\r\n=yend size=4\r\n", -10018},
      {"unterminated end", abc + "=yend size=3", -10021},
      {"no end", abc, -10021},
      {"part", part + "=yend size=3 part=1 pcrc32=" + Crc("abc") + "\r\n", 0},
      {"no part line", "=ybegin part=1 line=128 size=10 name=f\r\nabc\r\n=yend size=3\r\n", -10002},
      {"part outside size", "=ybegin part=1 line=128 size=3 name=f\r\n=ypart begin=2 end=4\r\n\x8b\r\n=yend size=3\r\n",
       -10018},
      {"part begins at 0", "=ybegin part=1 line=128 size=9 name=f\r\n=ypart begin=0 end=2\r\n\x8b\r\n=yend size=3\r\n",
       -10018},
      {"part without header size", "=ybegin part=1 line=128 name=f\r\n=ypart begin=1 end=3\r\nabc\r\n=yend size=3\r\n",
       -10018},
      {"short part", part + "=yend size=3 part=1\r\n", 0},
      {"part with fewer bytes",
       "=ybegin part=1 line=128 size=10 name=f\r\n=ypart begin=2 end=4\r\n\x8b\r\n=yend size=3\r\n", -10018},
      {"part with more bytes",
       "=ybegin part=1 line=128 size=10 name=f\r\n=ypart begin=2 end=4\r\n\x8b\x8c\x8d\x8e\r\n=yend size=3\r\n",
       -10018},
  };
  for (const auto& c : cases) {
    // The part rows leave a file of four bytes, which would make a following single part of three
    // fail on its length.
    std::remove((dir / "out/f").c_str());
    bool ok = false;
    Object dec = Decode(c.text, &ok);
    EXPECT_EQ(ok, c.code == 0) << c.what;
    EXPECT_EQ(Error(dec), c.code) << c.what;
  }
  // A part outside the stated size writes nothing, wherever it points.
  std::remove((dir / "out/f").c_str());
  bool ok = true;
  Decode("=ybegin part=1 line=128 size=3 name=f\r\n=ypart begin=2000000000 end=2000000001\r\nab\r\n=yend size=2\r\n",
         &ok);
  EXPECT_FALSE(ok);
  EXPECT_LE(ReadFile(dir / "out/f").size(), 0u);
}

TEST_F(YEncTest, DecodingDetails) {
  bool ok = false;
  // An escape at the end of a line applies to the next line's first
  // character; CR LF, LF and CR all end lines.
  Decode("=ybegin line=2 size=3 name=f\r\n\x8b=\n\x96\r\x8d\n=yend size=3 crc32=" + Crc("a,c") + "\r\n", &ok);
  EXPECT_TRUE(ok);
  // Traced: 0x8b gives "a". The "=" waits across the line feed for 0x96, and 150 - 64 - 42 = 44 is
  // ",". A lone CR ends that line, and 0x8d gives "c".
  EXPECT_EQ(ReadFile(dir / "out/f"), "a,c");
  // A single part over a longer existing file: the length differs.
  WriteFile(dir / "out/g", "0123456789");
  Object dec = Decode("=ybegin line=128 size=3 name=g\r\n\x8b\x8c\x8d\r\n=yend size=3\r\n", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Error(dec), -10018);
}

// A decoder whose output file does not take the bytes (writes failing as
// on a full disk) fails with -1602: a part of a series into a new file, in
// the data or at its last bytes, and a single part over an existing file of
// its length.
TEST_F(YEncTest, DecoderWriteFailuresAreReported) {
  std::mt19937_64 rng(6);
  std::string data = RandomBytes(rng, 200000);
  WriteFile(dir / "single.yenc", EncodeSingle(data, "d.bin"));
  Object enc = Encoder();
  // Part 1 covers the first 150000 bytes, so under a limit of 149999 just its last byte is
  // refused.
  ASSERT_TRUE(enc.call<bool>(kBegin, Item("d.bin"), int64_t{150000}));
  ASSERT_TRUE(enc.call<bool>(kPartToFile, Item("part1.yenc")));
  const struct {
    const char* what;
    const char* text;
    bool existing;
    rlim_t limit;
  } cases[] = {
      {"part of a series, in the data", "part1.yenc", false, 65536},
      {"part of a series, at its end", "part1.yenc", false, 150000 - 1},
      {"single part over a file of its length", "single.yenc", true, 65536},
  };
  Object out = Folder("out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((dir / "out/d.bin").c_str());
    // The file already has the right length of 200000, so a check of the length alone would not
    // notice the bytes that were never written.
    if (c.existing) WriteFile(dir / "out/d.bin", std::string(data.size(), 'x'));
    ExpectUnderFileSizeLimit(c.limit, [&]() -> std::string {
      Object dec = Decoder();
      if (!dec.call<bool>(kDecodeStart, Item(c.text), out)) return "DecodeStart failed";
      bool ok = dec.call<bool>(kDecodeFinish);
      if (ok || Error(dec) != -1602) {
        return "returned " + std::to_string(ok) + " with LastError " + std::to_string(Error(dec));
      }
      return "";
    });
  }
}

// Escapes and line ends at every place around the decoder's 32 KiB output
// and input buffers, after long runs of plain characters.
TEST_F(YEncTest, EscapesAroundBufferEdges) {
  // The first length keeps the data in one line. With the second, a line of 8190 and its line end
  // make 8192 characters, so four such lines fill 32768.
  for (int64_t lineLength : {int64_t{1000000}, int64_t{8190}}) {
    for (size_t k = 0; k < 70; ++k) {
      // The total stays at 65500 bytes while k moves the first escapes back from decoded offset
      // 32768. In the text the header shifts them further: with the one-line form it takes 43
      // bytes, so at k = 44 the "=" is byte 32767 of the file, counted from 0, and its partner is
      // byte 32768.
      std::string data = std::string(32768 - k, 'a') + "\xD6\x13" + std::string(k, 'b') + "\xD6" +
                         std::string(32768 - 40, 'c') + "\x04";
      std::string text = EncodeSingle(data, "edge", lineLength);
      std::remove((dir / "out/edge").c_str());
      bool ok = false;
      Object dec = Decode(text, &ok);
      ASSERT_TRUE(ok) << k << " " << Error(dec);
      ASSERT_EQ(ReadFile(dir / "out/edge"), data) << k;
    }
  }
}

// From host 2019.02 on the decoder asks for the two-argument Child.
class YEncOldHostTest : public YEncTest {
 protected:
  // The last version before the change, so the one-argument form is the one to expect.
  double HostVersion() const override { return 2019.01; }
};

TEST_F(YEncOldHostTest, ChildByHostVersion) {
  bool ok = false;
  Decode("=ybegin line=128 size=3 name=f\r\n\x8b\x8c\x8d\r\n=yend size=3\r\n", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadFile(dir / "out/f"), "abc");
  // One decode makes one lookup, and the other form is not tried first and then given up.
  EXPECT_EQ(host->objectMethodLookups("Child(Name as String) as FolderItem"), 1);
  EXPECT_EQ(host->objectMethodLookups("Child(Name as String,followAlias as Boolean) as FolderItem"), 0);
}

// The same decode on the fixture's usual host version, which has to be 2019.02 or later for these
// counts to hold.
TEST_F(YEncTest, ChildByHostVersion) {
  bool ok = false;
  Decode("=ybegin line=128 size=3 name=f\r\n\x8b\x8c\x8d\r\n=yend size=3\r\n", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(host->objectMethodLookups("Child(Name as String) as FolderItem"), 0);
  EXPECT_EQ(host->objectMethodLookups("Child(Name as String,followAlias as Boolean) as FolderItem"), 1);
}

}  // namespace
}  // namespace vttest
