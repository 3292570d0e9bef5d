// Property access of the interface-11 deliverables, whose SDK layer lacks
// these operations: each host entry is looked up once by name. They answer
// false without a call when the host lacks the entry.
#pragma once

#include "PluginGlue.h"

void ResetPropHelpers();
bool GetPropValueString(REALobject obj, const char* name, REALstring* value);
bool GetPropValueUInt64(REALobject obj, const char* name, uint64_t* value);
bool SetPropValueString(REALobject obj, const char* name, REALstring value);
bool GetPropValueObject(REALobject obj, const char* name, REALobject* value);
