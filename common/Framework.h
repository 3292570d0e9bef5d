// Wrappers over host framework functions, each looked up once by its
// declaration and cached. String results belong to the caller. When the
// host lacks a function the wrapper answers nil (or 0) without calling.
#pragma once

#include "PluginGlue.h"

void ResetFrameworkCaches();

REALstring Str(RBInteger n);  // Format(n, "#")
REALstring Hex(RBInteger n);
REALstring Right(REALstring s, RBInteger count);
REALstring Lowercase(REALstring s);
int32_t Val(REALstring s);  // truncated toward zero, clamped to 32 bits
REALstring Trim(REALstring s);
// Val's result truncated toward zero and clamped to 64 bits (NaN gives 0).
int64_t Val64(REALstring s);
