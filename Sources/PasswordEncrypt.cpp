// VTEncrypt: module VantrelEncrypt. A reversible byte scrambling of a string
// under a password and an offset (Encrypt, Decrypt), and a reversible
// two-byte escape coding that keeps bytes inside a chosen range
// (zenthraEncode, zenthraDecode). Byte arithmetic of the suite's own, not a
// cipher; nothing is kept between calls.
#include <cstdlib>
#include <cstring>

#include "HostTable.h"
#include "PluginFrame.h"
#include "StringBytes.h"

namespace {

// The smallest range iEnd - iStart + 1 the escape coding accepts.
constexpr __int128 kMinimumRange = 131;

// Encrypt runs one pass per password byte; pass i adds, at position t with
// p = t + 1 and k = P[i], the amount p + k, p - k, p - P[0] or p + 3 - k
// (by t mod 4) plus Offset, modulo 256. The passes commute, so the m passes
// add m (p + Offset) plus, by t mod 4, sum(P), -sum(P), -m P[0] or
// 3m - sum(P): one pass over the data after one over the password gives the
// same bytes in linear time. Everything is unsigned, modulo 256.
REALstring Scramble(REALstring data, REALstring password, RBInteger offset, bool decrypt) {
  if (!data) return nullptr;
  if (!password) {
    ELockString(data);
    return data;
  }
  const ByteView in = StringBytes(data), key = StringBytes(password);
  const size_t n = in.size(), m = key.size();
  REALstring result = EBuildString(nullptr, static_cast<RBInteger>(n));
  if (!result) return nullptr;
  size_t built = 0;
  uint8_t* out = StringBytesToFill(result, &built);
  if (n == 0 || !out || built < n) return result;
  if (m == 0) {
    std::memcpy(out, in.data(), n);
    return result;
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < m; ++i) sum = static_cast<uint8_t>(sum + key[i]);
  const auto passes = static_cast<uint8_t>(m);
  const auto off = static_cast<uint8_t>(static_cast<uint64_t>(offset));
  const uint8_t byPhase[4] = {sum, static_cast<uint8_t>(-sum), static_cast<uint8_t>(-(passes * key[0])),
                              static_cast<uint8_t>(3 * passes - sum)};
  for (size_t t = 0; t < n; ++t) {
    const auto p = static_cast<uint8_t>(t + 1);
    const auto add = static_cast<uint8_t>(passes * static_cast<uint8_t>(p + off) + byPhase[t & 3]);
    out[t] = static_cast<uint8_t>(decrypt ? in[t] - add : in[t] + add);
  }
  return result;
}

REALstring Encrypt(REALstring data, REALstring password, RBInteger offset) {
  return Scramble(data, password, offset, false);
}

REALstring Decrypt(REALstring data, REALstring password, RBInteger offset) {
  return Scramble(data, password, offset, true);
}

bool RangeTooNarrow(RBInteger iStart, RBInteger iEnd) {
  return static_cast<__int128>(iEnd) - iStart + 1 < kMinimumRange;
}

// Modular byte arithmetic on Integers without signed overflow.
uint8_t LowByte(uint64_t v) { return static_cast<uint8_t>(v); }
uint64_t U(RBInteger v) { return static_cast<uint64_t>(v); }

REALstring BuildFrom(const uint8_t* bytes, size_t n) { return EBuildString(bytes, static_cast<RBInteger>(n)); }

// Bytes in (iStart, iEnd] stand for themselves; any other byte becomes the
// marker iStart (modulo 256) and a shifted value.
REALstring Encode(REALstring source, RBInteger iStart, RBInteger iEnd) {
  if (!source || RangeTooNarrow(iStart, iEnd)) return nullptr;
  const ByteView in = StringBytes(source);
  const size_t n = in.size();
  auto* out = static_cast<uint8_t*>(std::malloc(2 * n + 1));
  if (!out) return nullptr;
  const uint8_t marker = LowByte(U(iStart));
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const RBInteger c = in[i];
    if (c <= iStart) {
      out[k++] = marker;
      out[k++] = LowByte(U(c) + U(iStart));
    } else if (c <= iEnd) {
      out[k++] = static_cast<uint8_t>(c);
    } else {
      out[k++] = marker;
      out[k++] = LowByte(U(c) + 2 * U(iStart) - U(iEnd));
    }
  }
  REALstring result = BuildFrom(out, k);
  std::free(out);
  return result;
}

// A byte is a marker when it equals iStart modulo 256 and is not one that
// Encode copies as itself (iStart < byte <= iEnd). For iStart in 0 to 255
// that is exactly "equals iStart"; outside that range it keeps every output
// of Encode decodable whose marker cannot be mistaken for a copied byte. A
// marker that ends the source is dropped.
REALstring Decode(REALstring source, RBInteger iStart, RBInteger iEnd) {
  if (!source || RangeTooNarrow(iStart, iEnd)) return nullptr;
  const ByteView in = StringBytes(source);
  const size_t n = in.size();
  auto* out = static_cast<uint8_t*>(std::malloc(n + 1));
  if (!out) return nullptr;
  const uint8_t marker = LowByte(U(iStart));
  const bool markerIsCopied = iStart < marker && marker <= iEnd;
  const __int128 twiceStart = static_cast<__int128>(iStart) * 2;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t d = in[i];
    if (d != marker || markerIsCopied) {
      out[k++] = d;
      continue;
    }
    if (++i == n) break;
    const uint8_t e = in[i];
    out[k++] = e <= twiceStart ? LowByte(e - U(iStart)) : LowByte(e + U(iEnd) - 2 * U(iStart));
  }
  REALstring result = BuildFrom(out, k);
  std::free(out);
  return result;
}

PluginMethodRecord VantrelEncryptFunctions[] = {
    {ToProc(Decrypt), nullptr, "Decrypt(Data as String,Password as String,Offset as Integer) as String",
     kModuleFunctionFlags, 0, nullptr},
    {ToProc(Encrypt), nullptr, "Encrypt(Data as String,Password as String,Offset as Integer) as String",
     kModuleFunctionFlags, 0, nullptr},
    {ToProc(Encode), nullptr, "zenthraEncode(source as String,iStart as Integer,iEnd as Integer) as String",
     kModuleFunctionFlags, 0, nullptr},
    {ToProc(Decode), nullptr, "zenthraDecode(source as String,iStart as Integer,iEnd as Integer) as String",
     kModuleFunctionFlags, 0, nullptr},
};

PluginModuleRecord VantrelEncryptModule = {
    kPluginVersion13, "VantrelEncrypt", VantrelEncryptFunctions, 4, {}, nullptr, 0, {},
};

}  // namespace

void PluginEntry() {
  if (!LoadEntryPoints(kEBuildString | kELockString | kEUnlockString)) return;
  REALRegisterModule(&VantrelEncryptModule);
}
