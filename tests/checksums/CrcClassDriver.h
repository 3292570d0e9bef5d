// Drives one object of a CRC class through its declarations, and the checks
// that every CRC class must pass whatever its width: the four update forms
// at unaligned offsets, mixed splits, and the nil and range rules.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "CrcReference.h"
#include "TestHost.h"

namespace vttest {

template <class R>
constexpr const char* UIntName() {
  if constexpr (sizeof(R) == 1) return "UInt8";
  if constexpr (sizeof(R) == 2) return "UInt16";
  if constexpr (sizeof(R) == 4) return "UInt32";
  return "UInt64";
}

template <class R>
class CrcDriver {
 public:
  explicit CrcDriver(Object obj) : obj_(std::move(obj)), t_(UIntName<R>()) {}

  const Object& object() const { return obj_; }
  R init() const { return obj_.get<R>("ReferenceInitValue"); }
  R update(const String& s, R crc) const { return obj_.call<R>(Decl("Update(data as String, crc as ", ")"), s, crc); }
  R updateBlock(const Object& b, R crc) const {
    return obj_.call<R>(Decl("UpdateMemoryBlock(data as MemoryBlock, crc as ", ")"), b, crc);
  }
  R updateRange(const Object& b, int64_t offset, int64_t length, R crc) const {
    return obj_.call<R>(
        Decl("UpdateMemoryBlock(data as MemoryBlock, offset as Integer, length as Integer, crc as ", ")"), b, offset,
        length, crc);
  }
  R updateByte(uint8_t b, R crc) const { return obj_.call<R>(Decl("UpdateByte(data as UInt8, crc as ", ")"), b, crc); }
  R final(R crc) const { return obj_.call<R>(Decl("Final(crc as ", ")"), crc); }
  void reset() const { obj_.call<void>("Reset()"); }

  // A whole message through Update, from Reset and ReferenceInitValue.
  R crcOf(Host& host, const std::string& bytes) const {
    reset();
    return final(update(host.str(bytes), init()));
  }

 private:
  std::string Decl(const std::string& head, const std::string& tail) const { return head + t_ + tail + " as " + t_; }
  Object obj_;
  std::string t_;
};

// Every update form over short runs at offsets 1 to 7 from an 8-byte
// boundary, each over a buffer that ends exactly where the run ends (so that
// a read past it shows under the sanitizer).
template <class R>
void CheckUnalignedRuns(Host& host, const CrcDriver<R>& crc, const CrcParams& ref) {
  std::mt19937_64 rng(99);
  for (int64_t offset = 1; offset <= 7; ++offset) {
    for (int64_t length = 0; length <= 9; ++length) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length));
      std::string bytes = RandomBytes(rng, static_cast<size_t>(length));
      const R expected = static_cast<R>(RefCrc(ref, bytes));

      auto exact = std::make_unique<uint8_t[]>(static_cast<size_t>(offset + length));
      std::copy(bytes.begin(), bytes.end(), exact.get() + offset);
      Object unknownSize = host.memoryBlockOfUnknownSize(exact.get());
      crc.reset();
      EXPECT_EQ(crc.final(crc.updateRange(unknownSize, offset, length, crc.init())), expected);

      Object block = host.memoryBlock(std::string(static_cast<size_t>(offset), 'x') + bytes);
      crc.reset();
      EXPECT_EQ(crc.final(crc.updateRange(block, offset, length, crc.init())), expected);

      crc.reset();
      R r = crc.init();
      for (unsigned char c : bytes) r = crc.updateByte(c, r);
      EXPECT_EQ(crc.final(r), expected);

      EXPECT_EQ(crc.crcOf(host, bytes), expected);
      if (length > 0) {
        crc.reset();
        EXPECT_EQ(crc.final(crc.updateBlock(host.memoryBlock(bytes), crc.init())), expected);
      }
    }
  }
}

// One message cut at random places, the pieces fed through a random mix of
// the update forms with empty and nil calls between them; long pieces take
// the wide engines.
template <class R>
void CheckMixedSplits(Host& host, const CrcDriver<R>& crc, const CrcParams& ref) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 6; ++round) {
    std::string message = RandomBytes(rng, rng() % 3000);
    crc.reset();
    R r = crc.init();
    for (size_t at = 0; at < message.size();) {
      size_t n = std::min<size_t>(message.size() - at, rng() % 700);
      std::string piece = message.substr(at, n);
      at += n;
      switch (rng() % 5) {
        case 0:
          r = crc.update(host.str(piece), r);
          break;
        case 1: {
          int64_t lead = static_cast<int64_t>(rng() % 8);
          Object block = host.memoryBlock(std::string(static_cast<size_t>(lead), '\x5a') + piece + "tail");
          r = crc.updateRange(block, lead, static_cast<int64_t>(n), r);
          break;
        }
        case 2:
          r = n ? crc.updateBlock(host.memoryBlock(piece), r) : r;
          break;
        case 3:
          for (unsigned char c : piece) r = crc.updateByte(c, r);
          break;
        default:
          r = crc.update(String(), r);
          r = crc.update(host.str(""), r);
          r = crc.update(host.str(piece), r);
          break;
      }
    }
    EXPECT_EQ(crc.final(r), static_cast<R>(RefCrc(ref, message))) << "round " << round;
  }
}

// Nil data, empty data and ranges outside a block of 16 bytes leave the
// register unchanged; the ranges that touch the block's end are taken.
template <class R>
void CheckNilAndRanges(Host& host, const CrcDriver<R>& crc) {
  const std::string bytes = "0123456789abcdef";
  Object block = host.memoryBlock(bytes);
  const R start = static_cast<R>(0x5A5A5A5A5A5A5A5Au);
  crc.reset();
  EXPECT_EQ(crc.update(String(), start), start);
  EXPECT_EQ(crc.update(host.str(""), start), start);
  EXPECT_EQ(crc.updateBlock(Object(), start), start);
  EXPECT_EQ(crc.updateBlock(host.memoryBlock(int64_t{0}), start), start);
  std::string unknown = "abc";
  EXPECT_EQ(crc.updateBlock(host.memoryBlockOfUnknownSize(&unknown[0]), start), start) << "Size -1";
  EXPECT_EQ(crc.updateRange(Object(), 0, 4, start), start);

  struct Range {
    int64_t offset, length;
  };
  for (Range outside :
       {Range{16, 0}, Range{15, 2}, Range{0, 17}, Range{17, 0}, Range{-1, 2}, Range{0, -1}, Range{0, 0},
        Range{1, INT64_MAX}, Range{INT64_MAX, 1}, Range{INT64_MIN, 4}, Range{8, INT64_MAX - 4}, Range{4, INT64_MIN}}) {
    EXPECT_EQ(crc.updateRange(block, outside.offset, outside.length, start), start)
        << outside.offset << " " << outside.length;
  }
  for (Range inside : {Range{0, 16}, Range{15, 1}, Range{3, 13}}) {
    crc.reset();
    R viaRange = crc.updateRange(block, inside.offset, inside.length, start);
    crc.reset();
    R viaString = crc.update(
        host.str(bytes.substr(static_cast<size_t>(inside.offset), static_cast<size_t>(inside.length))), start);
    EXPECT_EQ(viaRange, viaString) << inside.offset << " " << inside.length;
  }
}

}  // namespace vttest
