// The host layer: a stand-in for the Xojo runtime that loads deliverables,
// takes their registrations, and gives them the host services they call.
// Tests drive the deliverables through it as a program would: make objects
// by class name, call methods by their declarations, read properties.
//
// One Host is active in a process at a time; the plug-ins reach it through
// the resolver.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Decl.h"
#include "HandleSet.h"
#include "PluginSDK.h"

namespace vthost {

// A call whose C++ types do not match the declaration, or whose target does
// not exist. Tests fail on it.
class CallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The machine-level kinds a declared type is passed as.
enum class Kind { Void, Bool, I8, I16, I32, I64, U8, U16, U32, U64, F32, F64, Str, Obj, Ptr, Unknown };
const char* KindName(Kind k);

struct ArgKind {
  Kind kind;
  bool byRef;
};

class Host;

// The kind of program the host stands in for. It decides what backs the
// Pictures it makes: cairo image surfaces in desktop programs (native
// picture type 12), libgd true-colour images in console programs (type 10).
enum class AppKind { Desktop, Console };

// A host string held by the test: one reference, released on destruction.
// The default value is nil.
class String {
 public:
  String() = default;
  static String Adopt(REALstring s);  // takes over one reference
  static String Share(REALstring s);  // adds a reference
  String(const String& o);
  String(String&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  String& operator=(String o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~String();

  REALstring get() const { return s_; }
  REALstring release() {
    REALstring s = s_;
    s_ = nullptr;
    return s;
  }
  bool isNil() const { return s_ == nullptr; }
  std::string bytes() const;  // empty for nil
  size_t size() const;
  uint32_t encoding() const;

 private:
  REALstring s_ = nullptr;
};

// A host object held by the test: one reference, released on destruction.
class Object {
 public:
  Object() = default;
  static Object Adopt(REALobject o);
  static Object Share(REALobject o);
  Object(const Object& o);
  Object(Object&& o) noexcept : o_(o.o_) { o.o_ = nullptr; }
  Object& operator=(Object o) noexcept {
    std::swap(o_, o.o_);
    return *this;
  }
  ~Object();

  REALobject get() const { return o_; }
  REALobject release() {
    REALobject o = o_;
    o_ = nullptr;
    return o;
  }
  bool isNil() const { return o_ == nullptr; }
  std::string className() const;

  // Calls a method by its declaration (instance first).
  template <class R = void, class... A>
  R call(std::string_view declaration, const A&... args) const;

  // Assigns through a method that can stand on the left of an assignment
  // (Pixel(x, y) = c): the declaration is the method's, the arguments are
  // its parameters followed by the value, of the declared result type.
  template <class... A>
  void assign(std::string_view declaration, const A&... args) const;

  // Property by name; T must match the declared type.
  template <class T>
  T get(std::string_view property) const;
  template <class T>
  void set(std::string_view property, const T& value) const;

 private:
  REALobject o_ = nullptr;
};

struct ClassInfo;

struct MethodInfo {
  Declaration decl;
  std::string text;
  REALproc fn = nullptr;
  REALproc setter = nullptr;
  intptr_t flags = 0;
};

struct PropertyInfo {
  std::string name;
  TypeName type;
  const PluginPropertyRecord* rec = nullptr;
  const ClassInfo* owner = nullptr;
};

struct EventInfo {
  Declaration decl;
  std::string text;
  PluginEventRecord* rec = nullptr;
};

// An event that a program class implements: a handler for an event that
// one of its superclasses declares (in the host language, a subclass's
// event handler). F takes the instance first, then the event's arguments,
// in the machine types of its declaration.
struct EventHandlerRecord {
  const char* declaration = nullptr;
  REALproc handler = nullptr;
};

struct EnumInfo {
  std::string name;
  std::string baseType;
  intptr_t flags = 0;
  std::vector<std::pair<std::string, std::string>> fields;
};

struct ClassInfo {
  std::string name;
  std::string module;  // set for classes registered through a module
  std::string owner;   // deliverable, "host" or "program"
  REALclassDefinition* def = nullptr;
  const ClassInfo* super = nullptr;
  intptr_t offset = 0;    // of this class's record in its objects
  size_t objectSize = 0;  // bytes of a whole object of this class
  std::vector<MethodInfo> methods;
  std::vector<MethodInfo> sharedMethods;
  std::vector<PropertyInfo> properties;
  std::vector<EventInfo> events;
  std::vector<std::pair<std::string, std::string>> constants;
  std::vector<EnumInfo> enums;
  std::vector<MethodInfo> delegates;  // declarations only
  std::vector<std::string> interfaces;
  // Events of superclasses this (program) class implements.
  std::vector<std::pair<const PluginEventRecord*, REALproc>> eventHandlers;
  std::string qualifiedName() const { return module.empty() ? name : module + "." + name; }
};

struct InterfaceInfo {
  std::string name;
  std::string owner;
  std::vector<MethodInfo> methods;  // declarations only
};

struct ModuleInfo {
  std::string name;
  std::string owner;
  std::vector<MethodInfo> functions;
  std::vector<const ClassInfo*> classes;
};

// What one deliverable registered, in order.
struct Registration {
  enum Kind { Class, Interface, Module } kind;
  std::string name;
};

class Host {
 public:
  static constexpr double kCurrentVersion = 2025.03;

  explicit Host(double version = kCurrentVersion);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The active host; throws CallError when there is none. Every host entry
  // a plug-in calls asks for it, so it is inline.
  static Host& current() {
    if (!current_) NoActiveHost();
    return *current_;
  }
  static Host* currentOrNull() { return current_; }

  double version() const { return version_; }
  void setInRuntime(bool inRuntime) { inRuntime_ = inRuntime; }
  bool inRuntime() const { return inRuntime_; }
  // Desktop unless set; Pictures made from then on are of the new kind (the
  // ones made before keep theirs).
  void setAppKind(AppKind kind) { appKind_ = kind; }
  AppKind appKind() const { return appKind_; }
  // A string built without bytes is the caller's to fill. The host hands it
  // out zeroed; benchmarks turn that off, so that the host costs what a
  // runtime handing out unfilled memory (Python's bytes, for one) costs.
  void setFillNewStrings(bool fill) { fillNewStrings_ = fill; }

  // ---- Loading ----
  // Loads a deliverable by path, or by name from the build's plug-in folder
  // (VT_PLUGIN_DIR in the environment overrides it). False when it cannot be
  // loaded or has no REALPluginMain; the reason is among problems().
  bool load(const std::string& pathOrName);
  static std::string pluginPath(const std::string& name);
  // The resolver answers null for this entry name from now on.
  void hideEntry(const std::string& entryName);
  // The class's property of this name (letter case ignored) is not found from
  // now on, as on a host that lacks it.
  void hideProperty(std::string_view className, std::string_view property);
  // The interface version each deliverable announced.
  int announcedVersion(const std::string& deliverable) const;
  std::vector<std::string> deliverables() const;
  const std::vector<Registration>& registrations(const std::string& deliverable) const;

  // ---- Registrations ----
  // Program classes, interfaces and modules (owner "program").
  void registerClass(REALclassDefinition* def);
  // A program class that implements events of its superclasses, as a
  // program's subclass of a plug-in class does: REALGetEventInstance hands
  // out these handlers for every object of the class (and of its
  // subclasses) from the moment it exists, so constructor hooks see them.
  // A handler whose declaration no superclass's event has, an event a
  // superclass already implements, or one implemented twice is a problem.
  void registerClass(REALclassDefinition* def, const EventHandlerRecord* handlers, size_t count);
  template <size_t N>
  void registerClass(REALclassDefinition* def, const EventHandlerRecord (&handlers)[N]) {
    registerClass(def, handlers, N);
  }
  void registerInterface(PluginInterfaceRecord* def);
  void registerModule(PluginModuleRecord* def);

  const ClassInfo* findClass(std::string_view name) const;  // bare or qualified
  const InterfaceInfo* findInterface(std::string_view name) const;
  const ModuleInfo* findModule(std::string_view name) const;
  std::vector<const ClassInfo*> classes() const;  // in registration order
  bool implements(const ClassInfo* cls, std::string_view interfaceName) const;

  // Record and declaration problems found so far.
  const std::vector<std::string>& problems() const { return problems_; }
  void clearProblems() { problems_.clear(); }

  // ---- Objects and values ----
  // A new object: hooks run, no declared constructor.
  Object newInstance(std::string_view className);
  // A new object, then its declared constructor.
  template <class... A>
  Object create(std::string_view className, std::string_view constructor, const A&... args);

  template <class R = void, class... A>
  R callShared(std::string_view className, std::string_view declaration, const A&... args);
  template <class R = void, class... A>
  R callModule(std::string_view moduleName, std::string_view declaration, const A&... args);

  String str(std::string_view bytes, uint32_t encoding = kREALTextEncodingUnknown);
  Object memoryBlock(std::string_view bytes);
  Object memoryBlock(int64_t size);
  // A block over memory the test owns, whose "Size" reads negative.
  Object memoryBlockOfUnknownSize(void* data);
  std::string memoryBlockBytes(const Object& block) const;
  Object folderItem(const std::string& path);
  // A BinaryStream over bytes in memory, positioned at 0.
  Object binaryStream(std::string_view bytes = {});
  std::string binaryStreamBytes(const Object& stream) const;
  // Every later Write of the stream fails, leaving this LastErrorCode.
  void failBinaryStreamWrites(const Object& stream, int64_t lastErrorCode) const;

  // Wraps a callable as a delegate object. F uses the machine types of the
  // delegate's declaration (REALstring, uint64_t, RBBoolean* ...).
  template <class R, class... A>
  Object delegate(std::function<R(A...)> fn);

  // The handler REALGetEventInstance hands out for this object and event,
  // for objects whose class does not implement it (a CallError otherwise).
  void setEventHandler(const Object& obj, std::string_view eventDeclaration, REALproc handler);

  // The record of `def`'s class in `obj` (as REALGetClassData).
  template <class T>
  T* classData(const Object& obj, REALclassDefinition* def) const {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(obj.get()) + def->dataOffset);
  }

  // ---- Accounting ----
  int64_t liveStrings() const { return static_cast<int64_t>(liveStrings_.size()); }
  int64_t liveObjects() const { return static_cast<int64_t>(liveObjects_.size()); }
  int64_t liveStringData() const { return liveStringData_; }
  const std::vector<std::string>& overReleases() const { return overReleases_; }
  // Frees the handles kept to recognise a late release: a release of one of
  // them from now on is reported as the release of an unknown handle. For
  // long runs (fuzzing) once nothing can release them any more.
  void forgetReleasedHandles();
  // Empty when nothing leaked and nothing was released twice.
  std::string leakReport() const;
  int64_t yieldCount() const { return yields_; }
  // How often REALLoadObjectMethod was asked for this declaration (exact text).
  int64_t objectMethodLookups(const std::string& declaration) const;
  void noteObjectMethodLookup(const char* declaration) { ++lookups_[declaration]; }

  // ---- Used by the typed call templates and the host entries ----
  const MethodInfo* findMethod(REALobject obj, const Declaration& decl) const;
  const MethodInfo* findShared(const ClassInfo* cls, const Declaration& decl) const;
  const MethodInfo* findModuleFunction(const ModuleInfo* mod, const Declaration& decl) const;
  const PropertyInfo* findProperty(REALobject obj, std::string_view name) const;
  ArgKind kindOf(const TypeName& t, bool byRef) const;
  // Fewer arguments than parameters pass when every parameter left out has
  // a default value (see defaultArguments).
  void checkArgs(const Declaration& decl, const std::vector<ArgKind>& args, Kind ret, std::string_view what) const;
  // checkArgs for a registered method, remembered once it passed: a method's
  // declaration and the kinds a call site passes never change.
  void checkCall(const MethodInfo* m, const std::vector<ArgKind>& args, Kind ret, std::string_view what) const;
  // findMethod for a declaration that parseOrThrow returned, remembered per
  // class.
  const MethodInfo* findMethodOf(REALobject obj, const Declaration& parsed) const;
  const MethodInfo* findModuleFunctionOf(const ModuleInfo* mod, const Declaration& parsed) const;
  // The values of the parameters after the first `given`, taken from their
  // defaults as a program's compiler fills them in. Defaults are supported
  // for integer, Boolean and Color parameters, at most three per call; each
  // is passed as a 64-bit integer.
  std::vector<int64_t> defaultArguments(const Declaration& decl, size_t given, std::string_view what) const;
  // The declaration of the assigning function behind `decl`: its parameters
  // and then the value, of the result type.
  Declaration assignedForm(const Declaration& decl) const;
  // Each object argument must be of the declared class or implement the
  // declared interface (nil always passes).
  void checkObjects(const Declaration& decl, const std::vector<REALobject>& objects, std::string_view what) const;
  bool isA(REALobject obj, const TypeName& type) const;
  // Parses a declaration once; the result lives as long as the host.
  const Declaration& parseOrThrow(std::string_view declaration) const;

  REALobject newObject(const ClassInfo* cls);
  bool isLiveObject(REALobject obj) const { return liveObjects_.contains(obj); }
  bool isLiveString(REALstring s) const { return liveStrings_.contains(s); }
  const ClassInfo* classOf(REALobject obj) const;
  void lockObject(REALobject obj);
  void unlockObject(REALobject obj);
  REALstring newString(const void* bytes, int64_t length, uint32_t encoding);
  void lockString(REALstring s);
  void unlockString(REALstring s);
  const char* stringBytes(REALstring s, size_t* length) const;
  uint32_t stringEncoding(REALstring s) const;
  void noteStringData(int delta) { liveStringData_ += delta; }
  // Picture descriptions locked and not yet unlocked.
  void notePictureLocks(int64_t delta) { pictureLocks_ += delta; }
  int64_t pictureLocks() const { return pictureLocks_; }
  void noteYield() { ++yields_; }
  void overRelease(std::string what);

  // Property access with the declared type; `kind` is the caller's type.
  // `convert` lets integer kinds meet (the REALGetPropValue... entries).
  bool getProperty(REALobject obj, std::string_view name, Kind kind, void* out, bool convert);
  bool setProperty(REALobject obj, std::string_view name, Kind kind, const void* in, bool convert);

  REALproc eventHandler(REALobject obj, const PluginEventRecord* rec) const;
  void* delegateTarget(REALobject delegate) const;
  REALproc delegateInvoker(REALobject delegate) const;
  Object makeDelegate(void* target, void (*deleter)(void*), REALproc invoker);

  void addProblem(std::string problem) { problems_.push_back(std::move(problem)); }
  void registerClassFrom(REALclassDefinition* def, const std::string& owner, const std::string& module,
                         ClassInfo** out);
  void registerInterfaceFrom(PluginInterfaceRecord* def, const std::string& owner);
  void registerModuleFrom(PluginModuleRecord* def, const std::string& owner);
  const std::string& loadingOwner() const { return loadingOwner_; }
  void noteVersion(int version) { versions_[loadingOwner_] = version; }
  void* resolve(const char* name) const;

 private:
  struct Plugin {
    std::string name;
    void* handle;
  };
  void destroyObject(REALobject obj);
  void checkInterfaceMembers(const ClassInfo* cls, const InterfaceInfo* iface);
  void record(Registration::Kind kind, const std::string& owner, const std::string& name);

  double version_;
  bool inRuntime_ = true;
  AppKind appKind_ = AppKind::Desktop;
  bool fillNewStrings_ = true;
  std::vector<std::pair<std::string, std::string>> hiddenProperties_;  // class, property (lower case)
  int64_t pictureLocks_ = 0;
  std::string loadingOwner_ = "program";
  std::vector<Plugin> plugins_;
  std::map<std::string, int> versions_;
  std::map<std::string, std::vector<Registration>> registrations_;
  std::unordered_set<std::string> hidden_;
  std::vector<std::string> problems_;

  std::vector<std::unique_ptr<ClassInfo>> classes_;
  std::vector<std::unique_ptr<InterfaceInfo>> interfaces_;
  std::vector<std::unique_ptr<ModuleInfo>> modules_;
  std::unordered_set<REALclassDefinition*> registeredDefs_;
  std::vector<std::pair<const ClassInfo*, std::string>> pendingInterfaces_;

  [[noreturn]] static void NoActiveHost();
  static inline Host* current_ = nullptr;

  HandleSet<REALstring> liveStrings_;
  HandleSet<REALobject> liveObjects_;
  std::vector<REALobject> objectOrder_;  // creation order, for teardown
  std::vector<void*> deadStrings_;       // kept so that a late release is recognised
  std::vector<void*> deadObjects_;
  size_t deadObjectBytes_ = 0;
  int64_t liveStringData_ = 0;
  std::vector<std::string> overReleases_;
  int64_t yields_ = 0;
  std::map<std::string, int64_t> lookups_;
  // What typed calls have worked out once (see parseOrThrow, checkCall,
  // findMethodOf).
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::unordered_map<std::string, Declaration, TextHash, std::equal_to<>> parsed_;
  mutable std::unordered_set<std::string> checkedCalls_;
  mutable std::map<std::pair<const void*, const Declaration*>, const MethodInfo*> methodOf_;
  std::map<std::pair<REALobject, const PluginEventRecord*>, REALproc> handlers_;
  uint64_t nextId_ = 1;
};

// ---------------------------------------------------------------------------
// Typed calls. The C++ type of every argument and of the result must be the
// one the declared type is passed as (Integer is int64_t, Boolean is bool,
// Single float, String vthost::String, objects vthost::Object, ByRef a
// pointer to the variable); anything else is a CallError.

namespace detail {

template <class T, class = void>
struct Abi;

#define VTHOST_SCALAR_ABI(T, K)                \
  template <>                                  \
  struct Abi<T> {                              \
    static constexpr Kind kind = K;            \
    static constexpr bool byRef = false;       \
    using type = T;                            \
    static type pass(T const& v) { return v; } \
    static T wrap(type v) { return v; }        \
  };
VTHOST_SCALAR_ABI(int8_t, Kind::I8)
VTHOST_SCALAR_ABI(int16_t, Kind::I16)
VTHOST_SCALAR_ABI(int32_t, Kind::I32)
VTHOST_SCALAR_ABI(long, Kind::I64)
VTHOST_SCALAR_ABI(long long, Kind::I64)
VTHOST_SCALAR_ABI(uint8_t, Kind::U8)
VTHOST_SCALAR_ABI(uint16_t, Kind::U16)
VTHOST_SCALAR_ABI(uint32_t, Kind::U32)
VTHOST_SCALAR_ABI(unsigned long, Kind::U64)
VTHOST_SCALAR_ABI(unsigned long long, Kind::U64)
VTHOST_SCALAR_ABI(float, Kind::F32)
VTHOST_SCALAR_ABI(double, Kind::F64)
VTHOST_SCALAR_ABI(void*, Kind::Ptr)
#undef VTHOST_SCALAR_ABI

template <>
struct Abi<bool> {
  static constexpr Kind kind = Kind::Bool;
  static constexpr bool byRef = false;
  using type = RBBoolean;
  static type pass(bool v) { return v ? 1 : 0; }
  static bool wrap(type v) { return v != 0; }
};

template <>
struct Abi<String> {
  static constexpr Kind kind = Kind::Str;
  static constexpr bool byRef = false;
  using type = REALstring;
  static type pass(const String& v) { return v.get(); }
  static String wrap(type v) { return String::Adopt(v); }
};

template <>
struct Abi<Object> {
  static constexpr Kind kind = Kind::Obj;
  static constexpr bool byRef = false;
  using type = REALobject;
  static type pass(const Object& v) { return v.get(); }
  static Object wrap(type v) { return Object::Adopt(v); }
};

// ByRef: a pointer to the caller's variable of the machine type.
template <class T>
struct Abi<T*, std::enable_if_t<!std::is_void_v<T>>> {
  static constexpr Kind kind = std::is_same_v<T, REALstring>   ? Kind::Str
                               : std::is_same_v<T, REALobject> ? Kind::Obj
                                                               : Abi<T>::kind;
  static constexpr bool byRef = true;
  using type = T*;
  static type pass(T* v) { return v; }
};
template <>
struct Abi<REALstring> {
  static constexpr Kind kind = Kind::Str;
};
template <>
struct Abi<REALobject> {
  static constexpr Kind kind = Kind::Obj;
};

template <class R>
constexpr Kind ResultKind() {
  if constexpr (std::is_void_v<R>) {
    return Kind::Void;
  } else {
    return Abi<R>::kind;
  }
}

template <class R, class Fn, class... A>
R Invoke(REALproc proc, A... args) {
  auto fn = reinterpret_cast<Fn>(proc);
  if constexpr (std::is_void_v<R>) {
    fn(args...);
  } else {
    return Abi<R>::wrap(fn(args...));
  }
}

template <class R>
using AbiResult = typename std::conditional_t<std::is_void_v<R>, std::common_type<void>, Abi<R>>::type;

// Calls with the given arguments followed by the filled-in defaults.
template <class R, class... P>
R InvokeWithDefaults(REALproc proc, const std::vector<int64_t>& d, P... p) {
  using Ret = AbiResult<R>;
  switch (d.size()) {
    case 0:
      return Invoke<R, Ret (*)(P...)>(proc, p...);
    case 1:
      return Invoke<R, Ret (*)(P..., int64_t)>(proc, p..., d[0]);
    case 2:
      return Invoke<R, Ret (*)(P..., int64_t, int64_t)>(proc, p..., d[0], d[1]);
    default:
      return Invoke<R, Ret (*)(P..., int64_t, int64_t, int64_t)>(proc, p..., d[0], d[1], d[2]);
  }
}

template <class T>
REALobject ObjOf(const T& v) {
  if constexpr (std::is_same_v<T, Object>) {
    return v.get();
  } else {
    return nullptr;
  }
}

template <class... A>
std::vector<ArgKind> ArgKinds() {
  return {ArgKind{Abi<A>::kind, Abi<A>::byRef}...};
}

template <class R, class... A>
struct DelegateInvoker {
  static R call(REALobject d, A... args) {
    auto* f = static_cast<std::function<R(A...)>*>(Host::current().delegateTarget(d));
    return (*f)(args...);
  }
};

}  // namespace detail

template <class R, class... A>
R Object::call(std::string_view declaration, const A&... args) const {
  Host& h = Host::current();
  const Declaration& decl = h.parseOrThrow(declaration);
  if (!o_) throw CallError("call of " + std::string(declaration) + " on nil");
  const MethodInfo* m = h.findMethodOf(o_, decl);
  if (!m) throw CallError(className() + " has no method " + std::string(declaration));
  h.checkCall(m, detail::ArgKinds<A...>(), detail::ResultKind<R>(), declaration);
  h.checkObjects(m->decl, {detail::ObjOf(args)...}, declaration);
  return detail::InvokeWithDefaults<R>(m->fn, h.defaultArguments(m->decl, sizeof...(A), declaration), o_,
                                       detail::Abi<A>::pass(args)...);
}

template <class... A>
void Object::assign(std::string_view declaration, const A&... args) const {
  Host& h = Host::current();
  const Declaration& decl = h.parseOrThrow(declaration);
  if (!o_) throw CallError("assignment through " + std::string(declaration) + " on nil");
  const MethodInfo* m = h.findMethodOf(o_, decl);
  if (!m || !m->setter) throw CallError(className() + " has no assignable method " + std::string(declaration));
  Declaration form = h.assignedForm(m->decl);
  h.checkArgs(form, detail::ArgKinds<A...>(), Kind::Void, declaration);
  h.checkObjects(form, {detail::ObjOf(args)...}, declaration);
  using Fn = void (*)(REALobject, typename detail::Abi<A>::type...);
  detail::Invoke<void, Fn>(m->setter, o_, detail::Abi<A>::pass(args)...);
}

template <class T>
T Object::get(std::string_view property) const {
  using Abi = detail::Abi<T>;
  typename Abi::type v{};
  if (!Host::current().getProperty(o_, property, Abi::kind, &v, false)) {
    throw CallError(className() + " has no readable property " + std::string(property) + " of that type");
  }
  return Abi::wrap(v);
}

template <class T>
void Object::set(std::string_view property, const T& value) const {
  using Abi = detail::Abi<T>;
  typename Abi::type v = Abi::pass(value);
  if (!Host::current().setProperty(o_, property, Abi::kind, &v, false)) {
    throw CallError(className() + " has no writable property " + std::string(property) + " of that type");
  }
}

template <class... A>
Object Host::create(std::string_view className, std::string_view constructor, const A&... args) {
  Object obj = newInstance(className);
  obj.call<void>(constructor, args...);
  return obj;
}

template <class R, class... A>
R Host::callShared(std::string_view className, std::string_view declaration, const A&... args) {
  const ClassInfo* cls = findClass(className);
  if (!cls) throw CallError("no class " + std::string(className));
  const Declaration& decl = parseOrThrow(declaration);
  const MethodInfo* m = findShared(cls, decl);
  if (!m) throw CallError(std::string(className) + " has no shared method " + std::string(declaration));
  checkCall(m, detail::ArgKinds<A...>(), detail::ResultKind<R>(), declaration);
  checkObjects(m->decl, {detail::ObjOf(args)...}, declaration);
  return detail::InvokeWithDefaults<R>(m->fn, defaultArguments(m->decl, sizeof...(A), declaration),
                                       detail::Abi<A>::pass(args)...);
}

template <class R, class... A>
R Host::callModule(std::string_view moduleName, std::string_view declaration, const A&... args) {
  const ModuleInfo* mod = findModule(moduleName);
  if (!mod) throw CallError("no module " + std::string(moduleName));
  const Declaration& decl = parseOrThrow(declaration);
  const MethodInfo* m = findModuleFunctionOf(mod, decl);
  if (!m) throw CallError(std::string(moduleName) + " has no function " + std::string(declaration));
  checkCall(m, detail::ArgKinds<A...>(), detail::ResultKind<R>(), declaration);
  checkObjects(m->decl, {detail::ObjOf(args)...}, declaration);
  return detail::InvokeWithDefaults<R>(m->fn, defaultArguments(m->decl, sizeof...(A), declaration),
                                       detail::Abi<A>::pass(args)...);
}

template <class R, class... A>
Object Host::delegate(std::function<R(A...)> fn) {
  auto* target = new std::function<R(A...)>(std::move(fn));
  return makeDelegate(
      target, [](void* p) { delete static_cast<std::function<R(A...)>*>(p); },
      reinterpret_cast<REALproc>(&detail::DelegateInvoker<R, A...>::call));
}

}  // namespace vthost
