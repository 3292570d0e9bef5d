// Deflate data written bit by bit, and hand-made streams that looser
// decoders (Debian's libdeflate 1.14, for one) decode but zlib refuses:
// shared by the tests of the one-shot inflater's zlib and raw entries and
// of the zip reader's two inflaters.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TestHost.h"

namespace vttest {

// zlib's deflate of `in` as one stream. windowBits as deflateInit2 takes
// them: 8 to 15 a zlib stream, -8 to -15 raw deflate, 24 to 31 gzip. With
// flushEvery, a flush point after every that many input bytes, full and
// sync in turn.
inline std::string ZlibDeflate(const std::string& in, int level = 6, int windowBits = -15,
                               int strategy = Z_DEFAULT_STRATEGY, int memLevel = 8, size_t flushEvery = 0) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
  std::string out(deflateBound(&z, in.size()) + 64 + (flushEvery ? 6 * (in.size() / flushEvery + 1) : 0), '\0');
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  size_t done = 0;
  do {
    const size_t n = flushEvery ? std::min(flushEvery, in.size() - done) : in.size() - done;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + done));
    z.avail_in = static_cast<uInt>(n);
    done += n;
    const bool last = done == in.size();
    EXPECT_EQ(deflate(&z, last                      ? Z_FINISH
                          : (done / flushEvery) % 2 ? Z_SYNC_FLUSH
                                                    : Z_FULL_FLUSH),
              last ? Z_STREAM_END : Z_OK);
  } while (done < in.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A copy of a stream with random damage: bits flipped, a byte replaced, the
// end cut off or bytes inserted.
inline std::string Damaged(std::mt19937_64& rng, std::string bad) {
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
  return bad;
}

using DeflateCode = std::pair<uint32_t, int>;  // code, length in bits

// Deflate data written bit by bit: values least significant bit first,
// Huffman codes most significant bit first (RFC 1951, 3.1.1).
class BitWriter {
 public:
  void Bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Push((value >> i) & 1);
  }
  void Code(DeflateCode code) {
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
  // The bits so far as bytes, the last one padded with zero bits.
  std::string Raw() const {
    std::string s = bytes_;
    if (bitCount_ % 8) s += static_cast<char>(last_);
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

// The zlib stream of raw deflate data, with the Adler-32 of `decoded`.
inline std::string ZlibWrap(const std::string& raw, const std::string& decoded) {
  const uLong a = adler32(1, reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uInt>(decoded.size()));
  std::string s = "\x78\x9c" + raw;
  for (int shift : {24, 16, 8, 0}) s += static_cast<char>((a >> shift) & 0xFF);
  return s;
}

// Canonical codes of the code lengths (RFC 1951, 3.2.2).
inline std::vector<DeflateCode> Canonical(const std::vector<int>& lens) {
  int count[16] = {}, next[16] = {};
  for (int l : lens) ++count[l];
  count[0] = 0;
  for (int bits = 1, code = 0; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
  std::vector<DeflateCode> codes(lens.size());
  for (size_t s = 0; s < lens.size(); ++s) {
    if (lens[s]) codes[s] = {static_cast<uint32_t>(next[lens[s]]++), lens[s]};
  }
  return codes;
}

constexpr int kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A final dynamic block header for the literal/length and distance code
// lengths (`hlit` and `hdist` of them), sent with a precode that gives the
// lengths 0 to 15 four bits each. Returns the two codes.
inline std::pair<std::vector<DeflateCode>, std::vector<DeflateCode>> DynamicHeader(BitWriter& w,
                                                                                   const std::vector<int>& litlen,
                                                                                   const std::vector<int>& dist) {
  w.Bits(1, 1);
  w.Bits(2, 2);
  w.Bits(static_cast<uint32_t>(litlen.size() - 257), 5);
  w.Bits(static_cast<uint32_t>(dist.size() - 1), 5);
  w.Bits(19 - 4, 4);
  std::vector<int> precode(19, 0);
  for (int s = 0; s < 16; ++s) precode[s] = 4;
  for (int s : kPrecodeOrder) w.Bits(static_cast<uint32_t>(precode[s]), 3);
  const auto pc = Canonical(precode);
  for (int l : litlen) w.Code(pc[l]);
  for (int l : dist) w.Code(pc[l]);
  return {Canonical(litlen), Canonical(dist)};
}

// A hand-made final block and what it decodes to: zlib's result when zlib
// accepts it, else what a looser decoder makes of it.
struct HandMadeStream {
  std::string what;
  std::string raw;
  std::string decoded;
  bool valid;
};

// Streams zlib refuses and a looser decoder decodes (each fault one of
// them), and one valid stream beside them that differs from one of them in
// a single bit.
inline std::vector<HandMadeStream> StreamsLooseDecodersAccept() {
  const std::string as(10, 'a');
  std::vector<HandMadeStream> cases;
  for (int sym : {286, 287}) {
    BitWriter w;  // a fixed block: ten 'a', a match of symbol 286 or 287
    w.Bits(1, 1);
    w.Bits(1, 2);
    for (int i = 0; i < 10; ++i) w.FixedLitlen('a');
    w.FixedLitlen(sym);
    w.Code({0, 5});
    w.FixedLitlen(256);
    cases.push_back({"length symbol " + std::to_string(sym), w.Raw(), as + std::string(258, 'a'), false});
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
    cases.push_back({"distance symbol " + std::to_string(dsym), w.Raw(), std::string(40258, 'a'), false});
  }
  {
    BitWriter w;  // 287 literal/length codes, the last unused
    std::vector<int> litlen(256, 9);
    litlen.resize(286, 6);
    litlen.push_back(5);
    auto [lc, dc] = DynamicHeader(w, litlen, {1, 1});
    for (int i = 0; i < 10; ++i) w.Code(lc['a']);
    w.Code(lc[256]);
    cases.push_back({"287 length codes", w.Raw(), as, false});
  }
  {
    BitWriter w;  // 32 distance codes
    std::vector<int> litlen(255, 8);
    litlen.push_back(9);
    litlen.push_back(9);
    auto [lc, dc] = DynamicHeader(w, litlen, std::vector<int>(32, 5));
    for (int i = 0; i < 10; ++i) w.Code(lc['a']);
    w.Code(lc[256]);
    cases.push_back({"32 distance codes", w.Raw(), as, false});
  }
  // 'a' (1 bit), end of block and length 3 (2 bits each), then a distance
  // code of one code of length 1 (its unused pattern sent) or of none.
  std::vector<int> abc(286, 0);
  abc['a'] = 1;
  abc[256] = 2;
  abc[257] = 2;
  struct DistanceCase {
    const char* what;
    std::vector<int> dist;
    uint32_t bit;
    bool valid;
  };
  for (const DistanceCase& d :
       {DistanceCase{"unused distance pattern", {1}, 1u, false}, DistanceCase{"single distance code", {1}, 0u, true},
        DistanceCase{"no distance codes", {0}, 0u, false}}) {
    BitWriter w;
    auto [lc, dc] = DynamicHeader(w, abc, d.dist);
    for (int i = 0; i < 10; ++i) w.Code(lc['a']);
    w.Code(lc[257]);
    w.Bits(d.bit, 1);
    w.Code(lc[256]);
    cases.push_back({d.what, w.Raw(), std::string(13, 'a'), d.valid});
  }
  {
    BitWriter w;  // a literal/length code of only the end code, sent as 1
    std::vector<int> eob(286, 0);
    eob[256] = 1;
    DynamicHeader(w, eob, {0});
    w.Bits(1, 1);
    cases.push_back({"unused literal/length pattern", w.Raw(), "", false});
  }
  {
    BitWriter w;  // code lengths whose last repeat runs past the end
    w.Bits(1, 1);
    w.Bits(2, 2);
    w.Bits(0, 5);  // 257 literal/length codes
    w.Bits(0, 5);  // 1 distance code
    w.Bits(19 - 4, 4);
    std::vector<int> precode(19, 0);
    precode[18] = 1;
    precode[1] = 2;
    precode[8] = 2;
    for (int s : kPrecodeOrder) w.Bits(static_cast<uint32_t>(precode[s]), 3);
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
    cases.push_back({"repeat past the lengths", w.Raw(), "a", false});
  }
  return cases;
}

}  // namespace vttest
