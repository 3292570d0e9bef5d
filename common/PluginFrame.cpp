/*
 * Receives the host's resolver when the plug-in is loaded and helps with registering classes.
 * REALPluginMain stores the resolver and resets the glue before its first lookup, then leaves the
 * rest to PluginEntry.
 */
#include "PluginFrame.h"

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  gResolver = resolver;
  ResetHostGlue();
  using RegisterVersionProc = void (*)(int);
  // Reporting the version is optional: a host without this function is simply not told.
  if (auto reg = reinterpret_cast<RegisterVersionProc>(HCallResolver("RegisterPluginVersion"))) {
    reg(static_cast<int>(kThisPluginVersion));
  }
  PluginEntry();
}

bool HostPassesVersionGate() { return REALGetRBVersion() >= kMinimumHostVersion; }

bool HostTakesModuleClasses(double hostVersion, bool acceptExactly100) {
  return hostVersion >= kModuleClassesHostVersion || (acceptExactly100 && hostVersion == 100.0);
}

void SetClassConsoleSafe(REALclassDefinition* def) { def->flags |= kClassFlagConsoleSafe; }

void RegisterConsoleSafeClasses(REALclassDefinition* const* defs, size_t count) {
  // Every flag is set before the first class is registered.
  for (size_t i = 0; i < count; ++i) SetClassConsoleSafe(defs[i]);
  for (size_t i = 0; i < count; ++i) REALRegisterClass(defs[i]);
}

void RegisterModuleOrClasses(PluginModuleRecord* module, bool useModule) {
  if (useModule) {
    REALRegisterModule(module);
    return;
  }
  for (intptr_t i = 0; i < module->classCount; ++i) REALRegisterClass(module->classes[i]);
}
