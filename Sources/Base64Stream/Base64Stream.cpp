/*
 * Encodes and decodes Base64 that arrives in pieces, keeping what a piece leaves over in a record
 * per object. Encoding holds back one or two bytes until a later call completes the group of
 * three; FinishEncoding pads and flushes them. Decoding holds back fewer than eight bits, which
 * FinishDecoding drops. The alphabet should be settled before the first piece, since choosing it
 * again discards the held bits.
 */
#include "Base64Stream.h"

#include <climits>
#include <cstdlib>
#include <iterator>

#include "Base64Codec.h"
#include "HostTable.h"
#include "PluginFrame.h"
#include "StringBytes.h"

namespace {

constexpr int32_t kDefaultLineInterval = 76;
constexpr uint8_t kDefaultExtraChar = 13;  // CR
// More than the 4 characters of a group, so a group gets at most one line break.
constexpr RBInteger kMinimumLineInterval = 10;

struct Base64StreamData {
  RBBoolean urlMode;
  uint8_t pendingBytes[3];
  int32_t pendingCount;
  int32_t lineInterval;
  int32_t column;
  uint8_t extraChar;
  int16_t decodeTable[256];
  int32_t bitCount;
  uint32_t bitBuffer;
};

Base64StreamData* Data(REALobject instance) {
  return static_cast<Base64StreamData*>(REALGetClassData(instance, &Base64StreamClass));
}

// lineInterval must not stay 0, because EncodedCapacity divides by it. pendingBytes needs no value
// while pendingCount is 0.
void Base64StreamInternalConstructor(REALobject instance) {
  Base64StreamData* d = Data(instance);
  d->pendingCount = 0;
  d->lineInterval = kDefaultLineInterval;
  d->column = 0;
  d->extraChar = kDefaultExtraChar;
  d->urlMode = false;
  // Set here too, so that an object whose declared constructor never ran
  // decodes the standard alphabet.
  base64::BuildDecodeTable(false, d->decodeTable);
  d->bitCount = 0;
  d->bitBuffer = 0;
}

// Held bits belong to text in the previous alphabet, so they go; bytes waiting to be encoded and
// the line settings stay.
void SetAlphabet(Base64StreamData* d, RBBoolean urlMode) {
  d->urlMode = urlMode != 0;
  base64::BuildDecodeTable(d->urlMode, d->decodeTable);
  d->bitCount = 0;
  d->bitBuffer = 0;
}

void Base64DefaultConstructor(REALobject instance, RBBoolean urlMode) { SetAlphabet(Data(instance), urlMode); }

// The line settings are taken only when the character is a byte that is no
// digit of the alphabet and the interval is at least 10 and fits the
// record; otherwise the defaults stay.
void Base64ExtraConstructor(REALobject instance, RBInteger extraChar, RBInteger extraCharInterval, RBBoolean urlMode) {
  Base64StreamData* d = Data(instance);
  SetAlphabet(d, urlMode);
  // This test comes first because the value indexes a table of 256 entries next.
  if (extraChar < 0 || extraChar > 255) return;
  // A digit used as break could not be told from data. 45 ("-") passes with the standard alphabet
  // but is refused in URL mode.
  if (d->decodeTable[extraChar] >= 0) return;
  if (extraCharInterval < kMinimumLineInterval || extraCharInterval > INT32_MAX) return;
  d->lineInterval = static_cast<int32_t>(extraCharInterval);
  d->extraChar = static_cast<uint8_t>(extraChar);
}

// Room for the text of `groups` groups with their line breaks.
size_t EncodedCapacity(const Base64StreamData* d, size_t groups) {
  // The spare byte keeps the size above zero. With column 70, interval 76 and 3 groups: 12 + 82 /
  // 76 + 1 = 14 bytes, of which 13 are used.
  size_t chars = groups * 4;
  return chars + (static_cast<size_t>(d->column) + chars) / static_cast<size_t>(d->lineInterval) + 1;
}

// Encodes the bytes as whole groups (a last group of one or two bytes
// padded), writing the break character after every lineInterval-th
// character counted across calls. Returns the characters written.
size_t EncodeBytes(Base64StreamData* d, const uint8_t* in, size_t n, char* out) {
  const char* a = base64::AlphabetOf(d->urlMode);
  size_t w = 0;
  // Pad characters count towards the line too. The break comes right after the character that
  // fills the line, so 57 bytes give 76 characters and a final break.
  auto put = [&](char c) {
    out[w++] = c;
    if (++d->column >= d->lineInterval) {
      out[w++] = static_cast<char>(d->extraChar);
      d->column = 0;
    }
  };
  for (size_t i = 0; i < n; i += 3) {
    size_t rest = n - i;
    // Absent bytes count as zero: 0x4D alone gives v = 0x4D0000, digits 19 and 16, hence "TQ==".
    uint32_t v = uint32_t{in[i]} << 16 | (rest > 1 ? uint32_t{in[i + 1]} << 8 : 0) | (rest > 2 ? in[i + 2] : 0);
    put(a[v >> 18]);
    put(a[(v >> 12) & 63]);
    put(rest > 1 ? a[(v >> 6) & 63] : '=');
    put(rest > 2 ? a[v & 63] : '=');
  }
  return w;
}

// Takes ownership of a malloc buffer and frees it even when no string could be made.
REALstring BuildAndFree(char* buffer, size_t length) {
  REALstring s = EBuildString(buffer, static_cast<RBInteger>(length));
  std::free(buffer);
  return s;
}

REALstring Base64Encode(REALobject instance, REALstring src) {
  if (!src) return nullptr;
  Base64StreamData* d = Data(instance);
  const ByteView in = StringBytes(src);
  const size_t n = in.size();
  size_t used = 0;
  bool completed = false;
  if (d->pendingCount > 0) {
    while (d->pendingCount < 3 && used < n) d->pendingBytes[d->pendingCount++] = in[used++];
    // Still no whole group: the input now waits in pendingBytes.
    if (d->pendingCount < 3) return nullptr;
    completed = true;
  }
  size_t whole = (n - used) / 3 * 3;
  size_t groups = whole / 3 + (completed ? 1 : 0);
  // Keeps groups * 4 within half of SIZE_MAX, which leaves room for the breaks.
  if (groups > (SIZE_MAX / 2) / 4) return nullptr;
  char* out = static_cast<char*>(std::malloc(EncodedCapacity(d, groups)));
  if (!out) return nullptr;
  size_t w = 0;
  if (completed) {
    w += EncodeBytes(d, d->pendingBytes, 3, out);
    // Must be 0 again before the loop below stores the new leftover, at most two bytes, from index
    // 0.
    d->pendingCount = 0;
  }
  w += EncodeBytes(d, in.data() + used, whole, out + w);
  used += whole;
  for (size_t k = used; k < n; ++k) d->pendingBytes[d->pendingCount++] = in[k];
  return BuildAndFree(out, w);
}

REALstring FinishEncoding(REALobject instance) {
  Base64StreamData* d = Data(instance);
  REALstring result = nullptr;
  if (d->pendingCount > 0) {
    // Holds four characters and at most one break.
    char out[8];
    size_t w = EncodeBytes(d, d->pendingBytes, static_cast<size_t>(d->pendingCount), out);
    result = EBuildString(out, static_cast<RBInteger>(w));
  }
  d->pendingCount = 0;
  d->bitCount = 0;
  d->bitBuffer = 0;
  return result;
}

// Skips the line-break character as well as every byte outside the
// alphabet; the held bits carry over to the next call.
REALstring Base64Decode(REALobject instance, REALstring src) {
  if (!src) return nullptr;
  Base64StreamData* d = Data(instance);
  const ByteView in = StringBytes(src);
  const size_t n = in.size();
  int16_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = d->decodeTable[i];
  table[d->extraChar] = -1;
  base64::DecodeState st;
  st.bits = d->bitBuffer & ((1u << (d->bitCount & 7)) - 1);
  st.count = d->bitCount & 7;
  // The vector decoder stores 32 bytes for every 24 it yields and stops when fewer than 32 remain,
  // so the slack lets it run to the last blocks.
  size_t capacity = base64::MaxDecodedLength(st, n) + 32;
  auto* out = static_cast<uint8_t*>(std::malloc(capacity));
  if (!out) return nullptr;
  size_t made = base64::Decode(table, d->urlMode, in.data(), n, out, capacity, st);
  d->bitBuffer = st.bits;
  d->bitCount = st.count;
  return BuildAndFree(reinterpret_cast<char*>(out), made);
}

void FinishDecoding(REALobject instance) {
  Base64StreamData* d = Data(instance);
  d->bitCount = 0;
  d->bitBuffer = 0;
}

PluginMethodRecord Base64StreamMethods[] = {
    MethodRecord(Base64DefaultConstructor, "Constructor(urlMode as Boolean = false)"),
    MethodRecord(Base64ExtraConstructor,
                 "Constructor(extraChar as Integer,extraCharInterval as Integer, urlMode as Boolean = false)"),
    MethodRecord(Base64Encode, "Encode(src as String) as String"),
    MethodRecord(Base64Decode, "Decode(src as String) as String"),
    MethodRecord(FinishEncoding, "FinishEncoding() as String"),
    MethodRecord(FinishDecoding, "FinishDecoding()"),
};

}  // namespace

// No destructor is given: the record holds plain values and owns no memory.
REALclassDefinition Base64StreamClass = {
    .version = kPluginVersion13,
    .name = "Base64Stream",
    .dataSize = sizeof(Base64StreamData),
    .constructor = Base64StreamInternalConstructor,
    .methods = Base64StreamMethods,
    .methodCount = std::size(Base64StreamMethods),
    .interfaces = "",
};
