/*
 * Finds the methods of stream objects by declaration text and sends bytes through a Write found
 * that way. The caller keeps the pointer from a lookup and passes it to WriteToStream with the
 * object it came from.
 */
#include "HostStreams.h"

#include "HostTable.h"

namespace {

template <class Proc>
Proc LookUp(REALobject stream, const char* declaration) {
  // Nothing is cached, since two streams can be of different classes with different code behind
  // the same declaration.
  return stream ? reinterpret_cast<Proc>(REALLoadObjectMethod(stream, declaration)) : nullptr;
}

}  // namespace

StreamWriteProc LookUpStreamWrite(REALobject stream) {
  return LookUp<StreamWriteProc>(stream, "Write(data as String)");
}

StreamReadProc LookUpStreamRead(REALobject stream) {
  return LookUp<StreamReadProc>(stream, "Read(Count as Integer) as String");
}

StreamLastErrorProc LookUpStreamLastError(REALobject stream) {
  return LookUp<StreamLastErrorProc>(stream, "LastError() as Integer");
}

WriteBlockProc LookUpStreamWriteBlock(REALobject writer) {
  return LookUp<WriteBlockProc>(writer, "WriteBlock(count as Integer)");
}

bool WriteToStream(REALobject stream, StreamWriteProc write, const void* bytes, size_t n) {
  if (!stream || !write) return false;
  REALstring s = EBuildString(bytes, static_cast<RBInteger>(n));
  if (!s) return false;
  write(stream, s);
  EUnlockString(s);
  return true;
}
