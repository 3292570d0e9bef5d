// Objects: creation (records poisoned, then the hooks), references and
// destruction (records kept poisoned in a bounded quarantine).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "HostInternal.h"

namespace vthost {

namespace {
// Keep this many bytes of released objects so that a late release is
// recognised.
constexpr size_t kDeadObjectBytesKept = size_t{256} << 20;
}  // namespace

Object Host::newInstance(std::string_view className) {
  const ClassInfo* cls = findClass(className);
  if (!cls) throw CallError("no class " + std::string(className));
  return Object::Adopt(newObject(cls));
}

REALobject Host::newObject(const ClassInfo* cls) {
  if (!cls) return nullptr;
  auto* obj = static_cast<REALobject>(std::malloc(cls->objectSize));
  if (!obj) return nullptr;
  std::memset(obj, 0, sizeof(REALobjectStruct));
  std::memset(reinterpret_cast<char*>(obj) + sizeof(REALobjectStruct), kPoisonByte,
              cls->objectSize - sizeof(REALobjectStruct));
  obj->magic = kLiveObject;
  obj->refs = 1;
  obj->cls = cls;
  obj->id = nextId_++;
  liveObjects_.insert(obj);
  objectOrder_.push_back(obj);
  std::vector<const ClassInfo*> chain;
  for (const ClassInfo* c = cls; c; c = c->super) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->def->constructor) (*it)->def->constructor(obj);
  }
  return obj;
}

void Host::lockObject(REALobject obj) {
  if (!obj) return;
  if (!isLiveObject(obj)) {
    overRelease("lock of an object that is not alive");
    return;
  }
  ++obj->refs;
}

void Host::unlockObject(REALobject obj) {
  if (!obj) return;
  if (!isLiveObject(obj)) {
    overRelease(std::find(deadObjects_.begin(), deadObjects_.end(), obj) != deadObjects_.end()
                    ? "object released after its last reference was gone"
                    : "release of an unknown object handle");
    return;
  }
  if (--obj->refs == 0) destroyObject(obj);
}

void Host::destroyObject(REALobject obj) {
  obj->refs = 0;
  for (const ClassInfo* c = obj->cls; c; c = c->super) {
    if (c->def->destructor) c->def->destructor(obj);
  }
  for (auto it = handlers_.begin(); it != handlers_.end();) {
    it = it->first.first == obj ? handlers_.erase(it) : std::next(it);
  }
  liveObjects_.erase(obj);
  objectOrder_.erase(std::find(objectOrder_.begin(), objectOrder_.end(), obj));
  obj->magic = kDeadObject;
  size_t size = obj->cls->objectSize;
  std::memset(reinterpret_cast<char*>(obj) + sizeof(REALobjectStruct), 0xDD, size - sizeof(REALobjectStruct));
  deadObjects_.push_back(obj);
  deadObjectBytes_ += size;
  while (deadObjectBytes_ > kDeadObjectBytesKept && !deadObjects_.empty()) {
    auto* old = static_cast<REALobject>(deadObjects_.front());
    deadObjectBytes_ -= old->cls->objectSize;
    deadObjects_.erase(deadObjects_.begin());
    std::free(old);
  }
}

}  // namespace vthost
