// VTZComp: class ZCompression, whole strings to and from the zlib format in
// one call, with the last zlib result in ErrorValue.
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "HostTable.h"
#include "PluginFrame.h"
#include "Version.h"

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
  size_t n = 0;
  const void* src = REALGetStringContents(bytes, &n);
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
  int result = compress(buffer, &destLen, static_cast<const Bytef*>(src), static_cast<uLong>(n));
  data->ErrorValue = result;
  REALstring out = result == Z_OK ? EBuildString(buffer, static_cast<RBInteger>(destLen)) : EmptyString();
  std::free(buffer);
  return out;
}

REALstring ZCompression_DecompressBytes(REALobject instance, REALstring bytes, RBInteger originalSize) {
  if (!bytes) return nullptr;
  ZCompressionData* data = Data(instance);
  if (originalSize < 0 || originalSize > kMaxOriginalSize) {
    data->ErrorValue = originalSize < 0 ? kNegativeSizeError : kTooLargeError;
    return EmptyString();
  }
  uLongf destLen = static_cast<uLongf>(originalSize) + 12;
  auto* buffer = static_cast<Bytef*>(std::malloc(destLen));
  if (!buffer) {
    data->ErrorValue = Z_MEM_ERROR;
    return EmptyString();
  }
  size_t n = 0;
  const void* src = REALGetStringContents(bytes, &n);
  int result = uncompress(buffer, &destLen, static_cast<const Bytef*>(src), static_cast<uLong>(n));
  data->ErrorValue = result;
  REALstring out = result == Z_OK ? EBuildString(buffer, static_cast<RBInteger>(destLen)) : EmptyString();
  std::free(buffer);
  return out;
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
