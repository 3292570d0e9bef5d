// The one-shot inflater's raw deflate entry (ZInflateRaw) against zlib's
// raw inflate (inflateInit2 with window bits -15, all input and the same
// room in one call with Z_FINISH): the same result code, the same count of
// bytes delivered and the same bytes, on named outcomes, on streams that
// looser decoders accept, on valid streams of every level and strategy and
// on random damage to them. The output buffer is exactly as large as the
// room given, so that a write past it shows under AddressSanitizer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "DeflateStreams.h"
#include "TestHost.h"
#include "ZInflate.h"

namespace vttest {
namespace {

struct Outcome {
  int code;
  size_t written;
  std::string bytes;  // the bytes delivered
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "code " << o.code << ", " << o.written << " bytes delivered";
}

Outcome ZlibRaw(const std::string& in, size_t capacity) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  auto out = std::make_unique<uint8_t[]>(capacity + 1);  // zlib wants a non-null buffer
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.get();
  z.avail_out = static_cast<uInt>(capacity);
  const int code = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return {code, z.total_out, std::string(reinterpret_cast<const char*>(out.get()), z.total_out)};
}

Outcome Ours(const std::string& in, size_t capacity) {
  auto out = std::make_unique<uint8_t[]>(capacity);
  size_t written = 12345;
  const int code = ZInflateRaw(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.get(), capacity, &written);
  if (written > capacity) return {code, written, "(past the room)"};
  return {code, written, std::string(reinterpret_cast<const char*>(out.get()), written)};
}

// Both on one input and room; returns zlib's outcome.
Outcome ExpectSame(const std::string& in, size_t capacity, const std::string& what) {
  const Outcome want = ZlibRaw(in, capacity), got = Ours(in, capacity);
  EXPECT_EQ(got, want) << what << ", room " << capacity << ", input " << ToHex(in.substr(0, 48));
  return want;
}

// Data of four kinds: random bytes, a four-letter alphabet, letters, and
// slow runs.
std::string Sample(std::mt19937_64& rng, size_t n, int kind) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    data[i] = kind == 0   ? static_cast<char>(rng())
              : kind == 1 ? "abcd"[rng() % 4]
              : kind == 2 ? static_cast<char>('a' + rng() % 26)
                          : static_cast<char>(i / 7 % 3);
  }
  return data;
}

// The outcomes one by one, each with the code and count zlib gives.
TEST(RawInflateTest, NamedOutcomes) {
  const std::string text = "raw deflate, one outcome at a time; raw deflate, one outcome at a time; and a tail";
  const std::string good = ZlibDeflate(text, 6);
  const std::string stored = ZlibDeflate(text, 0);
  const size_t n = text.size();
  std::string badType = stored, badStoredLength = stored;
  badType[0] = 0x07;        // final block of type 3
  badStoredLength[3] ^= 1;  // NLEN no longer the complement of LEN
  // 'x', 'y', then a match of length 3 at distance 5: before the output.
  BitWriter far;
  far.Bits(1, 1);
  far.Bits(1, 2);
  far.FixedLitlen('x');
  far.FixedLitlen('y');
  far.FixedLitlen(257);
  far.Code({4, 5});  // distance 5
  far.Bits(0, 1);
  far.FixedLitlen(256);
  // A non-final empty stored block, then nothing.
  const std::string notFinal("\x00\x00\x00\xff\xff", 5);
  // One literal, then a match of 258 at distance 1: decoded by the careful
  // loop alone, so that a room inside the match cuts it there.
  const std::string run = ZlibDeflate(std::string(259, 'r'), 9);
  constexpr int kAnyCode = 99;            // whatever zlib says
  constexpr size_t kAnyCount = SIZE_MAX;  // likewise
  struct Case {
    const char* what;
    std::string in;
    size_t capacity;
    int code;
    size_t written;
  } cases[] = {
      {"exact room", good, n, Z_STREAM_END, n},
      {"room to spare", good, n + 100, Z_STREAM_END, n},
      {"one byte short", good, n - 1, Z_BUF_ERROR, n - 1},
      {"no room", good, 0, Z_BUF_ERROR, 0},
      {"bytes after the stream", good + "after", n, Z_STREAM_END, n},
      {"stored block", stored, n, Z_STREAM_END, n},
      {"stored block, copied in part", stored, n - 10, Z_BUF_ERROR, n - 10},
      {"stored data cut", stored.substr(0, stored.size() - 6), n, Z_BUF_ERROR, n - 6},
      {"stored data cut where the room ends", stored.substr(0, stored.size() - 6), n - 6, Z_BUF_ERROR, n - 6},
      {"stored length cut", stored.substr(0, 3), n, Z_BUF_ERROR, 0},
      {"truncated", good.substr(0, good.size() / 2), n, Z_BUF_ERROR, kAnyCount},
      {"empty input", "", 10, Z_BUF_ERROR, 0},
      {"non-final block, then the end", notFinal, 10, Z_BUF_ERROR, 0},
      {"block type 3", badType, n, Z_DATA_ERROR, 0},
      {"stored length check", badStoredLength, n, Z_DATA_ERROR, 0},
      {"distance before the output", far.Raw(), 10, Z_DATA_ERROR, 2},
      // zlib looks for room before it checks the distance.
      {"distance before the output, output full", far.Raw(), 2, Z_BUF_ERROR, 2},
      {"match copied in part", run, 100, Z_BUF_ERROR, 100},
      {"match exactly fitting", run, 259, Z_STREAM_END, 259},
      {"zlib stream", ZlibWrap(good, text), n, kAnyCode, kAnyCount},
  };
  for (const Case& c : cases) {
    const Outcome want = ExpectSame(c.in, c.capacity, c.what);
    if (c.code != kAnyCode) {
      EXPECT_EQ(want.code, c.code) << c.what;
    }
    if (c.written != kAnyCount) {
      EXPECT_EQ(want.written, c.written) << c.what;
    }
  }
}

// Streams a looser decoder decodes and zlib refuses: a data error, with the
// bytes before the fault delivered; the valid one beside them decodes.
TEST(RawInflateTest, StreamsZlibRefuses) {
  for (const HandMadeStream& c : StreamsLooseDecodersAccept()) {
    for (size_t capacity : {c.decoded.size(), size_t{50000}}) {
      const Outcome want = ExpectSame(c.raw, capacity, c.what);
      EXPECT_EQ(want.code, c.valid ? Z_STREAM_END : Z_DATA_ERROR) << c.what;
      if (c.valid) {
        EXPECT_TRUE(want.bytes == c.decoded) << c.what;
      }
    }
  }
}

// Valid streams of every level and strategy, small and large windows and
// memory levels, with flush points (empty stored blocks, many blocks), at
// rooms around the decoded length.
TEST(RawInflateTest, ValidStreams) {
  std::mt19937_64 rng(7);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : strategies) {
      for (int kind = 0; kind < 4; ++kind) {
        const size_t n = kind == 3 ? 200000 : 1 + rng() % 70000;
        const std::string data = Sample(rng, n, kind);
        const int windowBits = 9 + static_cast<int>(rng() % 7);
        const int memLevel = 1 + static_cast<int>(rng() % 9);
        const size_t flushEvery = rng() % 3 == 0 ? 1 + rng() % 20000 : 0;
        const std::string packed = ZlibDeflate(data, level, -windowBits, strategy, memLevel, flushEvery);
        SCOPED_TRACE("level " + std::to_string(level) + ", strategy " + std::to_string(strategy) + ", kind " +
                     std::to_string(kind));
        const Outcome whole = ExpectSame(packed, n, "valid");
        EXPECT_EQ(whole.code, Z_STREAM_END);
        EXPECT_TRUE(whole.bytes == data);
        for (size_t capacity : {n + 1, n - 1, n / 2, n - 300, size_t{0}, static_cast<size_t>(rng() % n)}) {
          if (capacity <= n + 1) {
            ExpectSame(packed, capacity, "valid, other room");
          }
        }
        ExpectSame(packed.substr(0, packed.size() - 1 - rng() % std::min<size_t>(packed.size(), 40)), n, "cut");
      }
    }
  }
}

// Random damage to valid streams of many shapes, at the decoded length and
// at other rooms.
TEST(RawInflateTest, RandomDamage) {
  std::mt19937_64 rng(29);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int round = 0; round < 400; ++round) {
    const size_t n = round % 10 == 0 ? 20000 + rng() % 100000 : 1 + rng() % 3000;
    const std::string data = Sample(rng, n, round % 4);
    const std::string packed = ZlibDeflate(data, static_cast<int>(rng() % 10), -15, strategies[rng() % 5]);
    SCOPED_TRACE("round " + std::to_string(round));
    for (int k = 0; k < 12; ++k) {
      const std::string bad = Damaged(rng, packed);
      ExpectSame(bad, n, "damaged");
      ExpectSame(bad, rng() % (n + 20), "damaged, other room");
    }
  }
}

}  // namespace
}  // namespace vttest
