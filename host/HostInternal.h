// Layout of host handles and the pieces of the host that live in separate
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// Host classes: MemoryBlock, FolderItem, Delegate, BinaryStream.
void RegisterHostClasses(Host& host);
void ResetHostClassRecords();
REALclassDefinition* MemoryBlockClassRecord();
REALclassDefinition* FolderItemClassRecord();
REALclassDefinition* DelegateClassRecord();
// Host classes Picture and Graphics (Pictures.cpp, Graphics.cpp).
void RegisterPictureClasses(Host& host);
void ResetPictureClassRecords();

struct MemoryBlockData {
  unsigned char* data;
  int64_t size;
  RBBoolean unknownSize;  // a block over outside memory: "Size" reads -1
};
struct FolderItemData {
  std::string* path;
};
struct BinaryStreamData {
  std::string* bytes;
  int64_t position;
  int64_t lastErrorCode;
  int64_t failWith;  // every Write fails with this code (0: none)
  RBBoolean closed;
};
struct DelegateData {
  void* target;
  void (*deleter)(void*);
  REALproc invoker;
};

// Framework functions by declaration; null when the host has none.
REALproc FindFrameworkFunction(const Declaration& decl);

// Value kinds: integer tests, widths, and loads and stores of any width.
inline bool IsInteger(Kind k) {
  switch (k) {
    case Kind::I8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64:
    case Kind::U8:
    case Kind::U16:
    case Kind::U32:
    case Kind::U64:
      return true;
    default:
      return false;
  }
}

inline size_t WidthOf(Kind k) {
  switch (k) {
    case Kind::Bool:
    case Kind::I8:
    case Kind::U8:
      return 1;
    case Kind::I16:
    case Kind::U16:
      return 2;
    case Kind::I32:
    case Kind::U32:
    case Kind::F32:
      return 4;
    case Kind::Void:
    case Kind::Unknown:
      return 0;
    default:
      return 8;
  }
}

// Reads an integer of kind k at p, widened.
inline int64_t LoadSigned(Kind k, const void* p) {
  switch (k) {
    case Kind::I8:
      return *static_cast<const int8_t*>(p);
    case Kind::I16:
      return *static_cast<const int16_t*>(p);
    case Kind::I32:
      return *static_cast<const int32_t*>(p);
    case Kind::U8:
      return *static_cast<const uint8_t*>(p);
    case Kind::U16:
      return *static_cast<const uint16_t*>(p);
    case Kind::U32:
      return *static_cast<const uint32_t*>(p);
    default: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}

inline void StoreInteger(Kind k, void* p, int64_t v) {
  switch (k) {
    case Kind::I8:
    case Kind::U8: {
      uint8_t b = static_cast<uint8_t>(v);
      std::memcpy(p, &b, 1);
      break;
    }
    case Kind::I16:
    case Kind::U16: {
      uint16_t b = static_cast<uint16_t>(v);
      std::memcpy(p, &b, 2);
      break;
    }
    case Kind::I32:
    case Kind::U32: {
      uint32_t b = static_cast<uint32_t>(v);
      std::memcpy(p, &b, 4);
      break;
    }
    default:
      std::memcpy(p, &v, 8);
  }
}

inline size_t Align16(intptr_t n) { return (static_cast<size_t>(n) + 15) & ~size_t{15}; }

inline std::string Quote(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q.push_back('"');
  q.append(s);
  q.push_back('"');
  return q;
}

inline bool IsDirect(REALproc p) { return p == REALDirectAccess(); }

}  // namespace vthost
