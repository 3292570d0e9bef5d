/*
 * Checks a plugin's zlib compressor and decompressor through the host's method calls, with zlib's
 * own compress and uncompress as the reference. A test creates one object and reads its ErrorValue
 * after each call, since the outcome of a call is kept there and not in the returned string.
 * Failures give an empty string, while nil comes back just for nil input, so several tests check
 * both.
 */
#include <zlib.h>

#include "TestHost.h"

namespace vttest {
namespace {

constexpr const char* kCompress = "CompressBytes(bytes as String) as String";
constexpr const char* kDecompress = "DecompressBytes(bytes as String, originalSize as Integer) as String";

class ZCompressionTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTZComp"});
  }
  Object NewZ() { return host->newInstance("ZCompression"); }
  int64_t ErrorValue(const Object& z) { return z.get<int64_t>("ErrorValue"); }

  static std::string ZlibCompress(const std::string& in) {
    // compressBound gives the worst-case packed size, so compress cannot run out of room; n goes
    // in as the room and comes back as the length used.
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size()),
              Z_OK);
    out.resize(n);
    return out;
  }
  static std::string ZlibUncompress(const std::string& in, size_t size) {
    // The spare byte keeps the buffer non-empty when size is 0, and lets a stream that decodes to
    // one byte too many show up as a difference in the result.
    std::string out(size + 1, '\0');
    uLongf n = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size()),
              Z_OK);
    out.resize(n);
    return out;
  }
};

TEST_F(ZCompressionTest, RoundTripsAgainstZlibBothWays) {
  std::mt19937_64 rng(7);
  std::string text;
  while (text.size() < (3u << 20))
    text += "The quick brown fox jumps over the lazy dog " + std::to_string(rng() % 1000);
  std::vector<std::string> inputs = {"", std::string(1, '\0'), "a", std::string(100000, 'x')};
  // Random bytes do not shrink, so their packed form is longer than the input. 65535 is also the
  // longest stored block deflate allows; one byte more needs a second block.
  for (size_t n : {1u, 15u, 4096u, 65535u, 65536u, 1u << 20, 5u << 20}) inputs.push_back(RandomBytes(rng, n));
  inputs.push_back(text);
  Object z = NewZ();
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in.size());
    String packed = z.call<String>(kCompress, Str(in));
    ASSERT_EQ(ErrorValue(z), Z_OK);
    // Only the decoded data is compared, so the packed bytes may differ from zlib's here.
    EXPECT_EQ(ZlibUncompress(packed.bytes(), in.size()), in);
    String unpacked = z.call<String>(kDecompress, Str(ZlibCompress(in)), static_cast<int64_t>(in.size()));
    ASSERT_EQ(ErrorValue(z), Z_OK);
    EXPECT_EQ(unpacked.bytes(), in);
  }
}

TEST_F(ZCompressionTest, EmptyInputs) {
  Object z = NewZ();
  EXPECT_EQ(ErrorValue(z), 0);
  String packed = z.call<String>(kCompress, Str(""));
  EXPECT_EQ(ErrorValue(z), Z_OK);
  EXPECT_EQ(packed.bytes(), ZlibCompress(""));
  // Two header bytes, two for an empty final block and four of Adler-32.
  EXPECT_EQ(packed.size(), 8u);
  String back = z.call<String>(kDecompress, packed, int64_t{0});
  EXPECT_FALSE(back.isNil());
  EXPECT_EQ(back.bytes(), "");
  EXPECT_EQ(ErrorValue(z), Z_OK);

  String fromEmpty = z.call<String>(kDecompress, Str(""), int64_t{10});
  EXPECT_FALSE(fromEmpty.isNil());
  EXPECT_EQ(fromEmpty.bytes(), "");
  EXPECT_EQ(ErrorValue(z), Z_DATA_ERROR);
}

TEST_F(ZCompressionTest, OriginalSizeSlack) {
  std::string in(1000, 'q');
  in += "tail";
  Object z = NewZ();
  String packed = z.call<String>(kCompress, Str(in));
  const int64_t n = static_cast<int64_t>(in.size());
  struct Case {
    int64_t originalSize;
    int64_t error;
  } cases[] = {{n, Z_OK}, {n - 1, Z_OK}, {n - 12, Z_OK}, {n - 13, Z_BUF_ERROR}, {0, Z_BUF_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.originalSize);
    String out = z.call<String>(kDecompress, packed, c.originalSize);
    EXPECT_EQ(ErrorValue(z), c.error);
    EXPECT_EQ(out.bytes(), c.error == Z_OK ? in : "");
    EXPECT_FALSE(out.isNil());
  }
}

TEST_F(ZCompressionTest, BadStreams) {
  Object z = NewZ();
  // The text is 48 bytes and the calls below allow 100 + 12, so a failure cannot come from lack of
  // room. Flipping a bit of the last byte spoils only the Adler-32: the data itself still decodes,
  // yet none of it may be returned.
  std::string good = ZlibCompress("some data to be damaged, some data to be damaged");
  std::string truncated = good.substr(0, good.size() - 3);
  std::string badChecksum = good;
  badChecksum.back() ^= 1;
  // A zlib header that asks for a preset dictionary.
  std::string dictionary = "\x78\xbb\x00\x00\x00\x01\x01";
  for (const std::string& bad : {std::string("not zlib at all"), truncated, badChecksum, dictionary}) {
    String out = z.call<String>(kDecompress, Str(bad), int64_t{100});
    EXPECT_EQ(ErrorValue(z), Z_DATA_ERROR) << ToHex(bad);
    EXPECT_EQ(out.bytes(), "");
  }
}

TEST_F(ZCompressionTest, NilLeavesErrorValue) {
  Object z = NewZ();
  // A failing call first, because a new object already reads 0, the same as Z_OK, and an
  // ErrorValue left alone could not be told from one reset.
  z.call<String>(kDecompress, Str("junk"), int64_t{4});
  ASSERT_EQ(ErrorValue(z), Z_DATA_ERROR);
  EXPECT_TRUE(z.call<String>(kCompress, String()).isNil());
  EXPECT_TRUE(z.call<String>(kDecompress, String(), int64_t{4}).isNil());
  EXPECT_EQ(ErrorValue(z), Z_DATA_ERROR);
}

// Sizes whose output capacity would not fit in 32 bits are refused without
// allocating: a negative originalSize is a bad parameter, a larger one or a
// huge input is more than the call can hold.
TEST_F(ZCompressionTest, CapacityBeyond32BitsIsRefused) {
  Object z = NewZ();
  String packed = z.call<String>(kCompress, Str("abc"));
  // The sign has to be checked before the 12 is added: -1 + 12 = 11 would be room enough for
  // "abc".
  for (int64_t size : {int64_t{-1}, INT64_MIN}) {
    EXPECT_EQ(z.call<String>(kDecompress, packed, size).bytes(), "");
    EXPECT_EQ(ErrorValue(z), Z_STREAM_ERROR);
  }
  // 4294967284 + 12 is 2^32, the first capacity that no longer fits; 4294967283 below gives
  // 4294967295, the last that does. For INT64_MAX the addition itself would overflow.
  for (int64_t size : {int64_t{4294967284}, int64_t{1} << 40, INT64_MAX}) {
    EXPECT_EQ(z.call<String>(kDecompress, packed, size).bytes(), "");
    EXPECT_EQ(ErrorValue(z), Z_MEM_ERROR);
  }
  EXPECT_EQ(z.call<String>(kDecompress, packed, int64_t{4294967283}).bytes(), "abc");
  // This success also clears the earlier Z_MEM_ERROR, so the one expected at the end must come
  // from the compress call.
  EXPECT_EQ(ErrorValue(z), Z_OK);

  // trunc(n * 1.002) + 12 passes 4294967295 from n = 4286394504 on. A string
  // built from no bytes is zero pages that are never touched here.
  const int64_t tooBig = 4286394504;
  String huge = String::Adopt(host->newString(nullptr, tooBig, kREALTextEncodingUnknown));
  String out = z.call<String>(kCompress, huge);
  EXPECT_EQ(out.bytes(), "");
  EXPECT_EQ(ErrorValue(z), Z_MEM_ERROR);
}

TEST_F(ZCompressionTest, PluginVersion) {
  EXPECT_FLOAT_EQ(host->callShared<float>("ZCompression", "PluginVersion() as Single"), 13.37f);
}

TEST_F(ZCompressionTest, HookOnlyObjectStartsAtZero) {
  Object z = NewZ();
  EXPECT_EQ(ErrorValue(z), 0);
  EXPECT_THROW(z.set<int64_t>("ErrorValue", 5), vthost::CallError);  // read-only
}

}  // namespace
}  // namespace vttest
