// The AppleSingle stream classes (VTAppleSingleEnc, VTAppleSingleDec)
// through the host: the encoder against the format's layout and the
// engine's bytes at any read size, the decoder at any chunking, the two
// bound through one Buffer (also through gzip with the ZStream classes),
// and the engine and the streams decoding each other's output.
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "AppleSingleSupport.h"
#include "FileSizeLimit.h"
#include "TestHost.h"

namespace vttest {
namespace {

using namespace apple;

// Read sizes and chunk sizes; 0 stands for random sizes.
const size_t kSizes[] = {1, 7, 4096, 0};

// Each test gets a fresh fixture, so its own temporary folder and a random generator at the same
// starting point. The helpers return encoder and decoder objects created by the host; the loops
// that drive them live in ReadAll and Feed, or in the test where a shared Buffer matters.
class AppleSingleStreamsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // VTAppleSingle holds the engine, which the stream tests use as the second opinion on their
    // bytes.
    Load({"Formary133", "VTAppleSingleEnc", "VTAppleSingleDec", "VTAppleSingle"});
  }

  // An empty path becomes a nil FolderItem, which is how the failure tests pass "no file" to a
  // constructor.
  Object Item(const std::string& path) { return path.empty() ? Object() : host->folderItem(path); }
  Object Encoder(const std::string& path, bool appleDouble, const Object& buffer = Object()) {
    return host->create("AppleSingleEncoderStream",
                        "Constructor(f as FolderItem,appleDouble as Boolean,buffer as MemoryBlock)", Item(path),
                        appleDouble, buffer);
  }
  Object Decoder(const std::string& path, const Object& buffer = Object()) {
    return host->create("AppleSingleDecoderStream", "Constructor(destination as FolderItem,buffer as MemoryBlock)",
                        Item(path), buffer);
  }
  // The engine's encoding of `in`, as a file at `out`.
  std::string EngineEncoding(const std::string& in, const std::string& out, bool single) {
    // A failed encode is recorded with EXPECT, not ASSERT, because a function that returns a value
    // cannot use ASSERT; the caller's byte comparison then fails as well.
    Object engine = host->newInstance("AppleSingle");
    EXPECT_EQ(engine.call<int64_t>(kEngineEncode, Item(in), Item(out), single, Str(""), Str("")), 0);
    return ReadFile(out);
  }
  // Takes no output path: the engine puts the restored file beside the encoded one, under the name
  // stored in it, so callers look for the result there.
  int64_t EngineDecode(const std::string& path) {
    return host->newInstance("AppleSingle").call<int64_t>(kEngineDecode, Item(path));
  }

  // Everything the encoder delivers through Read, in pieces of `size` (0:
  // random); each piece no larger than asked, none spanning a boundary, and
  // none empty unless the stream ends with it.
  std::string ReadAll(const Object& enc, size_t size, const std::vector<size_t>& boundaries = {}) {
    std::string got;
    for (int guard = 0; !enc.call<bool>(kEOF); ++guard) {
      // Random requests lie between 1 and 5000 bytes, so some are smaller than the header block
      // and some larger.
      int64_t ask = static_cast<int64_t>(size ? size : rng() % 5000 + 1);
      std::string piece = enc.call<String>(kRead, ask).bytes();
      EXPECT_LE(static_cast<int64_t>(piece.size()), ask);
      // EOF is asked again after an empty piece because a stream may learn only during a Read that
      // its source has run short. Empty with EOF now true is a valid end; empty with EOF still
      // false would loop forever, hence the break.
      if ((piece.empty() && !enc.call<bool>(kEOF)) || guard > 10000000) {
        ADD_FAILURE() << "no progress before EOF";
        break;
      }
      // A piece may end exactly at a boundary but not cross it. With a boundary at 147 and 140
      // bytes already read, a piece of 7 passes (147 > 147 is false) and a piece of 8 fails.
      for (size_t b : boundaries) EXPECT_FALSE(got.size() < b && got.size() + piece.size() > b) << "spans " << b;
      got += piece;
    }
    return got;
  }

  // Feeds `bytes` to the decoder in chunks of `size` through Write, or (0)
  // in random chunks through WriteBlock on a Buffer set for each.
  void Feed(const Object& dec, const std::string& bytes, size_t size) {
    for (size_t at = 0; at < bytes.size();) {
      // The last chunk is cut to what remains. Random chunks run from 1 to 9000 bytes, and the
      // generator advances only when size is 0.
      size_t n = std::min(bytes.size() - at, size ? size : static_cast<size_t>(rng() % 9000 + 1));
      if (size) {
        dec.call(kWrite, Str(bytes.substr(at, n)));
      } else {
        // The block is exactly as long as the chunk, so the count given to WriteBlock equals the
        // Buffer's size here. A count beyond the size is tried in DecoderConstructorsAndFinalize.
        dec.set("Buffer", host->memoryBlock(bytes.substr(at, n)));
        dec.call(kWriteBlock, static_cast<int64_t>(n));
      }
      at += n;
    }
  }

  // The fixed seed gives the same sequence of sizes on each run, so a failure at a random size can
  // be repeated by running that test alone.
  std::mt19937_64 rng{110};
  TempDir tmp;
};

TEST_F(AppleSingleStreamsTest, EncoderDeliversTheEngineLayoutAtAnyReadSize) {
  std::string src = tmp.sub("src"), enc = tmp.sub("enc");
  std::vector<MacFile> files = Fixtures();
  for (size_t i = 0; i < files.size(); ++i) {
    const MacFile& f = files[i];
    std::string in = WriteMacFile(src, f);
    for (bool single : {true, false}) {
      SCOPED_TRACE(f.name.substr(0, 20) + (single ? " AppleSingle" : " AppleDouble"));
      // Files without metadata have no sidecar to hold a creation date, so the expected one is
      // read from the file system after the file is written; it differs from run to run.
      const std::string expected = ExpectedEncoding(f, single, CreateDateOf(f, in));
      std::string engine = EngineEncoding(in, enc + "/" + std::to_string(i) + (single ? ".as" : ".ad"), single);
      // The engine is checked against the layout first, and with ASSERT, so a wrong expectation
      // stops the test before the stream is blamed for it. The access date is the time of encoding
      // and has to be zeroed on both sides of such a comparison.
      ASSERT_TRUE(SameBytes(WithoutAccessDate(engine), expected));
      // Whatever is not a fork is the header block: the table, name, Finder information, dates and
      // comment. AppleDouble has no data fork to subtract, so its second boundary below is the end
      // of the stream.
      size_t header = expected.size() - f.rsrc.size() - (single ? f.data.size() : 0);
      std::vector<size_t> boundaries = {header, header + f.rsrc.size()};
      for (size_t size : kSizes) {
        // One host call per byte is too slow for the large fixture, whose forks alone are 270000
        // bytes.
        if (size == 1 && expected.size() > 20000) continue;
        SCOPED_TRACE(size);
        Object stream = Encoder(in, !single);
        // Length is known before the first Read.
        EXPECT_EQ(stream.get<int64_t>("Length"), static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(SameBytes(WithoutAccessDate(ReadAll(stream, size, boundaries)), expected));
        // Reading past the end is no error: it gives an empty string and leaves LastError at 0.
        EXPECT_EQ(stream.call<String>(kRead, int64_t{100}).bytes(), "") << "after the end";
        EXPECT_EQ(stream.call<int64_t>(kLastError), 0);
      }
      // Into the Buffer, at three Buffer sizes.
      for (int64_t size : {int64_t{1}, int64_t{7}, int64_t{4096}}) {
        if (size == 1 && expected.size() > 20000) continue;
        Object buffer = host->memoryBlock(size);
        Object stream = Encoder(in, !single, buffer);
        std::string got;
        while (!stream.call<bool>(kEOF)) {
          int64_t n = stream.call<int64_t>(kReadBlock);
          // Zero bytes before EOF would make this loop endless, so the test stops there.
          ASSERT_GT(n, 0);
          // Only the first n bytes belong to this call; the rest of the block may still hold bytes
          // of an earlier one.
          got += host->memoryBlockBytes(buffer).substr(0, static_cast<size_t>(n));
        }
        EXPECT_TRUE(SameBytes(WithoutAccessDate(got), expected)) << size;
        EXPECT_EQ(stream.call<int64_t>("EncodeBlock() as Integer"), 0);
      }
    }
  }
}

TEST_F(AppleSingleStreamsTest, AOneLetterFileOf100Bytes) {
  MacFile f;
  f.name = "a";
  f.data = std::string(100, 'd');
  std::string in = WriteMacFile(tmp.path(), f);
  Object single = Encoder(in, false);
  // Six entries make 26 + 6 * 12 = 98 bytes of header and table; the name adds 1, Finder
  // information 32 and dates 16, which gives 147, and the data fork brings it to 247. The empty
  // comment and resource fork still have descriptors.
  EXPECT_EQ(single.get<int64_t>("Length"), 247);
  EXPECT_EQ(single.call<String>(kRead, int64_t{1000}).size(), 147u) << "the header block alone";
  EXPECT_EQ(single.call<String>(kRead, int64_t{1000}).bytes(), f.data);
  EXPECT_TRUE(single.call<bool>(kEOF));

  Object dbl =
      host->create("AppleSingleEncoderStream", "Constructor(f as FolderItem,appleDouble as Boolean)", Item(in), true);
  // Without the data fork there are five descriptors and no data: 26 + 60 + 1 + 32 + 16 = 135.
  EXPECT_EQ(dbl.get<int64_t>("Length"), 135);
  EXPECT_EQ(dbl.call<String>(kRead, int64_t{1000}).size(), 135u);
  EXPECT_TRUE(dbl.call<bool>(kEOF));

  // With the second argument left out the stream is AppleSingle, as the pieces show: 147 bytes of
  // header block come as 14 tens and a 7, then the 100 data bytes as 10 tens.
  Object tens = host->create("AppleSingleEncoderStream", "Constructor(f as FolderItem)", Item(in));
  std::vector<size_t> pieces;
  while (!tens.call<bool>(kEOF)) pieces.push_back(tens.call<String>(kRead, int64_t{10}).size());
  std::vector<size_t> expected(14, 10);
  expected.push_back(7);  // the header block ends
  expected.insert(expected.end(), 10, 10);
  EXPECT_EQ(pieces, expected);
}

TEST_F(AppleSingleStreamsTest, DecoderRestoresFilesFromChunksOfAnySize) {
  std::string src = tmp.sub("src"), enc = tmp.sub("enc");
  std::vector<MacFile> files = Fixtures();
  for (size_t i = 0; i < files.size(); ++i) {
    const MacFile& f = files[i];
    std::string in = WriteMacFile(src, f);
    // The format keeps 63 bytes of a name, so the 80-letter fixture comes back shortened.
    std::string name = f.name.substr(0, 63);
    for (bool single : {true, false}) {
      std::string encoded = EngineEncoding(in, enc + "/" + std::to_string(i) + (single ? ".as" : ".ad"), single);
      for (size_t size : kSizes) {
        if (size == 1 && encoded.size() > 20000) continue;
        SCOPED_TRACE(f.name.substr(0, 20) + (single ? " AppleSingle " : " AppleDouble ") + std::to_string(size));
        std::string out = tmp.sub("out");
        // The decoder writes under a provisional name, since the real one is known only once the
        // name entry has arrived; Finalize then renames the file.
        Object dec = Decoder(out + "/partial");
        EXPECT_TRUE(dec.get<String>("OriginalName").isNil()) << "before the name arrives";
        Feed(dec, encoded, size);
        EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
        EXPECT_EQ(dec.get<String>("OriginalName").bytes(), name);
        EXPECT_EQ(dec.get<bool>("FileWasAppleDouble"), !single);
        dec.call(kFinalize, Str(name));
        EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
        ExpectRestored(out + "/" + name, f, single);
        EXPECT_FALSE(Exists(out + "/partial"));
        // The next round finalizes to the same name, and Finalize refuses a name that is taken, so
        // the folder has to go.
        ASSERT_EQ(std::system(("rm -r '" + out + "'").c_str()), 0);
      }
    }
  }
}

TEST_F(AppleSingleStreamsTest, EncoderBoundToDecoderThroughOneBuffer) {
  std::string src = tmp.sub("src");
  for (const MacFile& f : Fixtures()) {
    std::string in = WriteMacFile(src, f);
    std::string name = f.name.substr(0, 63);
    for (bool single : {true, false}) {
      for (size_t size : kSizes) {
        if (size == 1 && f.data.size() + f.rsrc.size() > 20000) continue;
        SCOPED_TRACE(f.name.substr(0, 20) + (single ? " AppleSingle " : " AppleDouble ") + std::to_string(size));
        std::string out = tmp.sub("out");
        // The 16 bytes are only a starting size; in the random case the loop resizes the block
        // before each step.
        Object buffer = host->memoryBlock(static_cast<int64_t>(size ? size : 16));
        Object enc = Encoder(in, !single, buffer);
        // Both streams hold the same block, so what the encoder puts into it is already where the
        // decoder reads, and a step has only a byte count to pass on.
        Object dec = Decoder(out + "/partial", buffer);
        enc.call("Bind(writer as IBlockWriter)", dec);
        for (int guard = 0; !enc.call<bool>(kEOF); ++guard) {
          // Random sizes: the program resizes the shared block between calls.
          if (!size) buffer.set<int64_t>("Size", static_cast<int64_t>(rng() % 9000 + 1));
          enc.call("ProcessBoundBlock()");
          // The guard turns a stream that makes no progress into a failure instead of a hang.
          ASSERT_LT(guard, 10000000);
        }
        enc.call("ProcessBoundBlock()");  // after the end: WriteBlock(0)
        EXPECT_EQ(enc.call<int64_t>(kLastError), 0);
        EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
        dec.call(kFinalize, Str(name));
        EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
        ExpectRestored(out + "/" + name, f, single);
        ASSERT_EQ(std::system(("rm -r '" + out + "'").c_str()), 0);
      }
      // The stream's bytes, decoded by the engine.
      std::string out = tmp.sub("out");
      // Closes the circle in the other direction: the stream encodes and the engine decodes.
      WriteFile(out + "/encoded", ReadAll(Encoder(in, !single), 4096));
      ASSERT_EQ(EngineDecode(out + "/encoded"), 0);
      ExpectRestored(out + "/" + name, f, single);
      ASSERT_EQ(std::system(("rm -r '" + out + "'").c_str()), 0);
    }
  }
}

// Through gzip and back, each side sharing one Buffer: AppleSingleEncoderStream
// into a ZStreamWriter (checked with the gzip tool), then a ZStreamReader
// into an AppleSingleDecoderStream.
TEST_F(AppleSingleStreamsTest, ThroughZStreamWithSharedBuffers) {
  Load({"VTZStream"});
  // The large fixture has a 70000-byte resource fork and a 200000-byte data fork, so even the
  // 65536-byte Buffer needs several steps for each fork.
  MacFile f = Fixtures()[5];
  std::string in = WriteMacFile(tmp.sub("src"), f);
  std::string gz = tmp.path() + "/encoded.as.gz";
  for (int64_t size : {int64_t{7}, int64_t{4096}, int64_t{65536}}) {
    SCOPED_TRACE(size);
    Object buffer = host->memoryBlock(size);
    Object enc = Encoder(in, false, buffer);
    {
      Object zip =
          host->create("ZStreamWriter", "Constructor(dst as FolderItem,buffer as MemoryBlock)", Item(gz), buffer);
      enc.call("Bind(writer as IBlockWriter)", zip);
      for (int guard = 0; !enc.call<bool>(kEOF); ++guard) {
        enc.call("ProcessBoundBlock()");
        ASSERT_LT(guard, 10000000);
      }
      EXPECT_EQ(enc.call<int64_t>(kLastError), 0);
      EXPECT_EQ(zip.call<int64_t>(kLastError), 0);
      // The gzip data is complete only after Close, which therefore has to come before the gzip
      // tool reads the file.
      zip.call("Close");
      // Binding nil takes the writer away from the encoder, which outlives this block, before zip
      // goes out of scope.
      enc.call("Bind(writer as IBlockWriter)", Object());
    }
    // This fixture has a sidecar, so its creation date is the one in the MacFile and the file
    // system need not be asked.
    EXPECT_TRUE(SameBytes(WithoutAccessDate(Shell("gzip -dc '" + gz + "'")), ExpectedEncoding(f, true, f.createDate)));

    std::string out = tmp.sub("out");
    Object unzip =
        host->create("ZStreamReader", "Constructor(src as FolderItem,buffer as MemoryBlock)", Item(gz), buffer);
    Object dec = Decoder(out + "/partial", buffer);
    unzip.call("Bind(writer as IBlockWriter)", dec);
    for (int guard = 0; !unzip.call<bool>(kEOF); ++guard) {
      unzip.call("ProcessBoundBlock()");
      ASSERT_LT(guard, 10000000);
    }
    EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
    dec.call(kFinalize, Str(f.name));
    EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
    ExpectRestored(out + "/" + f.name, f, true);
    ASSERT_EQ(std::system(("rm -r '" + out + "' '" + gz + "'").c_str()), 0);
  }
}

TEST_F(AppleSingleStreamsTest, EncoderFailuresEndTheStreamWithTheirCode) {
  WriteFile(tmp.path() + "/damaged", "data");
  // The data file itself is readable; its sidecar, which would carry the resource fork and Finder
  // information, cannot be parsed, and that alone fails the encoder with -36.
  WriteFile(tmp.path() + "/._damaged", "not AppleDouble");
  struct Case {
    std::string path;
    int64_t code;
  } cases[] = {{"", -1001}, {tmp.path() + "/missing", -43}, {tmp.path(), -43}, {tmp.path() + "/damaged", -36}};
  vthost::RegisterProgramClasses(*host);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The Buffer has room, so a ReadBlock of 0 below comes from the failed stream and not from an
    // empty block.
    Object buffer = host->memoryBlock(int64_t{64});
    Object stream = Encoder(c.path, false, buffer);
    EXPECT_EQ(stream.call<int64_t>(kLastError), c.code);
    EXPECT_TRUE(stream.call<bool>(kEOF));
    EXPECT_EQ(stream.get<int64_t>("Length"), 0);
    EXPECT_EQ(stream.call<String>(kRead, int64_t{100}).bytes(), "");
    EXPECT_EQ(stream.call<int64_t>(kReadBlock), 0);
    Object writer = vthost::NewBlockWriter(*host, buffer);
    stream.call("Bind(writer as IBlockWriter)", writer);
    // A step on a failed stream must deliver nothing to the bound writer.
    stream.call("ProcessBoundBlock()");
    EXPECT_EQ(vthost::BlockWriterBytes(writer), "");
  }
}

TEST_F(AppleSingleStreamsTest, ASourceThatChangesUnderTheStream) {
  MacFile f = Fixtures()[5];
  std::string in = WriteMacFile(tmp.sub("src"), f);
  // Shrinking forks end the stream with -39 instead of leaving it waiting
  // for bytes that never come.
  for (bool cutResources : {false, true}) {
    SCOPED_TRACE(cutResources ? "resource fork" : "data fork");
    // Restores both forks to full length, since the round before has cut one of them.
    WriteMacFile(tmp.path() + "/src", f);
    Object stream = Encoder(in, false);
    int64_t length = stream.get<int64_t>("Length");
    // The cut comes after the encoder has fixed its Length. In the sidecar the resource fork
    // starts at 26 + 48 + 1 + 16 = 91, so cutting it to 1000 bytes leaves 909 of the 70000.
    ASSERT_EQ(truncate((cutResources ? tmp.path() + "/src/._big.bin" : in).c_str(), 1000), 0);
    std::string got = ReadAll(stream, 4096);
    EXPECT_TRUE(stream.call<bool>(kEOF));
    EXPECT_EQ(stream.call<int64_t>(kLastError), -39);
    EXPECT_LT(static_cast<int64_t>(got.size()), length);
  }
  // A fork that grows: the stream still carries the lengths it announced,
  // also when the Buffer has room for more.
  WriteMacFile(tmp.path() + "/src", f);
  // Fork boundaries start a new block, so the data fork fills 48 blocks of 4096 and leaves 3392
  // bytes for the last one. That block has room for 704 of the appended bytes, which must not get
  // in.
  Object buffer = host->memoryBlock(int64_t{4096});
  Object stream = Encoder(in, false, buffer);
  // The temporary stream is flushed and closed at the end of the statement, so the file has grown
  // before the first ReadBlock.
  std::ofstream(in, std::ios::app) << std::string(5000, 'g');
  std::string got;
  // The cap of 1 MiB is well above the announced length and ends the loop if the stream keeps
  // delivering.
  while (!stream.call<bool>(kEOF) && got.size() < (1u << 20)) {
    int64_t n = stream.call<int64_t>(kReadBlock);
    got += host->memoryBlockBytes(buffer).substr(0, static_cast<size_t>(n));
  }
  EXPECT_EQ(static_cast<int64_t>(got.size()), stream.get<int64_t>("Length"));
  EXPECT_EQ(stream.call<int64_t>(kLastError), 0);
  EXPECT_TRUE(SameBytes(ParseApple(got).bytesOf(kData), f.data));
}

TEST_F(AppleSingleStreamsTest, LengthsPast2And4GiB) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  std::string three = tmp.path() + "/three", five = tmp.path() + "/five";
  WriteFile(three, "");
  WriteFile(five, "");
  ASSERT_EQ(truncate(three.c_str(), 3 * kGiB), 0);  // sparse
  ASSERT_EQ(truncate(five.c_str(), 5 * kGiB), 0);

  Object stream = Encoder(three, false);
  EXPECT_EQ(stream.call<int64_t>(kLastError), 0);
  const int64_t header = 26 + 72 + 5 + 32 + 16;
  EXPECT_EQ(stream.get<int64_t>("Length"), header + 3 * kGiB);
  std::string head = stream.call<String>(kRead, int64_t{4096}).bytes();
  ASSERT_EQ(static_cast<int64_t>(head.size()), header) << "the header block alone";
  // The data fork is the sixth descriptor, after five of 12 bytes each, so its id, offset and
  // length stand at 86, 90 and 94.
  EXPECT_EQ(GetBE32(head, 26 + 60), kData);
  EXPECT_EQ(GetBE32(head, 26 + 60 + 4), uint32_t(header));
  // 3 GiB is 3221225472, too large for a signed 32-bit number but within the descriptor's unsigned
  // one.
  EXPECT_EQ(GetBE32(head, 26 + 60 + 8), uint32_t(3 * kGiB));
  EXPECT_EQ(stream.call<String>(kRead, int64_t{1} << 20).bytes(), std::string(1 << 20, '\0'));

  // Past 4 GiB only AppleDouble, which leaves the data fork out, can carry it.
  Object tooLarge = Encoder(five, false);
  // A descriptor's length has 32 bits; 5 GiB cut to that would read as 1 GiB, so the constructor
  // fails instead.
  EXPECT_EQ(tooLarge.call<int64_t>(kLastError), -34);
  EXPECT_TRUE(tooLarge.call<bool>(kEOF));
  EXPECT_EQ(tooLarge.get<int64_t>("Length"), 0);
  Object dbl = Encoder(five, true);
  EXPECT_EQ(dbl.get<int64_t>("Length"), 26 + 60 + 4 + 32 + 16);
  EXPECT_EQ(dbl.call<int64_t>(kLastError), 0);
  Object engine = host->newInstance("AppleSingle");
  EXPECT_EQ(engine.call<int64_t>(kEngineEncode, Item(five), Item(tmp.path() + "/out"), true, Str(""), Str("")), -34);
  // The engine must refuse before it leaves any output file behind.
  EXPECT_FALSE(Exists(tmp.path() + "/out"));
}

TEST_F(AppleSingleStreamsTest, DecoderConstructorsAndFinalize) {
  MacFile f = Fixtures()[1];
  std::string encoded = EngineEncoding(WriteMacFile(tmp.sub("src"), f), tmp.path() + "/encoded", true);
  std::string out = tmp.sub("out");
  WriteFile(out + "/taken", "already here");
  WriteFile(out + "/._orphan", "a sidecar without its file");

  // Destinations that cannot be created: nothing fed later is taken.
  struct Case {
    // A path counts as taken when either the file or its "._" sidecar exists, so "orphan" fails
    // like "taken". A nil item and a missing parent folder share the other code.
    std::string path;
    int64_t code;
  } cases[] = {{out + "/taken", -1007}, {out + "/orphan", -1007}, {"", -1006}, {out + "/no/such/folder", -1006}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Object dec = Decoder(c.path);
    EXPECT_EQ(dec.call<int64_t>(kLastError), c.code);
    dec.call(kWrite, Str(encoded));
    // Write on a decoder that failed to open keeps the constructor's code; only Finalize replaces
    // it, with -2008.
    EXPECT_EQ(dec.call<int64_t>(kLastError), c.code);
    EXPECT_TRUE(dec.get<String>("OriginalName").isNil());
    dec.call(kFinalize, Str("final"));
    EXPECT_EQ(dec.call<int64_t>(kLastError), -2008);
  }
  EXPECT_EQ(ListDir(out), (std::vector<std::string>{"._orphan", "taken"}));
  EXPECT_EQ(ReadFile(out + "/taken"), "already here");

  // Finalize before the end, then after it; and never after Close.
  Object dec = Decoder(out + "/partial");
  dec.call(kFinalize, String());
  EXPECT_EQ(dec.call<int64_t>(kLastError), -2008) << "nil name";
  // The data fork comes last, so 4990 of its 5000 bytes have arrived and everything before it is
  // complete.
  dec.call(kWrite, Str(encoded.substr(0, encoded.size() - 10)));
  dec.call(kFinalize, Str(f.name));
  EXPECT_EQ(dec.call<int64_t>(kLastError), -2008) << "a fork entry is incomplete";
  // A refused Finalize does not end the decoder: the missing bytes are still accepted and
  // LastError goes back to 0. The refusals below likewise leave the partial file ready for another
  // name.
  dec.call(kWrite, Str(encoded.substr(encoded.size() - 10)));
  EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
  dec.call(kFinalize, Str("taken"));
  EXPECT_EQ(dec.call<int64_t>(kLastError), -48) << "an existing file is never replaced";
  EXPECT_EQ(ReadFile(out + "/taken"), "already here");
  dec.call(kFinalize, Str(".."));
  EXPECT_EQ(dec.call<int64_t>(kLastError), -37);
  dec.call(kFinalize, Str("Q3/Q4"));
  EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
  // A slash is allowed in a Macintosh name but separates folders on Linux, so it is stored on disk
  // as a colon.
  ExpectRestored(out + "/Q3:Q4", f, true);
  dec.call("Close()");
  dec.call(kFinalize, Str("again"));
  EXPECT_EQ(dec.call<int64_t>(kLastError), -2008);
  EXPECT_FALSE(Exists(out + "/again"));

  // A 64-byte Buffer given to the constructor is the Buffer, and
  // WriteBlock(64) feeds its 64 bytes (no more, whatever the count).
  Object block = host->memoryBlock(encoded.substr(0, 64));
  Object small = Decoder(out + "/small", block);
  EXPECT_EQ(small.get<Object>("Buffer").get(), block.get());
  // The count is limited to the block's 64 bytes, so the next Write continues at byte 64. The
  // split falls inside the entry table, two bytes into the fourth descriptor (26 + 3 * 12 = 62).
  small.call(kWriteBlock, int64_t{1} << 40);
  small.call(kWrite, Str(encoded.substr(64)));
  small.call(kFinalize, Str("small done"));
  EXPECT_EQ(small.call<int64_t>(kLastError), 0);
  ExpectRestored(out + "/small done", f, true);
}

TEST_F(AppleSingleStreamsTest, FinalizeAppliesAbsentEntriesAsZeros) {
  std::string out = tmp.sub("out");
  Object dec = Decoder(out + "/partial");
  // The file has a name and data but no dates, Finder information, comment or resource fork.
  dec.call(kWrite, Str(BuildApple(kSingleMagic, {{kName, "bare"}, {kData, "just data"}})));
  dec.call(kFinalize, Str("bare"));
  EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
  OnDisk back = ReadBack(out + "/bare");
  EXPECT_EQ(back.data, "just data");
  EXPECT_FALSE(back.hasSidecar) << "no Finder information, comment or resource fork";
  // An AppleSingle date counts from 2000, so a missing date applied as 0 becomes the first second
  // of that year.
  EXPECT_EQ(back.modifyDate, uint32_t(kMacEpochTo2000)) << "2000-01-01 00:00:00";
}

TEST_F(AppleSingleStreamsTest, DecoderWriteErrorsAreKept) {
  std::string data(3 << 20, 'd');
  std::string encoded = BuildApple(kSingleMagic, {{kName, "large"}, {kData, data}});
  std::string out = tmp.sub("out");
  auto decodeUntilFull = [&] {
    // Writes past the file size limit fail with EFBIG, as on a full disk.
    LimitFileSize(1 << 20);
    Object dec = Decoder(out + "/partial");
    // The 55 bytes before the data and its 3 MiB make 49 chunks, and the limit falls in the 17th.
    // The later ones are sent on purpose, to show that they do not clear the error.
    for (size_t at = 0; at < encoded.size(); at += 65536) dec.call(kWrite, Str(encoded.substr(at, 65536)));
    bool kept = dec.call<int64_t>(kLastError) == -34;
    dec.call(kFinalize, Str("large"));
    // Becomes the exit code of the child: 0 only if the write error was still there after the last
    // chunk and Finalize then refused the file.
    return kept && dec.call<int64_t>(kLastError) == -2008 ? 0 : 1;
  };
  // The file size limit holds for the whole process, so it is set in the child that EXPECT_EXIT
  // starts and the other tests are not affected. The exit code is all that comes back from there.
  EXPECT_EXIT(std::_Exit(decodeUntilFull()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vttest
