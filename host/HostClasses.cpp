// The host's own classes: MemoryBlock, FolderItem (on real paths), the
// objects that wrap a test's callable as a delegate, and BinaryStream.
// Picture and Graphics have files of their own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "HostInternal.h"

namespace vthost {

namespace {

template <class T>
T* Rec(REALobject obj, REALclassDefinition* def) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(obj) + def->dataOffset);
}

// ---- MemoryBlock ----

extern REALclassDefinition gMemoryBlockClass;
MemoryBlockData* MB(REALobject o) { return Rec<MemoryBlockData>(o, &gMemoryBlockClass); }

void MemoryBlock_Hook(REALobject o) { *MB(o) = MemoryBlockData{nullptr, 0, 0}; }

void MemoryBlock_Free(MemoryBlockData* d) {
  if (!d->unknownSize) std::free(d->data);
  *d = MemoryBlockData{nullptr, 0, 0};
}

void MemoryBlock_Destructor(REALobject o) { MemoryBlock_Free(MB(o)); }

void MemoryBlock_Constructor(REALobject o, RBInteger bytes) {
  MemoryBlockData* d = MB(o);
  MemoryBlock_Free(d);
  int64_t size = bytes < 0 ? 0 : bytes;
  d->data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
  d->size = d->data ? size : 0;
}

void* MemoryBlock_OperatorConvert(REALobject o) { return MB(o)->data; }

RBInteger MemoryBlock_GetSize(REALobject o, intptr_t) {
  MemoryBlockData* d = MB(o);
  return d->unknownSize ? -1 : d->size;
}

// Shrinking keeps the bytes where they are; growing may move them and
// zero-fills the new part.
void MemoryBlock_SetSize(REALobject o, intptr_t, RBInteger size) {
  MemoryBlockData* d = MB(o);
  if (d->unknownSize || size < 0) return;
  if (size <= d->size) {
    d->size = size;
    return;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(d->data, static_cast<size_t>(size) + 1));
  if (!grown) return;
  std::memset(grown + d->size, 0, static_cast<size_t>(size - d->size) + 1);
  d->data = grown;
  d->size = size;
}

PluginPropertyRecord gMemoryBlockProperties[] = {
    {0, "Size", "Integer", 4, Fn(MemoryBlock_GetSize), Fn(MemoryBlock_SetSize), 0, {}},
};
PluginMethodRecord gMemoryBlockMethods[] = {
    {Fn(MemoryBlock_Constructor), nullptr, "Constructor(bytes as Integer)", 4, 0, nullptr},
    {Fn(MemoryBlock_OperatorConvert), nullptr, "Operator_Convert() As Ptr", 4, 0, nullptr},
};

REALclassDefinition gMemoryBlockClass = {
    .version = 13,
    .name = "MemoryBlock",
    .dataSize = sizeof(MemoryBlockData),
    .constructor = MemoryBlock_Hook,
    .destructor = MemoryBlock_Destructor,
    .properties = gMemoryBlockProperties,
    .propertyCount = std::size(gMemoryBlockProperties),
    .methods = gMemoryBlockMethods,
    .methodCount = std::size(gMemoryBlockMethods),
    .flags = kClassFlagConsoleSafe,
};

// ---- FolderItem ----

extern REALclassDefinition gFolderItemClass;
FolderItemData* FI(REALobject o) { return Rec<FolderItemData>(o, &gFolderItemClass); }
const std::string& PathOf(REALobject o) {
  static const std::string kNone;
  return FI(o)->path ? *FI(o)->path : kNone;
}

REALobject NewFolderItem(const std::string& path) {
  Host& h = Host::current();
  REALobject o = h.newObject(h.findClass("FolderItem"));
  FI(o)->path = new std::string(path);
  return o;
}

REALstring HostString(const std::string& s) {
  return Host::current().newString(s.data(), static_cast<int64_t>(s.size()), kREALTextEncodingUTF8);
}

std::string ParentPath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string LeafName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "";
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool ValidLeaf(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string StringArg(REALstring s) {
  size_t n = 0;
  const char* p = Host::current().stringBytes(s, &n);
  return p ? std::string(p, n) : std::string();
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void FolderItem_Hook(REALobject o) { FI(o)->path = nullptr; }
void FolderItem_Destructor(REALobject o) {
  delete FI(o)->path;
  FI(o)->path = nullptr;
}

REALstring FolderItem_NativePath(REALobject o, intptr_t) { return HostString(PathOf(o)); }
REALstring FolderItem_Name(REALobject o, intptr_t) { return HostString(LeafName(PathOf(o))); }

// Renames the item in its folder; refuses names with a slash and names that
// already exist there. Where the file system has no RENAME_NOREPLACE (NFS,
// 9p, FUSE: EINVAL), the name is checked, then taken, as a runtime does.
void FolderItem_SetName(REALobject o, intptr_t, REALstring value) {
  std::string name = StringArg(value);
  const std::string& path = PathOf(o);
  struct stat st;
  if (!ValidLeaf(name) || name == "." || name == ".." || path.empty() || lstat(path.c_str(), &st) != 0) return;
  std::string target = JoinPath(ParentPath(path), name);
  bool renamed = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed && (errno == EINVAL || errno == ENOSYS) && lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
    renamed = rename(path.c_str(), target.c_str()) == 0;
  }
  if (renamed) *FI(o)->path = target;
}

RBBoolean FolderItem_Exists(REALobject o, intptr_t) {
  struct stat st;
  return lstat(PathOf(o).c_str(), &st) == 0 ? 1 : 0;
}
RBBoolean FolderItem_Directory(REALobject o, intptr_t) {
  struct stat st;
  return stat(PathOf(o).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}
RBBoolean FolderItem_Alias(REALobject o, intptr_t) {
  struct stat st;
  return lstat(PathOf(o).c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
}
RBInteger FolderItem_Count(REALobject o, intptr_t) {
  return FolderItem_Directory(o, 0) ? static_cast<RBInteger>(Entries(PathOf(o)).size()) : 0;
}
uint64_t FolderItem_Length(REALobject o, intptr_t) {
  struct stat st;
  return stat(PathOf(o).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}
REALstring FolderItem_UrlPath(REALobject o, intptr_t) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : PathOf(o)) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  if (FolderItem_Directory(o, 0) && url.back() != '/') url += '/';
  return HostString(url);
}
REALobject FolderItem_Parent(REALobject o, intptr_t) {
  const std::string& path = PathOf(o);
  if (path.empty() || path == "/") return nullptr;
  return NewFolderItem(ParentPath(path));
}

REALobject FolderItem_Child(REALobject o, REALstring name) {
  std::string leaf = StringArg(name);
  if (!ValidLeaf(leaf) || PathOf(o).empty()) return nullptr;
  return NewFolderItem(JoinPath(PathOf(o), leaf));
}
REALobject FolderItem_Child2(REALobject o, REALstring name, RBBoolean followAlias) {
  std::string leaf = StringArg(name);
  if (!ValidLeaf(leaf) || PathOf(o).empty()) return nullptr;
  std::string path = JoinPath(PathOf(o), leaf);
  if (followAlias) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  return NewFolderItem(path);
}
REALobject FolderItem_Item(REALobject o, RBInteger index) {
  std::vector<std::string> names = Entries(PathOf(o));
  if (index < 1 || index > static_cast<RBInteger>(names.size())) return nullptr;
  return NewFolderItem(JoinPath(PathOf(o), names[static_cast<size_t>(index - 1)]));
}
void FolderItem_CreateAsFolder(REALobject o) { mkdir(PathOf(o).c_str(), 0777); }
void FolderItem_Delete(REALobject o) {
  const std::string& path = PathOf(o);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

PluginPropertyRecord gFolderItemProperties[] = {
    {0, "NativePath", "String", 4, Fn(FolderItem_NativePath), nullptr, 0, {}},
    {0, "Name", "String", 4, Fn(FolderItem_Name), Fn(FolderItem_SetName), 0, {}},
    {0, "Exists", "Boolean", 4, Fn(FolderItem_Exists), nullptr, 0, {}},
    {0, "Directory", "Boolean", 4, Fn(FolderItem_Directory), nullptr, 0, {}},
    {0, "Alias", "Boolean", 4, Fn(FolderItem_Alias), nullptr, 0, {}},
    {0, "Count", "Integer", 4, Fn(FolderItem_Count), nullptr, 0, {}},
    {0, "Length", "UInt64", 4, Fn(FolderItem_Length), nullptr, 0, {}},
    {0, "UrlPath", "String", 4, Fn(FolderItem_UrlPath), nullptr, 0, {}},
    {0, "Parent", "FolderItem", 4, Fn(FolderItem_Parent), nullptr, 0, {}},
};
PluginMethodRecord gFolderItemMethods[] = {
    {Fn(FolderItem_Child), nullptr, "Child(Name as String) as FolderItem", 4, 0, nullptr},
    {Fn(FolderItem_Child2), nullptr, "Child(Name as String,followAlias as Boolean) as FolderItem", 4, 0, nullptr},
    {Fn(FolderItem_Item), nullptr, "Item(index as Integer) as FolderItem", 4, 0, nullptr},
    {Fn(FolderItem_CreateAsFolder), nullptr, "CreateAsFolder()", 4, 0, nullptr},
    {Fn(FolderItem_Delete), nullptr, "Delete()", 4, 0, nullptr},
};

REALclassDefinition gFolderItemClass = {
    .version = 13,
    .name = "FolderItem",
    .dataSize = sizeof(FolderItemData),
    .constructor = FolderItem_Hook,
    .destructor = FolderItem_Destructor,
    .properties = gFolderItemProperties,
    .propertyCount = std::size(gFolderItemProperties),
    .methods = gFolderItemMethods,
    .methodCount = std::size(gFolderItemMethods),
    .flags = kClassFlagConsoleSafe,
};

// ---- Delegate ----

extern REALclassDefinition gDelegateClass;

void Delegate_Hook(REALobject o) { *Rec<DelegateData>(o, &gDelegateClass) = DelegateData{nullptr, nullptr, nullptr}; }
void Delegate_Destructor(REALobject o) {
  DelegateData* d = Rec<DelegateData>(o, &gDelegateClass);
  if (d->deleter && d->target) d->deleter(d->target);
  *d = DelegateData{nullptr, nullptr, nullptr};
}

REALclassDefinition gDelegateClass = {
    .version = 13,
    .name = "Delegate",
    .dataSize = sizeof(DelegateData),
    .constructor = Delegate_Hook,
    .destructor = Delegate_Destructor,
    .flags = kClassFlagConsoleSafe,
};

// ---- BinaryStream ----
// A stream over bytes the host keeps in memory: Write puts bytes at the
// position (growing the stream), Read takes them from there. A test can make
// every later Write fail, as a full disk would, with a LastErrorCode.

extern REALclassDefinition gBinaryStreamClass;
BinaryStreamData* BS(REALobject o) { return Rec<BinaryStreamData>(o, &gBinaryStreamClass); }

void BinaryStream_Hook(REALobject o) { *BS(o) = BinaryStreamData{new std::string, 0, 0, 0, 0}; }
void BinaryStream_Destructor(REALobject o) {
  delete BS(o)->bytes;
  BS(o)->bytes = nullptr;
}

void BinaryStream_Write(REALobject o, REALstring data) {
  BinaryStreamData* d = BS(o);
  d->lastErrorCode = d->failWith;
  if (d->failWith || d->closed) return;
  std::string bytes = StringArg(data);
  size_t at = static_cast<size_t>(d->position);
  if (d->bytes->size() < at + bytes.size()) d->bytes->resize(at + bytes.size());
  d->bytes->replace(at, bytes.size(), bytes);
  d->position += static_cast<int64_t>(bytes.size());
}

REALstring BinaryStream_Read(REALobject o, RBInteger count) {
  BinaryStreamData* d = BS(o);
  d->lastErrorCode = 0;
  size_t at = std::min(static_cast<size_t>(d->position), d->bytes->size());
  size_t n = d->closed || count < 0 ? 0 : std::min(static_cast<size_t>(count), d->bytes->size() - at);
  d->position = static_cast<int64_t>(at + n);
  return Host::current().newString(d->bytes->data() + at, static_cast<int64_t>(n), kREALTextEncodingUnknown);
}

void BinaryStream_Close(REALobject o) { BS(o)->closed = 1; }

int64_t BinaryStream_GetPosition(REALobject o, intptr_t) { return BS(o)->position; }
void BinaryStream_SetPosition(REALobject o, intptr_t, int64_t position) {
  if (position >= 0) BS(o)->position = position;
}
int64_t BinaryStream_GetLength(REALobject o, intptr_t) { return static_cast<int64_t>(BS(o)->bytes->size()); }
RBBoolean BinaryStream_GetEOF(REALobject o, intptr_t) {
  return static_cast<size_t>(BS(o)->position) >= BS(o)->bytes->size() ? 1 : 0;
}
RBInteger BinaryStream_GetLastErrorCode(REALobject o, intptr_t) { return BS(o)->lastErrorCode; }

PluginPropertyRecord gBinaryStreamProperties[] = {
    {0, "Position", "Int64", 4, Fn(BinaryStream_GetPosition), Fn(BinaryStream_SetPosition), 0, {}},
    {0, "Length", "Int64", 4, Fn(BinaryStream_GetLength), nullptr, 0, {}},
    {0, "EOF", "Boolean", 4, Fn(BinaryStream_GetEOF), nullptr, 0, {}},
    {0, "LastErrorCode", "Integer", 4, Fn(BinaryStream_GetLastErrorCode), nullptr, 0, {}},
};
PluginMethodRecord gBinaryStreamMethods[] = {
    {Fn(BinaryStream_Write), nullptr, "Write(data as String)", 4, 0, nullptr},
    {Fn(BinaryStream_Read), nullptr, "Read(count as Integer) as String", 4, 0, nullptr},
    {Fn(BinaryStream_Close), nullptr, "Close()", 4, 0, nullptr},
};

REALclassDefinition gBinaryStreamClass = {
    .version = 13,
    .name = "BinaryStream",
    .dataSize = sizeof(BinaryStreamData),
    .constructor = BinaryStream_Hook,
    .destructor = BinaryStream_Destructor,
    .properties = gBinaryStreamProperties,
    .propertyCount = std::size(gBinaryStreamProperties),
    .methods = gBinaryStreamMethods,
    .methodCount = std::size(gBinaryStreamMethods),
    .flags = kClassFlagConsoleSafe,
};

}  // namespace

REALclassDefinition* MemoryBlockClassRecord() { return &gMemoryBlockClass; }
REALclassDefinition* FolderItemClassRecord() { return &gFolderItemClass; }
REALclassDefinition* DelegateClassRecord() { return &gDelegateClass; }

void RegisterHostClasses(Host& host) {
  host.registerClassFrom(&gMemoryBlockClass, "host", "", nullptr);
  host.registerClassFrom(&gFolderItemClass, "host", "", nullptr);
  host.registerClassFrom(&gDelegateClass, "host", "", nullptr);
  host.registerClassFrom(&gBinaryStreamClass, "host", "", nullptr);
  RegisterPictureClasses(host);
}

void ResetHostClassRecords() {
  gMemoryBlockClass.dataOffset = 0;
  gFolderItemClass.dataOffset = 0;
  gDelegateClass.dataOffset = 0;
  gBinaryStreamClass.dataOffset = 0;
  ResetPictureClassRecords();
}

// ---- Host helpers over these classes ----

Object Host::memoryBlock(int64_t size) {
  Object block = Object::Adopt(newObject(findClass("MemoryBlock")));
  MemoryBlock_Constructor(block.get(), size);
  return block;
}

Object Host::memoryBlock(std::string_view bytes) {
  Object block = memoryBlock(static_cast<int64_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(MB(block.get())->data, bytes.data(), bytes.size());
  return block;
}

Object Host::memoryBlockOfUnknownSize(void* data) {
  Object block = Object::Adopt(newObject(findClass("MemoryBlock")));
  *MB(block.get()) = MemoryBlockData{static_cast<unsigned char*>(data), 0, 1};
  return block;
}

std::string Host::memoryBlockBytes(const Object& block) const {
  const ClassInfo* c = classOf(block.get());
  if (!c || c->def != &gMemoryBlockClass) throw CallError("not a MemoryBlock");
  MemoryBlockData* d = MB(block.get());
  if (d->unknownSize || !d->data) return {};
  return std::string(reinterpret_cast<const char*>(d->data), static_cast<size_t>(d->size));
}

Object Host::folderItem(const std::string& path) { return Object::Adopt(NewFolderItem(path)); }

Object Host::binaryStream(std::string_view bytes) {
  Object stream = Object::Adopt(newObject(findClass("BinaryStream")));
  BS(stream.get())->bytes->assign(bytes);
  return stream;
}

std::string Host::binaryStreamBytes(const Object& stream) const {
  const ClassInfo* c = classOf(stream.get());
  if (!c || c->def != &gBinaryStreamClass) throw CallError("not a BinaryStream");
  return *BS(stream.get())->bytes;
}

void Host::failBinaryStreamWrites(const Object& stream, int64_t lastErrorCode) const {
  const ClassInfo* c = classOf(stream.get());
  if (!c || c->def != &gBinaryStreamClass) throw CallError("not a BinaryStream");
  BS(stream.get())->failWith = lastErrorCode;
}

}  // namespace vthost
