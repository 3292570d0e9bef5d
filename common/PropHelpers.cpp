/*
 * Forwards property reads and writes to host entries found by name. Each wrapper passes its own
 * cached pointer to Resolve, calls the entry only if one was found, and turns the host's answer
 * into a bool; ResetPropHelpers clears the pointers so that the next call looks them up afresh.
 */
#include "PropHelpers.h"

namespace {

RBBoolean (*gGetString)(REALobject, const char*, REALstring*) = nullptr;
RBBoolean (*gGetUInt64)(REALobject, const char*, uint64_t*) = nullptr;
RBBoolean (*gSetString)(REALobject, const char*, REALstring) = nullptr;
RBBoolean (*gGetObject)(REALobject, const char*, REALobject*) = nullptr;

template <class Fn>
Fn Resolve(Fn& cache, const char* name) {
  // A null lookup is not remembered, so the next call asks the host again.
  if (!cache) cache = reinterpret_cast<Fn>(HCallResolver(name));
  return cache;
}

}  // namespace

void ResetPropHelpers() {
  gGetString = nullptr;
  gGetUInt64 = nullptr;
  gSetString = nullptr;
  gGetObject = nullptr;
}

bool GetPropValueString(REALobject obj, const char* name, REALstring* value) {
  auto fn = Resolve(gGetString, "REALGetPropValueString");
  // Only the low byte of the answer counts; higher bits are ignored.
  return fn && (fn(obj, name, value) & 0xFF) != 0;
}

bool GetPropValueUInt64(REALobject obj, const char* name, uint64_t* value) {
  auto fn = Resolve(gGetUInt64, "REALGetPropValueUInt64");
  return fn && (fn(obj, name, value) & 0xFF) != 0;
}

bool SetPropValueString(REALobject obj, const char* name, REALstring value) {
  auto fn = Resolve(gSetString, "REALSetPropValueString");
  return fn && (fn(obj, name, value) & 0xFF) != 0;
}

bool GetPropValueObject(REALobject obj, const char* name, REALobject* value) {
  auto fn = Resolve(gGetObject, "REALGetPropValueObject");
  return fn && (fn(obj, name, value) & 0xFF) != 0;
}
