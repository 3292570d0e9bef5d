// Events and delegates.
#include "HostInternal.h"

namespace vthost {

namespace {

// The event record of `cls` or a superclass whose declaration matches.
const EventInfo* FindEvent(const ClassInfo* cls, const Declaration& decl) {
  // Starts at `cls` itself and climbs, so when a class and its superclass declare the same
  // signature the nearer one is returned. A null `cls` gives null.
  for (const ClassInfo* c = cls; c; c = c->super) {
    for (const EventInfo& e : c->events) {
      if (SameSignature(e.decl, decl)) return &e;
    }
  }
  return nullptr;
}

// The handler a class of the chain from `cls` up implements for `rec`.
REALproc ImplementedHandler(const ClassInfo* cls, const PluginEventRecord* rec) {
  // Compares the address of the event record, not its text. Two events with equal declarations in
  // different classes therefore stay distinct.
  for (const ClassInfo* c = cls; c; c = c->super) {
    for (const auto& [event, handler] : c->eventHandlers) {
      if (event == rec) return handler;
    }
  }
  return nullptr;
}

}  // namespace

// Registers the class first and attaches the handlers afterwards, because they are stored in the
// ClassInfo that registration creates. If the class is refused, `cls` stays null and the handler
// table is not read. A bad handler costs only its own entry; the loop goes on with the next.
void Host::registerClass(REALclassDefinition* def, const EventHandlerRecord* handlers, size_t count) {
  ClassInfo* cls = nullptr;
  registerClassFrom(def, loadingOwner_, "", &cls);
  if (!cls) return;
  std::string where = cls->owner + ": class " + cls->name + ": ";
  for (size_t i = 0; i < count; ++i) {
    Declaration decl;
    std::string error;
    const char* text = handlers[i].declaration;
    if (!text || !ParseDeclaration(text, decl, error)) {
      addProblem(where + "event handler " + std::to_string(i) + " does not parse: " + error);
      continue;
    }
    // The search begins at the superclass, so a class can implement an inherited event but not one
    // that it declares itself.
    const EventInfo* event = cls->super ? FindEvent(cls->super, decl) : nullptr;
    if (!event) {
      addProblem(where + "no superclass declares the event " + Quote(text));
    } else if (!handlers[i].handler) {
      // This and the next test come after the event lookup, so that an unknown event is reported
      // as such first.
      addProblem(where + "the handler of " + Quote(text) + " is null");
    } else if (ImplementedHandler(cls, event->rec)) {
      // `cls` already holds the handlers accepted earlier in this loop, so a second entry for the
      // same event in one table is caught here, as is one that a superclass implements.
      addProblem(where + Quote(text) + " is implemented already");
    } else {
      cls->eventHandlers.emplace_back(event->rec, handlers[i].handler);
    }
  }
}

// Attaches a handler to one object. An event that the object's class chain implements is refused,
// and setting the same event twice replaces the earlier handler.
void Host::setEventHandler(const Object& obj, std::string_view eventDeclaration, REALproc handler) {
  Declaration decl = parseOrThrow(eventDeclaration);
  const EventInfo* event = FindEvent(classOf(obj.get()), decl);
  if (!event) throw CallError(obj.className() + " has no event " + std::string(eventDeclaration));
  if (ImplementedHandler(classOf(obj.get()), event->rec)) {
    throw CallError(obj.className() + " implements " + std::string(eventDeclaration) + " itself");
  }
  handlers_[{obj.get(), event->rec}] = handler;
}

// A handler set on the object comes first, then the nearest one from its class chain. Null means
// that nobody handles the event.
REALproc Host::eventHandler(REALobject obj, const PluginEventRecord* rec) const {
  auto it = handlers_.find({obj, rec});
  if (it != handlers_.end()) return it->second;
  return ImplementedHandler(classOf(obj), rec);
}

// The new object's single reference passes to the returned Object through Adopt, without a further
// lock.
Object Host::makeDelegate(void* target, void (*deleter)(void*), REALproc invoker) {
  REALobject obj = newObject(findClass("Delegate"));
  auto* d = reinterpret_cast<DelegateData*>(reinterpret_cast<char*>(obj) + DelegateClassRecord()->dataOffset);
  d->target = target;
  d->deleter = deleter;
  d->invoker = invoker;
  return Object::Adopt(obj);
}

// The class is compared before the cast, so a released handle or an object of another class gives
// null.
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
