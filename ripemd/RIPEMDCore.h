// The RIPEMD family: RIPEMD-128 and RIPEMD-160, and the double-width
// RIPEMD-256 and RIPEMD-320, each as its start and compression routines
// over the chaining words; the message around them is the Merkle-Damgard
// engine's, little-endian, with Final keeping the pending bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MerkleDamgard.h"

// Room for the widest chaining value, RIPEMD-320's ten words.
using RIPEMDSpec = MdSpec<uint32_t, 10, MdByteOrder::kLittleEndian, MdAfterFinal::kKeepBuffer>;
using RIPEMDState = MdState<RIPEMDSpec>;

using RIPEMDInitProc = void (*)(uint32_t* MDbuf);
// Compresses `blocks` consecutive 64-byte blocks into the chaining words.
using RIPEMDCompressProc = void (*)(uint32_t* MDbuf, const uint8_t* p, size_t blocks);

void MDinit128(uint32_t* MDbuf);
void compress128(uint32_t* MDbuf, const uint8_t* p, size_t blocks);

void MDinit160(uint32_t* MDbuf);
void compress160(uint32_t* MDbuf, const uint8_t* p, size_t blocks);

void MDinit256(uint32_t* MDbuf);
void compress256(uint32_t* MDbuf, const uint8_t* p, size_t blocks);

void MDinit320(uint32_t* MDbuf);
void compress320(uint32_t* MDbuf, const uint8_t* p, size_t blocks);
