// Twofish (128-bit blocks, 128-, 192- and 256-bit keys, 16 rounds) with full
// keying, behind the AES-candidate programming interface, in the modes ECB,
// CBC and 1-bit CFB. Keys and initialisation vectors enter as hexadecimal
// text in natural byte order; lengths are counted in bits. No host calls.
#pragma once

#include <cstdint>

namespace twofishcore {

constexpr uint8_t DIR_ENCRYPT = 0;
constexpr uint8_t DIR_DECRYPT = 1;
constexpr uint8_t MODE_ECB = 1;
constexpr uint8_t MODE_CBC = 2;
constexpr uint8_t MODE_CFB1 = 3;

constexpr int BAD_KEY_MAT = -2;
constexpr int BAD_IV_MAT = -8;

struct keyInstance {
  uint8_t direction;  // the direction whose order the round subkeys are in
  int32_t keyLength;  // bits, 128, 192 or 256
  char keyText[68];
  int32_t numRounds;
  uint32_t keyWords[8];
  uint32_t sboxKeys[4];
  uint32_t subKeys[40];  // 8 whitening words, then 16 round pairs
  uint32_t sboxTables[4][256];
};

struct cipherInstance {
  uint8_t mode;
  uint8_t ivBytes[16];  // CFB-1 shift register, byte 0 most significant
  uint32_t chainingValue[4];
};

// Key lengths outside 1 to 256 bits are refused with BAD_KEY_MAT; shorter
// keys are zero-padded to 128 bits as the cipher defines.
int makeKey(keyInstance* key, uint8_t direction, int keyLength, const char* keyText);
int cipherInit(cipherInstance* cipher, uint8_t mode, const char* ivText);
void reKey(keyInstance* key);

// ECB and CBC: one block per started 128 bits; CFB-1: one bit per unit of
// the length. Returns `lengthBits`. Input and output may be the same area.
int64_t blockEncrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int64_t lengthBits,
                     uint8_t* output);
int64_t blockDecrypt(cipherInstance* cipher, keyInstance* key, const uint8_t* input, int64_t lengthBits,
                     uint8_t* output);

}  // namespace twofishcore
