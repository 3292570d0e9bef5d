// Serpent (128-bit blocks, keys of 1 to 256 bits, 32 rounds) in bitslice
// form behind the AES-candidate programming interface: keys and
// initialisation vectors enter as hexadecimal text, lengths are counted in
// bits. Plain computation: no host calls, no allocation, no global state.
//
// Byte order: blocks are four little-endian words (byte 0 least
// significant); key and iv texts are big-endian numbers whose last eight
// digits form word 0.
#pragma once

#include <cstdint>

namespace serpentcore {

constexpr uint8_t DIR_ENCRYPT = 0;
constexpr uint8_t DIR_DECRYPT = 1;
constexpr uint8_t MODE_ECB = 1;
constexpr uint8_t MODE_CBC = 2;

constexpr int BAD_KEY_DIR = -1;
constexpr int BAD_KEY_MAT = -2;
constexpr int BAD_CIPHER_MODE = -4;
constexpr int BAD_CIPHER_STATE = -5;

constexpr int kMaxKeyBits = 256;
constexpr int kRoundKeys = 33;

struct keyInstance {
  uint8_t direction;  // stored only: the round keys serve both directions
  int32_t keyLength;  // bits, 1 to 256
  char keyText[65];
  uint32_t keyWords[8];  // parsed key, least significant word first
  uint32_t roundKeys[kRoundKeys][4];
};

struct cipherInstance {
  uint8_t mode;
  uint32_t chainingValue[4];
  uint32_t blockSize;
};

// Parses the first (bits + 3) / 4 digits of `text` into words, least
// significant word first; returns the number of words set, or -1.
int serpent_convert_from_string(int bits, const char* text, uint32_t* words);

int makeKey(keyInstance* key, uint8_t direction, int keyLength, const char* keyText);
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* ivText);

// One 16-byte block per started 128 bits of `lengthBits`; returns
// `lengthBits`, or BAD_CIPHER_STATE for a cipher record in no known mode.
// Input and output may be the same area.
int64_t blockEncrypt(cipherInstance* cipher, const keyInstance* key, const uint8_t* input, int64_t lengthBits,
                     uint8_t* output);
int64_t blockDecrypt(cipherInstance* cipher, const keyInstance* key, const uint8_t* input, int64_t lengthBits,
                     uint8_t* output);

void serpent_encrypt(const uint32_t in[4], uint32_t out[4], const uint32_t roundKeys[kRoundKeys][4]);
void serpent_decrypt(const uint32_t in[4], uint32_t out[4], const uint32_t roundKeys[kRoundKeys][4]);

// Independent blocks, in bulk, through a chosen code path (tests compare the
// paths; blockEncrypt and blockDecrypt take the fastest the processor has).
enum class Path { Portable, Avx2 };
bool PathAvailable(Path path);
void EncryptBlocks(Path path, const uint32_t roundKeys[kRoundKeys][4], const uint8_t* in, uint8_t* out, int64_t blocks);
void DecryptBlocks(Path path, const uint32_t roundKeys[kRoundKeys][4], const uint8_t* in, uint8_t* out, int64_t blocks);

}  // namespace serpentcore
