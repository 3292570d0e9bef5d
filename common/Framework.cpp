/*
 * Calls host framework functions through pointers that are looked up by declaration on first use
 * and kept in file-level caches until ResetFrameworkCaches clears them. Val and Val64 share one
 * cached pointer and differ only in the range they clamp to.
 */
#include "Framework.h"

#include <cmath>
#include <cstdint>

#include "HostTable.h"

namespace {

REALstring (*gFormat)(double, REALstring) = nullptr;
REALstring (*gHex)(RBInteger) = nullptr;
REALstring (*gRight)(REALstring, RBInteger) = nullptr;
REALstring (*gLowercase)(REALstring) = nullptr;
double (*gVal)(REALstring) = nullptr;
REALstring (*gTrim)(REALstring) = nullptr;

template <class Fn>
Fn Lookup(Fn& cache, const char* declaration) {
  // A failed lookup leaves the cache null, so the next call tries again. The cast is unchecked:
  // the declaration must agree with the pointer type of the cache.
  if (!cache) cache = reinterpret_cast<Fn>(REALLoadFrameworkMethod(declaration));
  return cache;
}

}  // namespace

void ResetFrameworkCaches() {
  gFormat = nullptr;
  gHex = nullptr;
  gRight = nullptr;
  gLowercase = nullptr;
  gVal = nullptr;
  gTrim = nullptr;
}

REALstring Str(RBInteger n) {
  auto format = Lookup(gFormat, "Format(number as Double,format as String) as String");
  if (!format || !EBuildString || !EUnlockString) return nullptr;
  REALstring pattern = EBuildString("#", 1);
  REALstring result = format(static_cast<double>(n), pattern);
  EUnlockString(pattern);
  return result;
}

REALstring Hex(RBInteger n) {
  auto fn = Lookup(gHex, "Hex(value as Integer) as String");
  return fn ? fn(n) : nullptr;
}

REALstring Right(REALstring s, RBInteger count) {
  auto fn = Lookup(gRight, "Right(str as String,count as Integer) as String");
  return fn ? fn(s, count) : nullptr;
}

REALstring Lowercase(REALstring s) {
  auto fn = Lookup(gLowercase, "Lowercase(str as String) as String");
  return fn ? fn(s) : nullptr;
}

int32_t Val(REALstring s) {
  auto fn = Lookup(gVal, "Val(str as String) as Double");
  if (!fn) return 0;
  double v = std::trunc(fn(s));
  if (!(v == v)) return 0;  // NaN
  // Both limits are tested before the cast, because converting an out-of-range double to an
  // integer is undefined: 3000000000 gives INT32_MAX.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

REALstring Trim(REALstring s) {
  auto fn = Lookup(gTrim, "Trim(Str as String) as String");
  return fn ? fn(s) : nullptr;
}

int64_t Val64(REALstring s) {
  auto fn = Lookup(gVal, "Val(str as String) as Double");
  if (!fn) return 0;
  double v = std::trunc(fn(s));
  if (!(v == v)) return 0;  // NaN
  // As a double this constant rounds up to 2^63, so 2^63 itself is clamped; the next double below
  // it, 2^63 - 1024, still fits the cast.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}
