// Registration of classes, interfaces and modules, and the checks of their
// records. Each table of a record has its own parser; a problem names the
// record's field as sdk/PluginSDK.h does ("dataOffset", "getter",
// "reserved[2]"), and a member by its name or declaration, or by its place
// in its table ("properties[3]") when that is what is wrong.
#include <initializer_list>

#include "HostInternal.h"

namespace vthost {

namespace {

// The problems of one record, each prefixed with where the record is. A
// fatal problem keeps the record from being registered.
class RecordProblems {
 public:
  RecordProblems(Host& host, std::string where) : host_(host), where_(std::move(where)) {}
  // Goes to the host at once and does not stop the checks, so one registration can report several
  // problems.
  void add(const std::string& what) { host_.addProblem(where_ + ": " + what); }
  void fatal(const std::string& what) {
    add(what);
    fatal_ = true;
  }
  // To be asked after the last check that can be fatal, so that the problems before it are all
  // reported.
  bool anyFatal() const { return fatal_; }

 private:
  Host& host_;
  std::string where_;
  bool fatal_ = false;
};

// The fields of a record that are set where they must not be, named in one
// problem: "reserved13 and reserved21 are not zero".
class SetFields {
 public:
  // Only collects the name; nothing reaches the host until report is called.
  void check(std::string field, bool set) {
    if (set) names_.push_back(std::move(field));
  }
  template <size_t N>
  void checkArray(const char* field, const intptr_t (&values)[N]) {
    // Names each entry by its index, so a value in the third slot is reported as "reserved[2]".
    for (size_t i = 0; i < N; ++i) check(std::string(field) + "[" + std::to_string(i) + "]", values[i] != 0);
  }
  // mustBe: what the fields must be ("zero", "null").
  void report(RecordProblems& problems, const std::string& label, const char* mustBe) const {
    if (names_.empty()) return;
    std::string list;
    for (size_t i = 0; i < names_.size(); ++i) {
      // The last name is joined with "and", those before it with commas: three fields give "a, b
      // and c are not zero", a single one "a is not zero".
      if (i > 0) list += i + 1 == names_.size() ? " and " : ", ";
      list += names_[i];
    }
    problems.add(label + list + (names_.size() == 1 ? " is not " : " are not ") + mustBe);
  }

 private:
  std::vector<std::string> names_;
};

// What is wrong with a table and its count, or "" when nothing is.
std::string TableProblem(const char* tableField, const void* table, const char* countField, intptr_t count) {
  // A count of 0 is fine with or without a table, and a table with a count of 0 is simply never
  // read. Only a positive count needs the pointer.
  if (count < 0) return std::string(countField) + " is negative (" + std::to_string(count) + ")";
  if (count > 0 && !table) {
    return std::string(countField) + " is " + std::to_string(count) + " but " + tableField + " is null";
  }
  return "";
}

// A member by its place in its table: "properties[3]".
std::string TableEntry(const char* table, intptr_t index) {
  return std::string(table) + "[" + std::to_string(index) + "]";
}

// The problem of the member at `index` whose declaration is null or does
// not parse (ParseDeclaration's or ParseConstant's `error`).
std::string DeclarationProblem(const char* table, intptr_t index, const char* declaration, const std::string& error) {
  // Null is handled first: the parser was not run for it, so error is empty, and there is no text
  // to quote.
  if (!declaration) return TableEntry(table, index) + ": declaration is null";
  return TableEntry(table, index) + ": declaration " + Quote(declaration) + " does not parse: " + error;
}

// Not fatal: a record with another version is reported and still registered.
void CheckVersion(RecordProblems& problems, intptr_t version) {
  if (version != kPluginVersion13 && version != kPluginVersion11) {
    problems.add("version " + std::to_string(version) + " is not 11 or 13");
  }
}

// The kind of member a method table holds and the record field it sits in.
struct MethodTable {
  // Both strings go only into the text of problems; the parsing is the same for each table.
  const char* field;   // "methods", "sharedMethods"
  const char* member;  // "method", "shared method", "function"
};
constexpr MethodTable kMethods{"methods", "method"};
constexpr MethodTable kSharedMethods{"sharedMethods", "shared method"};
constexpr MethodTable kFunctions{"methods", "function"};

// Methods, shared methods, interface methods (declarations only: no
// functions) and module functions.
std::vector<MethodInfo> ParseMethods(RecordProblems& problems, const PluginMethodRecord* recs, intptr_t count,
                                     const MethodTable& table, bool needFunctions) {
  std::vector<MethodInfo> out;
  // The loop must not run on such a table, and this function does not rely on its callers having
  // refused it.
  if (count < 0 || (count > 0 && !recs)) return out;  // reported with the record's other fields
  for (intptr_t i = 0; i < count; ++i) {
    const PluginMethodRecord& r = recs[i];
    MethodInfo m;
    std::string error;
    // An entry that does not parse is dropped, having no signature to keep. The problems found
    // further down are only reported, and the method stays in the list.
    if (!r.declaration || !ParseDeclaration(r.declaration, m.decl, error)) {
      problems.add(DeclarationProblem(table.field, i, r.declaration, error));
      continue;
    }
    m.text = r.declaration;
    std::string label = std::string(table.member) + " " + Quote(r.declaration) + ": ";
    if (needFunctions && !r.function) problems.add(label + "function is null");
    // An interface has nothing to call, so here a function is the error, the reverse of the check
    // above.
    if (!needFunctions) {
      SetFields functions;
      functions.check("function", r.function != nullptr);
      functions.check("setterFunction", r.setterFunction != nullptr);
      functions.report(problems, label, "null (an interface's methods are declarations only)");
    }
    if (std::string bad = TableProblem("attributes", r.attributes, "attributeCount", r.attributeCount); !bad.empty()) {
      problems.add(label + bad);
    }
    // A repeated signature is compared with all entries kept so far and is kept itself, so a third
    // copy reports two problems.
    for (const MethodInfo& prev : out) {
      if (SameSignature(prev.decl, m.decl)) problems.add(label + "repeats " + Quote(prev.text));
    }
    m.fn = r.function;
    m.setter = r.setterFunction;
    m.flags = r.flags;
    out.push_back(std::move(m));
  }
  return out;
}

// The fields of a class record beside its tables' contents: the instance
// record's size, the slots the host owns or that stay zero, and each table
// with its count. A bad table or count is fatal.
void CheckClassFields(RecordProblems& problems, const REALclassDefinition& def) {
  // The upper bound keeps the offsets and sizes that registerClassFrom adds up within range, and
  // the lower one lets dataSize be cast to an unsigned type later.
  if (def.dataSize < 0 || def.dataSize > (intptr_t{1} << 30)) {
    problems.fatal("dataSize " + std::to_string(def.dataSize) + " is negative or above 2^30");
  }
  // A value other than zero commonly means that the record was registered before, perhaps with an
  // earlier Host in this process; it has to be reset to zero first.
  if (def.dataOffset != 0) problems.fatal("dataOffset is not zero (the host writes it)");
  SetFields reserved;
  reserved.check("reserved13", def.reserved13 != 0);
  reserved.check("reserved14", def.reserved14 != 0);
  reserved.check("reserved16", def.reserved16 != 0);
  reserved.check("reserved17", def.reserved17 != 0);
  reserved.check("reserved21", def.reserved21 != 0);
  reserved.check("reserved22", def.reserved22 != 0);
  reserved.report(problems, "", "zero");
  // Each table is paired with its count and the names of both fields, so that one loop can check
  // them and still name the right field.
  const struct {
    const char* field;
    const void* table;
    const char* countField;
    intptr_t count;
  } tables[] = {
      {"properties", def.properties, "propertyCount", def.propertyCount},
      {"methods", def.methods, "methodCount", def.methodCount},
      {"events", def.events, "eventCount", def.eventCount},
      {"constants", def.constants, "constantCount", def.constantCount},
      {"sharedMethods", def.sharedMethods, "sharedMethodCount", def.sharedMethodCount},
      {"delegates", def.delegates, "delegateCount", def.delegateCount},
      {"enums", def.enums, "enumCount", def.enumCount},
  };
  for (const auto& t : tables) {
    // Fatal because the parsers for properties, events, constants, enums and delegates index their
    // tables without testing the pointer again.
    if (std::string bad = TableProblem(t.field, t.table, t.countField, t.count); !bad.empty()) problems.fatal(bad);
  }
}

// The class that superName names, or null. A class of a module names its
// superclass by the bare name: a class of the same module comes first.
const ClassInfo* FindSuperclass(const Host& host, RecordProblems& problems, const char* superName,
                                const std::string& module) {
  // No superName means that the class stands directly on the root, which is not a problem.
  if (!superName) return nullptr;
  std::string name = superName;
  const ClassInfo* super = nullptr;
  // In module M the name "Base" is tried as "M.Base" and then as top-level "Base". A name that
  // already has a dot is looked up only as it stands.
  if (!module.empty() && name.find('.') == std::string::npos) super = host.findClass(module + "." + name);
  if (!super) super = host.findClass(name);
  // Only classes registered so far are found, so a superclass has to be registered before its
  // subclasses.
  if (!super) problems.fatal("superName " + name + " is not a registered class");
  return super;
}

std::vector<PropertyInfo> ParseProperties(RecordProblems& problems, const Host& host, const REALclassDefinition& def) {
  std::vector<PropertyInfo> out;
  for (intptr_t i = 0; i < def.propertyCount; ++i) {
    const PluginPropertyRecord& r = def.properties[i];
    // A null name becomes an empty one so that a single test covers both; the problem text tells
    // them apart again.
    std::string name = r.name ? r.name : "";
    if (!IsIdentifier(name)) {
      problems.add(TableEntry("properties", i) + (r.name ? ": name is not an identifier" : ": name is null"));
      continue;
    }
    std::string label = "property " + name + ": ";
    if (!r.type || !IsTypeName(r.type)) {
      problems.add(label + (r.type ? "type " + Quote(r.type) + " is not a type name" : "type is null"));
      continue;
    }
    // The property is kept even so; getProperty and setProperty then answer false for it.
    if (!r.getter && !r.setter) problems.add(label + "getter and setter are both null");
    SetFields reserved;
    reserved.check("reserved0", r.reserved0 != 0);
    reserved.checkArray("reserved", r.reserved);
    reserved.report(problems, label, "zero");
    // Points into the plug-in's own table and copies nothing of it but name and type. The table
    // must stay in place as long as the class, because each access reads getter, setter and param
    // from there.
    PropertyInfo p{name, TypeName{r.type, false}, &r, nullptr};
    if (IsDirect(r.getter) || IsDirect(r.setter)) {
      // All ones in getter or setter: the host reads or writes the value
      // itself, at offset param of the instance record.
      size_t width = WidthOf(host.kindOf(p.type, false).kind);
      if (width == 0) {
        problems.add(label + "getter or setter is all ones, but the width of type " + Quote(r.type) + " is unknown");
      } else if (r.param < 0 || static_cast<size_t>(r.param) + width > static_cast<size_t>(def.dataSize)) {
        problems.add(label + "param " + std::to_string(r.param) + " (" + r.type + ", " + std::to_string(width) +
                     " bytes) lies outside the instance record (dataSize " + std::to_string(def.dataSize) + ")");
      }
    }
    out.push_back(p);
  }
  return out;
}

std::vector<EventInfo> ParseEvents(RecordProblems& problems, const REALclassDefinition& def) {
  std::vector<EventInfo> out;
  for (intptr_t i = 0; i < def.eventCount; ++i) {
    PluginEventRecord& r = def.events[i];
    EventInfo e;
    std::string error;
    if (!r.declaration || !ParseDeclaration(r.declaration, e.decl, error)) {
      problems.add(DeclarationProblem("events", i, r.declaration, error));
      continue;
    }
    SetFields zero;
    // hostSlot is checked like a reserved field: it has to arrive as zero.
    zero.check("hostSlot", r.hostSlot != 0);
    zero.checkArray("reserved", r.reserved);
    zero.report(problems, "event " + Quote(r.declaration) + ": ", "zero");
    e.text = r.declaration;
    // A pointer to the plug-in's record, not a copy, so the events table must outlive the class.
    e.rec = &r;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseConstants(RecordProblems& problems,
                                                                const REALclassDefinition& def) {
  std::vector<std::pair<std::string, std::string>> out;
  for (intptr_t i = 0; i < def.constantCount; ++i) {
    const PluginConstantRecord& r = def.constants[i];
    std::string name, value, error;
    if (!r.declaration || !ParseConstant(r.declaration, name, value, error)) {
      problems.add(DeclarationProblem("constants", i, r.declaration, error));
      continue;
    }
    // The value stays text, as ParseConstant returned it; no number is made of it here.
    out.emplace_back(name, value);
  }
  return out;
}

// One field of an enum: a bare name, or "NAME = value". False when it is
// neither.
bool ParseEnumField(const char* text, std::vector<std::pair<std::string, std::string>>& fields) {
  if (!text) return false;
  // The bare name is tried first and gets an empty value, which marks it as having none of its
  // own; no running number is assigned here.
  if (IsIdentifier(text)) {
    fields.emplace_back(text, "");
    return true;
  }
  std::string name, value, error;
  if (!ParseConstant(text, name, value, error)) return false;
  fields.emplace_back(name, value);
  return true;
}

std::vector<EnumInfo> ParseEnums(RecordProblems& problems, const Host& host, const REALclassDefinition& def) {
  std::vector<EnumInfo> out;
  for (intptr_t i = 0; i < def.enumCount; ++i) {
    const PluginEnumRecord& r = def.enums[i];
    EnumInfo e;
    e.name = r.name ? r.name : "";
    // A null type is allowed and means Integer.
    e.baseType = r.type ? r.type : "Integer";
    e.flags = r.flags;
    if (!IsIdentifier(e.name)) {
      problems.add(TableEntry("enums", i) + (r.name ? ": name is not an identifier" : ": name is null"));
      continue;
    }
    std::string label = "enum " + e.name + ": ";
    // Only reported: the enum keeps the type name it gave and stays registered.
    if (!IsInteger(host.kindOf(TypeName{e.baseType, false}, false).kind)) {
      problems.add(label + "type " + Quote(e.baseType) + " is not an integer type");
    }
    if (std::string bad = TableProblem("fields", r.fields, "fieldCount", r.fieldCount); !bad.empty()) {
      problems.add(label + bad);
      // Without a usable table there are no fields to read, so the whole enum is dropped, whereas
      // a single bad field below costs only itself.
      continue;
    }
    for (intptr_t f = 0; f < r.fieldCount; ++f) {
      if (!ParseEnumField(r.fields[f], e.fields)) {
        problems.add(label + TableEntry("fields", f) +
                     (r.fields[f] ? " " + Quote(r.fields[f]) + " does not parse" : " is null"));
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Works as ParseMethods does, but a delegate record is only a declaration with flags, so there is
// no function to check, and repeats are not looked for.
std::vector<MethodInfo> ParseDelegates(RecordProblems& problems, const REALclassDefinition& def) {
  std::vector<MethodInfo> out;
  for (intptr_t i = 0; i < def.delegateCount; ++i) {
    const PluginDelegateRecord& r = def.delegates[i];
    MethodInfo m;
    std::string error;
    if (!r.declaration || !ParseDeclaration(r.declaration, m.decl, error)) {
      problems.add(DeclarationProblem("delegates", i, r.declaration, error));
      continue;
    }
    m.text = r.declaration;
    m.flags = r.flags;
    out.push_back(std::move(m));
  }
  return out;
}

// "IA,IB": interface names joined by commas; null or "" for none. The names
// before a malformed one are kept.
std::vector<std::string> ParseInterfaceList(RecordProblems& problems, const char* interfaces) {
  std::vector<std::string> out;
  if (!interfaces || !*interfaces) return out;
  std::string_view list = interfaces;
  // For "IA,IB" the first comma is at 2, so the first name is characters 0 and 1 and start moves
  // to 3. No comma follows, so the rest is the last name and the loop ends.
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    std::string_view name =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!IsTypeName(name)) {
      problems.add("interfaces " + Quote(list) + " is not a list of interface names joined by commas");
      // Names after the malformed one are not looked at, since where the next one starts is in
      // doubt.
      break;
    }
    out.emplace_back(name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

// These entries attribute the record to loadingOwner_, so it must name the plug-in being loaded
// when they are called. The empty module makes a top-level class.
void Host::registerClass(REALclassDefinition* def) { registerClassFrom(def, loadingOwner_, "", nullptr); }
void Host::registerInterface(PluginInterfaceRecord* def) { registerInterfaceFrom(def, loadingOwner_); }
void Host::registerModule(PluginModuleRecord* def) { registerModuleFrom(def, loadingOwner_); }

// Works in two stages. The checks up to anyFatal can refuse the record, and then neither the
// host's lists nor the record change; after that the class is registered whatever else is found,
// and bad table entries are reported one by one. `out` receives the class, or null when it was
// refused.
void Host::registerClassFrom(REALclassDefinition* def, const std::string& owner, const std::string& module,
                             ClassInfo** out) {
  if (out) *out = nullptr;
  if (!def) {
    addProblem(owner + ": null class record");
    return;
  }
  std::string name = def->name ? def->name : "";
  RecordProblems problems(*this, owner + ": class " + (name.empty() ? "(no name)" : name));
  CheckVersion(problems, def->version);
  if (!IsIdentifier(name)) problems.fatal(def->name ? "name is not an identifier" : "name is null");
  // Compares addresses, so it catches the same record offered twice, even if its name was changed
  // in between.
  if (registeredDefs_.count(def)) problems.fatal("record registered twice");
  // The lookup uses the qualified name, so classes of the same name in two modules, or in a module
  // and at top level, do not collide.
  if (!name.empty() && findClass(module.empty() ? name : module + "." + name)) {
    problems.fatal("a class of this name is already registered");
  }
  CheckClassFields(problems, *def);
  const ClassInfo* super = FindSuperclass(*this, problems, def->superName, module);
  // Comes after the last fatal check, so that a refused record still gets all its problems
  // reported in one go.
  if (problems.anyFatal()) return;

  auto cls = std::make_unique<ClassInfo>();
  cls->name = name;
  cls->module = module;
  cls->owner = owner;
  cls->def = def;
  cls->super = super;
  // A class's record follows its superclass's, each size rounded by Align16. With a superclass at
  // offset 32 and dataSize 20, which rounds to 32, this record starts at 64; its own dataSize of 8
  // rounds to 16 and makes the object 80 bytes.
  cls->offset = super ? super->offset + static_cast<intptr_t>(Align16(super->def->dataSize)) : kRootRecordOffset;
  cls->objectSize = static_cast<size_t>(cls->offset) + Align16(def->dataSize);
  cls->methods = ParseMethods(problems, def->methods, def->methodCount, kMethods, true);
  cls->sharedMethods = ParseMethods(problems, def->sharedMethods, def->sharedMethodCount, kSharedMethods, true);
  cls->properties = ParseProperties(problems, *this, *def);
  cls->events = ParseEvents(problems, *def);
  cls->constants = ParseConstants(problems, *def);
  cls->enums = ParseEnums(problems, *this, *def);
  cls->delegates = ParseDelegates(problems, *def);
  cls->interfaces = ParseInterfaceList(problems, def->interfaces);

  // The plug-in's code finds its data through this field, so it is written only once the class is
  // certain to be registered.
  def->dataOffset = cls->offset;
  registeredDefs_.insert(def);
  // Taken before the move empties cls. The ClassInfo stays at this address when classes_ grows,
  // because the list holds owning pointers; super pointers and pending entries depend on that.
  ClassInfo* raw = cls.get();
  classes_.push_back(std::move(cls));
  // A module's classes get no entry of their own; registerModuleFrom records the module for them.
  if (module.empty()) record(Registration::Class, owner, name);
  for (const std::string& iname : raw->interfaces) {
    if (const InterfaceInfo* iface = findInterface(iname)) {
      checkInterfaceMembers(raw, iface);
    } else {
      // An interface may be registered after the classes that list it. The pair waits here, and
      // registerInterfaceFrom makes the check when the name turns up.
      pendingInterfaces_.emplace_back(raw, iname);
    }
  }
  if (out) *out = raw;
}

// Reports one problem for each interface method without a match and changes nothing else: the
// class stays registered and still lists the interface.
void Host::checkInterfaceMembers(const ClassInfo* cls, const InterfaceInfo* iface) {
  for (const MethodInfo& m : iface->methods) {
    bool found = false;
    // Methods of superclasses count too, so a class can meet an interface through what it
    // inherits.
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

// Unlike a class, an interface is refused at the first serious problem, by returning at once, so
// later ones go unreported.
void Host::registerInterfaceFrom(PluginInterfaceRecord* def, const std::string& owner) {
  if (!def) {
    addProblem(owner + ": null interface record");
    return;
  }
  std::string name = def->name ? def->name : "";
  RecordProblems problems(*this, owner + ": interface " + (name.empty() ? "(no name)" : name));
  if (!IsIdentifier(name)) {
    problems.add(def->name ? "name is not an identifier" : "name is null");
    return;
  }
  // Only interfaces are compared, so a class or module may have the same name.
  if (findInterface(name)) {
    problems.add("an interface of this name is already registered");
    return;
  }
  CheckVersion(problems, def->version);
  SetFields reserved;
  reserved.checkArray("reserved", def->reserved);
  reserved.report(problems, "", "zero");
  if (std::string bad = TableProblem("methods", def->methods, "methodCount", def->methodCount); !bad.empty()) {
    problems.add(bad);
    return;
  }
  auto iface = std::make_unique<InterfaceInfo>();
  iface->name = name;
  iface->owner = owner;
  // Passing false means that no functions are expected, and reports those that are set.
  iface->methods = ParseMethods(problems, def->methods, def->methodCount, kMethods, false);
  const InterfaceInfo* raw = iface.get();
  interfaces_.push_back(std::move(iface));
  record(Registration::Interface, owner, name);
  // Classes waiting for this name are checked and dropped from the list, the others carried over.
  // Building a second list avoids erasing from the one being walked.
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
  RecordProblems problems(*this, owner + ": module " + (name.empty() ? "(no name)" : name));
  if (!IsIdentifier(name)) {
    problems.add(def->name ? "name is not an identifier" : "name is null");
    return;
  }
  if (findModule(name)) {
    problems.add("a module of this name is already registered");
    return;
  }
  CheckVersion(problems, def->version);
  SetFields reserved;
  reserved.checkArray("reserved4", def->reserved4);
  reserved.checkArray("reserved18", def->reserved18);
  reserved.report(problems, "", "zero");
  // Both texts are made before the loop starts, so a module with two bad tables gets both reported
  // before it is refused.
  for (const std::string& bad : {TableProblem("methods", def->methods, "methodCount", def->methodCount),
                                 TableProblem("classes", def->classes, "classCount", def->classCount)}) {
    if (!bad.empty()) problems.fatal(bad);
  }
  // Past this point the module stays registered, even if some or all of its classes are refused.
  if (problems.anyFatal()) return;
  auto mod = std::make_unique<ModuleInfo>();
  mod->name = name;
  mod->owner = owner;
  mod->functions = ParseMethods(problems, def->methods, def->methodCount, kFunctions, true);
  ModuleInfo* raw = mod.get();
  modules_.push_back(std::move(mod));
  // The module is listed and recorded before its classes are registered, so its entry comes first.
  record(Registration::Module, owner, name);
  // Table order matters: a class whose superclass is in the same module must come after it, or
  // FindSuperclass does not find it.
  for (intptr_t i = 0; i < def->classCount; ++i) {
    ClassInfo* cls = nullptr;
    // The module's name is passed along to qualify the class and to find superclasses. A null
    // entry in the table is reported there.
    registerClassFrom(def->classes[i], owner, name, &cls);
    // Refused classes left cls null and are passed over, so the module lists only classes that
    // exist.
    if (cls) raw->classes.push_back(cls);
  }
}

// Case does not matter, but the dot does: a name without one finds only top-level classes, a name
// with one only classes of modules. "Base" therefore never finds "M.Base".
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

// In order of registration, so superclasses come before their subclasses. The vector is a copy,
// but the classes it points to belong to the Host.
std::vector<const ClassInfo*> Host::classes() const {
  std::vector<const ClassInfo*> out;
  for (const auto& c : classes_) out.push_back(c.get());
  return out;
}

// Goes by the names a class or its superclasses list. It asks neither whether the interface is
// registered nor whether its methods are there, which is checkInterfaceMembers' part.
bool Host::implements(const ClassInfo* cls, std::string_view interfaceName) const {
  for (const ClassInfo* c = cls; c; c = c->super) {
    for (const std::string& i : c->interfaces) {
      if (EqualsNoCase(i, interfaceName)) return true;
    }
  }
  return false;
}

}  // namespace vthost
