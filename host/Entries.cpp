// The host entries that deliverables resolve by name, and the resolver.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "PictureInternal.h"

namespace vthost {

namespace {

// The host is fetched anew on each use, so the entries keep no host pointer that could go stale
// when another becomes current.
Host& H() { return Host::current(); }

// A class reference is the address of a ClassInfo in disguise. GetClassRef makes such references,
// and anything else passed here would be read as one.
const ClassInfo* ClassRef(REALclassRef ref) { return reinterpret_cast<const ClassInfo*>(ref); }

void RegisterPluginVersion(int version) { H().noteVersion(version); }

// The registration entries carry no owner in their parameters, so each takes it from the host's
// loadingOwner at the time of the call.
void RegisterClass(REALclassDefinition* def) { H().registerClassFrom(def, H().loadingOwner(), "", nullptr); }
void RegisterModule(PluginModuleRecord* def) { H().registerModuleFrom(def, H().loadingOwner()); }
void RegisterInterface(PluginInterfaceRecord* def) { H().registerInterfaceFrom(def, H().loadingOwner()); }
double GetRBVersion() { return H().version(); }
RBBoolean InRuntime() { return H().inRuntime() ? 1 : 0; }

// No membership check: the record of `def`'s class at its offset.
void* GetClassData(REALobject instance, REALclassDefinition* def) {
  if (!instance || !def) return nullptr;
  // Takes the offset from the definition itself, whereas GetPluginData takes it from the ClassInfo
  // behind a reference.
  return reinterpret_cast<char*>(instance) + def->dataOffset;
}

REALproc GetEventInstance(REALobject instance, PluginEventRecord* event) { return H().eventHandler(instance, event); }

// Bytes given without an encoding are marked as unknown instead of being guessed at.
REALstring BuildString(const void* bytes, RBInteger length) {
  return H().newString(bytes, length, kREALTextEncodingUnknown);
}
REALstring BuildStringWithEncoding(const void* bytes, RBInteger length, uint32_t encoding) {
  return H().newString(bytes, length, encoding);
}
const void* GetStringContents(REALstring str, size_t* length) { return H().stringBytes(str, length); }
uint32_t GetStringEncoding(REALstring str) { return H().stringEncoding(str); }

// Tests the structure only: each lead byte must be followed by the number of continuation bytes it
// announces. For C3 A9, C3 >> 5 is 6, so one more byte is expected, and A9 & C0 is 80, so it fits.
// An empty text is valid.
bool IsValidUtf8(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t extra;
    if (c < 0x80) {
      extra = 0;
    } else if ((c >> 5) == 6) {
      extra = 1;
    } else if ((c >> 4) == 14) {
      extra = 2;
    } else if ((c >> 3) == 30) {
      extra = 3;
    } else {
      return false;
    }
    // i is below n here, so the subtraction cannot wrap, and a sequence cut off at the end is
    // refused before its missing bytes are read.
    if (extra > n - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// The string's bytes in `encoding`. Bytes that are not valid UTF-8 are
// taken as Latin-1 when UTF-8 is asked for.
RBBoolean GetStringData(REALstring str, uint32_t encoding, REALstringData* out) {
  // The record is reset before anything can fail, so after a 0 result its data is null and
  // disposing it does nothing.
  if (!out) return 0;
  *out = REALstringData{nullptr, 0, encoding};
  size_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(H().stringBytes(str, &n));
  if (!p) return 0;
  uint32_t from = H().stringEncoding(str);
  std::string converted;
  // Asking for the unknown encoding means taking the bytes as they are, as does asking for the one
  // the string already has.
  if (encoding == from || encoding == kREALTextEncodingUnknown) {
    converted.assign(reinterpret_cast<const char*>(p), n);
  } else if (encoding == kREALTextEncodingUTF8) {
    // Bytes that already form UTF-8 are copied as they are, whatever encoding the string is marked
    // with.
    if (IsValidUtf8(p, n)) {
      converted.assign(reinterpret_cast<const char*>(p), n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
          converted += static_cast<char>(p[i]);
        } else {
          // Each Latin-1 byte from 0x80 up becomes two: E9 gives C0 | 3 = C3 and 80 | 29 = A9.
          converted += static_cast<char>(0xC0 | (p[i] >> 6));
          converted += static_cast<char>(0x80 | (p[i] & 0x3F));
        }
      }
    }
  } else if (encoding == kREALTextEncodingASCII) {
    // A string with any byte outside ASCII is refused as a whole; nothing is replaced or dropped.
    if (std::any_of(p, p + n, [](unsigned char c) { return c >= 0x80; })) return 0;
    converted.assign(reinterpret_cast<const char*>(p), n);
  } else {
    return 0;
  }
  // The extra byte holds a terminator that is not counted in the length. It also keeps the request
  // above zero for an empty string, so a null result can only mean failure.
  char* buf = static_cast<char*>(std::malloc(converted.size() + 1));
  if (!buf) return 0;
  std::memcpy(buf, converted.data(), converted.size());
  buf[converted.size()] = '\0';
  out->data = buf;
  out->length = converted.size();
  // Counts the block as handed out. DisposeStringData takes the count back, and what remains shows
  // up in the leak report.
  H().noteStringData(1);
  return 1;
}

// Frees with free, to match the malloc in GetStringData. Clearing the pointer makes a second call
// on the same record harmless to both the memory and the count.
void DisposeStringData(REALstringData* data) {
  if (!data || !data->data) return;
  std::free(const_cast<void*>(data->data));
  data->data = nullptr;
  data->length = 0;
  H().noteStringData(-1);
}

// Compares bytes, so letter case matters and encodings are ignored. The result is brought to -1, 0
// or 1, as memcmp promises only a sign.
int CompareStrings(REALstring a, REALstring b) {
  size_t na = 0, nb = 0;
  const char* pa = H().stringBytes(a, &na);
  const char* pb = H().stringBytes(b, &nb);
  // A null string compares like an empty one, and the substitute gives memcmp a valid pointer even
  // for zero bytes.
  int c = std::memcmp(pa ? pa : "", pb ? pb : "", std::min(na, nb));
  if (c != 0) return c < 0 ? -1 : 1;
  // With equal common bytes the shorter string comes first: "ab" against "abc" gives -1.
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Joins the bytes as they stand, without conversion, into a new string. Neither operand is changed
// or unlocked here.
REALstring AddStrings(REALstring a, REALstring b) {
  size_t na = 0, nb = 0;
  const char* pa = H().stringBytes(a, &na);
  const char* pb = H().stringBytes(b, &nb);
  std::string joined;
  joined.append(pa ? pa : "", na).append(pb ? pb : "", nb);
  // The result takes the encoding of the first string, or of the second when the first is null.
  uint32_t enc = a ? H().stringEncoding(a) : H().stringEncoding(b);
  return H().newString(joined.data(), static_cast<int64_t>(joined.size()), enc);
}

void LockString(REALstring s) { H().lockString(s); }
void UnlockString(REALstring s) { H().unlockString(s); }
void LockObject(REALobject o) { H().lockObject(o); }
void UnlockObject(REALobject o) { H().unlockObject(o); }

REALclassRef GetClassRef(const char* name) {
  if (!name) return nullptr;
  // The const_cast only serves to form the opaque handle; ClassRef makes it const again.
  return reinterpret_cast<REALclassRef>(const_cast<ClassInfo*>(H().findClass(name)));
}

// A real host has no answer for a null class: asking is a fault of the
// plug-in.
REALobject NewInstanceWithClass(REALclassRef ref) {
  if (!ref) {
    H().addProblem("REALnewInstanceWithClass asked for an instance of a null class reference");
    return nullptr;
  }
  return H().newObject(ClassRef(ref));
}

// Finds the class by the address of its definition, not by name, so a copy of the record does not
// match. Unlike NewInstanceWithClass, a miss returns null without noting a problem.
REALobject NewInstanceOfClass(REALclassDefinition* def) {
  for (const ClassInfo* c : H().classes()) {
    if (c->def == def) return H().newObject(c);
  }
  return nullptr;
}

// `ref` must be the object's class or one of its ancestors. This is not checked, so callers in
// doubt should ask ObjectIsA first.
void* GetPluginData(REALobject obj, REALclassRef ref) {
  if (!obj || !ref) return nullptr;
  return reinterpret_cast<char*>(obj) + ClassRef(ref)->offset;
}

RBBoolean ObjectIsA(REALobject obj, REALclassRef ref) {
  // Walks up the ancestors, so a reference to a base class matches too. An object that is no
  // longer live has no class and gives 0.
  for (const ClassInfo* c = H().classOf(obj); c; c = c->super) {
    if (c == ClassRef(ref)) return 1;
  }
  return 0;
}

REALproc LoadObjectMethod(REALobject obj, const char* declaration) {
  if (!obj || !declaration) return nullptr;
  // Counted before parsing, so failed lookups and unparsable texts are included in
  // objectMethodLookups.
  H().noteObjectMethodLookup(declaration);
  Declaration decl;
  std::string error;
  if (!ParseDeclaration(declaration, decl, error)) return nullptr;
  // Uses the uncached search because `decl` is a local. findMethodOf keys its cache on the
  // declaration's address, and this one is gone after the return.
  const MethodInfo* m = H().findMethod(obj, decl);
  return m ? m->fn : nullptr;
}

// Needs no object, and leaves the count of object method lookups alone.
REALproc LoadFrameworkMethod(const char* declaration) {
  if (!declaration) return nullptr;
  Declaration decl;
  std::string error;
  if (!ParseDeclaration(declaration, decl, error)) return nullptr;
  return FindFrameworkFunction(decl);
}

REALproc GetDelegateInvoker(REALobject delegate) { return H().delegateInvoker(delegate); }

// The property entries share this body. `kind` must describe T, because it is what tells the host
// which type the pointer refers to. Missing arguments give 0, the same answer as a property that
// cannot be read.
template <class T>
RBBoolean GetProp(REALobject obj, const char* name, T* value, Kind kind) {
  if (!obj || !name || !value) return 0;
  return H().getProperty(obj, name, kind, value, true) ? 1 : 0;
}
template <class T>
RBBoolean SetProp(REALobject obj, const char* name, T value, Kind kind) {
  if (!obj || !name) return 0;
  // The host receives the address of this function's own copy, valid only during the call.
  return H().setProperty(obj, name, kind, &value, true) ? 1 : 0;
}

// Each wrapper fixes one pairing of C++ type and Kind, so the two must be changed together. They
// are plain functions because the entry table needs an address for each.
RBBoolean GetPropInteger(REALobject o, const char* n, RBInteger* v) { return GetProp(o, n, v, Kind::I64); }
RBBoolean GetPropBoolean(REALobject o, const char* n, RBBoolean* v) { return GetProp(o, n, v, Kind::Bool); }
RBBoolean GetPropString(REALobject o, const char* n, REALstring* v) { return GetProp(o, n, v, Kind::Str); }
RBBoolean GetPropUInt64(REALobject o, const char* n, uint64_t* v) { return GetProp(o, n, v, Kind::U64); }
RBBoolean GetPropDouble(REALobject o, const char* n, double* v) { return GetProp(o, n, v, Kind::F64); }
RBBoolean GetPropObject(REALobject o, const char* n, REALobject* v) { return GetProp(o, n, v, Kind::Obj); }
RBBoolean SetPropInteger(REALobject o, const char* n, RBInteger v) { return SetProp(o, n, v, Kind::I64); }
RBBoolean SetPropBoolean(REALobject o, const char* n, RBBoolean v) { return SetProp(o, n, v, Kind::Bool); }
RBBoolean SetPropString(REALobject o, const char* n, REALstring v) { return SetProp(o, n, v, Kind::Str); }
RBBoolean SetPropUInt64(REALobject o, const char* n, uint64_t v) { return SetProp(o, n, v, Kind::U64); }
RBBoolean SetPropDouble(REALobject o, const char* n, double v) { return SetProp(o, n, v, Kind::F64); }
RBBoolean SetPropObject(REALobject o, const char* n, REALobject v) { return SetProp(o, n, v, Kind::Obj); }

void YieldToRB() { H().noteYield(); }

REALstring PathFromFolderItem(REALobject folderItem) {
  const ClassInfo* c = H().classOf(folderItem);
  // The data may be read as FolderItemData only after this test, which also turns away objects
  // that are no longer live.
  if (!c || c->def != FolderItemClassRecord()) return nullptr;
  auto* d = reinterpret_cast<FolderItemData*>(reinterpret_cast<char*>(folderItem) + c->offset);
  // An item without a path gives null, which differs from a path that is an empty string.
  if (!d->path) return nullptr;
  return H().newString(d->path->data(), static_cast<int64_t>(d->path->size()), kREALTextEncodingUTF8);
}

// Interface-11 MemoryBlock entries.
REALobject NewMemoryBlock(RBInteger size);
// Gives the address of the block's own bytes, not a copy. Any other kind of object gives null.
void* MemoryBlockGetPtr(REALobject block) {
  const ClassInfo* c = H().classOf(block);
  if (!c || c->def != MemoryBlockClassRecord()) return nullptr;
  return reinterpret_cast<MemoryBlockData*>(reinterpret_cast<char*>(block) + c->offset)->data;
}
RBInteger MemoryBlockGetSize(REALobject block) {
  const ClassInfo* c = H().classOf(block);
  if (!c || c->def != MemoryBlockClassRecord()) return 0;
  auto* d = reinterpret_cast<MemoryBlockData*>(reinterpret_cast<char*>(block) + c->offset);
  // -1 means the size is not known, for instance to a caller about to check a range. An object
  // that is no memory block gives 0 instead.
  return d->unknownSize ? -1 : d->size;
}
REALobject NewMemoryBlock(RBInteger size) {
  // A negative size is treated as 0 instead of reaching the allocation.
  Object block = H().memoryBlock(size < 0 ? 0 : static_cast<int64_t>(size));
  // The raw handle is taken out of the wrapper, so it is the caller who holds it from here on.
  return block.release();
}

// Erases the function's type so that all entries fit one table. The resolving side must cast back
// to the exact signature; changing an entry's parameters breaks such callers without any compile
// error.
template <class F>
void* P(F* f) {
  return reinterpret_cast<void*>(f);
}

// Built on first use and not changed afterwards. Several names may lead to one function, such as
// the Plugin and REAL spellings of the string data entries, so old and new names behave alike.
const std::unordered_map<std::string, void*>& EntryTable() {
  static const std::unordered_map<std::string, void*> kTable = {
      {"RegisterPluginVersion", P(RegisterPluginVersion)},
      {"REALRegisterClass", P(RegisterClass)},
      {"REALRegisterModule", P(RegisterModule)},
      {"REALRegisterInterface", P(RegisterInterface)},
      {"REALGetRBVersion", P(GetRBVersion)},
      {"REALinRuntime", P(InRuntime)},
      {"REALGetClassData", P(GetClassData)},
      {"REALGetEventInstance", P(GetEventInstance)},
      {"GetEventInstance", P(GetEventInstance)},
      {"REALBuildString", P(BuildString)},
      {"REALBuildStringWithEncoding", P(BuildStringWithEncoding)},
      {"REALGetStringContents", P(GetStringContents)},
      {"REALGetStringEncoding", P(GetStringEncoding)},
      {"PluginGetStringData", P(GetStringData)},
      {"REALGetStringData", P(GetStringData)},
      {"PluginDisposeStringData", P(DisposeStringData)},
      {"REALDisposeStringData", P(DisposeStringData)},
      {"REALCompareStrings", P(CompareStrings)},
      {"RuntimeAddString", P(AddStrings)},
      {"REALAddStrings", P(AddStrings)},
      {"REALLockString", P(LockString)},
      {"REALUnlockString", P(UnlockString)},
      {"REALLockObject", P(LockObject)},
      {"REALUnlockObject", P(UnlockObject)},
      {"REALGetClassRef", P(GetClassRef)},
      {"REALnewInstanceWithClass", P(NewInstanceWithClass)},
      {"REALnewInstanceOfClass", P(NewInstanceOfClass)},
      {"PluginGetPluginData", P(GetPluginData)},
      {"REALGetPluginData", P(GetPluginData)},
      {"RuntimeObjectIsa", P(ObjectIsA)},
      {"REALLoadObjectMethod", P(LoadObjectMethod)},
      {"REALLoadFrameworkMethod", P(LoadFrameworkMethod)},
      {"REALGetDelegateInvoker", P(GetDelegateInvoker)},
      {"REALGetPropValueInteger", P(GetPropInteger)},
      {"REALGetPropValueBoolean", P(GetPropBoolean)},
      {"REALGetPropValueString", P(GetPropString)},
      {"REALGetPropValueUInt64", P(GetPropUInt64)},
      {"REALGetPropValueDouble", P(GetPropDouble)},
      {"REALGetPropValueObject", P(GetPropObject)},
      {"REALSetPropValueInteger", P(SetPropInteger)},
      {"REALSetPropValueBoolean", P(SetPropBoolean)},
      {"REALSetPropValueString", P(SetPropString)},
      {"REALSetPropValueUInt64", P(SetPropUInt64)},
      {"REALSetPropValueDouble", P(SetPropDouble)},
      {"REALSetPropValueObject", P(SetPropObject)},
      {"REALYieldToRB", P(YieldToRB)},
      {"REALpathFromFolderItem", P(PathFromFolderItem)},
      {"newMemoryBlock", P(NewMemoryBlock)},
      {"memoryBlockGetPtr", P(MemoryBlockGetPtr)},
      {"memoryBlockGetSize", P(MemoryBlockGetSize)},
      {"lockPictureDescription", P(LockPictureDescription)},
      {"unlockPictureDescription", P(UnlockPictureDescription)},
      {"RuntimeGraphicsDrawPicture", P(RuntimeGraphicsDrawPicture)},
  };
  return kTable;
}

}  // namespace

// Names match exactly, including case. `name` must not be null, as the search builds a std::string
// from it. An unknown name gives null.
void* LookupHostEntry(const char* name) {
  auto it = EntryTable().find(name);
  return it == EntryTable().end() ? nullptr : it->second;
}

// Goes through the current host instead of reading the table directly, so the host has a say in
// each lookup. Without a current host every name resolves to null.
void* ResolveHostEntry(const char* name) {
  Host* h = Host::currentOrNull();
  return h ? h->resolve(name) : nullptr;
}

}  // namespace vthost
