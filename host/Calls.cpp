// Types and typed calls: the kinds declarations map to, and the lookups of
// methods, shared methods and module functions.
#include <sstream>

#include "HostInternal.h"

namespace vthost {

// Gives both the declared type and its C++ counterpart, so a mismatch reported by checkArgs tells
// the caller which argument type to pass.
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
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "?";
}

// Resolves a declared type in a fixed order: arrays, built-in names, then registered classes with
// their enums and delegates, then interfaces. A built-in name therefore wins over a registered
// class of the same name. The byRef flag is passed through unchanged and never affects the kind.
ArgKind Host::kindOf(const TypeName& t, bool byRef) const {
  if (t.array) return {Kind::Obj, byRef};
  std::string n = Lower(t.name);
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
        // An enum travels as its base type, so one based on Integer gives I64. The inner call
        // drops byRef because only its kind is used; the outer flag is put back here.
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
  // Unknown is an answer, not an error, at this point. checkArgs turns it into a refusal for
  // parameters, while isA lets unknown types pass.
  return {Kind::Unknown, byRef};
}

// Parses each distinct text once and returns the cached Declaration. Its address serves as half of
// the key in methodOf_, so an entry must stay in place for as long as that cache is used. A text
// that fails to parse is not stored and throws again on the next call.
const Declaration& Host::parseOrThrow(std::string_view declaration) const {
  auto it = parsed_.find(declaration);
  if (it != parsed_.end()) return it->second;
  Declaration d;
  std::string error;
  if (!ParseDeclaration(declaration, d, error)) {
    throw CallError("declaration " + Quote(declaration) + " does not parse: " + error);
  }
  return parsed_.emplace(std::string(declaration), std::move(d)).first->second;
}

// Remembers calls that passed, so repeated calls skip the type resolution in checkArgs. The key
// joins the bytes of the method pointer, two bytes for each argument and one for the return kind:
// with 8-byte pointers and two arguments, 8 + 4 + 1 = 13 bytes. The text in `what` is left out, as
// it only matters for messages.
void Host::checkCall(const MethodInfo* m, const std::vector<ArgKind>& args, Kind ret, std::string_view what) const {
  std::string key(reinterpret_cast<const char*>(&m), sizeof m);
  for (const ArgKind& a : args) key += {static_cast<char>(a.kind), static_cast<char>(a.byRef)};
  key += static_cast<char>(ret);
  if (checkedCalls_.count(key)) return;
  // Throws on a mismatch, so the insert below is reached only by a valid call and a bad one is
  // reported every time.
  checkArgs(m->decl, args, ret, what);
  checkedCalls_.insert(std::move(key));
}

// Caches findMethod by the object's own class and the address of `parsed`. The address stands for
// the text, so callers must pass a Declaration that outlives the cache, as those from parseOrThrow
// do, and not a local one whose address could be reused.
const MethodInfo* Host::findMethodOf(REALobject obj, const Declaration& parsed) const {
  const ClassInfo* cls = classOf(obj);
  if (!cls) return nullptr;
  auto key = std::make_pair(static_cast<const void*>(cls), &parsed);
  auto it = methodOf_.find(key);
  if (it != methodOf_.end()) return it->second;
  const MethodInfo* m = findMethod(obj, parsed);
  // A miss is not cached, so a method registered later can still be found.
  if (m) methodOf_.emplace(key, m);
  return m;
}

// Shares methodOf_ with findMethodOf. A module and a class are distinct objects with distinct
// addresses, so their keys cannot meet.
const MethodInfo* Host::findModuleFunctionOf(const ModuleInfo* mod, const Declaration& parsed) const {
  auto key = std::make_pair(static_cast<const void*>(mod), &parsed);
  auto it = methodOf_.find(key);
  if (it != methodOf_.end()) return it->second;
  const MethodInfo* m = findModuleFunction(mod, parsed);
  if (m) methodOf_.emplace(key, m);
  return m;
}

namespace {

// True when every parameter from `first` on has a default value.
bool RestHasDefaults(const Declaration& decl, size_t first) {
  // Also true when `first` equals the number of parameters, as nothing is left to fill.
  for (size_t i = first; i < decl.params.size(); ++i) {
    if (!decl.params[i].hasDefault) return false;
  }
  return true;
}

// An integer literal as a program writes it: decimal with an optional sign,
// or &h hexadecimal.
bool ParseIntegerLiteral(const std::string& text, int64_t* value) {
  std::string t = Lower(text);
  int base = 10;
  size_t at = 0;
  bool negative = false;
  // The text is already lower case, so &HFF is read like &hff and gives 255. A lone "&h" is too
  // short for this branch and fails below on the '&'.
  if (t.size() > 2 && t[0] == '&' && t[1] == 'h') {
    base = 16;
    at = 2;
  } else if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    at = 1;
  }
  // Refuses an empty text and a sign without digits.
  if (at >= t.size()) return false;
  // Accumulates unsigned, where wrapping is defined, so the lowest int64_t value can be read
  // although its magnitude does not fit a signed 64-bit integer. &hFFFFFFFFFFFFFFFF comes out as
  // -1.
  uint64_t v = 0;
  for (; at < t.size(); ++at) {
    char c = t[at];
    int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *value = static_cast<int64_t>(negative ? 0 - v : v);
  return true;
}

}  // namespace

// Builds the values for the parameters from index `given` on. For "Constructor(x as Boolean =
// false)" with nothing given, the result is a single 0. Booleans and integers are the only kinds
// filled in; strings, objects and floating-point defaults throw.
std::vector<int64_t> Host::defaultArguments(const Declaration& decl, size_t given, std::string_view what) const {
  std::vector<int64_t> values;
  for (size_t i = given; i < decl.params.size(); ++i) {
    const Param& p = decl.params[i];
    Kind k = kindOf(p.type, p.byRef).kind;
    int64_t v = 0;
    std::string d = Lower(p.defaultValue);
    // A ByRef parameter needs a variable to point at, which a literal cannot provide.
    bool ok = p.hasDefault && !p.byRef;
    if (ok && k == Kind::Bool) {
      ok = d == "true" || d == "false";
      v = d == "true";
    } else if (ok) {
      // The kind is tested first, so a literal is parsed only for integer parameters.
      ok = IsInteger(k) && ParseIntegerLiteral(p.defaultValue, &v);
    }
    if (!ok) throw CallError(Quote(what) + ": the host cannot fill in parameter " + p.name);
    values.push_back(v);
  }
  // At most three values are ever returned, and callers can rely on that bound.
  if (values.size() > 3) throw CallError(Quote(what) + ": more than three parameters left to their defaults");
  return values;
}

// Compares the count first, then the parameters from left to right, then the return type. The
// stream doubles as the failure flag: once something is written, later checks are skipped, so the
// exception names the first mismatch only.
void Host::checkArgs(const Declaration& decl, const std::vector<ArgKind>& args, Kind ret, std::string_view what) const {
  std::ostringstream err;
  // Fewer arguments are accepted when the rest all have defaults. With three parameters and one
  // argument, the second and third must both have one.
  if (args.size() > decl.params.size() || (args.size() < decl.params.size() && !RestHasDefaults(decl, args.size()))) {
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
    if (err.tellp() == 0) {
      // A declaration without a return type is compared as Void, so asking it for a value is a
      // mismatch.
      Kind want = decl.returnType.empty() ? Kind::Void : kindOf(decl.returnType, false).kind;
      if (want != ret) err << "returns " << KindName(want) << ", asked for " << KindName(ret);
    }
  }
  if (err.tellp() != 0) throw CallError(Quote(what) + ": " + err.str());
}

// Turns a getter's declaration into its setter's: "Mask as Picture" becomes "Mask(assigns value as
// Picture)" with no return type. The made-up parameter name does no harm, because SameSignature
// ignores names.
Declaration Host::assignedForm(const Declaration& decl) const {
  Declaration form = decl;
  Param value;
  value.name = "value";
  value.type = decl.returnType;
  value.assigns = true;
  form.params.push_back(value);
  form.returnType = TypeName{};
  return form;
}

// Decides whether an object may be passed where `type` is declared. Null fits every type. The
// class chain is tried first, then interfaces, and only then is the type looked up to tell a known
// mismatch from an unknown name.
bool Host::isA(REALobject obj, const TypeName& type) const {
  if (!obj) return true;
  std::string n = Lower(type.name);
  if (type.array || n == "object" || n == "variant") return true;
  for (const ClassInfo* c = classOf(obj); c; c = c->super) {
    if (SameTypeName(TypeName{c->name, false}, type) || SameTypeName(TypeName{c->qualifiedName(), false}, type)) {
      return true;
    }
  }
  // A qualified name is tried again by its last part, so "Module.Reader" also finds an interface
  // registered as "Reader".
  if (findInterface(type.name) ||
      (type.name.find('.') != std::string::npos && findInterface(type.name.substr(type.name.rfind('.') + 1)))) {
    const ClassInfo* c = classOf(obj);
    // Without a dot the substring starts at 0 and the name is used whole.
    std::string bare = type.name.substr(type.name.rfind('.') == std::string::npos ? 0 : type.name.rfind('.') + 1);
    return c && implements(c, bare);
  }
  // A class type: the object must be of it; delegate types take delegates;
  // a type the host does not know is not checked.
  for (const auto& c : classes_) {
    // The chain above did not contain this type, so finding it registered proves the mismatch.
    if (SameTypeName(TypeName{c->name, false}, type) || SameTypeName(TypeName{c->qualifiedName(), false}, type)) {
      return false;
    }
    for (const MethodInfo& d : c->delegates) {
      if (SameTypeName(TypeName{d.decl.name, false}, type) ||
          SameTypeName(TypeName{c->qualifiedName() + "." + d.decl.name, false}, type)) {
        const ClassInfo* own = classOf(obj);
        return own && own->def == DelegateClassRecord();
      }
    }
  }
  return true;
}

// Checks only as many positions as both lists have, so arguments left to defaults are ignored.
// Null entries and ByRef parameters are skipped.
void Host::checkObjects(const Declaration& decl, const std::vector<REALobject>& objects, std::string_view what) const {
  for (size_t i = 0; i < objects.size() && i < decl.params.size(); ++i) {
    const Param& p = decl.params[i];
    if (p.byRef || !objects[i] || isA(objects[i], p.type)) continue;
    // classOf gives null for an object that is no longer live, which the message reports as
    // released.
    const ClassInfo* c = classOf(objects[i]);
    throw CallError(Quote(what) + ": parameter " + p.name + " is " + p.type.name + ", given an object of class " +
                    (c ? c->qualifiedName() : std::string("(released)")));
  }
}

// Liveness is tested before the object is read, so a stale handle gives null instead of a read
// through it. The lookups here depend on that order.
const ClassInfo* Host::classOf(REALobject obj) const { return isLiveObject(obj) ? obj->cls : nullptr; }

// Walks from the object's own class to its ancestors, so an overriding method is found before the
// one it replaces. The result points into the class's method list and is valid only while that
// list is not changed.
const MethodInfo* Host::findMethod(REALobject obj, const Declaration& decl) const {
  for (const ClassInfo* c = classOf(obj); c; c = c->super) {
    for (const MethodInfo& m : c->methods) {
      if (SameSignature(m.decl, decl)) return &m;
    }
  }
  return nullptr;
}

// Starts from a class, as shared methods need no instance, and searches ancestors too.
const MethodInfo* Host::findShared(const ClassInfo* cls, const Declaration& decl) const {
  for (const ClassInfo* c = cls; c; c = c->super) {
    for (const MethodInfo& m : c->sharedMethods) {
      if (SameSignature(m.decl, decl)) return &m;
    }
  }
  return nullptr;
}

// Modules have no ancestors, so this is one pass. `mod` must not be null.
const MethodInfo* Host::findModuleFunction(const ModuleInfo* mod, const Declaration& decl) const {
  for (const MethodInfo& m : mod->functions) {
    if (SameSignature(m.decl, decl)) return &m;
  }
  return nullptr;
}

}  // namespace vthost
