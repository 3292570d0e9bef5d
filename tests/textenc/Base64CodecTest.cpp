// The Base64 codec's Encode and Decode (the vector paths on a processor
// with AVX2, the scalar ones without) against its scalar forms.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Base64Codec.h"
#include "VectorPaths.h"

namespace {

std::string Encode(const std::string& in, bool url, bool vector) {
  size_t n = 0;
  EXPECT_TRUE(base64::EncodedLength(in.size(), &n));
  std::string out(n, '\0');
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  if (vector) {
    base64::Encode(p, in.size(), out.data(), url);
  } else {
    base64::EncodePortable(p, in.size(), out.data(), url);
  }
  return out;
}

std::string Decode(const std::string& in, bool url, bool vector) {
  int16_t table[256];
  base64::BuildDecodeTable(url, table);
  base64::DecodeState st;
  size_t cap = base64::MaxDecodedLength(st, in.size());
  std::string out(cap + 32, '\0');
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  size_t n = vector ? base64::Decode(table, url, p, in.size(), o, cap, st)
                    : base64::DecodePortable(table, p, in.size(), o, st);
  EXPECT_LE(n, cap);
  out.resize(n);
  return out;
}

class Base64CodecTest : public ::testing::Test {
 protected:
  void SetUp() override { vttest::HasVectorPath(base64::VectorPathAvailable(), "AVX2"); }
};

TEST_F(Base64CodecTest, EncodePathsAgree) {
  std::mt19937_64 rng(3);
  for (size_t n = 0; n < 400; ++n) {
    std::string in(n, '\0');
    for (char& c : in) c = static_cast<char>(rng());
    for (bool url : {false, true}) ASSERT_EQ(Encode(in, url, true), Encode(in, url, false)) << n;
  }
}

// Every byte value at every place of a vector block, in clean text of
// several lengths: the vector path must hand exactly the bytes outside the
// alphabet to the scalar decoder, and decode the digits alike.
TEST_F(Base64CodecTest, EveryByteAtEveryPlaceDecodesAlike) {
  std::mt19937_64 rng(9);
  for (bool url : {false, true}) {
    std::string clean = Encode(std::string(96, '\0') + "some bytes to spread", url, false);
    for (char& c : clean) c = base64::AlphabetOf(url)[rng() % 64];
    for (int b = 0; b < 256; ++b) {
      for (size_t at = 0; at < 40; ++at) {
        std::string text = clean;
        text[at] = static_cast<char>(b);
        ASSERT_EQ(Decode(text, url, true), Decode(text, url, false)) << b << " at " << at << " url " << url;
      }
    }
  }
}

TEST_F(Base64CodecTest, DirtyTextDecodesAlikeAndStateCarries) {
  std::mt19937_64 rng(21);
  for (int round = 0; round < 300; ++round) {
    bool url = rng() & 1;
    std::string in(rng() % 3000, '\0');
    for (char& c : in) c = static_cast<char>(rng());
    std::string text = Encode(in, url, false);
    size_t dirt = rng() % 12;
    for (size_t i = 0; i < dirt; ++i)
      text.insert(text.begin() + static_cast<ptrdiff_t>(rng() % (text.size() + 1)), static_cast<char>(rng()));
    std::string scalar = Decode(text, url, false);
    ASSERT_EQ(Decode(text, url, true), scalar) << round;
    // In two pieces with the state carried between them.
    int16_t table[256];
    base64::BuildDecodeTable(url, table);
    size_t cut = rng() % (text.size() + 1);
    base64::DecodeState st;
    std::string out(text.size() + 64, '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = base64::Decode(table, url, p, cut, o, out.size(), st);
    n += base64::Decode(table, url, p + cut, text.size() - cut, o + n, out.size() - n, st);
    ASSERT_EQ(out.substr(0, n), scalar) << round;
  }
}

}  // namespace
