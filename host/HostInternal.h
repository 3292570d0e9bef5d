// Layout of host handles and the pieces of the host that live in separate
// files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Host.h"

struct REALobjectStruct {
  uint64_t magic;
  int64_t refs;
  const vthost::ClassInfo* cls;
  uint64_t id;
  unsigned char reserved[32];
};
static_assert(sizeof(REALobjectStruct) == 64, "records start 64 bytes into an object");

struct REALstringStruct {
  uint64_t magic;
  int64_t refs;
  uint64_t id;
  uint32_t encoding;
  size_t length;
  char* data;  // length bytes and a terminating zero
};

namespace vthost {

constexpr uint64_t kLiveObject = 0x4A424F4556494C31ull;
constexpr uint64_t kDeadObject = 0x4A424F444145440Dull;
constexpr uint64_t kLiveString = 0x5254534556494C31ull;
constexpr uint64_t kDeadString = 0x525453444145440Dull;
constexpr intptr_t kRootRecordOffset = sizeof(REALobjectStruct);
// New records are filled with this before their hooks run.
constexpr unsigned char kPoisonByte = 0xA5;

// A host function as a record slot.
template <class F>
REALproc Fn(F* f) {
  return reinterpret_cast<REALproc>(f);
}

// Entry point handed to REALPluginMain.
void* ResolveHostEntry(const char* name);
// The host's own entry table (name to function).
void* LookupHostEntry(const char* name);

// Host classes: MemoryBlock, FolderItem, Delegate.
void RegisterHostClasses(Host& host);
void ResetHostClassRecords();
REALclassDefinition* MemoryBlockClassRecord();
REALclassDefinition* FolderItemClassRecord();
REALclassDefinition* DelegateClassRecord();

struct MemoryBlockData {
  unsigned char* data;
  int64_t size;
  RBBoolean unknownSize;  // a block over outside memory: "Size" reads -1
};
struct FolderItemData {
  std::string* path;
};
struct DelegateData {
  void* target;
  void (*deleter)(void*);
  REALproc invoker;
};

// Framework functions by declaration; null when the host has none.
REALproc FindFrameworkFunction(const Declaration& decl);

}  // namespace vthost
