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

// CRC tables for eight bytes at a time: kCrcTables[k][b] is the register
// after the byte b followed by k zero bytes.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
    t[0][i] = static_cast<uint16_t>(c);
  }
  for (size_t k = 1; k < 8; ++k) {
    for (size_t i = 0; i < 256; ++i) {
      uint16_t prev = t[k - 1][i];
      t[k][i] = static_cast<uint16_t>(prev << 8) ^ t[0][prev >> 8];
    }
  }
  return t;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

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

// Packs bytes six bits per character, a line feed after every 64th.
void Pack(HqxWriter* w, const uint8_t* bytes, size_t count, std::string* out) {
  size_t old = out->size();
  out->resize(old + (count * 8 + w->bitCount) / 6 * 65 / 64 + 2);
  char* p = out->data() + old;
  uint32_t bits = w->bitBuffer, held = w->bitCount;
  uint64_t chars = w->charCount;
  for (size_t i = 0; i < count; ++i) {
    bits = bits << 8 | bytes[i];
    for (held += 8; held >= 6;) {
      held -= 6;
      *p++ = kAlphabet[(bits >> held) & 0x3F];
      if ((++chars & 63) == 0) *p++ = '\n';
    }
  }
  w->bitBuffer = bits;
  w->bitCount = held;
  w->charCount = chars;
  out->resize(static_cast<size_t>(p - out->data()));
}

// Appends the pending run's pieces to `stage` and clears it.
inline uint8_t* FlushRun(HqxWriter* w, uint8_t* stage) {
  uint32_t n = w->runLength;
  uint8_t c = w->runByte;
  w->runLength = 0;
  if (n == 0) return stage;
  if (c == kRunMarker) {
    *stage++ = kRunMarker;
    *stage++ = 0;
    if (n == 2) {
      *stage++ = kRunMarker;
      *stage++ = 0;
    } else if (n >= 3) {
      *stage++ = kRunMarker;
      *stage++ = static_cast<uint8_t>(n);
    }
  } else if (n <= 3) {
    for (uint32_t i = 0; i < n; ++i) *stage++ = c;
  } else {
    *stage++ = c;
    *stage++ = kRunMarker;
    *stage++ = static_cast<uint8_t>(n);
  }
  return stage;
}

// Run-length codes bytes (not added to the CRC) and packs what is complete.
// A run is held until a different byte arrives or it reaches 255, so the
// text does not depend on how the bytes are split into calls.
void Code(HqxWriter* w, const uint8_t* bytes, size_t count, std::string* out) {
  constexpr size_t kSlice = 4096;
  uint8_t stage[kSlice * 2 + 8];  // a run piece is at most 4 bytes, and 2 per byte at worst
  for (size_t start = 0; start < count; start += kSlice) {
    size_t end = std::min(count, start + kSlice);
    uint8_t* p = stage;
    for (size_t i = start; i < end;) {
      uint8_t b = bytes[i];
      if (w->runLength > 0 && b == w->runByte && w->runLength < kLongestRun) {
        // Lengthen the run by as many equal bytes as follow, up to a full piece.
        size_t j = i + 1, room = i + (kLongestRun - w->runLength);
        while (j < end && j < room && bytes[j] == b) ++j;
        w->runLength += static_cast<uint32_t>(j - i);
        i = j;
        continue;
      }
      p = FlushRun(w, p);
      w->runByte = b;
      w->runLength = 1;
      ++i;
    }
    Pack(w, stage, static_cast<size_t>(p - stage), out);
  }
}

void FlushPendingRun(HqxWriter* w, std::string* out) {
  uint8_t stage[4];
  Pack(w, stage, static_cast<size_t>(FlushRun(w, stage) - stage), out);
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

// Unpacks the rest of the current text piece (or the next one) into the
// 8-bit stream: alphabet characters count only between a ":" and the next;
// everything else is skipped.
int64_t Unpack(HqxReader* r) {
  r->bytes.clear();
  r->bytePosition = 0;
  while (r->bytes.empty()) {
    uint8_t c = 0;
    if (int64_t err = NextChar(r, &c)) return err;
    --r->position;  // read again below
    const auto* text = reinterpret_cast<const uint8_t*>(r->text.data());
    size_t end = r->text.size();
    r->bytes.resize((end - r->position) * 3 / 4 + 1);
    uint8_t* out = reinterpret_cast<uint8_t*>(r->bytes.data());
    uint32_t bits = r->bitBuffer, held = r->bitCount;
    bool inside = r->insideData;
    for (size_t i = r->position; i < end; ++i) {
      int8_t v = kCharTable[text[i]];
      if (v >= 0) {
        if (!inside) continue;
        bits = bits << 6 | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
          held -= 8;
          *out++ = static_cast<uint8_t>(bits >> held);
        }
      } else if (v == kColon) {
        inside = !inside;
      }
    }
    r->position = end;
    r->bitBuffer = bits;
    r->bitCount = held;
    r->insideData = inside;
    r->bytes.resize(static_cast<size_t>(out - reinterpret_cast<uint8_t*>(r->bytes.data())));
  }
  return 0;
}

inline int64_t NextByte(HqxReader* r, uint8_t* b) {
  if (r->bytePosition >= r->bytes.size()) {
    if (int64_t err = Unpack(r)) return err;
  }
  *b = static_cast<uint8_t>(r->bytes[r->bytePosition++]);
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
  const auto& t = kCrcTables;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint8_t* b = bytes + i;
    crc = t[7][b[0] ^ (crc >> 8)] ^ t[6][b[1] ^ (crc & 0xFF)] ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^
          t[1][b[6]] ^ t[0][b[7]];
  }
  for (; i < count; ++i) crc = static_cast<uint16_t>(crc << 8) ^ t[0][(crc >> 8) ^ bytes[i]];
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
  FlushPendingRun(w, out);
  if (w->bitCount > 0) out->push_back(kAlphabet[(w->bitBuffer << (6 - w->bitCount)) & 0x3F]);
  w->bitCount = 0;
  out->append(":\n");
}

void HqxReader_Init(HqxReader* r, HqxFill fill, void* user) {
  r->fill = fill;
  r->user = user;
  r->text.clear();
  r->position = 0;
  r->bytes.clear();
  r->bytePosition = 0;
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
    // Plain bytes straight from the unpacked stream.
    const auto* bytes = reinterpret_cast<const uint8_t*>(r->bytes.data());
    size_t at = r->bytePosition, end = r->bytes.size();
    while (i < count && at < end && bytes[at] != kRunMarker) out[i++] = bytes[at++];
    if (at > r->bytePosition) {
      r->lastByte = out[i - 1];
      r->bytePosition = at;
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
