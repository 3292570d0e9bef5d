// ZCompression.DecompressBytes against zlib's uncompress on the same inputs
// and the same capacity (originalSize + 12): the same ErrorValue and, on
// success, the same bytes, for named outcomes, for streams that looser
// decoders accept, and for random damage to valid streams.
#include <zlib.h>

#include <tuple>
#include <utility>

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

std::string Deflate(const std::string& in, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Deflate data written bit by bit: values least significant bit first,
// Huffman codes most significant bit first (RFC 1951, 3.1.1).
class BitWriter {
 public:
  void Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Push((value >> i) & 1);
  }
  void Code(std::pair<uint32_t, int> code) {
    for (int i = code.second - 1; i >= 0; --i) Push((code.first >> i) & 1);
  }
  // The fixed code (RFC 1951, 3.2.6), the invalid symbols 286, 287 included.
  void FixedLitlen(int sym) {
    const auto s = static_cast<uint32_t>(sym);
    if (s < 144) {
      Code({0x30 + s, 8});
    } else if (s < 256) {
      Code({0x190 + s - 144, 9});
    } else if (s < 280) {
      Code({s - 256, 7});
    } else {
      Code({0xC0 + s - 280, 8});
    }
  }
  // The zlib stream of these bits, with the Adler-32 of `decoded`.
  std::string Zlib(const std::string& decoded) const {
    const uLong a = adler32(1, reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uInt>(decoded.size()));
    std::string s = "\x78\x9c" + bytes_;
    if (bitCount_ % 8) s += static_cast<char>(last_);
    for (int shift : {24, 16, 8, 0}) s += static_cast<char>((a >> shift) & 0xFF);
    return s;
  }

 private:
  void Push(uint32_t bit) {
    last_ |= static_cast<uint8_t>(bit << (bitCount_ % 8));
    if (++bitCount_ % 8 == 0) {
      bytes_ += static_cast<char>(last_);
      last_ = 0;
    }
  }
  std::string bytes_;
  uint8_t last_ = 0;
  size_t bitCount_ = 0;
};

// Canonical codes of the code lengths (RFC 1951, 3.2.2).
std::vector<std::pair<uint32_t, int>> Canonical(const std::vector<int>& lens) {
  int count[16] = {}, next[16] = {};
  for (int l : lens) ++count[l];
  count[0] = 0;
  for (int bits = 1, code = 0; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
  std::vector<std::pair<uint32_t, int>> codes(lens.size());
  for (size_t s = 0; s < lens.size(); ++s) {
    if (lens[s]) codes[s] = {static_cast<uint32_t>(next[lens[s]]++), lens[s]};
  }
  return codes;
}

// A final dynamic block header for the literal/length and distance code
// lengths (`hlit` and `hdist` of them), sent with a precode that gives the
// lengths 0 to 15 four bits each. Returns the two codes.
std::pair<std::vector<std::pair<uint32_t, int>>, std::vector<std::pair<uint32_t, int>>> DynamicHeader(
    BitWriter& w, std::vector<int> litlen, std::vector<int> dist) {
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Bits(1, 1);
  w.Bits(2, 2);
  w.Bits(static_cast<uint32_t>(litlen.size() - 257), 5);
  w.Bits(static_cast<uint32_t>(dist.size() - 1), 5);
  w.Bits(19 - 4, 4);
  std::vector<int> precode(19, 0);
  for (int s = 0; s < 16; ++s) precode[s] = 4;
  for (int s : kOrder) w.Bits(static_cast<uint32_t>(precode[s]), 3);
  const auto pc = Canonical(precode);
  for (int l : litlen) w.Code(pc[l]);
  for (int l : dist) w.Code(pc[l]);
  return {Canonical(litlen), Canonical(dist)};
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
  const std::string good = Deflate(text, 6, Z_DEFAULT_STRATEGY);
  const std::string stored = Deflate(text, 0, Z_DEFAULT_STRATEGY);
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
// refuse them with -3 as uncompress does.
TEST_F(DecompressParityTest, StreamsZlibRefuses) {
  const std::string as(10, 'a');
  std::vector<std::pair<std::string, std::string>> cases;  // what, stream
  for (int sym : {286, 287}) {
    BitWriter w;  // a fixed block: ten 'a', a match of symbol 286 or 287
    w.Bits(1, 1);
    w.Bits(1, 2);
    for (int i = 0; i < 10; ++i) w.FixedLitlen('a');
    w.FixedLitlen(sym);
    w.Code({0, 5});
    w.FixedLitlen(256);
    cases.emplace_back("length symbol " + std::to_string(sym), w.Zlib(as + std::string(258, 'a')));
  }
  for (int dsym : {30, 31}) {
    BitWriter w;  // far enough for the distance such a symbol would mean
    w.Bits(1, 1);
    w.Bits(1, 2);
    for (int i = 0; i < 40000; ++i) w.FixedLitlen('a');
    w.FixedLitlen(285);
    w.Code({static_cast<uint32_t>(dsym), 5});
    w.Bits(0, 13);
    w.FixedLitlen(256);
    cases.emplace_back("distance symbol " + std::to_string(dsym), w.Zlib(std::string(40258, 'a')));
  }
  {
    BitWriter w;  // 287 literal/length codes, the last unused
    std::vector<int> litlen(256, 9);
    litlen.resize(286, 6);
    litlen.push_back(5);
    auto [lc, dc] = DynamicHeader(w, litlen, {1, 1});
    for (int i = 0; i < 10; ++i) w.Code(lc['a']);
    w.Code(lc[256]);
    cases.emplace_back("287 length codes", w.Zlib(as));
  }
  {
    BitWriter w;  // 32 distance codes
    std::vector<int> litlen(255, 8);
    litlen.push_back(9);
    litlen.push_back(9);
    auto [lc, dc] = DynamicHeader(w, litlen, std::vector<int>(32, 5));
    for (int i = 0; i < 10; ++i) w.Code(lc['a']);
    w.Code(lc[256]);
    cases.emplace_back("32 distance codes", w.Zlib(as));
  }
  // 'a' (1 bit), end of block and length 3 (2 bits each), then a distance
  // code of one code of length 1 (its unused pattern sent) or of none.
  std::vector<int> abc(286, 0);
  abc['a'] = 1;
  abc[256] = 2;
  abc[257] = 2;
  for (auto [what, dist, bit, valid] : {std::tuple{"unused distance pattern", std::vector<int>{1}, 1u, false},
                                        std::tuple{"single distance code", std::vector<int>{1}, 0u, true},
                                        std::tuple{"no distance codes", std::vector<int>{0}, 0u, false}}) {
    BitWriter w;
    auto [lc, dc] = DynamicHeader(w, abc, dist);
    for (int i = 0; i < 10; ++i) w.Code(lc['a']);
    w.Code(lc[257]);
    w.Bits(bit, 1);
    w.Code(lc[256]);
    const std::string stream = w.Zlib(std::string(13, 'a'));
    if (valid) {
      EXPECT_EQ(ExpectSame(stream, 13, what), Z_OK);
    } else {
      cases.emplace_back(what, stream);
    }
  }
  {
    BitWriter w;  // a literal/length code of only the end code, sent as 1
    std::vector<int> eob(286, 0);
    eob[256] = 1;
    DynamicHeader(w, eob, {0});
    w.Bits(1, 1);
    cases.emplace_back("unused literal/length pattern", w.Zlib(""));
  }
  {
    BitWriter w;  // code lengths whose last repeat runs past the end
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.Bits(1, 1);
    w.Bits(2, 2);
    w.Bits(0, 5);  // 257 literal/length codes
    w.Bits(0, 5);  // 1 distance code
    w.Bits(19 - 4, 4);
    std::vector<int> precode(19, 0);
    precode[18] = 1;
    precode[1] = 2;
    precode[8] = 2;
    for (int s : kOrder) w.Bits(static_cast<uint32_t>(precode[s]), 3);
    const auto pc = Canonical(precode);
    w.Code(pc[18]);
    w.Bits(97 - 11, 7);  // 97 zeros
    w.Code(pc[1]);       // 'a'
    w.Code(pc[18]);
    w.Bits(138 - 11, 7);
    w.Code(pc[18]);
    w.Bits(20 - 11, 7);  // up to 255
    w.Code(pc[1]);       // end of block
    w.Code(pc[18]);
    w.Bits(0, 7);  // 11 zeros where one distance length is left
    std::vector<int> lens(257, 0);
    lens['a'] = 1;
    lens[256] = 1;
    const auto lc = Canonical(lens);
    w.Code(lc['a']);
    w.Code(lc[256]);
    cases.emplace_back("repeat past the lengths", w.Zlib("a"));
  }
  for (const auto& [what, stream] : cases) EXPECT_EQ(ExpectSame(stream, 50000, what), Z_DATA_ERROR) << what;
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
    const std::string packed = Deflate(data, static_cast<int>(rng() % 10), strategies[rng() % 5]);
    const auto size = static_cast<int64_t>(n);
    SCOPED_TRACE("round " + std::to_string(round));
    for (int64_t s : {size, size + 1, size - 12, size - 13, size + 40}) {
      if (s >= 0) ExpectSame(packed, s, "valid");
    }
    for (int k = 0; k < 10; ++k) {
      std::string bad = packed;
      switch (rng() % 4) {
        case 0:  // bit flips
          for (int f = 1 + static_cast<int>(rng() % 3); f > 0; --f)
            bad[rng() % bad.size()] ^= static_cast<char>(1 << (rng() % 8));
          break;
        case 1:  // a byte replaced
          bad[rng() % bad.size()] = static_cast<char>(rng());
          break;
        case 2:  // cut short
          bad.resize(rng() % bad.size());
          break;
        default:  // bytes inserted
          bad.insert(rng() % bad.size(), RandomBytes(rng, 1 + rng() % 4));
          break;
      }
      ExpectSame(bad, size, "damaged");
      ExpectSame(bad, static_cast<int64_t>(rng() % (n + 20)), "damaged, other size");
    }
  }
}

}  // namespace
}  // namespace vttest
