// Events and delegates.
#include "HostInternal.h"

namespace vthost {

void Host::setEventHandler(const Object& obj, std::string_view eventDeclaration, REALproc handler) {
  Declaration decl = parseOrThrow(eventDeclaration);
  for (const ClassInfo* c = classOf(obj.get()); c; c = c->super) {
    for (const EventInfo& e : c->events) {
      if (SameSignature(e.decl, decl)) {
        handlers_[{obj.get(), e.rec}] = handler;
        return;
      }
    }
  }
  throw CallError(obj.className() + " has no event " + std::string(eventDeclaration));
}

REALproc Host::eventHandler(REALobject obj, const PluginEventRecord* rec) const {
  auto it = handlers_.find({obj, rec});
  return it == handlers_.end() ? nullptr : it->second;
}

Object Host::makeDelegate(void* target, void (*deleter)(void*), REALproc invoker) {
  REALobject obj = newObject(findClass("Delegate"));
  auto* d = reinterpret_cast<DelegateData*>(reinterpret_cast<char*>(obj) + DelegateClassRecord()->dataOffset);
  d->target = target;
  d->deleter = deleter;
  d->invoker = invoker;
  return Object::Adopt(obj);
}

void* Host::delegateTarget(REALobject delegate) const {
  const ClassInfo* c = classOf(delegate);
  if (!c || c->def != DelegateClassRecord()) return nullptr;
  return reinterpret_cast<DelegateData*>(reinterpret_cast<char*>(delegate) + c->offset)->target;
}

REALproc Host::delegateInvoker(REALobject delegate) const {
  const ClassInfo* c = classOf(delegate);
  if (!c || c->def != DelegateClassRecord()) return nullptr;
  return reinterpret_cast<DelegateData*>(reinterpret_cast<char*>(delegate) + c->offset)->invoker;
}

}  // namespace vthost
