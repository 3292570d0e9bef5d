// The plug-in side of the resolver: REALPluginMain keeps the host's resolver
// here, and every host operation of PluginSDK.h is looked up through it.
#pragma once

#include "PluginSDK.h"

extern REALResolver gResolver;

// The host function registered under `name`, or null.
void* HCallResolver(const char* name);

// Forget every host operation looked up so far (a new resolver was given).
void ResetHostGlue();
