/*
 * Keeps the registered classes, interfaces and modules of one emulated host together with its live
 * strings and objects. load() opens a library and runs its entry point; the records it registers
 * are checked, and problems are collected rather than thrown. Lookups compare parsed declarations
 * with those tables, climbing from a class through its superclasses. Strings and objects are
 * reference counted, and released ones are kept for a while so that a late release can be told
 * from an unknown handle. One Host is active at a time, and its destructor destroys the remaining
 * objects before it unloads the libraries.
 */
#include "Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "HostInternal.h"

#ifndef VTHOST_PLUGIN_DIR
// Used when VT_PLUGIN_DIR is unset or empty; the default "." is relative to the working directory.
#define VTHOST_PLUGIN_DIR "."
#endif

namespace vthost {

namespace {

// Set by the constructor and cleared as the last step of the destructor, so objects destroyed
// during teardown can still call the host.
Host* g_current = nullptr;
// True while ~Host runs; overRelease drops its reports meanwhile.
bool g_tearingDown = false;

// Keep this many released handles so that a late release is recognised.
constexpr size_t kDeadStringsKept = 1u << 20;
// Counted in bytes and not in objects, because instance sizes differ from class to class. The
// limit is 256 MiB.
constexpr size_t kDeadObjectBytesKept = size_t{256} << 20;

// Bool and Ptr do not count as integers here, so the converting property access refuses them.
bool IsInteger(Kind k) {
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

// Width in bytes of a value of this kind. Zero marks kinds that cannot be stored, which the check
// of direct properties relies on. The default covers 64-bit integers, Double, and the three
// pointer-sized kinds.
size_t WidthOf(Kind k) {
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
int64_t LoadSigned(Kind k, const void* p) {
  // The type that is read decides how the value is widened: the byte 0xFF gives -1 as I8 and 255
  // as U8.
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
    // Also takes U64. Values above the signed range come out negative but keep their bits, so
    // storing them as U64 restores them.
    default: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}

// Keeps the low bits and does not check the range: 300 stored as U8 becomes 44. Copying with
// memcpy means that `p` need not be aligned.
void StoreInteger(Kind k, void* p, int64_t v) {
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

// Rounds up to a multiple of 16: 0 stays 0, 16 stays 16 and 20 becomes 32. The cast needs a size
// that is not negative, which registerClassFrom has checked.
size_t Align16(intptr_t n) { return (static_cast<size_t>(n) + 15) & ~size_t{15}; }

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// REALDirectAccess() serves as a marker here: a getter or setter equal to it is not called, and
// the field in the instance record is read or written instead.
bool IsDirect(REALproc p) { return p == REALDirectAccess(); }

}  // namespace

// Names the host type and the C++ type side by side for the messages of checkArgs. The return
// after the switch serves values outside the enum.
const char* KindName(Kind k) {
  switch (k) {
    case Kind::Void:
      return "nothing";
    case Kind::Bool:
      return "Boolean (bool)";
    case Kind::I8:
      return "Int8 (int8_t)";
    case Kind::I16:
      return "Int16 (int16_t)";
    case Kind::I32:
      return "Int32 (int32_t)";
    case Kind::I64:
      return "Integer/Int64 (int64_t)";
    case Kind::U8:
      return "UInt8 (uint8_t)";
    case Kind::U16:
      return "UInt16 (uint16_t)";
    case Kind::U32:
      return "UInt32/Color (uint32_t)";
    case Kind::U64:
      return "UInt64 (uint64_t)";
    case Kind::F32:
      return "Single (float)";
    case Kind::F64:
      return "Double (double)";
    case Kind::Str:
      return "String (vthost::String)";
    case Kind::Obj:
      return "object (vthost::Object)";
    case Kind::Ptr:
      return "Ptr (void*)";
    case Kind::Unknown:
      return "unknown type";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// String and Object handles held by tests.

String String::Adopt(REALstring s) {
  // The new handle owns the reference that came with `s`. No lock is taken, which suits the result
  // of newString.
  String r;
  r.s_ = s;
  return r;
}
String String::Share(REALstring s) {
  // The lock pairs with the unlock in the destructor, while the reference passed in stays with the
  // caller.
  if (s) Host::current().lockString(s);
  return Adopt(s);
}
String::String(const String& o) : s_(o.s_) {
  // Each copy counts separately, so copies can be destroyed in any order.
  if (s_) Host::current().lockString(s_);
}
String::~String() {
  if (s_) {
    // Uses currentOrNull because a handle may be destroyed after the Host. The memory is gone by
    // then and nothing needs releasing.
    if (Host* h = Host::currentOrNull()) h->unlockString(s_);
  }
}
std::string String::bytes() const {
  if (!s_) return {};
  size_t n = 0;
  const char* p = Host::current().stringBytes(s_, &n);
  // Copies by length and not up to a zero byte, so binary content stays whole.
  return p ? std::string(p, n) : std::string();
}
size_t String::size() const {
  size_t n = 0;
  if (s_) Host::current().stringBytes(s_, &n);
  return n;
}
uint32_t String::encoding() const { return Host::current().stringEncoding(s_); }

Object Object::Adopt(REALobject o) {
  // As with String, the reference is taken over and not added; newInstance and makeDelegate pass
  // fresh objects this way.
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
Object::~Object() {
  if (o_) {
    // Releasing the last reference runs the class destructors, so plug-in code may run from here.
    if (Host* h = Host::currentOrNull()) h->unlockObject(o_);
  }
}
std::string Object::className() const {
  if (!o_) return "nil";
  const ClassInfo* c = Host::current().classOf(o_);
  // Also usable in error messages about a bad handle: nil and released objects get a text instead
  // of an exception.
  return c ? c->qualifiedName() : "(released object)";
}

// ---------------------------------------------------------------------------
// Host life.

Host::Host(double version) : version_(version) {
  // Throwing here leaves the active Host untouched, since the destructor of a half-built object
  // does not run.
  if (g_current) throw CallError("only one Host can be active at a time");
  g_current = this;
  std::string saved = loadingOwner_;
  // The built-in classes are recorded under the owner "host". The previous owner is put back
  // afterwards, so that later registrations are not credited to it.
  loadingOwner_ = "host";
  RegisterHostClasses(*this);
  loadingOwner_ = saved;
}

// The order matters. Objects go first, while the code of their destructors is still loaded; then
// the strings, the memory of released handles and the offsets in the class records; the libraries
// are closed last.
Host::~Host() {
  g_tearingDown = true;
  // Objects still alive (a leak already reported by leakReport) are
  // destroyed so that their plug-ins free what they hold before unloading.
  std::vector<REALobject> order = objectOrder_;
  // Walks a copy, newest object first, because destroyObject removes entries from objectOrder_. A
  // destructor may release further objects, so each one is checked to be still alive.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (liveObjects_.count(*it)) destroyObject(*it);
  }
  for (REALstring s : liveStrings_) {
    std::free(s->data);
    delete s;
  }
  liveStrings_.clear();
  // The text of these strings was freed on release; only the small struct is left.
  for (void* s : deadStrings_) delete static_cast<REALstringStruct*>(s);
  for (void* o : deadObjects_) std::free(o);
  // These records lie in plug-in memory, so they must be reset before dlclose. A zero offset also
  // lets the same record register with a later Host if the library stays loaded.
  for (REALclassDefinition* def : registeredDefs_) def->dataOffset = 0;
  ResetHostClassRecords();
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) dlclose(it->handle);
  g_tearingDown = false;
  g_current = nullptr;
}

// Throws instead of returning null; code that may run without a Host, such as a handle's
// destructor, uses currentOrNull.
Host& Host::current() {
  if (!g_current) throw CallError("no active Host");
  return *g_current;
}
Host* Host::currentOrNull() { return g_current; }

std::string Host::pluginPath(const std::string& name) {
  const char* dir = std::getenv("VT_PLUGIN_DIR");
  return std::string(dir && *dir ? dir : VTHOST_PLUGIN_DIR) + "/" + name + ".so";
}

// Takes a path or a bare name. "Foo" becomes Foo.so in the plug-in directory, while "./x/Foo.so"
// is used as given; both are then known as "Foo". Failure is recorded as a problem and returned as
// false.
bool Host::load(const std::string& pathOrName) {
  bool isPath = pathOrName.find('/') != std::string::npos ||
                (pathOrName.size() > 3 && pathOrName.compare(pathOrName.size() - 3, 3, ".so") == 0);
  std::string path = isPath ? pathOrName : pluginPath(pathOrName);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a call. RTLD_LOCAL keeps
  // the symbols of one plug-in from satisfying those of another.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    addProblem(name + ": cannot load: " + dlerror());
    return false;
  }
  using MainProc = void (*)(REALResolver);
  auto main = reinterpret_cast<MainProc>(dlsym(handle, "REALPluginMain"));
  if (!main) {
    addProblem(name + ": exports no REALPluginMain");
    dlclose(handle);
    return false;
  }
  plugins_.push_back({name, handle});
  // Indexing alone creates the entry, so a plug-in that registers nothing still has an empty list.
  registrations_[name];
  // registerClass and its siblings take no owner, so they read it from here. It must be set before
  // the entry point runs; whatever registers after that belongs to "program".
  loadingOwner_ = name;
  main(&ResolveHostEntry);
  loadingOwner_ = "program";
  return true;
}

void Host::hideEntry(const std::string& entryName) { hidden_.insert(entryName); }

void* Host::resolve(const char* name) const {
  // A name hidden by hideEntry resolves to null even if the host has it, which shows how a plug-in
  // copes with a missing entry.
  if (!name || hidden_.count(name)) return nullptr;
  return LookupHostEntry(name);
}

int Host::announcedVersion(const std::string& deliverable) const {
  auto it = versions_.find(deliverable);
  // 0 means that no version was announced under this name.
  return it == versions_.end() ? 0 : it->second;
}

std::vector<std::string> Host::deliverables() const {
  std::vector<std::string> names;
  for (const Plugin& p : plugins_) names.push_back(p.name);
  return names;
}

const std::vector<Registration>& Host::registrations(const std::string& deliverable) const {
  // Static, so that the reference returned for an unknown name stays valid.
  static const std::vector<Registration> kNone;
  auto it = registrations_.find(deliverable);
  return it == registrations_.end() ? kNone : it->second;
}

void Host::record(Registration::Kind kind, const std::string& owner, const std::string& name) {
  registrations_[owner].push_back({kind, name});
}

// ---------------------------------------------------------------------------
// Registration and its checks.

void Host::registerClass(REALclassDefinition* def) { registerClassFrom(def, loadingOwner_, "", nullptr); }
void Host::registerInterface(PluginInterfaceRecord* def) { registerInterfaceFrom(def, loadingOwner_); }
void Host::registerModule(PluginModuleRecord* def) { registerModuleFrom(def, loadingOwner_); }

// Turns method records into MethodInfo entries. A record without a declaration, or with one that
// does not parse, is left out; other faults are reported but the method is kept. needFunctions is
// true for classes and modules and false for interfaces, whose methods must be declarations only.
std::vector<MethodInfo> Host::parseMethods(const PluginMethodRecord* recs, intptr_t count, const std::string& where,
                                           bool needFunctions) {
  std::vector<MethodInfo> out;
  // No report here, because the callers check the table and its count themselves.
  if (count < 0 || (count > 0 && !recs)) return out;
  for (intptr_t i = 0; i < count; ++i) {
    const PluginMethodRecord& r = recs[i];
    if (!r.declaration) {
      addProblem(where + ": method " + std::to_string(i) + " has no declaration");
      continue;
    }
    MethodInfo m;
    m.text = r.declaration;
    std::string error;
    if (!ParseDeclaration(r.declaration, m.decl, error)) {
      addProblem(where + ": declaration " + Quote(r.declaration) + " does not parse: " + error);
      continue;
    }
    if (needFunctions && !r.function) addProblem(where + ": " + Quote(r.declaration) + " has no function");
    if (!needFunctions && (r.function || r.setterFunction)) {
      addProblem(where + ": " + Quote(r.declaration) + " is a declaration only and must have no function");
    }
    if (r.attributeCount < 0 || (r.attributeCount > 0 && !r.attributes)) {
      addProblem(where + ": " + Quote(r.declaration) + " has a bad attribute table");
    }
    // A repeated signature is reported but stays in the list. Lookups return the first match, so
    // the earlier record is the one found.
    for (const MethodInfo& prev : out) {
      if (SameSignature(prev.decl, m.decl)) {
        addProblem(where + ": " + Quote(r.declaration) + " repeats " + Quote(prev.text));
      }
    }
    m.fn = r.function;
    m.setter = r.setterFunction;
    m.flags = r.flags;
    out.push_back(std::move(m));
  }
  return out;
}

// Works in two stages. The first checks the record as a whole and goes on after a problem, so that
// one run reports as many as possible; any fatal one ends it before anything is stored. The second
// builds the ClassInfo, leaving out single entries that are bad. `out` receives the class, or null
// when it was refused.
void Host::registerClassFrom(REALclassDefinition* def, const std::string& owner, const std::string& module,
                             ClassInfo** out) {
  if (out) *out = nullptr;
  if (!def) {
    addProblem(owner + ": null class record");
    return;
  }
  std::string name = def->name ? def->name : "";
  std::string where = owner + ": class " + (name.empty() ? "(no name)" : name);
  bool fatal = false;
  // Adds the report and remembers whether any problem so far was fatal; the decision itself falls
  // after the last check.
  auto problem = [&](const std::string& what, bool isFatal = false) {
    addProblem(where + ": " + what);
    fatal = fatal || isFatal;
  };
  if (def->version != kPluginVersion13 && def->version != kPluginVersion11) {
    problem("record version " + std::to_string(def->version) + " is not 11 or 13");
  }
  if (!IsIdentifier(name)) problem("class name is not an identifier", true);
  if (registeredDefs_.count(def)) problem("record registered twice", true);
  // A class in a module is looked up by its qualified name, so two modules may each have a class
  // of the same name.
  if (!name.empty() && findClass(module.empty() ? name : module + "." + name)) {
    problem("a class of this name is already registered", true);
  }
  // Negative sizes would break the layout computed below; the upper limit is 1 GiB.
  if (def->dataSize < 0 || def->dataSize > (intptr_t{1} << 30)) problem("bad instance record size", true);
  // The host writes the instance offset into this slot at the end of registration, so any other
  // value here means that the record is already in use or is laid out wrongly.
  if (def->dataOffset != 0) problem("slot 4 is not zero in the record", true);
  if (def->reserved13 || def->reserved14 || def->reserved16 || def->reserved17 || def->reserved21 || def->reserved22) {
    problem("a reserved slot is not zero");
  }
  // A count of zero is fine with a null pointer. A negative count, or entries without a table, is
  // fatal, since the loops below index the tables directly.
  auto table = [&](const void* p, intptr_t n, const char* what) {
    if (n < 0 || (n > 0 && !p)) problem(std::string("bad ") + what + " table or count", true);
  };
  table(def->properties, def->propertyCount, "property");
  table(def->methods, def->methodCount, "method");
  table(def->events, def->eventCount, "event");
  table(def->constants, def->constantCount, "constant");
  table(def->sharedMethods, def->sharedMethodCount, "shared method");
  table(def->delegates, def->delegateCount, "delegate");
  table(def->enums, def->enumCount, "enum");
  const ClassInfo* super = nullptr;
  if (def->superName) {
    // The superclass must be registered already: its offset and size decide where this class's
    // data begins.
    super = findClass(def->superName);
    if (!super) problem(std::string("superclass ") + def->superName + " is not registered", true);
  }
  if (fatal) return;

  auto cls = std::make_unique<ClassInfo>();
  cls->name = name;
  cls->module = module;
  cls->owner = owner;
  cls->def = def;
  cls->super = super;
  // Each class has its own block in the object, behind that of its superclass. If the superclass
  // starts at offset 64 with 20 bytes of data, this class starts at 64 + 32 = 96.
  cls->offset = super ? super->offset + static_cast<intptr_t>(Align16(super->def->dataSize)) : kRootRecordOffset;
  cls->objectSize = static_cast<size_t>(cls->offset) + Align16(def->dataSize);

  cls->methods = parseMethods(def->methods, def->methodCount, where, true);
  cls->sharedMethods = parseMethods(def->sharedMethods, def->sharedMethodCount, where + " (shared)", true);
  for (intptr_t i = 0; i < def->propertyCount; ++i) {
    const PluginPropertyRecord& r = def->properties[i];
    std::string pname = r.name ? r.name : "";
    if (!IsIdentifier(pname)) {
      problem("property " + std::to_string(i) + " has no valid name");
      continue;
    }
    if (!r.type || !IsTypeName(r.type)) {
      problem("property " + pname + " has no valid type");
      continue;
    }
    if (!r.getter && !r.setter) problem("property " + pname + " has neither getter nor setter");
    if (r.reserved0 || r.reserved[0] || r.reserved[1] || r.reserved[2] || r.reserved[3] || r.reserved[4]) {
      problem("property " + pname + " has a reserved slot that is not zero");
    }
    // Keeps a pointer to the plug-in's own property record, so that table must stay in place for
    // as long as the class is registered.
    PropertyInfo p{pname, TypeName{r.type, false}, &r, nullptr};
    // A direct property must lie wholly inside this class's record. With 16 bytes of data, an
    // Int64 at 8 just fits (8 + 8 = 16) and one at 12 does not. A type of unknown kind has width 0
    // and is reported as well.
    if (IsDirect(r.getter) || IsDirect(r.setter)) {
      size_t width = WidthOf(kindOf(p.type, false).kind);
      if (width == 0 || r.param < 0 || static_cast<size_t>(r.param) + width > static_cast<size_t>(def->dataSize)) {
        problem("property " + pname + " reads or writes outside the instance record");
      }
    }
    cls->properties.push_back(p);
  }
  for (intptr_t i = 0; i < def->eventCount; ++i) {
    PluginEventRecord& r = def->events[i];
    EventInfo e;
    std::string error;
    if (!r.declaration || !ParseDeclaration(r.declaration, e.decl, error)) {
      problem("event " + std::to_string(i) + " does not parse: " + error);
      continue;
    }
    if (r.hostSlot || r.reserved[0] || r.reserved[1]) problem("event " + e.decl.name + " has a slot that is not zero");
    e.text = r.declaration;
    // The address of the record identifies the event from here on; handlers_ is keyed by it.
    e.rec = &r;
    cls->events.push_back(std::move(e));
  }
  for (intptr_t i = 0; i < def->constantCount; ++i) {
    const PluginConstantRecord& r = def->constants[i];
    std::string n, v, error;
    if (!r.declaration || !ParseConstant(r.declaration, n, v, error)) {
      problem("constant " + std::to_string(i) + " does not parse: " + error);
      continue;
    }
    cls->constants.emplace_back(n, v);
  }
  for (intptr_t i = 0; i < def->enumCount; ++i) {
    const PluginEnumRecord& r = def->enums[i];
    EnumInfo e;
    e.name = r.name ? r.name : "";
    // An enum that names no type is based on Integer.
    e.baseType = r.type ? r.type : "Integer";
    e.flags = r.flags;
    if (!IsIdentifier(e.name)) {
      problem("enum " + std::to_string(i) + " has no valid name");
      continue;
    }
    // Reported only; the enum is still added with the base type it names.
    if (!IsInteger(kindOf(TypeName{e.baseType, false}, false).kind)) {
      problem("enum " + e.name + " has a base type that is not an integer type");
    }
    if (r.fieldCount < 0 || (r.fieldCount > 0 && !r.fields)) {
      problem("enum " + e.name + " has a bad field table");
      continue;
    }
    for (intptr_t f = 0; f < r.fieldCount; ++f) {
      std::string n, v, error;
      // A field may be a bare name, stored with an empty value, or a constant declaration with a
      // value. The bare name is tried first.
      if (r.fields[f] && IsIdentifier(r.fields[f])) {
        e.fields.emplace_back(r.fields[f], "");
      } else if (r.fields[f] && ParseConstant(r.fields[f], n, v, error)) {
        e.fields.emplace_back(n, v);
      } else {
        problem("enum " + e.name + " field " + std::to_string(f) + " does not parse");
      }
    }
    cls->enums.push_back(std::move(e));
  }
  for (intptr_t i = 0; i < def->delegateCount; ++i) {
    const PluginDelegateRecord& r = def->delegates[i];
    MethodInfo m;
    std::string error;
    if (!r.declaration || !ParseDeclaration(r.declaration, m.decl, error)) {
      problem("delegate " + std::to_string(i) + " does not parse: " + error);
      continue;
    }
    m.text = r.declaration;
    m.flags = r.flags;
    cls->delegates.push_back(std::move(m));
  }
  // Splits the list at commas. A malformed name stops the scan, but the interfaces before it stay
  // listed.
  if (def->interfaces && *def->interfaces) {
    std::string list = def->interfaces;
    size_t start = 0;
    for (;;) {
      size_t comma = list.find(',', start);
      std::string iname = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!IsTypeName(iname)) {
        problem("interface list " + Quote(list) + " is malformed");
        break;
      }
      cls->interfaces.push_back(iname);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  // Nothing fails from here on. Plug-in code finds its data in an object through this offset, so
  // it must be set before an instance is created.
  def->dataOffset = cls->offset;
  registeredDefs_.insert(def);
  // Taken before the move. The ClassInfo lives on the heap, so the pointer stays valid when the
  // vector grows.
  ClassInfo* raw = cls.get();
  classes_.push_back(std::move(cls));
  // A class in a module gets no entry of its own in the registrations; the module's entry stands
  // for it.
  if (module.empty()) record(Registration::Class, owner, name);
  for (const std::string& iname : raw->interfaces) {
    // A class may name an interface that registers later. The check then waits in
    // pendingInterfaces_ until registerInterfaceFrom sees the name.
    if (const InterfaceInfo* iface = findInterface(iname)) {
      checkInterfaceMembers(raw, iface);
    } else {
      pendingInterfaces_.emplace_back(raw, iname);
    }
  }
  if (out) *out = raw;
}

// Methods inherited from superclasses count as implemented. Each missing one gets its own report,
// and the class stays registered.
void Host::checkInterfaceMembers(const ClassInfo* cls, const InterfaceInfo* iface) {
  for (const MethodInfo& m : iface->methods) {
    bool found = false;
    for (const ClassInfo* c = cls; c && !found; c = c->super) {
      for (const MethodInfo& own : c->methods) {
        if (SameSignature(own.decl, m.decl)) {
          found = true;
          break;
        }
      }
    }
    if (!found) {
      addProblem(cls->owner + ": class " + cls->name + " lists interface " + iface->name + " but does not register " +
                 Quote(m.text));
    }
  }
}

void Host::registerInterfaceFrom(PluginInterfaceRecord* def, const std::string& owner) {
  if (!def) {
    addProblem(owner + ": null interface record");
    return;
  }
  std::string name = def->name ? def->name : "";
  std::string where = owner + ": interface " + (name.empty() ? "(no name)" : name);
  if (!IsIdentifier(name)) {
    addProblem(where + ": interface name is not an identifier");
    return;
  }
  if (findInterface(name)) {
    addProblem(where + ": an interface of this name is already registered");
    return;
  }
  // A wrong version is reported but does not stop the registration, unlike a bad name or method
  // table.
  if (def->version != kPluginVersion13 && def->version != kPluginVersion11) {
    addProblem(where + ": record version " + std::to_string(def->version) + " is not 11 or 13");
  }
  if (def->reserved[0] || def->reserved[1]) addProblem(where + ": a reserved slot is not zero");
  if (def->methodCount < 0 || (def->methodCount > 0 && !def->methods)) {
    addProblem(where + ": bad method table or count");
    return;
  }
  auto iface = std::make_unique<InterfaceInfo>();
  iface->name = name;
  iface->owner = owner;
  // Passes false because an interface only declares its methods; one with a function is reported.
  iface->methods = parseMethods(def->methods, def->methodCount, where, false);
  const InterfaceInfo* raw = iface.get();
  interfaces_.push_back(std::move(iface));
  record(Registration::Interface, owner, name);
  // Checks the classes that were waiting for this interface and keeps the others waiting. Names
  // are compared without regard to case.
  std::vector<std::pair<const ClassInfo*, std::string>> still;
  for (auto& pending : pendingInterfaces_) {
    if (EqualsNoCase(pending.second, name)) {
      checkInterfaceMembers(pending.first, raw);
    } else {
      still.push_back(pending);
    }
  }
  pendingInterfaces_.swap(still);
}

// Registers the module with its functions first and then its classes under the module's name. A
// class that is refused is left out of the module's list, and the remaining ones are still tried.
void Host::registerModuleFrom(PluginModuleRecord* def, const std::string& owner) {
  if (!def) {
    addProblem(owner + ": null module record");
    return;
  }
  std::string name = def->name ? def->name : "";
  std::string where = owner + ": module " + (name.empty() ? "(no name)" : name);
  if (!IsIdentifier(name)) {
    addProblem(where + ": module name is not an identifier");
    return;
  }
  if (findModule(name)) {
    addProblem(where + ": a module of this name is already registered");
    return;
  }
  if (def->version != kPluginVersion13 && def->version != kPluginVersion11) {
    addProblem(where + ": record version " + std::to_string(def->version) + " is not 11 or 13");
  }
  bool reservedSet = std::any_of(std::begin(def->reserved4), std::end(def->reserved4), [](intptr_t v) { return v; }) ||
                     std::any_of(std::begin(def->reserved18), std::end(def->reserved18), [](intptr_t v) { return v; });
  if (reservedSet) addProblem(where + ": a reserved slot is not zero");
  if (def->methodCount < 0 || (def->methodCount > 0 && !def->methods) || def->classCount < 0 ||
      (def->classCount > 0 && !def->classes)) {
    addProblem(where + ": bad function or class table");
    return;
  }
  auto mod = std::make_unique<ModuleInfo>();
  mod->name = name;
  mod->owner = owner;
  mod->functions = parseMethods(def->methods, def->methodCount, where, true);
  // Kept for the loop below, which adds classes after the module has moved into modules_.
  ModuleInfo* raw = mod.get();
  modules_.push_back(std::move(mod));
  record(Registration::Module, owner, name);
  for (intptr_t i = 0; i < def->classCount; ++i) {
    ClassInfo* cls = nullptr;
    registerClassFrom(def->classes[i], owner, name, &cls);
    if (cls) raw->classes.push_back(cls);
  }
}

const ClassInfo* Host::findClass(std::string_view name) const {
  // The dot decides which classes can match: "Name" finds only classes outside modules, and
  // "Mod.Name" only those inside one. Case is ignored.
  size_t dot = name.rfind('.');
  for (const auto& c : classes_) {
    if (dot == std::string_view::npos) {
      if (c->module.empty() && EqualsNoCase(c->name, name)) return c.get();
    } else if (!c->module.empty() && EqualsNoCase(c->qualifiedName(), name)) {
      return c.get();
    }
  }
  return nullptr;
}

const InterfaceInfo* Host::findInterface(std::string_view name) const {
  for (const auto& i : interfaces_) {
    if (EqualsNoCase(i->name, name)) return i.get();
  }
  return nullptr;
}

const ModuleInfo* Host::findModule(std::string_view name) const {
  for (const auto& m : modules_) {
    if (EqualsNoCase(m->name, name)) return m.get();
  }
  return nullptr;
}

// In the order of registration, so a superclass comes before its subclasses.
std::vector<const ClassInfo*> Host::classes() const {
  std::vector<const ClassInfo*> out;
  for (const auto& c : classes_) out.push_back(c.get());
  return out;
}

// An interface listed by a superclass counts for the subclass too.
bool Host::implements(const ClassInfo* cls, std::string_view interfaceName) const {
  for (const ClassInfo* c = cls; c; c = c->super) {
    for (const std::string& i : c->interfaces) {
      if (EqualsNoCase(i, interfaceName)) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Types and typed calls.

ArgKind Host::kindOf(const TypeName& t, bool byRef) const {
  // An array is passed as an object, whatever its element type.
  if (t.array) return {Kind::Obj, byRef};
  std::string n = Lower(t.name);
  // Built-in names are tried before registered ones, so a class that is named like one of these
  // types cannot change how it is passed.
  static const std::unordered_map<std::string, Kind> kBuiltin = {
      {"integer", Kind::I64},    {"int8", Kind::I8},      {"int16", Kind::I16},    {"int32", Kind::I32},
      {"int64", Kind::I64},      {"uint8", Kind::U8},     {"byte", Kind::U8},      {"uint16", Kind::U16},
      {"uint32", Kind::U32},     {"uint64", Kind::U64},   {"boolean", Kind::Bool}, {"single", Kind::F32},
      {"double", Kind::F64},     {"currency", Kind::I64}, {"string", Kind::Str},   {"ptr", Kind::Ptr},
      {"color", Kind::U32},      {"object", Kind::Obj},   {"variant", Kind::Obj},  {"memoryblock", Kind::Obj},
      {"folderitem", Kind::Obj}, {"picture", Kind::Obj},  {"graphics", Kind::Obj}};
  auto it = kBuiltin.find(n);
  if (it != kBuiltin.end()) return {it->second, byRef};
  TypeName probe = t;
  for (const auto& c : classes_) {
    if (SameTypeName(TypeName{c->name, false}, probe) || SameTypeName(TypeName{c->qualifiedName(), false}, probe)) {
      return {Kind::Obj, byRef};
    }
    for (const EnumInfo& e : c->enums) {
      if (SameTypeName(TypeName{e.name, false}, probe) ||
          SameTypeName(TypeName{c->qualifiedName() + "." + e.name, false}, probe)) {
        // An enum travels as its base type: one based on Int32 gives I32.
        return {kindOf(TypeName{e.baseType, false}, false).kind, byRef};
      }
    }
    for (const MethodInfo& d : c->delegates) {
      if (SameTypeName(TypeName{d.decl.name, false}, probe) ||
          SameTypeName(TypeName{c->qualifiedName() + "." + d.decl.name, false}, probe)) {
        return {Kind::Obj, byRef};
      }
    }
  }
  for (const auto& i : interfaces_) {
    if (SameTypeName(TypeName{i->name, false}, probe)) return {Kind::Obj, byRef};
  }
  // Returned rather than thrown, so each caller can word its own report. The answer depends on
  // what is registered so far and may differ after a further load.
  return {Kind::Unknown, byRef};
}

Declaration Host::parseOrThrow(std::string_view declaration) const {
  Declaration d;
  std::string error;
  if (!ParseDeclaration(declaration, d, error)) {
    throw CallError("declaration " + Quote(declaration) + " does not parse: " + error);
  }
  return d;
}

// Compares the C++ types of a call with the declaration and throws at the first mismatch. A ByRef
// parameter must be given as a pointer and any other by value; no kind is converted to another, so
// Int32 for Integer is refused.
void Host::checkArgs(const Declaration& decl, const std::vector<ArgKind>& args, Kind ret, std::string_view what) const {
  std::ostringstream err;
  if (args.size() != decl.params.size()) {
    err << "takes " << decl.params.size() << " arguments, " << args.size() << " given";
  } else {
    for (size_t i = 0; i < args.size(); ++i) {
      ArgKind want = kindOf(decl.params[i].type, decl.params[i].byRef);
      if (want.kind == Kind::Unknown) {
        err << "parameter " << decl.params[i].name << ": type " << decl.params[i].type.name
            << " is not known to the host";
        break;
      }
      if (want.kind != args[i].kind || want.byRef != args[i].byRef) {
        err << "parameter " << decl.params[i].name << " is " << (want.byRef ? "ByRef " : "") << KindName(want.kind)
            << ", given " << (args[i].byRef ? "pointer to " : "") << KindName(args[i].kind);
        break;
      }
    }
    // An empty stream means that the parameters matched, and only then is the return type looked
    // at.
    if (err.tellp() == 0) {
      Kind want = decl.returnType.empty() ? Kind::Void : kindOf(decl.returnType, false).kind;
      if (want != ret) err << "returns " << KindName(want) << ", asked for " << KindName(ret);
    }
  }
  if (err.tellp() != 0) throw CallError(Quote(what) + ": " + err.str());
}

// Decides in steps: nil fits any type, arrays and the general types accept any object, then the
// class chain is tried, then interfaces, then known classes and delegates. The order matters,
// because the last steps assume that the class chain did not match.
bool Host::isA(REALobject obj, const TypeName& type) const {
  if (!obj) return true;
  std::string n = Lower(type.name);
  if (type.array || n == "object" || n == "variant") return true;
  for (const ClassInfo* c = classOf(obj); c; c = c->super) {
    if (SameTypeName(TypeName{c->name, false}, type) || SameTypeName(TypeName{c->qualifiedName(), false}, type)) {
      return true;
    }
  }
  if (findInterface(type.name) ||
      (type.name.find('.') != std::string::npos && findInterface(type.name.substr(type.name.rfind('.') + 1)))) {
    const ClassInfo* c = classOf(obj);
    // Interfaces are stored without a module, so "Mod.Iface" is reduced to "Iface".
    std::string bare = type.name.substr(type.name.rfind('.') == std::string::npos ? 0 : type.name.rfind('.') + 1);
    return c && implements(c, bare);
  }
  // A class type: the object must be of it; delegate types take delegates;
  // a type the host does not know is not checked.
  for (const auto& c : classes_) {
    // The type names a registered class that was not found in the object's chain above, so the
    // answer is no.
    if (SameTypeName(TypeName{c->name, false}, type) || SameTypeName(TypeName{c->qualifiedName(), false}, type)) {
      return false;
    }
    for (const MethodInfo& d : c->delegates) {
      if (SameTypeName(TypeName{d.decl.name, false}, type) ||
          SameTypeName(TypeName{c->qualifiedName() + "." + d.decl.name, false}, type)) {
        const ClassInfo* own = classOf(obj);
        // Accepts any delegate object; its signature is not compared with that of the declared
        // type.
        return own && own->def == DelegateClassRecord();
      }
    }
  }
  return true;
}

void Host::checkObjects(const Declaration& decl, const std::vector<REALobject>& objects, std::string_view what) const {
  for (size_t i = 0; i < objects.size() && i < decl.params.size(); ++i) {
    const Param& p = decl.params[i];
    // ByRef parameters and null entries are passed over. A type unknown to the host passes in isA.
    if (p.byRef || !objects[i] || isA(objects[i], p.type)) continue;
    const ClassInfo* c = classOf(objects[i]);
    throw CallError(Quote(what) + ": parameter " + p.name + " is " + p.type.name + ", given an object of class " +
                    (c ? c->qualifiedName() : std::string("(released)")));
  }
}

// The liveness check comes before the read of obj->cls. A released or unknown handle thus gives
// null, which the loops over a class chain treat as an empty chain.
const ClassInfo* Host::classOf(REALobject obj) const { return isLiveObject(obj) ? obj->cls : nullptr; }

const MethodInfo* Host::findMethod(REALobject obj, const Declaration& decl) const {
  // The object's own class is searched first, so a method that a subclass declares again hides the
  // inherited one.
  for (const ClassInfo* c = classOf(obj); c; c = c->super) {
    for (const MethodInfo& m : c->methods) {
      if (SameSignature(m.decl, decl)) return &m;
    }
  }
  return nullptr;
}

const MethodInfo* Host::findShared(const ClassInfo* cls, const Declaration& decl) const {
  // Shared methods are inherited in the same way, but the search starts from a class, since there
  // is no object.
  for (const ClassInfo* c = cls; c; c = c->super) {
    for (const MethodInfo& m : c->sharedMethods) {
      if (SameSignature(m.decl, decl)) return &m;
    }
  }
  return nullptr;
}

const MethodInfo* Host::findModuleFunction(const ModuleInfo* mod, const Declaration& decl) const {
  for (const MethodInfo& m : mod->functions) {
    if (SameSignature(m.decl, decl)) return &m;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Objects.

Object Host::newInstance(std::string_view className) {
  const ClassInfo* cls = findClass(className);
  if (!cls) throw CallError("no class " + std::string(className));
  // newObject returns the object with one reference, which the handle takes over.
  return Object::Adopt(newObject(cls));
}

// Creates an object with one reference. Each class in the chain finds its data at its own offset
// within this single block.
REALobject Host::newObject(const ClassInfo* cls) {
  if (!cls) return nullptr;
  auto* obj = static_cast<REALobject>(std::malloc(cls->objectSize));
  if (!obj) return nullptr;
  std::memset(obj, 0, sizeof(REALobjectStruct));
  // Everything behind the header gets a poison byte, so that a constructor which relies on zeroed
  // memory is noticed.
  std::memset(reinterpret_cast<char*>(obj) + sizeof(REALobjectStruct), kPoisonByte,
              cls->objectSize - sizeof(REALobjectStruct));
  obj->magic = kLiveObject;
  obj->refs = 1;
  obj->cls = cls;
  obj->id = nextId_++;
  // Entered as live before the constructors run, because they may pass the object back to the
  // host, which looks it up there.
  liveObjects_.insert(obj);
  objectOrder_.push_back(obj);
  std::vector<const ClassInfo*> chain;
  for (const ClassInfo* c = cls; c; c = c->super) chain.push_back(c);
  // Runs from the root class down, so a constructor can rely on the data of its superclasses.
  // destroyObject goes the other way.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->def->constructor) (*it)->def->constructor(obj);
  }
  return obj;
}

void Host::lockObject(REALobject obj) {
  if (!obj) return;
  // A dead handle is reported and its count is left alone.
  if (!isLiveObject(obj)) {
    overRelease("lock of an object that is not alive");
    return;
  }
  ++obj->refs;
}

void Host::unlockObject(REALobject obj) {
  if (!obj) return;
  if (!isLiveObject(obj)) {
    // This linear search runs only on the error path. An object whose memory has been dropped from
    // deadObjects_ is reported as unknown.
    overRelease(std::find(deadObjects_.begin(), deadObjects_.end(), obj) != deadObjects_.end()
                    ? "object released after its last reference was gone"
                    : "release of an unknown object handle");
    return;
  }
  if (--obj->refs == 0) destroyObject(obj);
}

// Ends an object's life: destructors from the subclass up, then its handlers and its place among
// the live objects. The memory is kept for a while so that a late release is recognised and the
// address is not reused at once.
void Host::destroyObject(REALobject obj) {
  obj->refs = 0;
  for (const ClassInfo* c = obj->cls; c; c = c->super) {
    if (c->def->destructor) c->def->destructor(obj);
  }
  // The table is keyed by address, so a handler left behind could be found by a later object at
  // the same place.
  for (auto it = handlers_.begin(); it != handlers_.end();) {
    it = it->first.first == obj ? handlers_.erase(it) : std::next(it);
  }
  liveObjects_.erase(obj);
  objectOrder_.erase(std::find(objectOrder_.begin(), objectOrder_.end(), obj));
  obj->magic = kDeadObject;
  size_t size = obj->cls->objectSize;
  // Overwrites the instance data so that a late read shows up as 0xDD bytes. The header is spared,
  // because the loop below still needs cls to learn the size.
  std::memset(reinterpret_cast<char*>(obj) + sizeof(REALobjectStruct), 0xDD, size - sizeof(REALobjectStruct));
  deadObjects_.push_back(obj);
  deadObjectBytes_ += size;
  // Frees the oldest objects first until the total is within the limit. An object larger than the
  // whole limit is freed here at once.
  while (deadObjectBytes_ > kDeadObjectBytesKept && !deadObjects_.empty()) {
    auto* old = static_cast<REALobject>(deadObjects_.front());
    deadObjectBytes_ -= old->cls->objectSize;
    deadObjects_.erase(deadObjects_.begin());
    std::free(old);
  }
}

void Host::overRelease(std::string what) {
  // Silent during teardown, where objects are destroyed by force and references among them may
  // already be gone.
  if (!g_tearingDown) overReleases_.push_back(std::move(what));
}

// ---------------------------------------------------------------------------
// Strings.

REALstring Host::newString(const void* bytes, int64_t length, uint32_t encoding) {
  if (length < 0) return nullptr;
  auto* s = new REALstringStruct{};
  s->magic = kLiveString;
  s->refs = 1;
  s->id = nextId_++;
  s->encoding = encoding;
  s->length = static_cast<size_t>(length);
  // The extra zeroed byte ends the text for C functions and makes an empty string a real block.
  // With null `bytes` the content is all zeros.
  s->data = static_cast<char*>(std::calloc(s->length + 1, 1));
  if (!s->data) {
    delete s;
    return nullptr;
  }
  if (bytes && length) std::memcpy(s->data, bytes, s->length);
  liveStrings_.insert(s);
  return s;
}

void Host::lockString(REALstring s) {
  if (!s) return;
  // Checked before the count is touched, since the memory of a released string may be deleted
  // already.
  if (!isLiveString(s)) {
    overRelease("lock of a string that is not alive");
    return;
  }
  ++s->refs;
}

// At the last reference the text is freed at once, while the struct moves to deadStrings_ so that
// a second release can be recognised.
void Host::unlockString(REALstring s) {
  if (!s) return;
  if (!isLiveString(s)) {
    overRelease(std::find(deadStrings_.begin(), deadStrings_.end(), s) != deadStrings_.end()
                    ? "string released after its last reference was gone"
                    : "release of an unknown string handle");
    return;
  }
  if (--s->refs > 0) return;
  liveStrings_.erase(s);
  std::free(s->data);
  s->data = nullptr;
  s->magic = kDeadString;
  deadStrings_.push_back(s);
  if (deadStrings_.size() > kDeadStringsKept) {
    // Drops the older half in one go, so that the costly erase at the front is rare: at 1,048,577
    // entries 524,288 are deleted.
    size_t drop = deadStrings_.size() / 2;
    for (size_t i = 0; i < drop; ++i) delete static_cast<REALstringStruct*>(deadStrings_[i]);
    deadStrings_.erase(deadStrings_.begin(), deadStrings_.begin() + static_cast<ptrdiff_t>(drop));
  }
}

// Returns the string's own buffer, which is valid only until the last reference is released. The
// length is set to 0 first, so it is defined for null and released handles too.
const char* Host::stringBytes(REALstring s, size_t* length) const {
  if (length) *length = 0;
  if (!s) return nullptr;
  if (!isLiveString(s)) {
    // The misuse is recorded even though the method is const, hence the cast.
    const_cast<Host*>(this)->overRelease("use of a string that is not alive");
    return nullptr;
  }
  if (length) *length = s->length;
  return s->data;
}

uint32_t Host::stringEncoding(REALstring s) const {
  // A null or released string has the encoding kREALTextEncodingUnknown, and no misuse is
  // recorded.
  return s && isLiveString(s) ? s->encoding : kREALTextEncodingUnknown;
}

String Host::str(std::string_view bytes, uint32_t encoding) {
  return String::Adopt(newString(bytes.data(), static_cast<int64_t>(bytes.size()), encoding));
}

// ---------------------------------------------------------------------------
// Properties.

const PropertyInfo* Host::findProperty(REALobject obj, std::string_view name) const {
  // The nearest class wins, as for methods, but the name alone decides, without regard to case.
  for (const ClassInfo* c = classOf(obj); c; c = c->super) {
    for (const PropertyInfo& p : c->properties) {
      if (EqualsNoCase(p.name, name)) return &p;
    }
  }
  return nullptr;
}

namespace {

// Finds the class whose table holds this very entry. The position of a direct property counts from
// that class's offset, which differs from the object's own class when the property is inherited.
const ClassInfo* OwnerOf(const Host& h, REALobject obj, const PropertyInfo* p) {
  for (const ClassInfo* c = h.classOf(obj); c; c = c->super) {
    for (const PropertyInfo& q : c->properties) {
      if (&q == p) return c;
    }
  }
  return nullptr;
}

// Converts a value of kind `from` at `src` to kind `to` at `dst`.
bool ConvertValue(Kind from, const void* src, Kind to, void* dst, bool convert) {
  if (from == to) {
    // Equal kinds are copied as they are, with no change of reference counts.
    std::memcpy(dst, src, WidthOf(to));
    return true;
  }
  // Only integers convert, and only when the caller asks for it. A value too large for the target
  // is cut: 300 read as UInt8 gives 44.
  if (!convert || !IsInteger(from) || !IsInteger(to)) return false;
  StoreInteger(to, dst, LoadSigned(from, src));
  return true;
}

}  // namespace

// Reads a property into `out`, from the instance record or through the getter. False means that
// the property is missing, has no getter or is of a kind that does not fit; these cases are
// settled before any plug-in code runs.
bool Host::getProperty(REALobject obj, std::string_view name, Kind kind, void* out, bool convert) {
  const PropertyInfo* p = findProperty(obj, name);
  if (!p || !p->rec->getter) return false;
  Kind declared = kindOf(p->type, false).kind;
  if (declared == Kind::Unknown || (declared != kind && !(convert && IsInteger(declared) && IsInteger(kind)))) {
    return false;
  }
  const ClassInfo* owner = OwnerOf(*this, obj, p);
  intptr_t param = p->rec->param;
  unsigned char buf[8] = {};
  if (IsDirect(p->rec->getter)) {
    std::memcpy(buf, reinterpret_cast<char*>(obj) + owner->offset + param, WidthOf(declared));
    // The field keeps its reference, so the caller gets one of its own and must release it.
    if (declared == Kind::Str) {
      REALstring s;
      std::memcpy(&s, buf, 8);
      lockString(s);
    } else if (declared == Kind::Obj) {
      REALobject o;
      std::memcpy(&o, buf, 8);
      lockObject(o);
    }
  } else {
    REALproc g = p->rec->getter;
    // The getter has to be called with its real return type, because floating-point and integer
    // results come back in different registers. Boolean is read as a byte.
    switch (declared) {
      case Kind::Bool:
      case Kind::I8:
      case Kind::U8: {
        auto v = reinterpret_cast<uint8_t (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 1);
        break;
      }
      case Kind::I16:
      case Kind::U16: {
        auto v = reinterpret_cast<uint16_t (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 2);
        break;
      }
      case Kind::I32:
      case Kind::U32: {
        auto v = reinterpret_cast<uint32_t (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 4);
        break;
      }
      case Kind::F32: {
        auto v = reinterpret_cast<float (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 4);
        break;
      }
      case Kind::F64: {
        auto v = reinterpret_cast<double (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 8);
        break;
      }
      // Covers 64-bit integers as well as strings, objects and pointers. The value is passed on as
      // the getter returned it, without a further lock.
      default: {
        auto v = reinterpret_cast<uint64_t (*)(REALobject, intptr_t)>(g)(obj, param);
        std::memcpy(buf, &v, 8);
      }
    }
  }
  return ConvertValue(declared, buf, kind, out, convert);
}

bool Host::setProperty(REALobject obj, std::string_view name, Kind kind, const void* in, bool convert) {
  const PropertyInfo* p = findProperty(obj, name);
  if (!p || !p->rec->setter) return false;
  Kind declared = kindOf(p->type, false).kind;
  unsigned char buf[8] = {};
  // The value is converted first, so a refusal leaves the object unchanged and calls no setter.
  if (declared == Kind::Unknown || !ConvertValue(kind, in, declared, buf, convert)) return false;
  const ClassInfo* owner = OwnerOf(*this, obj, p);
  intptr_t param = p->rec->param;
  if (IsDirect(p->rec->setter)) {
    char* field = reinterpret_cast<char*>(obj) + owner->offset + param;
    if (declared == Kind::Str) {
      REALstring old, now;
      std::memcpy(&old, field, 8);
      std::memcpy(&now, buf, 8);
      // The new value is locked before the old one is released. When both are the same string with
      // a single reference, the opposite order would free it just before it is stored.
      lockString(now);
      unlockString(old);
    } else if (declared == Kind::Obj) {
      REALobject old, now;
      std::memcpy(&old, field, 8);
      std::memcpy(&now, buf, 8);
      lockObject(now);
      unlockObject(old);
    }
    // Copies only the width of the declared kind, so neighbouring fields stay as they are.
    std::memcpy(field, buf, WidthOf(declared));
    return true;
  }
  REALproc s = p->rec->setter;
  // As in getProperty, the cast must match the type that the setter declares: a float or double
  // argument travels in a different register from an integer.
  switch (declared) {
    case Kind::Bool:
    case Kind::I8:
    case Kind::U8:
      reinterpret_cast<void (*)(REALobject, intptr_t, uint8_t)>(s)(obj, param, buf[0]);
      break;
    case Kind::I16:
    case Kind::U16: {
      uint16_t v;
      std::memcpy(&v, buf, 2);
      reinterpret_cast<void (*)(REALobject, intptr_t, uint16_t)>(s)(obj, param, v);
      break;
    }
    case Kind::I32:
    case Kind::U32: {
      uint32_t v;
      std::memcpy(&v, buf, 4);
      reinterpret_cast<void (*)(REALobject, intptr_t, uint32_t)>(s)(obj, param, v);
      break;
    }
    case Kind::F32: {
      float v;
      std::memcpy(&v, buf, 4);
      reinterpret_cast<void (*)(REALobject, intptr_t, float)>(s)(obj, param, v);
      break;
    }
    case Kind::F64: {
      double v;
      std::memcpy(&v, buf, 8);
      reinterpret_cast<void (*)(REALobject, intptr_t, double)>(s)(obj, param, v);
      break;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, buf, 8);
      reinterpret_cast<void (*)(REALobject, intptr_t, uint64_t)>(s)(obj, param, v);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Events and delegates.

void Host::setEventHandler(const Object& obj, std::string_view eventDeclaration, REALproc handler) {
  Declaration decl = parseOrThrow(eventDeclaration);
  // The nearest declaration that matches supplies the key, and a handler set earlier for this
  // object and event is replaced. A released object has no class, so the search fails and the call
  // throws.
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
  // Null means that no handler is set on this object.
  return it == handlers_.end() ? nullptr : it->second;
}

Object Host::makeDelegate(void* target, void (*deleter)(void*), REALproc invoker) {
  // The class "Delegate" must be registered, since its record supplies the offset used on the next
  // line.
  REALobject obj = newObject(findClass("Delegate"));
  auto* d = reinterpret_cast<DelegateData*>(reinterpret_cast<char*>(obj) + DelegateClassRecord()->dataOffset);
  d->target = target;
  d->deleter = deleter;
  d->invoker = invoker;
  return Object::Adopt(obj);
}

void* Host::delegateTarget(REALobject delegate) const {
  const ClassInfo* c = classOf(delegate);
  // Only an object of exactly this class holds a DelegateData, so the test must come before the
  // cast.
  if (!c || c->def != DelegateClassRecord()) return nullptr;
  return reinterpret_cast<DelegateData*>(reinterpret_cast<char*>(delegate) + c->offset)->target;
}

REALproc Host::delegateInvoker(REALobject delegate) const {
  const ClassInfo* c = classOf(delegate);
  // Makes the same check as delegateTarget; null stands for anything that is not a live delegate.
  if (!c || c->def != DelegateClassRecord()) return nullptr;
  return reinterpret_cast<DelegateData*>(reinterpret_cast<char*>(delegate) + c->offset)->invoker;
}

// ---------------------------------------------------------------------------
// Accounting.

int64_t Host::objectMethodLookups(const std::string& declaration) const {
  auto it = lookups_.find(declaration);
  // A declaration that was never looked up counts as 0; the text has to match the recorded one
  // exactly.
  return it == lookups_.end() ? 0 : it->second;
}

// An empty result means that nothing leaked and nothing was released too often. It has to be read
// before the Host is destroyed, since the destructor cleans up whatever is left.
std::string Host::leakReport() const {
  std::ostringstream out;
  if (!liveStrings_.empty()) {
    out << liveStrings_.size() << " string(s) leaked:";
    int shown = 0;
    for (REALstring s : liveStrings_) {
      // Shows five strings at most; a sixth prints only the dots.
      if (shown++ == 5) {
        out << " ...";
        break;
      }
      // The first 24 bytes are enough to recognise a string; the dots mark one that was cut.
      out << " \"" << std::string(s->data, std::min<size_t>(s->length, 24)) << (s->length > 24 ? "...\"" : "\"");
    }
    out << "\n";
  }
  if (!liveObjects_.empty()) {
    out << liveObjects_.size() << " object(s) leaked:";
    // Uses objectOrder_ and not the live set, so the classes are listed in the order of creation.
    for (REALobject o : objectOrder_) out << " " << o->cls->qualifiedName();
    out << "\n";
  }
  if (liveStringData_ != 0) out << liveStringData_ << " string data block(s) not disposed\n";
  for (const std::string& o : overReleases_) out << "over-release: " << o << "\n";
  return out.str();
}

}  // namespace vthost
