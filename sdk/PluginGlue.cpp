// Host operations of PluginSDK.h, each resolved once by its entry name and
// then called directly. A missing entry is never called: the operation then
// answers 0, false or nil.
#include "PluginGlue.h"

// While this is null every new lookup fails and the operations give their fallbacks; entries
// already held in gGlue still work.
REALResolver gResolver = nullptr;

void* HCallResolver(const char* name) { return gResolver ? gResolver(name) : nullptr; }

namespace {

// Each value indexes both kGlueNames and gGlue, so a new entry goes before kGlueEntryCount and its
// name at the same position in the table.
enum GlueEntry {
  kRegisterClass,
  kRegisterModule,
  kRegisterInterface,
  kGetRBVersion,
  kInRuntime,
  kGetClassData,
  kGetEventInstance,
  kBuildString,
  kBuildStringWithEncoding,
  kGetStringContents,
  kGetStringEncoding,
  kGetStringData,
  kDisposeStringData,
  kCompareStrings,
  kAddStrings,
  kLockString,
  kUnlockString,
  kLockObject,
  kUnlockObject,
  kGetClassRef,
  kNewInstanceWithClass,
  kNewInstanceOfClass,
  kGetPluginData,
  kObjectIsA,
  kLoadObjectMethod,
  kLoadFrameworkMethod,
  kGetDelegateInvoker,
  kGetPropInteger,
  kGetPropBoolean,
  kGetPropString,
  kGetPropUInt64,
  kGetPropDouble,
  kGetPropObject,
  kSetPropInteger,
  kSetPropBoolean,
  kSetPropString,
  kSetPropUInt64,
  kSetPropDouble,
  kSetPropObject,
  kYieldToRB,
  kPathFromFolderItem,
  kLockPictureDescription,
  kUnlockPictureDescription,
  kGlueEntryCount
};

// Matched to GlueEntry by position alone. Two names exchanged would call a host function through
// the wrong signature, and a name left out would shift those after it and leave a null at the end.
// The strings are passed to the resolver as they stand, so their mixed prefixes matter:
// REALGetStringData, for instance, looks up "PluginGetStringData".
const char* const kGlueNames[kGlueEntryCount] = {
    "REALRegisterClass",
    "REALRegisterModule",
    "REALRegisterInterface",
    "REALGetRBVersion",
    "REALinRuntime",
    "REALGetClassData",
    "REALGetEventInstance",
    "REALBuildString",
    "REALBuildStringWithEncoding",
    "REALGetStringContents",
    "REALGetStringEncoding",
    "PluginGetStringData",
    "PluginDisposeStringData",
    "REALCompareStrings",
    "RuntimeAddString",
    "REALLockString",
    "REALUnlockString",
    "REALLockObject",
    "REALUnlockObject",
    "REALGetClassRef",
    "REALnewInstanceWithClass",
    "REALnewInstanceOfClass",
    "PluginGetPluginData",
    "RuntimeObjectIsa",
    "REALLoadObjectMethod",
    "REALLoadFrameworkMethod",
    "REALGetDelegateInvoker",
    "REALGetPropValueInteger",
    "REALGetPropValueBoolean",
    "REALGetPropValueString",
    "REALGetPropValueUInt64",
    "REALGetPropValueDouble",
    "REALGetPropValueObject",
    "REALSetPropValueInteger",
    "REALSetPropValueBoolean",
    "REALSetPropValueString",
    "REALSetPropValueUInt64",
    "REALSetPropValueDouble",
    "REALSetPropValueObject",
    "REALYieldToRB",
    "REALpathFromFolderItem",
    "lockPictureDescription",
    "unlockPictureDescription",
};

// Each entry once found; a null one is asked for again at its next use.
void* gGlue[kGlueEntryCount];

template <class Fn>
Fn Entry(GlueEntry e) {
  // The lookup happens at first use, not at load, so an operation that is never called never asks
  // for its entry.
  if (!gGlue[e]) gGlue[e] = HCallResolver(kGlueNames[e]);
  // The cast is unchecked: Fn has to match the host function's real signature and calling
  // convention.
  return reinterpret_cast<Fn>(gGlue[e]);
}

// Calls entry `e` with `args`, or answers `fallback` when the host lacks it.
template <class R, class... A>
R Call(GlueEntry e, R fallback, A... args) {
  // The function type is built from the argument types as passed, so REALCompareStrings calls an
  // int (*)(REALstring, REALstring). Changing a wrapper's parameter type therefore changes the
  // signature used for the host call. R is named explicitly by the callers, which lets nullptr or
  // 0 convert to it as the fallback.
  auto fn = Entry<R (*)(A...)>(e);
  return fn ? fn(args...) : fallback;
}

template <class... A>
void CallVoid(GlueEntry e, A... args) {
  // An absent entry makes the call a silent no-op. With no arguments the type is void (*)(), as
  // REALYieldToRB uses it.
  if (auto fn = Entry<void (*)(A...)>(e)) fn(args...);
}

}  // namespace

// Needed when gResolver changes, because Entry keeps a pointer once found and would go on calling
// the earlier host's function.
void ResetHostGlue() {
  for (void*& entry : gGlue) entry = nullptr;
}

// The three registration calls return nothing, so a caller cannot tell from them whether the host
// had the entry.
void REALRegisterClass(REALclassDefinition* def) { CallVoid(kRegisterClass, def); }
void REALRegisterModule(PluginModuleRecord* def) { CallVoid(kRegisterModule, def); }
void REALRegisterInterface(PluginInterfaceRecord* def) { CallVoid(kRegisterInterface, def); }
// The fallback 0.0 makes a host without this entry look older than any minimum version it is
// compared with.
double REALGetRBVersion() { return Call<double>(kGetRBVersion, 0.0); }
RBBoolean REALinRuntime() { return Call<RBBoolean>(kInRuntime, 0); }
void* REALGetClassData(REALobject instance, REALclassDefinition* def) {
  return Call<void*>(kGetClassData, nullptr, instance, def);
}
REALproc REALGetEventInstance(REALobject instance, PluginEventRecord* event) {
  return Call<REALproc>(kGetEventInstance, nullptr, instance, event);
}

REALstring REALBuildString(const void* bytes, RBInteger length) {
  return Call<REALstring>(kBuildString, nullptr, bytes, length);
}
REALstring REALBuildStringWithEncoding(const void* bytes, RBInteger length, uint32_t encoding) {
  return Call<REALstring>(kBuildStringWithEncoding, nullptr, bytes, length, encoding);
}
// Written out instead of using Call because the fallback must also set the length: a caller then
// sees null with 0 bytes, not an uninitialised count. The fallback accepts a null length pointer.
const void* REALGetStringContents(REALstring str, size_t* length) {
  auto fn = Entry<const void* (*)(REALstring, size_t*)>(kGetStringContents);
  if (fn) return fn(str, length);
  if (length) *length = 0;
  return nullptr;
}
// The fallback is the named unknown encoding, so a missing entry is not mistaken for a definite
// one.
uint32_t REALGetStringEncoding(REALstring str) {
  return Call<uint32_t>(kGetStringEncoding, kREALTextEncodingUnknown, str);
}
// When the entry is missing, *out is not touched, so its contents may be used only after a true
// answer.
RBBoolean REALGetStringData(REALstring str, uint32_t encoding, REALstringData* out) {
  return Call<RBBoolean>(kGetStringData, 0, str, encoding, out);
}
void REALDisposeStringData(REALstringData* data) { CallVoid(kDisposeStringData, data); }
// A 0 from a missing entry cannot be told from a 0 returned by the host.
int REALCompareStrings(REALstring a, REALstring b) { return Call<int>(kCompareStrings, 0, a, b); }
REALstring REALAddStrings(REALstring a, REALstring b) { return Call<REALstring>(kAddStrings, nullptr, a, b); }
// No count is kept here; each lock or unlock is passed straight to the host, and balancing them is
// up to the caller.
void REALLockString(REALstring str) { CallVoid(kLockString, str); }
void REALUnlockString(REALstring str) { CallVoid(kUnlockString, str); }
void REALLockObject(REALobject obj) { CallVoid(kLockObject, obj); }
void REALUnlockObject(REALobject obj) { CallVoid(kUnlockObject, obj); }

REALclassRef REALGetClassRef(const char* className) { return Call<REALclassRef>(kGetClassRef, nullptr, className); }
// Takes a class reference such as REALGetClassRef returns, while REALnewInstanceOfClass takes the
// plug-in's own class definition. Either gives nil when its entry is missing.
REALobject REALnewInstanceWithClass(REALclassRef ref) { return Call<REALobject>(kNewInstanceWithClass, nullptr, ref); }
REALobject REALnewInstanceOfClass(REALclassDefinition* def) {
  return Call<REALobject>(kNewInstanceOfClass, nullptr, def);
}
void* REALGetPluginData(REALobject obj, REALclassRef ref) { return Call<void*>(kGetPluginData, nullptr, obj, ref); }
RBBoolean REALObjectIsA(REALobject obj, REALclassRef ref) { return Call<RBBoolean>(kObjectIsA, 0, obj, ref); }
// The result is a bare REALproc, so the caller must cast it to the signature that the declaration
// describes, after checking for null.
REALproc REALLoadObjectMethod(REALobject obj, const char* declaration) {
  return Call<REALproc>(kLoadObjectMethod, nullptr, obj, declaration);
}
REALproc REALLoadFrameworkMethod(const char* declaration) {
  return Call<REALproc>(kLoadFrameworkMethod, nullptr, declaration);
}
REALproc REALGetDelegateInvoker(REALobject delegate) { return Call<REALproc>(kGetDelegateInvoker, nullptr, delegate); }

// In this and the other property getters a missing entry answers false and leaves *value alone, so
// callers should initialise it or test the answer.
RBBoolean REALGetPropValueInteger(REALobject obj, const char* name, RBInteger* value) {
  return Call<RBBoolean>(kGetPropInteger, 0, obj, name, value);
}
RBBoolean REALGetPropValueBoolean(REALobject obj, const char* name, RBBoolean* value) {
  return Call<RBBoolean>(kGetPropBoolean, 0, obj, name, value);
}
RBBoolean REALGetPropValueString(REALobject obj, const char* name, REALstring* value) {
  return Call<RBBoolean>(kGetPropString, 0, obj, name, value);
}
RBBoolean REALGetPropValueUInt64(REALobject obj, const char* name, uint64_t* value) {
  return Call<RBBoolean>(kGetPropUInt64, 0, obj, name, value);
}
RBBoolean REALGetPropValueDouble(REALobject obj, const char* name, double* value) {
  return Call<RBBoolean>(kGetPropDouble, 0, obj, name, value);
}
RBBoolean REALGetPropValueObject(REALobject obj, const char* name, REALobject* value) {
  return Call<RBBoolean>(kGetPropObject, 0, obj, name, value);
}
// The setters pass the value itself, and its parameter type becomes part of the host signature.
RBBoolean REALSetPropValueInteger(REALobject obj, const char* name, RBInteger value) {
  return Call<RBBoolean>(kSetPropInteger, 0, obj, name, value);
}
RBBoolean REALSetPropValueBoolean(REALobject obj, const char* name, RBBoolean value) {
  return Call<RBBoolean>(kSetPropBoolean, 0, obj, name, value);
}
RBBoolean REALSetPropValueString(REALobject obj, const char* name, REALstring value) {
  return Call<RBBoolean>(kSetPropString, 0, obj, name, value);
}
RBBoolean REALSetPropValueUInt64(REALobject obj, const char* name, uint64_t value) {
  return Call<RBBoolean>(kSetPropUInt64, 0, obj, name, value);
}
// The exact type matters here because common 64-bit calling conventions pass a double in a
// different register class from an integer.
RBBoolean REALSetPropValueDouble(REALobject obj, const char* name, double value) {
  return Call<RBBoolean>(kSetPropDouble, 0, obj, name, value);
}
RBBoolean REALSetPropValueObject(REALobject obj, const char* name, REALobject value) {
  return Call<RBBoolean>(kSetPropObject, 0, obj, name, value);
}

void REALYieldToRB() { CallVoid(kYieldToRB); }
REALstring REALpathFromFolderItem(REALobject folderItem) {
  return Call<REALstring>(kPathFromFolderItem, nullptr, folderItem);
}

// Without the entry the description is reset to its value-initialised state, so a caller that
// ignores the false answer does not read stale fields. A null description is accepted on that path
// only by this code's own check; otherwise the pointer goes to the host as given.
RBBoolean REALLockPictureDescriptionWithNativeType(REALobject picture, REALpictureDescription* description) {
  auto fn = Entry<RBBoolean (*)(REALobject, REALpictureDescription*)>(kLockPictureDescription);
  if (fn) return fn(picture, description);
  if (description) *description = REALpictureDescription{};
  return 0;
}
void REALUnlockPictureDescription(REALobject picture) { CallVoid(kUnlockPictureDescription, picture); }
