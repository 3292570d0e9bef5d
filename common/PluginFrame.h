// The frame every deliverable shares: REALPluginMain (in PluginFrame.cpp)
// keeps the resolver, announces the interface version and calls the
// deliverable's own PluginEntry. The helpers below are the registration
// steps that PluginEntry is made of.
#pragma once

#include "PluginGlue.h"

// Each deliverable defines its own.
void PluginEntry();

// Interface version of this deliverable (13, or 11), set by the build.
#ifndef VT_PLUGIN_VERSION
#define VT_PLUGIN_VERSION 13
#endif
constexpr intptr_t kThisPluginVersion = VT_PLUGIN_VERSION;

// Hosts older than this get nothing from the gated deliverables.
constexpr double kMinimumHostVersion = 5.5;
// First host version whose modules may carry classes.
constexpr double kModuleClassesHostVersion = 2013.04;

// The version gate: true when the host reports at least 5.5.
bool HostPassesVersionGate();

// True when a deliverable with a module of classes registers the module
// (host 2013.04 or later, or exactly 100.0 where `acceptExactly100`).
bool HostTakesModuleClasses(double hostVersion, bool acceptExactly100);

// Class flag 4: the class may be used in console applications.
void SetClassConsoleSafe(REALclassDefinition* def);

// Sets the console-safe flag on each class, then registers them in order.
void RegisterConsoleSafeClasses(REALclassDefinition* const* defs, size_t count);

template <size_t N>
void RegisterConsoleSafeClasses(REALclassDefinition* const (&defs)[N]) {
  RegisterConsoleSafeClasses(defs, N);
}

// Registers the module, or, when `useModule` is false, each of its classes
// on its own in the module's order (the classes' flags are left as they are).
void RegisterModuleOrClasses(PluginModuleRecord* module, bool useModule);

// Casts a plain function to the record slot type.
template <class F>
inline REALproc ToProc(F* f) {
  return reinterpret_cast<REALproc>(f);
}

// A property with getter and setter functions; a null setter makes it
// read-only.
inline PluginPropertyRecord PropertyRecord(const char* name, const char* type, REALproc getter,
                                           REALproc setter = nullptr) {
  return PluginPropertyRecord{0, name, type, kMemberFlags, getter, setter, 0, {}};
}

// A property the host reads itself at `offset` in the instance record,
// written through `setter` (null: read-only).
inline PluginPropertyRecord DirectPropertyRecord(const char* name, const char* type, size_t offset,
                                                 REALproc setter = nullptr) {
  return PluginPropertyRecord{0, name, type, kMemberFlags, REALDirectAccess(), setter, static_cast<intptr_t>(offset),
                              {}};
}

// A method record with the suite's usual member flags and no attributes.
template <class F>
inline PluginMethodRecord MethodRecord(F* fn, const char* declaration, intptr_t flags = kMemberFlags) {
  return PluginMethodRecord{ToProc(fn), nullptr, declaration, flags, 0, nullptr};
}
