// Stream objects that a program hands in (IStreamWriter, IStreamReader,
// IBinaryStreamWriter ...): their methods are looked up on each object by
// the interface's declaration and called with the object first.
#pragma once

#include <cstddef>

#include "PluginGlue.h"

using StreamWriteProc = void (*)(REALobject stream, REALstring data);
using StreamReadProc = REALstring (*)(REALobject stream, RBInteger count);

// "Write(data as String)" on the object; null when it has none.
StreamWriteProc LookUpStreamWrite(REALobject stream);
// "Read(Count as Integer) as String" on the object; null when it has none.
StreamReadProc LookUpStreamRead(REALobject stream);

// Hands n bytes to the object's Write as one new host string (released
// after the call). Needs EBuildString and EUnlockString.
void WriteToStream(REALobject stream, StreamWriteProc write, const void* bytes, size_t n);
