#include "HostStreams.h"

#include "HostTable.h"

StreamWriteProc LookUpStreamWrite(REALobject stream) {
  return reinterpret_cast<StreamWriteProc>(REALLoadObjectMethod(stream, "Write(data as String)"));
}

StreamReadProc LookUpStreamRead(REALobject stream) {
  return reinterpret_cast<StreamReadProc>(REALLoadObjectMethod(stream, "Read(Count as Integer) as String"));
}

void WriteToStream(REALobject stream, StreamWriteProc write, const void* bytes, size_t n) {
  if (!stream || !write) return;
  REALstring s = EBuildString(bytes, static_cast<RBInteger>(n));
  write(stream, s);
  EUnlockString(s);
}
