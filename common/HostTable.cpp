/*
 * Holds the table of host function pointers and fills the slots a caller selects by bit mask.
 * LoadEntryPoints passes each slot through Fill, which resolves it by name and reports whether it
 * is usable. Slots stay null until then, so code that calls through them has to run after a
 * successful load.
 */
#include "HostTable.h"

REALstring (*EBuildString)(const void*, RBInteger) = nullptr;
void (*ELockString)(REALstring) = nullptr;
void (*EUnlockString)(REALstring) = nullptr;
void (*ELockObject)(REALobject) = nullptr;
void (*EUnlockObject)(REALobject) = nullptr;
REALstring (*EAddString)(REALstring, REALstring) = nullptr;
REALstring (*EpathFromFolderItem)(REALobject) = nullptr;
REALobject (*ENewMemoryBlock)(RBInteger) = nullptr;
void* (*EMemoryBlockGetPtr)(REALobject) = nullptr;
RBInteger (*EMemoryBlockGetSize)(REALobject) = nullptr;

namespace {

template <class Fn>
bool Fill(unsigned entries, HostTableEntry which, Fn& slot, const char* name) {
  // An entry that was not asked for counts as success and its slot is left alone: entries 5 fills
  // only EBuildString (1) and EUnlockString (4).
  if (!(entries & which)) return true;
  slot = reinterpret_cast<Fn>(HCallResolver(name));
  return slot != nullptr;
}

}  // namespace

bool LoadEntryPoints(unsigned entries) {
  bool ok = true;
  // The &= does not short-circuit, so a missing function does not stop the later slots from being
  // filled.
  ok &= Fill(entries, kEBuildString, EBuildString, "REALBuildString");
  ok &= Fill(entries, kELockString, ELockString, "REALLockString");
  ok &= Fill(entries, kEUnlockString, EUnlockString, "REALUnlockString");
  ok &= Fill(entries, kELockObject, ELockObject, "REALLockObject");
  ok &= Fill(entries, kEUnlockObject, EUnlockObject, "REALUnlockObject");
  ok &= Fill(entries, kEAddString, EAddString, "RuntimeAddString");
  ok &= Fill(entries, kEpathFromFolderItem, EpathFromFolderItem, "REALpathFromFolderItem");
  ok &= Fill(entries, kENewMemoryBlock, ENewMemoryBlock, "newMemoryBlock");
  ok &= Fill(entries, kEMemoryBlockGetPtr, EMemoryBlockGetPtr, "memoryBlockGetPtr");
  ok &= Fill(entries, kEMemoryBlockGetSize, EMemoryBlockGetSize, "memoryBlockGetSize");
  return ok;
}
