// VTBinHex (the BinHex engine) and VTBinHexEnc (BinHexEncoderStream) through
// the host: the text as written, round trips through every form, the
// decoder on hostile text, and cross-checks with macutils (binhex, hexbin)
// and hfsutils (hcopy -b on an HFS image), compared by decoded content.
#include <algorithm>
#include <filesystem>
#include <map>

#include "MacFormatSupport.h"

namespace vttest {
namespace {

namespace fs = std::filesystem;

// Drives the encoder and decoder inside a simulated host and compares what they produce with
// independently written helpers and outside tools. Encoding tests build a file on disk, take its
// text through event handlers, a writer object or a pull stream, and require the same bytes from
// each form. Decoding tests feed a text back in pieces and read the resulting file with its
// sidecar. The event handlers are plain functions that reach the running test through one global
// log pointer, so the fixture must set it before an instance with handlers is used. Leftover log
// settings carry over from one call to the next until the log is restarted.
const char kEncode[] = "Encode(f as FolderItem) as Integer";
const char kEncodeTo[] = "Encode(f as FolderItem, writeTo as IStreamWriter) as Integer";
const char kDecode[] =
    "Decode(MayReplace as Boolean,Verify as Boolean,FireNameEvent as Boolean,destination as FolderItem) as Integer";
const char kDecodeFrom[] =
    "Decode(MayReplace as Boolean,Verify as Boolean,FireNameEvent as Boolean,destination as FolderItem,readFrom as "
    "IStreamReader) as Integer";
const char kRead[] = "Read(count as Integer) as String";
const char kEOF[] = "EOF() as Boolean";
const char kLastError[] = "LastError() as Integer";
const char kNewStream[] = "Constructor(f as FolderItem,buffer as MemoryBlock)";
const char kBanner[] = "(This file must be converted with BinHex 4.0)";

// ---- A BinHex writer and 6-bit reader of the test's own ----

const std::string kAlphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// Appends the CRC high byte first, which is how the header and both forks are each closed in the
// raw stream.
std::string Section(const std::string& bytes) {
  uint16_t crc = TestCrc16(bytes);
  return bytes + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
}

// BinHex text without run-length coding (0x90 escaped as 0x90 0x00), with
// the given header fields, so that tests can state any header.
std::string TestHqx(const std::string& name, const std::string& typeCreatorFlags, uint32_t dataLength,
                    uint32_t rsrcLength, const std::string& data, const std::string& rsrc, uint16_t rsrcCrcXor = 0) {
  // The length byte, the name and a zero byte come before typeCreatorFlags, which must be exactly
  // 10 bytes (type, creator, two flag bytes) for the lengths to land in the right place.
  std::string header = static_cast<char>(name.size()) + name + '\0' + typeCreatorFlags;
  // The lengths are written big-endian from the parameters, not from data.size() or rsrc.size(),
  // so a test can claim 0xFFFFFFF0 bytes and supply four.
  for (uint32_t v : {dataLength, rsrcLength}) {
    for (int i = 3; i >= 0; --i) header += static_cast<char>(v >> (8 * i));
  }
  std::string rsrcSection = Section(rsrc);
  // Alters the last CRC byte after the CRC was computed; with the default 0 the section stays
  // valid. Just the low 8 bits of rsrcCrcXor take effect.
  rsrcSection[rsrcSection.size() - 1] ^= static_cast<char>(rsrcCrcXor);
  std::string raw = Section(header) + Section(data) + rsrcSection, coded;
  // The explicit length 2 keeps the zero byte, which a plain C string would cut off.
  for (char c : raw) coded += c == '\x90' ? std::string("\x90\0", 2) : std::string(1, c);
  std::string text = std::string(kBanner) + "\n:";
  // chars starts at 1 because the opening colon counts towards the first line: 63 alphabet
  // characters follow it before the first break. Old bits run off the top of the 32-bit
  // accumulator without harm, since at most 13 pending bits are in use.
  uint32_t bits = 0, count = 0, chars = 1;
  for (unsigned char c : coded) {
    bits = bits << 8 | c;
    // Takes six bits at a time from the top of what is pending. Three bytes give four characters
    // with nothing left over; one byte gives one character and leaves two bits for the next round.
    for (count += 8; count >= 6;) {
      count -= 6;
      text += kAlphabet[(bits >> count) & 63];
      if (++chars % 64 == 0) text += '\n';
    }
  }
  // Left-over bits are moved to the top of a last 6-bit group and filled with zeros: two bits are
  // shifted left by 4, four bits by 2.
  if (count) text += kAlphabet[(bits << (6 - count)) & 63];
  return text + ":\n";
}

// The text with the alphabet character at `at` changed to another one.
std::string Flip(std::string text, size_t at) {
  // The choice between two letters guarantees a real change, even when the character was already
  // 'A'. The position must hold an alphabet character: changing a line break would insert data
  // instead.
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

// The 8-bit stream of a text (between the first two ":"), still run-length
// coded.
std::string Unpack(const std::string& text) {
  size_t start = text.find(':') + 1, end = text.find(':', start);
  std::string out;
  uint32_t bits = 0, count = 0;
  for (size_t i = start; i < end; ++i) {
    size_t v = kAlphabet.find(text[i]);
    // Line breaks between the colons are not in the alphabet and are stepped over without touching
    // the bit count.
    if (v == std::string::npos) continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    // A byte is complete once 8 bits are pending. After two characters count is 12, so it drops to
    // 4 and the byte is the accumulator shifted right by 4. Fewer than 8 bits at the end are
    // padding and are dropped.
    if ((count += 6) >= 8) out += static_cast<char>(bits >> (count -= 8));
  }
  return out;
}

// Run-length decoding of the test's own.
std::string Unrun(const std::string& coded) {
  std::string out;
  for (size_t i = 0; i < coded.size(); ++i) {
    if (coded[i] != '\x90') {
      out += coded[i];
    } else if (i + 1 < coded.size()) {
      uint8_t n = static_cast<uint8_t>(coded[++i]);
      // A zero count stands for a literal 0x90. Any other count is the length of the whole run,
      // including the byte already written, so "A", 0x90, 4 appends three more and gives "AAAA". A
      // marker with nothing before it adds nothing, and one at the very end is dropped.
      if (n == 0) {
        out += '\x90';
      } else if (!out.empty()) {
        out.append(n - 1u, out.back());
      }
    }
  }
  return out;
}

// ---- Events of a program subclass of BinHex ----

struct EventLog {
  // Collects what OnHqxEncode receives: the joined text here, and the size of each piece below, so
  // tests can check both content and chunking.
  std::string encoded;
  std::vector<size_t> pieces;
  int64_t encodeResult = 0;  // answered from the piece numbered stopAt on
  size_t stopAt = 0;
  // The text OnHqxDecode hands out, with position as the read cursor into it.
  std::string input;
  size_t position = 0;
  size_t answer = 0;     // bytes per OnHqxDecode answer; 0: as asked
  // Compared with the call number counted from 0, so the default -1 matches no call.
  int abortAtRead = -1;  // Abort inside this OnHqxDecode call
  int reads = 0;
  std::string nameSeen;
  std::string nameTarget;  // path OnNameIsKnown answers; empty: nil
  bool abortInName = false;
};
// The handlers are registered as bare function pointers and have no fixture to refer to, so they
// go through this. It is valid between SetUp and TearDown.
EventLog* gLog = nullptr;

// Records each piece and checks that the count argument agrees with the string's byte length.
int64_t OnHqxEncode(REALobject, REALstring s, int64_t count) {
  std::string b = String::Share(s).bytes();
  EXPECT_EQ(static_cast<int64_t>(b.size()), count);
  gLog->encoded += b;
  gLog->pieces.push_back(b.size());
  // The size is taken after the push, so with stopAt 0 the very first piece already gets
  // encodeResult; with stopAt 2 the first two answer 0.
  return gLog->pieces.size() > gLog->stopAt ? gLog->encodeResult : 0;
}
REALstring OnHqxDecode(REALobject self, int64_t count) {
  EXPECT_EQ(count, 4096);
  // reads is compared before it is incremented, so abortAtRead 0 hits the first call. The handler
  // still returns a piece after Abort, so the decoder has to stop on the abort itself and not for
  // lack of input.
  if (gLog->reads++ == gLog->abortAtRead) Object::Share(self).call("Abort");
  size_t n = gLog->answer ? gLog->answer : static_cast<size_t>(count);
  std::string piece = gLog->input.substr(std::min(gLog->position, gLog->input.size()), n);
  gLog->position += piece.size();
  // At the end of the input the answer is nil when the call count is odd and an empty string when
  // it is even, so both ways of saying "no more" get exercised.
  return piece.empty() && gLog->reads % 2 ? nullptr : Host::current().str(piece).release();
}
// Abort does not suppress the answer: a test can abort and still return a valid target, to show
// that the abort wins.
REALobject OnNameIsKnown(REALobject self, REALstring name) {
  gLog->nameSeen = String::Share(name).bytes();
  if (gLog->abortInName) Object::Share(self).call("Abort");
  return gLog->nameTarget.empty() ? nullptr : Host::current().folderItem(gLog->nameTarget).release();
}

// Kept at namespace scope so the definitions outlive each fixture; SetUp fills them again for
// every test.
REALclassDefinition gEventsClass{}, gCodecOnlyClass{};

// Fixture with the plugins loaded, two program subclasses of BinHex registered and a private
// temporary folder. Its helpers wrap one encode or decode each, so a test states just the text,
// the folder and the expected code.
class BinHexTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary133", "VTBinHex", "VTBinHexEnc"});
    RegisterStreamClasses(*host);
    gEventsClass = REALclassDefinition{};
    gEventsClass.version = 13;
    gEventsClass.name = "MyBinHex";
    gEventsClass.superName = "BinHex";
    static const vthost::EventHandlerRecord kAll[] = {
        {"OnHqxEncode(buffer as String,count as Integer) as Integer", reinterpret_cast<REALproc>(OnHqxEncode)},
        {"OnHqxDecode(count as Integer) as String", reinterpret_cast<REALproc>(OnHqxDecode)},
        {"OnNameIsKnown(name as String) as FolderItem", reinterpret_cast<REALproc>(OnNameIsKnown)},
    };
    host->registerClass(&gEventsClass, kAll);
    // The copy is made after the first class was registered, so dataOffset is cleared rather than
    // carried over into the second class.
    gCodecOnlyClass = gEventsClass;
    gCodecOnlyClass.dataOffset = 0;
    gCodecOnlyClass.name = "CodecOnlyBinHex";
    // The count 2 registers just the first two records of kAll, which gives a subclass that can
    // encode and decode but has no OnNameIsKnown handler.
    host->registerClass(&gCodecOnlyClass, kAll, 2);
    log = EventLog{};
    gLog = &log;
  }
  void TearDown() override {
    gLog = nullptr;
    HostTest::TearDown();
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  Object Item(const std::string& name) { return host->folderItem(Path(name)); }
  // Creates the directory first, so a decode into it cannot fail for want of a destination. Item,
  // by contrast, leaves the disk alone.
  Object Folder(const std::string& name) {
    fs::create_directories(Path(name));
    return Item(name);
  }

  // The engine's text of a file, through the events.
  std::string EngineText(const std::string& name) {
    log.encoded.clear();
    log.pieces.clear();
    Object b = host->newInstance("MyBinHex");
    EXPECT_EQ(b.call<int64_t>(kEncode, Item(name)), 0);
    return log.encoded;
  }

  // The encoder stream's text, read `chunk` bytes at a time (0: random).
  std::string StreamText(const std::string& name, int64_t chunk, uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    Object enc = host->create("BinHexEncoderStream", kNewStream, Item(name), Object());
    std::string text;
    while (!enc.call<bool>(kEOF)) {
      std::string piece = enc.call<String>(kRead, chunk ? chunk : static_cast<int64_t>(rng() % 5000 + 1)).bytes();
      EXPECT_FALSE(piece.empty()) << "progress until EOF";
      text += piece;
    }
    EXPECT_EQ(enc.call<int64_t>(kLastError), 0);
    return text;
  }

  // Decodes `text` into folder `into` through the events; the result code.
  int64_t DecodeText(const std::string& text, const std::string& into, bool mayReplace = false, bool verify = true,
                     size_t answer = 0) {
    log.input = text;
    log.position = 0;
    log.reads = 0;
    log.answer = answer;
    Object b = host->newInstance("MyBinHex");
    return b.call<int64_t>(kDecode, mayReplace, verify, true, Folder(into));
  }

  // Names in a folder, sidecars included.
  std::vector<std::string> Listing(const std::string& name) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Path(name))) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare with fixed
    // lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A fresh event log whose OnHqxDecode answers `input`.
  void Restart(const std::string& input) {
    log = EventLog{};
    log.input = input;
  }

  void ExpectSameFile(const MacFile& got, const MacFile& want) {
    EXPECT_EQ(got.data, want.data);
    EXPECT_EQ(got.rsrc, want.rsrc);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.creator, want.creator);
    // The 0x0100 flag must be clear after decoding even when the source file had it set; the other
    // flag bits must survive.
    EXPECT_EQ(got.flags, want.flags & ~0x0100);
  }

  EventLog log;
  // Must be declared before dir, which is initialised from it: members are constructed in
  // declaration order.
  TempDir scratch;  // removed with everything in it when the test ends
  const std::string dir = scratch.path();
};

// ---- Registration ----

TEST_F(BinHexTest, RegistersAsTheTableSays) {
  EXPECT_EQ(host->announcedVersion("VTBinHex"), 11);
  EXPECT_EQ(host->announcedVersion("VTBinHexEnc"), 11);
  EXPECT_EQ(RegistrationNames(*host, "VTBinHex"), std::vector<std::string>{"BinHex"});
  EXPECT_EQ(RegistrationNames(*host, "VTBinHexEnc"), std::vector<std::string>{"BinHexEncoderStream"});
  EXPECT_TRUE(host->implements(host->findClass("BinHexEncoderStream"), "IBinaryStreamReader"));
  EXPECT_TRUE(host->implements(host->findClass("BinHexEncoderStream"), "IBlockReader"));
  EXPECT_FALSE(host->newInstance("BinHex").get<bool>("ResourceForkWasSkipped"));
}

class OldHostTest : public HostTest {
 protected:
  double HostVersion() const override { return 5.4; }
};

// The gate applies per plugin, not per format: on a 5.4 host the engine class is absent while the
// encoder stream still registers, and for MacBinary it is the stream that is absent.
TEST_F(OldHostTest, GatedDeliverablesRegisterNothingBelow55) {
  Load({"Formary133", "VTBinHex", "VTBinHexEnc", "VTAMacBinaryStream", "VTMacBinary"});
  EXPECT_TRUE(RegistrationNames(*host, "VTBinHex").empty());
  EXPECT_TRUE(RegistrationNames(*host, "VTAMacBinaryStream").empty());
  EXPECT_EQ(RegistrationNames(*host, "VTBinHexEnc"), std::vector<std::string>{"BinHexEncoderStream"});
  EXPECT_EQ(RegistrationNames(*host, "VTMacBinary"), std::vector<std::string>{"MacBinary"});
}

// ---- The text as written ----

TEST_F(BinHexTest, TextFramingLinesAndEmptyForks) {
  std::mt19937_64 rng(5);
  MakeMacFile(Path("lines"), DataFile(RandomBytes(rng, 3000)));
  MakeMacFile(Path("nothing"), MacFile{});
  std::string text = EngineText("lines");
  // The banner has 45 characters, so with the line break and the colon the prefix is 47 long and
  // the colon sits at index 46, where the line check below starts.
  ASSERT_EQ(text.substr(0, 47), std::string(kBanner) + "\n:");
  EXPECT_EQ(text.substr(text.size() - 2), ":\n");
  std::vector<std::string> lines;
  std::stringstream in(text.substr(46));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
  // The closing colon may follow a full line of 64 characters without a break between them, hence
  // 65.
  EXPECT_LE(lines.back().size(), 65u);

  // Both forks empty: each still carries its CRC 0x0000 after the header's.
  std::string header = std::string("\x07nothing\0TEXTttxt\0\0", 19) + std::string(8, '\0');
  EXPECT_EQ(Unrun(Unpack(EngineText("nothing"))), Section(header) + std::string(4, '\0'));
}

// Counts in the coded form give the whole run, at most 255: 300 is 255 plus 45 (0x2d), and 256
// leaves one plain "A". Three equal bytes stay as they are, because a coded run takes three bytes
// itself. In a run of 0x90 the first one is escaped and then repeated. The literals are split
// after \xff because a following "A" would be read as another hex digit.
TEST_F(BinHexTest, RunLengthPieces) {
  struct Case {
    std::string run, coded;
  } cases[] = {
      {std::string(300, 'A'),
       "A\x90\xff"
       "A\x90\x2d"},  // cut at 255
      {"\x90", std::string("\x90\0", 2)},
      {"\x90\x90", std::string("\x90\0\x90\0", 4)},
      {std::string(5, '\x90'), std::string("\x90\0\x90\x05", 4)},
      {"AAA", "AAA"},
      {"AAAA", "A\x90\x04"},
      {std::string(256, 'A'),
       "A\x90\xff"
       "A"},
  };
  for (const Case& c : cases) {
    MacFile f;
    // The bytes around the run differ from it and from each other, so they cannot join the run,
    // and they mark where its coded form must begin and end.
    f.data = "\x01\x02" + c.run + "\x03\x04";
    // The previous case's file and sidecar are removed so that each case starts from nothing.
    fs::remove(Path("run"));
    fs::remove(Path("._run"));
    MakeMacFile(Path("run"), f);
    EXPECT_NE(Unpack(EngineText("run")).find("\x01\x02" + c.coded + "\x03\x04"), std::string::npos)
        << ToHex(c.run.substr(0, 8)) << " x" << c.run.size();
  }
}

// ---- Every encoder form gives the same text ----

TEST_F(BinHexTest, EngineAndStreamWriteTheSameText) {
  for (const auto& [name, file] : SampleFiles()) {
    SCOPED_TRACE(name);
    MakeMacFile(Path(name), file);
    std::string text = EngineText(name);
    // The last piece is left out of the check, as it holds whatever remains.
    for (size_t i = 0; i + 1 < log.pieces.size(); ++i) EXPECT_EQ(log.pieces[i], 4096u);
    // To an IStreamWriter.
    Object sink = host->newInstance("TextSink");
    // The plain class has no handlers, so this also shows that writing to a stream needs none.
    EXPECT_EQ(host->newInstance("BinHex").call<int64_t>(kEncodeTo, Item(name), sink), 0);
    EXPECT_EQ(*SinkOf(sink)->text, text);
    // BinHexEncoderStream read in pieces of every size.
    for (int64_t chunk : {1, 7, 4096, 0}) EXPECT_EQ(StreamText(name, chunk, chunk + 5), text) << chunk;
    // Into its Buffer, and pumped into a bound writer sharing the Buffer.
    for (int64_t size : {1, 7, 4096}) {
      Object buffer = host->memoryBlock(size);
      Object enc = host->create("BinHexEncoderStream", kNewStream, Item(name), buffer);
      std::string got;
      while (!enc.call<bool>(kEOF)) {
        int64_t n = enc.call<int64_t>("ReadBlock() as Integer");
        // Just the first n bytes of the buffer belong to this block; the rest may be left from an
        // earlier one.
        got += host->memoryBlockBytes(buffer).substr(0, static_cast<size_t>(n));
      }
      EXPECT_EQ(got, text) << size;
      Object writer = host->newInstance("BlockSink");
      // Writer and pump hold the same memory, so a block reaches the writer through the Buffer. A
      // Buffer of one byte forces one round per character.
      writer.set("Buffer", buffer);
      Object pump = host->create("BinHexEncoderStream", kNewStream, Item(name), buffer);
      pump.call("Bind(writer as IBlockWriter)", writer);
      while (!pump.call<bool>(kEOF)) pump.call("ProcessBoundBlock()");
      // One more call after EOF passes on the end of the data, which the writer sees as a count of
      // 0.
      pump.call("ProcessBoundBlock()");
      EXPECT_EQ(*BlockSinkOf(writer)->bytes, text) << size;
      EXPECT_EQ(BlockSinkOf(writer)->counts->back(), 0) << "WriteBlock(0) after the end";
    }
  }
}

// Odd counts, closing, a nil source, a missing file and a file that shrinks. The order matters:
// the truncation damages "f", so it comes last.
TEST_F(BinHexTest, EncoderStreamEdges) {
  MakeMacFile(Path("f"), DataFile(std::string(10000, 'q') + "tail"));
  Object enc = host->create("BinHexEncoderStream", "Constructor(f as FolderItem)", Item("f"));
  EXPECT_EQ(enc.call<String>(kRead, int64_t{47}).bytes(), std::string(kBanner) + "\n:");
  for (int64_t count : {int64_t{0}, int64_t{-3}, INT64_MIN}) EXPECT_EQ(enc.call<String>(kRead, count).bytes(), "");
  // A huge count must return no more than the text there is, well under 1 MiB here since the long
  // run of "q" codes to very little.
  EXPECT_LT(enc.call<String>("Encode(count as Integer) as String", INT64_MAX).size(), size_t{1} << 20);
  enc.call("Close()");
  EXPECT_TRUE(enc.call<bool>(kEOF));
  EXPECT_EQ(enc.call<String>(kRead, int64_t{100}).bytes(), "");

  Object nil = host->create("BinHexEncoderStream", "Constructor(f as FolderItem)", Object());
  EXPECT_EQ(nil.call<int64_t>(kLastError), -1001);
  EXPECT_TRUE(nil.call<bool>(kEOF));
  EXPECT_EQ(nil.get<Object>("Buffer").isNil(), false) << "a 4096-byte Buffer all the same";

  // A source that cannot be read, or that shrinks while it is read, ends
  // the stream with the error.
  Object missing = host->create("BinHexEncoderStream", "Constructor(f as FolderItem)", Item("absent"));
  EXPECT_EQ(missing.call<int64_t>(kLastError), -43);
  EXPECT_TRUE(missing.call<bool>(kEOF));
  Object shrinking = host->create("BinHexEncoderStream", "Constructor(f as FolderItem)", Item("f"));
  // The stream was created while the file had 10004 bytes, so it runs out of data half way. The
  // loop is bounded at 100 reads so that a stream without an end fails the test instead of hanging
  // it.
  ASSERT_EQ(truncate(Path("f").c_str(), 5000), 0);
  for (int i = 0; i < 100 && !shrinking.call<bool>(kEOF); ++i) shrinking.call<String>(kRead, int64_t{4096});
  EXPECT_TRUE(shrinking.call<bool>(kEOF));
  EXPECT_EQ(shrinking.call<int64_t>(kLastError), -39);
}

// ---- Decoding ----

TEST_F(BinHexTest, RoundTripsThroughEveryDecoderForm) {
  std::mt19937_64 rng(9);
  // Numbers the output folders, so no decode meets a file from an earlier one; MayReplace is false
  // throughout.
  int folder = 0;
  for (const auto& [name, file] : SampleFiles()) {
    SCOPED_TRACE(name);
    MakeMacFile(Path(name), file);
    std::string text = EngineText(name);
    // Event form, answers of several sizes, longer than asked too.
    for (size_t answer : {size_t{1}, size_t{7}, size_t{4096}, size_t{10000}, size_t{rng() % 3000 + 1}}) {
      std::string into = "out" + std::to_string(folder++);
      ASSERT_EQ(DecodeText(text, into, false, true, answer), 0) << answer;
      ExpectSameFile(ReadMacFile(Path(into + "/" + name)), file);
    }
    // Stream form.
    std::string into = "out" + std::to_string(folder++);
    // Mail headers contain colons, which must not be taken for the start of the data while the
    // banner is still to come.
    Object source = host->newInstance("TextSource");
    *SourceOf(source)->text = "From: someone\r\nSubject: a file\r\n\r\n" + text;
    EXPECT_EQ(host->newInstance("BinHex").call<int64_t>(kDecodeFrom, false, true, true, Folder(into), source), 0);
    ExpectSameFile(ReadMacFile(Path(into + "/" + name)), file);
  }
  // A file without Finder information, resource fork or comment stays
  // without a sidecar.
  MakeMacFile(Path("bare"), DataFile("bare", std::string(4, '\0')));
  ASSERT_EQ(DecodeText(EngineText("bare"), "bareout"), 0);
  EXPECT_EQ(Listing("bareout"), std::vector<std::string>{"bare"});
}

// Passes false as the third argument, so the target comes from OnNameIsKnown and the given folder
// stays unused.
TEST_F(BinHexTest, NameEventChoosesTheFile) {
  MakeMacFile(Path("src"), DataFile("named"));
  log.input = EngineText("src");
  log.nameTarget = Path("chosen");
  Object b = host->newInstance("MyBinHex");
  EXPECT_EQ(b.call<int64_t>(kDecode, false, true, false, Folder("unused")), 0);
  EXPECT_EQ(log.nameSeen, "src");
  EXPECT_EQ(ReadFile(Path("chosen")), "named");
  // Nil answer, no handler, or Abort inside the event: nothing is written.
  Restart(EngineText("src"));
  EXPECT_EQ(host->newInstance("MyBinHex").call<int64_t>(kDecode, false, true, false, Folder("a")), -44);
  Restart(EngineText("src"));
  // A usable target is returned along with the abort, so -100 shows that the abort is honoured and
  // not just a missing answer.
  log.nameTarget = Path("a/x");
  log.abortInName = true;
  EXPECT_EQ(host->newInstance("MyBinHex").call<int64_t>(kDecode, false, true, false, Folder("a")), -100);
  Restart(EngineText("src"));
  EXPECT_EQ(host->newInstance("CodecOnlyBinHex").call<int64_t>(kDecode, false, true, false, Folder("a")), -44);
  EXPECT_TRUE(Listing("a").empty());
}

TEST_F(BinHexTest, BannerIsFoundAfterAnyText) {
  MakeMacFile(Path("b"), DataFile("banner"));
  std::string text = EngineText("b");
  ASSERT_EQ(text.compare(0, 1, "("), 0);
  int n = 0;
  // Each lead-in begins a match that then breaks off, or holds a colon of its own. In the first,
  // the second "(" must be tried as a new start; dropping it along with the failed match would
  // lose the place where matching should resume.
  for (std::string lead : {"((This file must be converted", "(This file must be (This file must be converted with",
                           "Mail: see below (x)\r\n(", "\r\n\t "}) {
    std::string into = "v" + std::to_string(n++);
    EXPECT_EQ(DecodeText(lead + text, into), 0) << lead;
    EXPECT_EQ(ReadFile(Path(into + "/b")), "banner") << lead;
  }
  // Verify: no banner at all is -39 after the whole input; without Verify
  // the text before the first ":" is skipped anyway.
  std::string bare = text.substr(text.find(':'));
  EXPECT_EQ(DecodeText(bare, "nv"), -39);
  // The same folder is used again with MayReplace false, so success here also shows that the
  // failed decode before it left no file.
  EXPECT_EQ(DecodeText(bare, "nv", false, false), 0);
  // Blanks and carriage returns anywhere inside the data.
  std::string spread;
  // Each line break becomes CR, LF, a blank and a tab.
  for (char c : text.substr(text.find(':'))) spread += c == '\n' ? std::string("\r\n \t") : std::string(1, c);
  EXPECT_EQ(DecodeText(spread, "spread", false, false), 0);
  EXPECT_EQ(ReadFile(Path("spread/b")), "banner");
}

TEST_F(BinHexTest, HostileTextLeavesNothingBehind) {
  const std::string tcf("TEXTttxt\0\0", 10);
  // The header takes 22 bytes and its CRC 2, which is 32 characters when nothing is escaped. So
  // colon + 36 falls into the four data bytes and colon + 5 into the header.
  std::string good = TestHqx("ok", tcf, 4, 0, "data", "");
  struct Case {
    const char* what;
    std::string text;
    int64_t code;
  } cases[] = {
      {"damaged data", Flip(good, good.find(':') + 36), -50},
      {"damaged header", Flip(good, good.find(':') + 5), -50},
      {"truncated", good.substr(0, good.size() / 2), -39},
      {"oversized data length", TestHqx("big", tcf, 0xFFFFFFF0, 0, "data", ""), -39},
      {"oversized resource length", TestHqx("big", tcf, 4, 0x7FFFFFFF, "data", "r"), -39},
      {"wrong resource CRC", TestHqx("r", tcf, 4, 1, "data", "r", 0x40), -50},
      {"name ..", TestHqx("..", tcf, 4, 0, "data", ""), -37},
      {"empty name", TestHqx("", tcf, 4, 0, "data", ""), -37},
      {"sidecar name", TestHqx("._x", tcf, 4, 0, "data", ""), -37},
      {"no text at all", "", -39},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string into = "h" + std::to_string(n++);
    EXPECT_EQ(DecodeText(c.text, into), c.code) << c.what;
    if (c.code) {
      // Checks the sidecars too, since Listing includes them.
      EXPECT_TRUE(Listing(into).empty()) << c.what;
    }
  }
  // Names with "/" and ".." stay inside the destination.
  EXPECT_EQ(DecodeText(TestHqx("../../evil", tcf, 4, 0, "data", ""), "inside"), 0);
  EXPECT_EQ(Listing("inside"), (std::vector<std::string>{"..:..:evil", "._..:..:evil"}));
  EXPECT_FALSE(fs::exists(dir + "/../evil"));
  EXPECT_EQ(DecodeText(TestHqx("a/b", tcf, 4, 0, "data", ""), "slash"), 0);
  EXPECT_EQ(ReadFile(Path("slash/a:b")), "data");
}

// The old file has a resource fork and a comment, so both it and its sidecar must survive each
// failed attempt.
TEST_F(BinHexTest, ReplacingKeepsTheOldFileUntilVerified) {
  MacFile old = DataFile("old data");
  old.rsrc = "old resources";
  old.comment = "old";
  fs::create_directories(Path("r"));
  MakeMacFile(Path("r/doc"), old);
  const std::string tcf("TEXTttxt\0\0", 10);
  std::string fresh = TestHqx("doc", tcf, 9, 0, "new data!", "");
  // With a three-letter name the data starts at byte 25 of the raw stream, so this position
  // changes the "d" in "new data!". The header still passes its check, and the damage shows up no
  // earlier than the data's CRC.
  std::string damaged = Flip(fresh, fresh.find(':') + 40);
  EXPECT_EQ(DecodeText(fresh, "r", false), -48) << "MayReplace false";
  EXPECT_EQ(DecodeText(damaged, "r", true), -50);
  MacFile kept = ReadMacFile(Path("r/doc"));
  EXPECT_EQ(kept.data, old.data);
  EXPECT_EQ(kept.rsrc, old.rsrc);
  EXPECT_EQ(kept.comment, old.comment);
  EXPECT_EQ(Listing("r"), (std::vector<std::string>{"._doc", "doc"}));  // no temporary left
  EXPECT_EQ(DecodeText(fresh, "r", true), 0);
  MacFile now = ReadMacFile(Path("r/doc"));
  EXPECT_EQ(now.data, "new data!");
  EXPECT_EQ(now.rsrc, "") << "the old sidecar went with the old file";
}

TEST_F(BinHexTest, AFolderWithTheSidecarsNameStaysWhereItIs) {
  // No sidecar can be stored where a folder has the name "._doc": the
  // decode fails with -36 (MayReplace or not, over a file or not), and the
  // folder, with what it holds, and the file keep their place.
  const std::string tcf("TEXTttxt\0\0", 10);
  std::string text = TestHqx("doc", tcf, 9, 0, "new data!", "");
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "over a file" : "no file");
    std::string into = existing ? "over" : "fresh";
    fs::create_directories(Path(into + "/._doc"));
    // A file inside makes the folder non-empty, so the test also notices if the folder were
    // replaced by an empty one.
    WriteFile(Path(into + "/._doc/inside"), "kept");
    if (existing) WriteFile(Path(into + "/doc"), "old data");
    EXPECT_EQ(DecodeText(text, into, true), -36);
    EXPECT_EQ(ReadFile(Path(into + "/._doc/inside")), "kept");
    EXPECT_EQ(Listing(into), existing ? (std::vector<std::string>{"._doc", "doc"}) : std::vector<std::string>{"._doc"});
    if (existing) {
      EXPECT_EQ(ReadFile(Path(into + "/doc")), "old data");
    }
  }
}

TEST_F(BinHexTest, ErrorCodesAndStops) {
  std::mt19937_64 rng(1);
  // 20000 random bytes give more than 26000 characters, so several pieces are due and stopping
  // after the first one is a real stop.
  MakeMacFile(Path("f"), DataFile(RandomBytes(rng, 20000)));
  Object plain = host->newInstance("BinHex");
  EXPECT_EQ(plain.call<int64_t>(kEncode, Item("f")), -44) << "no OnHqxEncode";
  EXPECT_EQ(plain.call<int64_t>(kDecode, false, true, true, Folder("d")), -44) << "no OnHqxDecode";
  Object mine = host->newInstance("MyBinHex");
  EXPECT_EQ(mine.call<int64_t>(kEncode, Object()), -43);
  EXPECT_EQ(mine.call<int64_t>(kEncode, Item("absent")), -43);
  EXPECT_EQ(mine.call<int64_t>(kDecode, false, true, true, Object()), -500);
  Object sink = host->newInstance("TextSink"), source = host->newInstance("TextSource");
  EXPECT_EQ(plain.call<int64_t>(kEncodeTo, Item("f"), Object()), -43);
  EXPECT_EQ(plain.call<int64_t>(kEncodeTo, Object(), sink), -43);
  EXPECT_EQ(plain.call<int64_t>(kDecodeFrom, false, true, true, Object(), source), -500);
  EXPECT_EQ(plain.call<int64_t>(kDecodeFrom, false, true, true, Folder("d"), Object()), -500);

  // A handler's non-zero answer stops encoding, on its full width.
  for (int64_t result : {int64_t{5}, int64_t{-36}, int64_t{65536}, int64_t{1} << 40}) {
    Restart("");
    log.encodeResult = result;
    int64_t code = mine.call<int64_t>(kEncode, Item("f"));
    EXPECT_NE(code, 0) << result;
    EXPECT_EQ(code, static_cast<int16_t>(result) ? static_cast<int16_t>(result) : result);
    EXPECT_EQ(log.pieces.size(), 1u) << "stopped after the first piece";
  }
  // The writer's LastError likewise.
  SinkOf(sink)->error = -34;
  SinkOf(sink)->failAfter = 0;
  EXPECT_EQ(plain.call<int64_t>(kEncodeTo, Item("f"), sink), -34);
  EXPECT_EQ(SinkOf(sink)->pieces->size(), 1u);

  // Abort inside OnHqxDecode ends with -100; the next Decode starts afresh.
  Restart("");
  std::string text = EngineText("f");
  Restart(text);
  log.abortAtRead = 0;
  EXPECT_EQ(mine.call<int64_t>(kDecode, false, true, true, Folder("ab")), -100);
  EXPECT_TRUE(Listing("ab").empty());
  // The same instance and folder are used again, so a leftover abort flag or a leftover file would
  // make this fail.
  Restart(text);
  EXPECT_EQ(mine.call<int64_t>(kDecode, false, true, true, Folder("ab")), 0);
  // The reader's LastError: -39 counts as none, another code stops.
  *SourceOf(source)->text = text;
  SourceOf(source)->error = -39;
  EXPECT_EQ(plain.call<int64_t>(kDecodeFrom, false, true, true, Folder("rd"), source), 0);
  // The source was read to its end just above, so it is rewound before the failing run.
  SourceOf(source)->position = 0;
  SourceOf(source)->error = -36;
  EXPECT_EQ(plain.call<int64_t>(kDecodeFrom, false, true, true, Folder("re"), source), -36);
  EXPECT_TRUE(Listing("re").empty());
}

// ---- Pipelines with the gzip streams (VTZStream) ----

TEST_F(BinHexTest, PipelinesThroughGzipStreams) {
  Load({"VTZStream"});
  MacFile file = SampleFiles()[1].second;
  MakeMacFile(Path("src"), file);
  const std::string text = EngineText("src");
  std::string out;
  // BinHexEncoderStream bound to a ZStreamWriter that shares its Buffer.
  for (int64_t size : {1, 7, 4096}) {
    Object buffer = host->memoryBlock(size);
    Object gz = host->create("ZStreamWriter", "Constructor(dst as FolderItem,buffer as MemoryBlock)",
                             Item("bound.hqx.gz"), buffer);
    Object enc = host->create("BinHexEncoderStream", kNewStream, Item("src"), buffer);
    enc.call("Bind(writer as IBlockWriter)", gz);
    while (!enc.call<bool>(kEOF)) enc.call("ProcessBoundBlock()");
    // The extra call after EOF signals the end to the gzip writer; Close must follow before the
    // outside gzip reads the file.
    enc.call("ProcessBoundBlock()");
    gz.call("Close");
    EXPECT_EQ(gz.call<int64_t>(kLastError), 0);
    ASSERT_EQ(RunTool(dir, "gzip -dc bound.hqx.gz > bound.hqx", &out), 0) << out;
    EXPECT_EQ(ReadFile(Path("bound.hqx")), text) << size;
  }
  // The engine writing into and reading from ZStream objects.
  Object writer = host->create("ZStream", "Constructor(f as FolderItem,write as Boolean)", Item("e.hqx.gz"), true);
  EXPECT_EQ(host->newInstance("BinHex").call<int64_t>(kEncodeTo, Item("src"), writer), 0);
  // The file is closed before it is read, so that the compressed data is complete on disk.
  writer.call("Close");
  ASSERT_EQ(RunTool(dir, "gzip -dc e.hqx.gz > e.hqx", &out), 0) << out;
  EXPECT_EQ(ReadFile(Path("e.hqx")), text);
  Object reader = host->create("ZStream", "Constructor(f as FolderItem,write as Boolean)", Item("e.hqx.gz"), false);
  EXPECT_EQ(host->newInstance("BinHex").call<int64_t>(kDecodeFrom, false, true, true, Folder("gz"), reader), 0);
  ExpectSameFile(ReadMacFile(Path("gz/src")), file);
}

// ---- Cross-checks with macutils and hfsutils ----

TEST_F(BinHexTest, HexbinDecodesOurText) {
  for (const auto& [name, file] : SampleFiles()) {
    SCOPED_TRACE(name);
    MakeMacFile(Path(name), file);
    WriteFile(Path("t.hqx"), EngineText(name));
    // Output of the previous sample is cleared away, so a run that writes nothing cannot pass on
    // old files.
    fs::remove_all(Path("hx"));
    fs::create_directories(Path("hx"));
    std::string out;
    ASSERT_EQ(RunTool(Path("hx"), "hexbin -3 ../t.hqx", &out), 0) << out;
    std::string base = name;
    // The tool writes blanks in file names as underscores, while the name inside the header keeps
    // them.
    std::replace(base.begin(), base.end(), ' ', '_');
    // The forks are in files of their own and are compared below; the added zero block just gives
    // the parser bytes after the header.
    MacBinaryParts info = ParseMacBinary(ReadFile(Path("hx/" + base + ".info")) + std::string(128, '\0'));
    EXPECT_EQ(info.name, name);
    EXPECT_EQ(info.type, file.type);
    EXPECT_EQ(info.creator, file.creator);
    EXPECT_EQ(ReadFile(Path("hx/" + base + ".data")), file.data);
    EXPECT_EQ(ReadFile(Path("hx/" + base + ".rsrc")), file.rsrc);
  }
  std::string kind;
  ASSERT_EQ(RunTool(dir, "file -b t.hqx", &kind), 0);
  EXPECT_NE(kind.find("BinHex binary text"), std::string::npos) << kind;
}

// A MacBinary II file of the test's own, for binhex and hcopy to read.
std::string TestMacBinary(const std::string& name, const MacFile& f) {
  std::string h(128, '\0');
  h[1] = static_cast<char>(name.size());
  h.replace(2, name.size(), name);
  h.replace(65, 4, f.type);
  h.replace(69, 4, f.creator);
  // Stores just the high byte of the flags.
  h[73] = static_cast<char>(f.flags >> 8);
  for (auto [at, v] : {std::pair{83, f.data.size()}, std::pair{87, f.rsrc.size()}}) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * (3 - i)));
  }
  h[122] = h[123] = '\x81';
  // Covers the first 124 bytes, so it has to come after all the fields above are filled in.
  uint16_t crc = TestCrc16(h.substr(0, 124));
  h[124] = static_cast<char>(crc >> 8);
  h[125] = static_cast<char>(crc);
  // Fills up to a multiple of 128: 130 bytes get 126 zeros. The outer remainder keeps an exact
  // multiple, or an empty fork, from getting a whole extra block.
  auto pad = [](std::string s) { return s + std::string((128 - s.size() % 128) % 128, '\0'); };
  return h + pad(f.data) + pad(f.rsrc);
}

TEST_F(BinHexTest, WeDecodeBinhexAndHcopyText) {
  MakeHfsImage(dir, 8);
  int n = 0;
  for (const auto& [name, file] : SampleFiles()) {
    SCOPED_TRACE(name);
    WriteFile(Path("in.bin"), TestMacBinary(name, file));
    std::string out;
    ASSERT_EQ(RunTool(dir, "binhex in.bin > macutils.hqx", &out), 0) << out;
    // macutils writes its own banner: decoded without Verify.
    std::string into = "m" + std::to_string(n);
    EXPECT_EQ(DecodeText(ReadFile(Path("macutils.hqx")), into, false, false), 0);
    ExpectSameFile(ReadMacFile(Path(into + "/" + name)), file);

    // Stores the file on the HFS volume as MacBinary and copies it out as BinHex. The quotes keep
    // names with blanks in one argument. This text is then decoded with Verify on, so its banner
    // has to be the expected one.
    ASSERT_EQ(RunTool(dir, "hcopy -m in.bin : && hcopy -b ':" + name + "' hfs.hqx", &out), 0) << out;
    into = "h" + std::to_string(n++);
    EXPECT_EQ(DecodeText(ReadFile(Path("hfs.hqx")), into), 0);
    ExpectSameFile(ReadMacFile(Path(into + "/" + name)), file);
  }
}

// Checks the opposite direction: the outside tool decodes the text onto an HFS volume, and a
// MacBinary copy brings forks, type and creator back for comparison.
TEST_F(BinHexTest, HcopyReadsOurText) {
  MakeHfsImage(dir, 8);
  for (const auto& [name, file] : SampleFiles()) {
    SCOPED_TRACE(name);
    MakeMacFile(Path(name), file);
    // Through the encoder stream this time.
    WriteFile(Path("ours.hqx"), StreamText(name, 4096));
    std::string out;
    ASSERT_EQ(RunTool(dir, "hcopy -b ours.hqx : && hcopy -m ':" + name + "' back.bin", &out), 0) << out;
    MacBinaryParts back = ParseMacBinary(ReadFile(Path("back.bin")));
    EXPECT_EQ(back.data, file.data);
    EXPECT_EQ(back.rsrc, file.rsrc);
    EXPECT_EQ(back.type, file.type);
    EXPECT_EQ(back.creator, file.creator);
    // Takes the sample off the volume again, so the next one does not share it with earlier files.
    ASSERT_EQ(RunTool(dir, "hdel ':" + name + "'", &out), 0) << out;
  }
}

}  // namespace
}  // namespace vttest
