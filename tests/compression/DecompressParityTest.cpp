// ZCompression.DecompressBytes against zlib's uncompress on the same inputs
// and the same capacity (originalSize + 12): the same ErrorValue and, on
// success, the same bytes, for named outcomes, for streams that looser
// decoders accept, and for random damage to valid streams.
#include <zlib.h>

#include <utility>

#include "DeflateStreams.h"
#include "TestHost.h"

namespace vttest {
namespace {

constexpr const char* kDecompress = "DecompressBytes(bytes as String, originalSize as Integer) as String";

// What uncompress gives with a buffer of originalSize + 12 bytes.
struct Outcome {
  int64_t error;
  std::string bytes;
};

Outcome Uncompress(const std::string& in, int64_t originalSize) {
  std::string out(static_cast<size_t>(originalSize) + 12, '\0');
  uLongf n = out.size();
  const int r = uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
  out.resize(r == Z_OK ? n : 0);
  return {r, out};
}

class DecompressParityTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTZComp"});
    z = host->newInstance("ZCompression");
  }
  void TearDown() override {
    z = Object();
    HostTest::TearDown();
  }
  Outcome Plugin(const std::string& in, int64_t originalSize) {
    String out = z.call<String>(kDecompress, Str(in), originalSize);
    EXPECT_FALSE(out.isNil());
    return {z.get<int64_t>("ErrorValue"), out.bytes()};
  }
  // Both decoders on one input; returns zlib's code.
  int64_t ExpectSame(const std::string& in, int64_t originalSize, const std::string& what) {
    const Outcome want = Uncompress(in, originalSize), got = Plugin(in, originalSize);
    EXPECT_EQ(got.error, want.error) << what << ", originalSize " << originalSize << ", input "
                                     << ToHex(in.substr(0, 64));
    EXPECT_TRUE(got.bytes == want.bytes) << what << ", originalSize " << originalSize;
    return want.error;
  }
  Object z;
};

// The outcomes one by one, each with the code uncompress gives.
TEST_F(DecompressParityTest, NamedOutcomes) {
  const std::string text = "zlib's verdicts, one by one; zlib's verdicts, one by one; and a tail";
  const std::string good = ZlibDeflate(text, 6, 15);
  const std::string stored = ZlibDeflate(text, 0, 15);
  const auto n = static_cast<int64_t>(text.size());
  std::string badCheck = good, badHeader = good, badType = stored;
  badCheck.back() ^= 1;
  badHeader[1] ^= 1;
  badType[2] = 0x07;  // final block of type 3
  std::string badStoredLength = stored;
  badStoredLength[5] ^= 1;  // NLEN no longer the complement of LEN
  struct Case {
    const char* what;
    std::string in;
    int64_t originalSize;
    int64_t error;
  } cases[] = {
      {"exact size", good, n, Z_OK},
      // Short enough for the careful loop alone, matches included (found by
      // the fuzzer: the match copy there once indexed before its source).
      {"careful loop only", FromHex("78dacb48cdc9c957c8402701680308b1"), 23, Z_OK},
      {"size overstated", good, n + 100, Z_OK},
      {"size 12 short", good, n - 12, Z_OK},
      {"size 13 short", good, n - 13, Z_BUF_ERROR},
      {"size 0", good, 0, Z_BUF_ERROR},
      {"stored block", stored, n, Z_OK},
      {"stored block, size 13 short", stored, n - 13, Z_BUF_ERROR},
      {"trailing bytes", good + "trailing", n, Z_OK},
      {"truncated", good.substr(0, good.size() / 2), n, Z_DATA_ERROR},
      {"trailer cut", good.substr(0, good.size() - 2), n, Z_DATA_ERROR},
      // The output is full when the input runs out: zlib calls that -5.
      {"trailer cut, output full", good.substr(0, good.size() - 2), n - 12, Z_BUF_ERROR},
      {"stored data cut, output full", stored.substr(0, stored.size() - 6), n - 14, Z_BUF_ERROR},
      {"stored data cut", stored.substr(0, stored.size() - 6), n, Z_DATA_ERROR},
      {"empty input", "", 10, Z_DATA_ERROR},
      {"one byte", "\x78", 10, Z_DATA_ERROR},
      {"bad Adler-32", badCheck, n, Z_DATA_ERROR},
      {"bad header check", badHeader, n, Z_DATA_ERROR},
      {"not deflate", "\x79\x18" + good.substr(2), n, Z_DATA_ERROR},
      {"window over 32 KiB", "\x88\x98" + good.substr(2), n, Z_DATA_ERROR},
      {"block type 3", badType, n, Z_DATA_ERROR},
      {"stored length check", badStoredLength, n, Z_DATA_ERROR},
      {"preset dictionary", std::string("\x78\xbb\x00\x00\x00\x01\x01", 7), 10, Z_DATA_ERROR},
      {"preset dictionary, id cut", "\x78\xbb\x00", 10, Z_DATA_ERROR},
      {"gzip stream", "\x1f\x8b\x08\x00" + good, n, Z_DATA_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpectSame(c.in, c.originalSize, c.what), c.error) << c.what;
}

// Streams a looser decoder (libdeflate, for one) decodes to the bytes
// whose Adler-32 they carry, but that zlib refuses; DecompressBytes must
// refuse them with -3 as uncompress does (and accept the valid one beside
// them).
TEST_F(DecompressParityTest, StreamsZlibRefuses) {
  for (const HandMadeStream& c : StreamsLooseDecodersAccept()) {
    const std::string stream = ZlibWrap(c.raw, c.decoded);
    if (c.valid) {
      EXPECT_EQ(ExpectSame(stream, static_cast<int64_t>(c.decoded.size()), c.what), Z_OK) << c.what;
    } else {
      EXPECT_EQ(ExpectSame(stream, 50000, c.what), Z_DATA_ERROR) << c.what;
    }
  }
}

// Valid streams of many shapes, and random damage to them, at sizes around
// the decoded length.
TEST_F(DecompressParityTest, RandomDamageToValidStreams) {
  std::mt19937_64 rng(16);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int round = 0; round < 300; ++round) {
    const size_t n = round % 10 == 0 ? 20000 + rng() % 100000 : rng() % 3000;
    std::string data(n, '\0');
    const int kind = round % 4;
    for (size_t i = 0; i < n; ++i) {
      data[i] = kind == 0   ? static_cast<char>(rng())
                : kind == 1 ? "abcd"[rng() % 4]
                : kind == 2 ? static_cast<char>('a' + rng() % 26)
                            : static_cast<char>(i / 7 % 3);
    }
    const std::string packed = ZlibDeflate(data, static_cast<int>(rng() % 10), 15, strategies[rng() % 5]);
    const auto size = static_cast<int64_t>(n);
    SCOPED_TRACE("round " + std::to_string(round));
    for (int64_t s : {size, size + 1, size - 12, size - 13, size + 40}) {
      if (s >= 0) ExpectSame(packed, s, "valid");
    }
    for (int k = 0; k < 10; ++k) {
      const std::string bad = Damaged(rng, packed);
      ExpectSame(bad, size, "damaged");
      ExpectSame(bad, static_cast<int64_t>(rng() % (n + 20)), "damaged, other size");
    }
  }
}

}  // namespace
}  // namespace vttest
