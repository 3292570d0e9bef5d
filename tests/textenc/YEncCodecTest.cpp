// The yEnc codec's EncodeRun and DecodeLine (the vector paths on a processor
// with AVX2, the scalar ones without) against its scalar forms, on random
// data at every start within a vector block, with escapes and line ends at
// varied density.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "VectorPaths.h"
#include "YEncCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// n bytes of which about `per256` in 256 encode to a character that needs an
// escape (or are picked from `special`), the others random.
Bytes RandomBytes(std::mt19937_64& rng, size_t n, unsigned per256, const Bytes& special) {
  Bytes b(n);
  for (uint8_t& c : b) c = rng() % 256 < per256 ? special[rng() % special.size()] : static_cast<uint8_t>(rng());
  return b;
}

// The bytes whose text is an escape pair.
Bytes EscapedBytes() {
  Bytes b;
  for (int v = 0; v < 256; ++v)
    if (yenc::IsCritical(static_cast<uint8_t>(v + yenc::kShift))) b.push_back(static_cast<uint8_t>(v));
  return b;
}

Bytes Encode(const uint8_t* in, size_t n, bool vector) {
  Bytes out(2 * n + yenc::kEncodeSlack);
  size_t w = vector ? yenc::EncodeRun(in, n, out.data()) : yenc::EncodeRunPortable(in, n, out.data());
  EXPECT_LE(w, 2 * n);
  out.resize(w);
  return out;
}

// The whole text decoded as the decoder takes it: DecodeLine again after
// each line end and each time `room` bytes are full (rooms drawn from
// `rng`), the escape state carried. Every step is recorded.
struct Decoded {
  Bytes bytes;
  std::vector<size_t> steps;  // read, written and line end of each call
  bool escape = false;
};

Decoded Decode(const uint8_t* in, size_t n, bool vector, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Decoded d;
  size_t i = 0;
  while (i < n) {
    size_t room = rng() % 4 == 0 ? 1 + rng() % 40 : 4096;
    Bytes out(room);  // exactly `room`: a write past it is caught under the sanitizers
    yenc::DecodeStep step = vector ? yenc::DecodeLine(in + i, n - i, out.data(), room, d.escape)
                                   : yenc::DecodeLinePortable(in + i, n - i, out.data(), room, d.escape);
    EXPECT_GT(step.read, 0u);
    EXPECT_LE(step.read, n - i);
    EXPECT_LE(step.written, room);
    d.bytes.insert(d.bytes.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(step.written));
    d.steps.insert(d.steps.end(), {step.read, step.written, step.lineEnd});
    if (step.read == 0) break;
    i += step.read;
  }
  return d;
}

class YEncCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { vttest::HasVectorPath(yenc::VectorPathAvailable(), "AVX2"); }
};

TEST_F(YEncCodecTest, EncodePathsAgree) {
  std::mt19937_64 rng(5);
  const Bytes escaped = EscapedBytes();
  for (unsigned density : {0u, 3u, 40u, 256u}) {
    Bytes data = RandomBytes(rng, 5000, density, escaped);
    for (size_t start = 0; start < 33; ++start) {
      for (size_t n : {0, 1, 31, 32, 33, 63, 64, 65, 100, 257, 1000, 4096}) {
        const uint8_t* in = data.data() + start;
        ASSERT_EQ(Encode(in, n, true), Encode(in, n, false))
            << "density " << density << " start " << start << " n " << n;
      }
    }
  }
}

// Text with "=", CR and LF at varied density, long clean runs among them,
// and every start within a vector block.
TEST_F(YEncCodecTest, DecodePathsAgree) {
  std::mt19937_64 rng(8);
  const Bytes special = {'=', '=', '\r', '\n'};
  for (unsigned density : {0u, 1u, 8u, 64u, 256u}) {
    Bytes text = RandomBytes(rng, 6000, density, special);
    for (size_t start = 0; start < 33; ++start) {
      size_t n = rng() % (text.size() - start);
      uint64_t seed = rng();
      Decoded vector = Decode(text.data() + start, n, true, seed);
      Decoded portable = Decode(text.data() + start, n, false, seed);
      ASSERT_EQ(vector.bytes, portable.bytes) << "density " << density << " start " << start << " n " << n;
      ASSERT_EQ(vector.steps, portable.steps) << "density " << density << " start " << start;
      ASSERT_EQ(vector.escape, portable.escape);
    }
  }
}

// Line ends are never data, also between "=" and the character it escapes.
TEST_F(YEncCodecTest, TextWithLineEndsAnywhereDecodesToTheBytes) {
  std::mt19937_64 rng(13);
  const Bytes escaped = EscapedBytes();
  for (int round = 0; round < 200; ++round) {
    Bytes data = RandomBytes(rng, rng() % 3000, static_cast<unsigned>(rng() % 80), escaped);
    Bytes text = Encode(data.data(), data.size(), false);
    size_t breaks = rng() % 30;
    for (size_t k = 0; k < breaks; ++k) {
      auto at = text.begin() + static_cast<ptrdiff_t>(rng() % (text.size() + 1));
      text.insert(at, rng() % 2 ? '\r' : '\n');
    }
    for (bool vector : {true, false}) {
      Decoded d = Decode(text.data(), text.size(), vector, static_cast<uint64_t>(round));
      ASSERT_EQ(d.bytes, data) << "round " << round << " vector " << vector;
      ASSERT_FALSE(d.escape);
    }
  }
}

}  // namespace
