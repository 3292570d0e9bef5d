// Base64 (RFC 4648) in the two alphabets the suite offers: the standard one
// and the URL and filename safe one. Encoding pads with "="; decoding is
// lenient: every byte outside the alphabet is skipped, "=" included, and
// leftover bits at the end are dropped.
//
// Whole 24-byte (encoding) and 32-character (decoding) blocks go through
// AVX2 where the processor has it; the decoder's vector path takes only
// blocks of alphabet characters and hands over to the scalar decoder at the
// first block that holds any other byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base64 {

// The 64 digits in order, then the pad character.
inline constexpr char kStandardAlphabet[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
inline constexpr char kUrlAlphabet[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=";

inline const char* AlphabetOf(bool url) { return url ? kUrlAlphabet : kStandardAlphabet; }

// Entry per byte value: its digit value, or -1 (skipped).
void BuildDecodeTable(bool url, int16_t table[256]);

// Encoded length of n bytes (4 per started group of 3); false when it would
// not fit in a size_t.
bool EncodedLength(size_t n, size_t* length);

// Encodes n bytes into EncodedLength(n) characters, padded.
void Encode(const uint8_t* in, size_t n, char* out, bool url);

// The bits of a decode in progress: `count` (0 to 7 between bytes) low bits
// of `bits` not yet delivered.
struct DecodeState {
  uint32_t bits = 0;
  int count = 0;
};

// The most bytes that decoding n more characters can give.
inline size_t MaxDecodedLength(const DecodeState& st, size_t n) {
  return n / 4 * 3 + ((n % 4) * 6 + static_cast<size_t>(st.count)) / 8;
}

// Decodes n characters, skipping every byte whose table entry is -1, and
// returns the number of bytes written. `table` must be the decode table of
// `url`'s alphabet, where bytes outside the alphabet may be marked -1 too
// (the vector path skips no digit). `capacity` bytes
// of out may be written; it must hold at least what the characters give.
size_t Decode(const int16_t table[256], bool url, const uint8_t* in, size_t n, uint8_t* out, size_t capacity,
              DecodeState& st);

// Whether this processor runs the vector paths; Encode and Decode choose
// once, on first use.
bool VectorPathAvailable();

// The scalar forms, which Encode and Decode run where the processor lacks
// the vector paths (tests compare the two).
void EncodePortable(const uint8_t* in, size_t n, char* out, bool url);
size_t DecodePortable(const int16_t table[256], const uint8_t* in, size_t n, uint8_t* out, DecodeState& st);

}  // namespace base64
