// String and Object handles held by tests: each copy holds a reference.
#include "HostInternal.h"

namespace vthost {

// Takes over the caller's reference without adding one; the destructor gives it back.
String String::Adopt(REALstring s) {
  String r;
  r.s_ = s;
  return r;
}
// Adds a reference, so that the caller keeps its own.
String String::Share(REALstring s) {
  if (s) Host::current().lockString(s);
  return Adopt(s);
}
String::String(const String& o) : s_(o.s_) {
  if (s_) Host::current().lockString(s_);
}
String::~String() {
  if (s_) {
    // A handle may outlive the Host. Then there is nothing left to unlock, and current() would
    // throw inside a destructor.
    if (Host* h = Host::currentOrNull()) h->unlockString(s_);
  }
}
std::string String::bytes() const {
  if (!s_) return {};
  size_t n = 0;
  const char* p = Host::current().stringBytes(s_, &n);
  return p ? std::string(p, n) : std::string();
}
// An empty handle has size 0, and so has a released string.
size_t String::size() const {
  size_t n = 0;
  if (s_) Host::current().stringBytes(s_, &n);
  return n;
}
uint32_t String::encoding() const { return Host::current().stringEncoding(s_); }

Object Object::Adopt(REALobject o) {
  Object r;
  r.o_ = o;
  return r;
}
Object Object::Share(REALobject o) {
  if (o) Host::current().lockObject(o);
  return Adopt(o);
}
Object::Object(const Object& o) : o_(o.o_) {
  if (o_) Host::current().lockObject(o_);
}
// Follows the same rule as String: without a Host nothing is released.
Object::~Object() {
  if (o_) {
    if (Host* h = Host::currentOrNull()) h->unlockObject(o_);
  }
}
std::string Object::className() const {
  if (!o_) return "nil";
  const ClassInfo* c = Host::current().classOf(o_);
  // classOf gives null for a released object, which is named here without reading its memory.
  return c ? c->qualifiedName() : "(released object)";
}

}  // namespace vthost
