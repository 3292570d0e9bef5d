/*
 * Supplies what the digest and HMAC templates call at run time: a checked pointer into a
 * MemoryBlock for Update, host strings for finished digests, and the load steps that end in class
 * registration.
 */
#include "DigestClass.h"

#include <vector>

#include "HostTable.h"
#include "MemoryBlocks.h"

bool DigestBlockRange(REALobject block, RBInteger start, RBInteger length, const uint8_t** bytes, size_t* count) {
  *bytes = nullptr;
  *count = 0;
  if (!block || start < 0 || length <= 0) return false;
  RBInteger size = -1;
  // A block whose Size cannot be read is taken as one of unknown size.
  if (!MemoryBlockSize(block, &size)) size = -1;
  if (!RangeInBlock(size, start, length)) return false;
  const void* data = MemoryBlockData(block);
  if (!data) return false;
  *bytes = static_cast<const uint8_t*>(data) + start;
  *count = static_cast<size_t>(length);
  return true;
}

REALstring DigestResult(const uint8_t* digest, size_t length) {
  return EBuildString(digest, static_cast<RBInteger>(length));
}

REALstring DigestHexResult(const uint8_t* digest, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::vector<char> text(2 * length);
  for (size_t i = 0; i < length; ++i) {
    // Byte i fills characters 2i and 2i + 1: 0xA7 at index 1 puts 'a' at 2 and '7' at 3.
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return EBuildString(text.data(), static_cast<RBInteger>(text.size()));
}

void RegisterDigestClasses(unsigned entries, bool gated, REALclassDefinition* const* defs, size_t count) {
  bool loaded = LoadEntryPoints(entries);
  // Runs before both early returns, so lookups cached earlier are dropped even when no class gets
  // registered.
  ResetMemoryBlockCaches();
  if (!loaded) return;
  if (gated && !HostPassesVersionGate()) return;
  RegisterConsoleSafeClasses(defs, count);
}
