// VTZComp: class ZCompression, whole strings to and from the zlib format in
// one call, with the last zlib result in ErrorValue. Compression is zlib's
// own; decompression is ZInflate, which gives zlib's results faster.
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "HostTable.h"
#include "PluginFrame.h"
#include "StringBytes.h"
#include "Version.h"
#include "ZInflate.h"

namespace {

struct ZCompressionData {
  RBInteger ErrorValue;
};

// Output capacities are 32-bit counts. A request whose capacity would not
// fit is refused before anything is allocated.
constexpr double kMaxCapacity = 4294967295.0;
constexpr RBInteger kMaxOriginalSize = 4294967283;
// ErrorValue for an originalSize below 0 (zlib's code for a bad parameter).
constexpr RBInteger kNegativeSizeError = Z_STREAM_ERROR;
// ErrorValue for a capacity beyond 32 bits (more than the call can provide).
constexpr RBInteger kTooLargeError = Z_MEM_ERROR;

extern REALclassDefinition ZCompressionClass;

ZCompressionData* Data(REALobject instance) {
  return static_cast<ZCompressionData*>(REALGetClassData(instance, &ZCompressionClass));
}

REALstring EmptyString() { return EBuildString("", 0); }

void ZCompression_Constructor(REALobject instance) { Data(instance)->ErrorValue = 0; }

RBInteger ZCompression_ErrorValueGetter(REALobject instance, intptr_t) { return Data(instance)->ErrorValue; }

REALstring ZCompression_CompressBytes(REALobject instance, REALstring bytes) {
  if (!bytes) return nullptr;
  ZCompressionData* data = Data(instance);
  const ByteView src = StringBytes(bytes);
  const size_t n = src.size();
  double capacity = std::trunc(static_cast<double>(n) * 1.002) + 12;
  if (capacity > kMaxCapacity) {
    data->ErrorValue = kTooLargeError;
    return EmptyString();
  }
  uLongf destLen = static_cast<uLongf>(capacity);
  auto* buffer = static_cast<Bytef*>(std::malloc(destLen));
  if (!buffer) {
    data->ErrorValue = Z_MEM_ERROR;
    return EmptyString();
  }
  int result = compress(buffer, &destLen, src.data(), static_cast<uLong>(n));
  data->ErrorValue = result;
  REALstring out = result == Z_OK ? EBuildString(buffer, static_cast<RBInteger>(destLen)) : EmptyString();
  std::free(buffer);
  return out;
}

// Decoding goes straight into a string of originalSize bytes, which is what
// a caller that stored the size gets back; zlib's verdict on every input is
// kept (ZInflate). Only a stream shorter than announced, or one that needs
// the 12 spare bytes, costs a second buffer.
REALstring ZCompression_DecompressBytes(REALobject instance, REALstring bytes, RBInteger originalSize) {
  if (!bytes) return nullptr;
  ZCompressionData* data = Data(instance);
  if (originalSize < 0 || originalSize > kMaxOriginalSize) {
    data->ErrorValue = originalSize < 0 ? kNegativeSizeError : kTooLargeError;
    return EmptyString();
  }
  const ByteView src = StringBytes(bytes);
  const auto size = static_cast<size_t>(originalSize);
  REALstring exact = EBuildString(nullptr, originalSize);
  if (!exact) {
    data->ErrorValue = Z_MEM_ERROR;
    return EmptyString();
  }
  // The string was just built and is held only here: its bytes are ours to fill.
  uint8_t* dst = StringBytesToFill(exact);
  size_t written = 0;
  int result = ZInflate(src.data(), src.size(), dst, size, &written);
  if (result == Z_OK && written == size) {
    data->ErrorValue = Z_OK;
    return exact;
  }
  REALstring out = nullptr;
  if (result == Z_OK) {
    out = EBuildString(dst, static_cast<RBInteger>(written));
  } else if (result == Z_BUF_ERROR) {
    // More than originalSize bytes, or no room at the very end: decode
    // again with the 12 spare bytes.
    auto* buffer = static_cast<uint8_t*>(std::malloc(size + 12));
    result = buffer ? ZInflate(src.data(), src.size(), buffer, size + 12, &written) : Z_MEM_ERROR;
    if (result == Z_OK) out = EBuildString(buffer, static_cast<RBInteger>(written));
    std::free(buffer);
  }
  if (result == Z_OK && !out) result = Z_MEM_ERROR;
  REALUnlockString(exact);
  data->ErrorValue = result;
  return out ? out : EmptyString();
}

float ZCompression_PluginVersion() { return GetZenthraVersion(); }

PluginPropertyRecord ZCompressionProperties[] = {
    {0, "ErrorValue", "Integer", kMemberFlags, ToProc(ZCompression_ErrorValueGetter), nullptr, 0, {}},
};

PluginMethodRecord ZCompressionMethods[] = {
    {ToProc(ZCompression_CompressBytes), nullptr, "CompressBytes(bytes as String) as String", kMemberFlags, 0, nullptr},
    {ToProc(ZCompression_DecompressBytes), nullptr,
     "DecompressBytes(bytes as String, originalSize as Integer) as String", kMemberFlags, 0, nullptr},
};

PluginMethodRecord ZCompressionSharedMethods[] = {
    {ToProc(ZCompression_PluginVersion), nullptr, "PluginVersion() as Single", kMemberFlags, 0, nullptr},
};

REALclassDefinition ZCompressionClass = {
    .version = kPluginVersion13,
    .name = "ZCompression",
    .dataSize = sizeof(ZCompressionData),
    .constructor = ZCompression_Constructor,
    .properties = ZCompressionProperties,
    .propertyCount = std::size(ZCompressionProperties),
    .methods = ZCompressionMethods,
    .methodCount = std::size(ZCompressionMethods),
    .interfaces = "",
    .sharedMethods = ZCompressionSharedMethods,
    .sharedMethodCount = std::size(ZCompressionSharedMethods),
};

}  // namespace

void PluginEntry() {
  if (!LoadEntryPoints(kEBuildString)) return;
  SetClassConsoleSafe(&ZCompressionClass);
  REALRegisterClass(&ZCompressionClass);
}
