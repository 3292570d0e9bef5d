// Registration of classes, interfaces and modules, and the checks of their
// records.
#include <algorithm>

#include "HostInternal.h"

namespace vthost {

void Host::registerClass(REALclassDefinition* def) { registerClassFrom(def, loadingOwner_, "", nullptr); }
void Host::registerInterface(PluginInterfaceRecord* def) { registerInterfaceFrom(def, loadingOwner_); }
void Host::registerModule(PluginModuleRecord* def) { registerModuleFrom(def, loadingOwner_); }

std::vector<MethodInfo> Host::parseMethods(const PluginMethodRecord* recs, intptr_t count, const std::string& where,
                                           bool needFunctions) {
  std::vector<MethodInfo> out;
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
  auto problem = [&](const std::string& what, bool isFatal = false) {
    addProblem(where + ": " + what);
    fatal = fatal || isFatal;
  };
  if (def->version != kPluginVersion13 && def->version != kPluginVersion11) {
    problem("record version " + std::to_string(def->version) + " is not 11 or 13");
  }
  if (!IsIdentifier(name)) problem("class name is not an identifier", true);
  if (registeredDefs_.count(def)) problem("record registered twice", true);
  if (!name.empty() && findClass(module.empty() ? name : module + "." + name)) {
    problem("a class of this name is already registered", true);
  }
  if (def->dataSize < 0 || def->dataSize > (intptr_t{1} << 30)) problem("bad instance record size", true);
  if (def->dataOffset != 0) problem("slot 4 is not zero in the record", true);
  if (def->reserved13 || def->reserved14 || def->reserved16 || def->reserved17 || def->reserved21 || def->reserved22) {
    problem("a reserved slot is not zero");
  }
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
    // A class of a module names its superclass by the bare name: a class
    // of the same module comes first.
    std::string superName = def->superName;
    if (!module.empty() && superName.find('.') == std::string::npos) super = findClass(module + "." + superName);
    if (!super) super = findClass(superName);
    if (!super) problem(std::string("superclass ") + def->superName + " is not registered", true);
  }
  if (fatal) return;

  auto cls = std::make_unique<ClassInfo>();
  cls->name = name;
  cls->module = module;
  cls->owner = owner;
  cls->def = def;
  cls->super = super;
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
    PropertyInfo p{pname, TypeName{r.type, false}, &r, nullptr};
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
    e.baseType = r.type ? r.type : "Integer";
    e.flags = r.flags;
    if (!IsIdentifier(e.name)) {
      problem("enum " + std::to_string(i) + " has no valid name");
      continue;
    }
    if (!IsInteger(kindOf(TypeName{e.baseType, false}, false).kind)) {
      problem("enum " + e.name + " has a base type that is not an integer type");
    }
    if (r.fieldCount < 0 || (r.fieldCount > 0 && !r.fields)) {
      problem("enum " + e.name + " has a bad field table");
      continue;
    }
    for (intptr_t f = 0; f < r.fieldCount; ++f) {
      std::string n, v, error;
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

  def->dataOffset = cls->offset;
  registeredDefs_.insert(def);
  ClassInfo* raw = cls.get();
  classes_.push_back(std::move(cls));
  if (module.empty()) record(Registration::Class, owner, name);
  for (const std::string& iname : raw->interfaces) {
    if (const InterfaceInfo* iface = findInterface(iname)) {
      checkInterfaceMembers(raw, iface);
    } else {
      pendingInterfaces_.emplace_back(raw, iname);
    }
  }
  if (out) *out = raw;
}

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
  iface->methods = parseMethods(def->methods, def->methodCount, where, false);
  const InterfaceInfo* raw = iface.get();
  interfaces_.push_back(std::move(iface));
  record(Registration::Interface, owner, name);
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

std::vector<const ClassInfo*> Host::classes() const {
  std::vector<const ClassInfo*> out;
  for (const auto& c : classes_) out.push_back(c.get());
  return out;
}

bool Host::implements(const ClassInfo* cls, std::string_view interfaceName) const {
  for (const ClassInfo* c = cls; c; c = c->super) {
    for (const std::string& i : c->interfaces) {
      if (EqualsNoCase(i, interfaceName)) return true;
    }
  }
  return false;
}

}  // namespace vthost
