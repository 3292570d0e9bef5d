// Stream objects that a program hands in (IStreamWriter, IStreamReader,
// IBinaryStreamWriter, IBlockWriter ...): their methods are looked up on
// each object by the interface's declaration and called with the object
// first. Every plug-in that calls such an object looks its methods up here.
#pragma once

#include <cstddef>

#include "PluginGlue.h"

using StreamWriteProc = void (*)(REALobject stream, REALstring data);
using StreamReadProc = REALstring (*)(REALobject stream, RBInteger count);
using StreamLastErrorProc = RBInteger (*)(REALobject stream);
using WriteBlockProc = void (*)(REALobject writer, RBInteger count);

// Each lookup gives null for nil or for an object without the method.

// "Write(data as String)".
StreamWriteProc LookUpStreamWrite(REALobject stream);
// "Read(Count as Integer) as String".
StreamReadProc LookUpStreamRead(REALobject stream);
// "LastError() as Integer".
StreamLastErrorProc LookUpStreamLastError(REALobject stream);
// "WriteBlock(count as Integer)".
WriteBlockProc LookUpStreamWriteBlock(REALobject writer);

// Hands n bytes to the object's Write as one new host string (released
// after the call). False, with Write not called, for a nil object or
// method, or when the host cannot make the string. Needs EBuildString and
// EUnlockString.
bool WriteToStream(REALobject stream, StreamWriteProc write, const void* bytes, size_t n);
