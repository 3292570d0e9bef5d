// The deliverable's own table of host functions, filled once by
// LoadEntryPoints during PluginEntry. Each deliverable asks for the entries
// it uses; all of them are required.
#pragma once

#include "PluginGlue.h"

extern REALstring (*EBuildString)(const void* bytes, RBInteger length);
extern void (*ELockString)(REALstring str);
extern void (*EUnlockString)(REALstring str);
extern void (*ELockObject)(REALobject obj);
extern void (*EUnlockObject)(REALobject obj);
extern REALstring (*EAddString)(REALstring a, REALstring b);
extern REALstring (*EpathFromFolderItem)(REALobject folderItem);
extern REALobject (*ENewMemoryBlock)(RBInteger size);
extern void* (*EMemoryBlockGetPtr)(REALobject block);
extern RBInteger (*EMemoryBlockGetSize)(REALobject block);
// "REALFSRefFromFolderItem" exists only in the macOS builds.

enum HostTableEntry : unsigned {
  kEBuildString = 1u << 0,
  kELockString = 1u << 1,
  kEUnlockString = 1u << 2,
  kELockObject = 1u << 3,
  kEUnlockObject = 1u << 4,
  kEAddString = 1u << 5,
  kEpathFromFolderItem = 1u << 6,
  kENewMemoryBlock = 1u << 7,
  kEMemoryBlockGetPtr = 1u << 8,
  kEMemoryBlockGetSize = 1u << 9,
};

// Fills the requested entries, in the table's order. False when the host
// lacks one of them: the deliverable must then register nothing.
bool LoadEntryPoints(unsigned entries);
