// The function behind "PluginVersion() as Single".
#pragma once

#ifndef VT_ZENTHRA_VERSION
#define VT_ZENTHRA_VERSION 13.5f
#endif

inline float GetZenthraVersion() { return VT_ZENTHRA_VERSION; }
