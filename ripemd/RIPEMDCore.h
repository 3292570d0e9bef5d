// The RIPEMD family: RIPEMD-128 and RIPEMD-160, and the double-width
// RIPEMD-256 and RIPEMD-320, each as its start, compress and finish
// routines over the chaining words.
#pragma once

#include <cstddef>
#include <cstdint>

using RIPEMDInitProc = void (*)(uint32_t* MDbuf);
using RIPEMDCompressProc = void (*)(uint32_t* MDbuf, const uint32_t* X);
// Finishes over the bytes of the last, incomplete block (lswlen % 64 of
// them) and the message length in bytes given as two 32-bit words.
using RIPEMDFinishProc = void (*)(uint32_t* MDbuf, const uint8_t* strptr, uint32_t lswlen, uint32_t mswlen);

void MDinit128(uint32_t* MDbuf);
void compress128(uint32_t* MDbuf, const uint32_t* X);
void MDfinish128(uint32_t* MDbuf, const uint8_t* strptr, uint32_t lswlen, uint32_t mswlen);

void MDinit160(uint32_t* MDbuf);
void compress160(uint32_t* MDbuf, const uint32_t* X);
void MDfinish160(uint32_t* MDbuf, const uint8_t* strptr, uint32_t lswlen, uint32_t mswlen);

void MDinit256(uint32_t* MDbuf);
void compress256(uint32_t* MDbuf, const uint32_t* X);
void MDfinish256(uint32_t* MDbuf, const uint8_t* strptr, uint32_t lswlen, uint32_t mswlen);

void MDinit320(uint32_t* MDbuf);
void compress320(uint32_t* MDbuf, const uint32_t* X);
void MDfinish320(uint32_t* MDbuf, const uint8_t* strptr, uint32_t lswlen, uint32_t mswlen);
