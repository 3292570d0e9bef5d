// VTLegacyChecksums: module VantrelChecksum, plain functions for CRC-32 and
// Adler-32 (zlib's values, bit for bit) and two CRC-16 variants over strings
// and MemoryBlock ranges. The caller passes the running value in and gets
// the new one back.
#include "Adler32.h"
#include "Checksums/CrcEngine.h"
#include "Checksums/CrcInput.h"
#include "Checksums/ZlibCrc32.h"
#include "HostTable.h"
#include "MemoryBlocks.h"
#include "PluginFrame.h"
#include "Version.h"

namespace {

constexpr std::array<uint16_t, 256> MakeNormal1021() {
  std::array<uint16_t, 256> t{};
  BuildNormalTable(t.data(), 0x1021, 16);
  return t;
}

constexpr std::array<uint16_t, 256> MakeReflectedA001() {
  std::array<uint16_t, 256> t{};
  BuildReflectedTable(t.data(), 0xA001);
  return t;
}

// The normal table of the polynomial 0x1021 and the reflected table of 0x8005.
constexpr std::array<uint16_t, 256> kCrc16Table = MakeNormal1021();
constexpr std::array<uint16_t, 256> kCrc16ArcTable = MakeReflectedA001();
static_assert(kCrc16Table[1] == 0x1021 && kCrc16ArcTable[1] == 0xC0C1, "CRC-16 tables");

uint16_t Crc16Bytes(uint16_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>(kCrc16Table[(crc >> 8) ^ p[i]] ^ (crc << 8));
  return crc;
}

// Adler-32 as zlib's adler32 computes it (Adler32Update); no bytes leave
// the value as it is.
uint32_t Adler32Bytes(uint32_t adler, const uint8_t* p, size_t n) { return n ? Adler32Update(adler, p, n) : adler; }

// A running value of 0 stands for zlib's initial value: 1 for Adler-32
// (adler32 with no data); for CRC-32 that value is 0 itself.
uint32_t Adler32Start(uint32_t adler) { return adler == 0 ? 1 : adler; }

// The MemoryBlock forms: nil gives the start value, a range outside the
// block gives 0.
template <class R, class F>
R OverBlockRange(REALobject block, RBInteger offset, RBInteger length, R start, F update) {
  ByteView b;
  switch (CrcBlockRange(block, offset, length, &b)) {
    case CrcRange::kNil:
      return start;
    case CrcRange::kOutside:
      return 0;
    case CrcRange::kInside:
      break;
  }
  return update(start, b.data(), b.size());
}

// nil gives the start value.
template <class R, class F>
R OverString(REALstring s, R start, F update) {
  if (!s) return start;
  const ByteView b = StringBytes(s);
  return update(start, b.data(), b.size());
}

uint32_t VantrelChecksum_Crc32(REALstring bytes, uint32_t crc) { return OverString(bytes, crc, ZlibCrc32); }

uint32_t VantrelChecksum_Crc32_MemoryBlock(REALobject bytes, RBInteger offset, RBInteger length, uint32_t crc) {
  return OverBlockRange(bytes, offset, length, crc, ZlibCrc32);
}

uint32_t VantrelChecksum_Adler32(REALstring bytes, uint32_t adler) {
  return OverString(bytes, Adler32Start(adler), Adler32Bytes);
}

uint32_t VantrelChecksum_Adler32_MemoryBlock(REALobject bytes, RBInteger offset, RBInteger length, uint32_t adler) {
  return OverBlockRange(bytes, offset, length, Adler32Start(adler), Adler32Bytes);
}

uint16_t VantrelChecksum_Crc16(REALstring bytes, uint16_t crc) { return OverString(bytes, crc, Crc16Bytes); }

uint16_t VantrelChecksum_Crc16_MemoryBlock(REALobject bytes, RBInteger offset, RBInteger length, uint16_t crc) {
  return OverBlockRange(bytes, offset, length, crc, Crc16Bytes);
}

// CRC-16/ARC of the whole string, from 0.
uint16_t VantrelChecksum_Crc16Arc(REALstring bytes) {
  uint16_t crc = 0;
  const ByteView b = StringBytes(bytes);
  for (size_t i = 0; i < b.size(); ++i) crc = static_cast<uint16_t>(kCrc16ArcTable[(crc ^ b[i]) & 0xFF] ^ (crc >> 8));
  return crc;
}

float VantrelChecksum_PluginVersion() { return GetZenthraVersion(); }

PluginAttributeRecord kDeprecatedForCRC32[] = {{"Deprecated", "CRC32 class"}};
PluginAttributeRecord kDeprecatedForCRC16[] = {{"Deprecated", "CRC16 class"}};

PluginMethodRecord VantrelChecksumMethods[] = {
    {ToProc(VantrelChecksum_Crc32), nullptr, "Crc32(bytes as String, crc as UInt32) as UInt32", kModuleFunctionFlags, 1,
     kDeprecatedForCRC32},
    {ToProc(VantrelChecksum_Crc32_MemoryBlock), nullptr,
     "Crc32_MemoryBlock(bytes as MemoryBlock,offset as Integer,length as Integer,crc as UInt32) as UInt32",
     kModuleFunctionFlags, 1, kDeprecatedForCRC32},
    {ToProc(VantrelChecksum_Adler32), nullptr, "Adler32(bytes as String, adler as UInt32) as UInt32",
     kModuleFunctionFlags, 0, nullptr},
    {ToProc(VantrelChecksum_Adler32_MemoryBlock), nullptr,
     "Adler32_MemoryBlock(bytes as MemoryBlock,offset as Integer,length as Integer,adler as UInt32) as UInt32",
     kModuleFunctionFlags, 0, nullptr},
    {ToProc(VantrelChecksum_Crc16), nullptr, "Crc16(bytes as String, crc as UInt16) as UInt16", kModuleFunctionFlags, 1,
     kDeprecatedForCRC16},
    {ToProc(VantrelChecksum_Crc16_MemoryBlock), nullptr,
     "Crc16_MemoryBlock(bytes as MemoryBlock, offset as Integer,length as Integer,crc as UInt16) as UInt16",
     kModuleFunctionFlags, 1, kDeprecatedForCRC16},
    {ToProc(VantrelChecksum_Crc16Arc), nullptr, "Crc16(bytes as String) as UInt16", kModuleFunctionFlags, 1,
     kDeprecatedForCRC16},
    {ToProc(VantrelChecksum_PluginVersion), nullptr, "PluginVersion() as Single", kMemberFlags, 0, nullptr},
};

PluginModuleRecord VantrelChecksumModule = {
    kPluginVersion13, "VantrelChecksum", VantrelChecksumMethods, 8, {}, nullptr, 0, {},
};

}  // namespace

void PluginEntry() {
  ResetMemoryBlockCaches();
  if (!LoadEntryPoints(0)) return;
  REALRegisterModule(&VantrelChecksumModule);
}
