#include "BinHexCodec.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The 64 characters of BinHex 4.0, value 0 first.
constexpr char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
static_assert(sizeof kAlphabet == 65);

constexpr uint8_t kRunMarker = 0x90;
constexpr uint32_t kLongestRun = 255;

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[i] = static_cast<uint16_t>(c);
  }
  return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// Character classes for reading: 0..63 the alphabet, -2 blanks and line
// ends, -3 ":", -1 anything else.
constexpr int8_t kBlank = -2, kColon = -3, kOther = -1;
constexpr std::array<int8_t, 256> MakeCharTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = kOther;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kBlank;
  t[':'] = kColon;
  return t;
}
constexpr std::array<int8_t, 256> kCharTable = MakeCharTable();

// ---- Writing ----

inline void Pack(HqxWriter* w, uint8_t byte, std::string* out) {
  w->bitBuffer = w->bitBuffer << 8 | byte;
  w->bitCount += 8;
  while (w->bitCount >= 6) {
    w->bitCount -= 6;
    out->push_back(kAlphabet[(w->bitBuffer >> w->bitCount) & 0x3F]);
    if ((++w->charCount & 63) == 0) out->push_back('\n');
  }
}

// Writes the pending run as its pieces.
void FlushRun(HqxWriter* w, std::string* out) {
  uint32_t n = w->runLength;
  uint8_t c = w->runByte;
  w->runLength = 0;
  if (n == 0) return;
  if (c == kRunMarker) {
    Pack(w, kRunMarker, out);
    Pack(w, 0, out);
    if (n == 2) {
      Pack(w, kRunMarker, out);
      Pack(w, 0, out);
    } else if (n >= 3) {
      Pack(w, kRunMarker, out);
      Pack(w, static_cast<uint8_t>(n), out);
    }
  } else if (n <= 3) {
    for (uint32_t i = 0; i < n; ++i) Pack(w, c, out);
  } else {
    Pack(w, c, out);
    Pack(w, kRunMarker, out);
    Pack(w, static_cast<uint8_t>(n), out);
  }
}

// Run-length codes bytes that are not added to the CRC.
void Code(HqxWriter* w, const uint8_t* bytes, size_t count, std::string* out) {
  for (size_t i = 0; i < count;) {
    uint8_t b = bytes[i];
    if (w->runLength > 0 && b == w->runByte && w->runLength < kLongestRun) {
      // Lengthen the run by as many equal bytes as follow, up to a full piece.
      size_t j = i + 1, room = i + (kLongestRun - w->runLength);
      while (j < count && j < room && bytes[j] == b) ++j;
      w->runLength += static_cast<uint32_t>(j - i);
      i = j;
      continue;
    }
    FlushRun(w, out);
    w->runByte = b;
    w->runLength = 1;
    ++i;
  }
}

// ---- Reading ----

inline int64_t NextChar(HqxReader* r, uint8_t* c) {
  while (r->position >= r->text.size()) {
    r->text.clear();
    r->position = 0;
    int64_t err = r->fill(r->user, &r->text);
    if (err) return err;
    if (r->text.empty()) return kMacEndOfFile;
  }
  *c = static_cast<uint8_t>(r->text[r->position++]);
  return 0;
}

// The next byte of the 6-bit stream: alphabet characters count only between
// a ":" and the next; everything else is skipped.
inline int64_t NextByte(HqxReader* r, uint8_t* b) {
  while (r->bitCount < 8) {
    uint8_t c = 0;
    if (int64_t err = NextChar(r, &c)) return err;
    int8_t v = kCharTable[c];
    if (v == kColon) {
      r->insideData = !r->insideData;
    } else if (v >= 0 && r->insideData) {
      r->bitBuffer = r->bitBuffer << 6 | static_cast<uint32_t>(v);
      r->bitCount += 6;
    }
  }
  r->bitCount -= 8;
  *b = static_cast<uint8_t>(r->bitBuffer >> r->bitCount);
  return 0;
}

// The next byte after run-length decoding.
int64_t NextRunByte(HqxReader* r, uint8_t* b) {
  for (;;) {
    if (r->repeatCount > 0) {
      --r->repeatCount;
      *b = r->lastByte;
      return 0;
    }
    uint8_t x = 0;
    if (int64_t err = NextByte(r, &x)) return err;
    if (x != kRunMarker) {
      r->lastByte = *b = x;
      return 0;
    }
    uint8_t n = 0;
    if (int64_t err = NextByte(r, &n)) return err;
    if (n == 0) {
      r->lastByte = *b = kRunMarker;
      return 0;
    }
    r->repeatCount = n - 1u;  // 0x90 n: n copies in all of the byte before
  }
}

}  // namespace

uint16_t Crc16Xmodem(uint16_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = static_cast<uint16_t>(crc << 8) ^ kCrcTable[(crc >> 8) ^ bytes[i]];
  return crc;
}

int BinHex_BuildHeader(const MacFileInfo& info, uint8_t out[kBinHexHeaderMax], size_t* length) {
  *length = 0;
  if (info.dataForkLength > UINT32_MAX || info.resourceForkLength > UINT32_MAX) return kMacDiskFull;
  size_t n = MacNameCut(info.name, info.nameLength, kBinHexNameMax);
  uint8_t* p = out;
  *p++ = static_cast<uint8_t>(n);
  std::memcpy(p, info.name, n);
  p += n;
  *p++ = 0;  // version
  std::memcpy(p, info.fileType, 4);
  std::memcpy(p + 4, info.fileCreator, 4);
  PutBE16(p + 8, info.finderFlags);
  PutBE32(p + 10, static_cast<uint32_t>(info.dataForkLength));
  PutBE32(p + 14, static_cast<uint32_t>(info.resourceForkLength));
  *length = static_cast<size_t>(p + 18 - out);
  return kMacNoError;
}

void HqxWriter_Begin(HqxWriter* w, const uint8_t* header, size_t headerLength, std::string* out) {
  *w = HqxWriter{};
  out->append(kBinHexBanner, kBinHexBannerLength);
  out->append("\n:");
  w->charCount = 1;
  HqxWriter_Write(w, header, headerLength, out);
  HqxWriter_EndSection(w, out);
}

void HqxWriter_Write(HqxWriter* w, const uint8_t* bytes, size_t count, std::string* out) {
  w->crc = Crc16Xmodem(w->crc, bytes, count);
  Code(w, bytes, count, out);
}

void HqxWriter_EndSection(HqxWriter* w, std::string* out) {
  uint8_t crc[2];
  PutBE16(crc, w->crc);
  Code(w, crc, 2, out);
  w->crc = 0;
}

void HqxWriter_Finish(HqxWriter* w, std::string* out) {
  FlushRun(w, out);
  if (w->bitCount > 0) out->push_back(kAlphabet[(w->bitBuffer << (6 - w->bitCount)) & 0x3F]);
  w->bitCount = 0;
  out->append(":\n");
}

void HqxReader_Init(HqxReader* r, HqxFill fill, void* user) {
  r->fill = fill;
  r->user = user;
  r->text.clear();
  r->position = 0;
  r->insideData = false;
  r->bitBuffer = r->bitCount = r->repeatCount = 0;
  r->lastByte = 0;
  r->crc = 0;
}

int64_t HqxReader_FindBanner(HqxReader* r) {
  size_t matched = 0;
  while (matched < kBinHexBannerLength) {
    uint8_t c = 0;
    if (int64_t err = NextChar(r, &c)) return err;
    // The banner's first character occurs nowhere else in it, so a
    // mismatch can only restart the match at that character.
    if (c == static_cast<uint8_t>(kBinHexBanner[matched])) {
      ++matched;
    } else {
      matched = c == static_cast<uint8_t>(kBinHexBanner[0]) ? 1 : 0;
    }
  }
  return 0;
}

int64_t HqxReader_Read(HqxReader* r, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count;) {
    if (r->repeatCount > 0) {
      size_t k = std::min<size_t>(r->repeatCount, count - i);
      std::memset(out + i, r->lastByte, k);
      r->repeatCount -= static_cast<uint32_t>(k);
      i += k;
      continue;
    }
    if (int64_t err = NextRunByte(r, out + i)) return err;
    ++i;
  }
  r->crc = Crc16Xmodem(r->crc, out, count);
  return 0;
}

int64_t HqxReader_CheckCrc(HqxReader* r) {
  uint8_t stored[2];
  for (uint8_t& b : stored) {
    if (int64_t err = NextRunByte(r, &b)) return err;
  }
  bool same = GetBE16(stored) == r->crc;
  r->crc = 0;
  return same ? 0 : kBinHexBadCrc;
}
