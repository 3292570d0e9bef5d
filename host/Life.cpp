// Host life: the one active host, loading deliverables, the entry resolver
// and what each deliverable registered.
#include <dlfcn.h>

#include <cstdlib>

#include "HostInternal.h"

#ifndef VTHOST_PLUGIN_DIR
#define VTHOST_PLUGIN_DIR "."
#endif

namespace vthost {

namespace {
bool g_tearingDown = false;
}  // namespace

Host::Host(double version) : version_(version) {
  if (current_) throw CallError("only one Host can be active at a time");
  current_ = this;
  std::string saved = loadingOwner_;
  loadingOwner_ = "host";
  RegisterHostClasses(*this);
  loadingOwner_ = saved;
}

Host::~Host() {
  g_tearingDown = true;
  // Objects still alive (a leak already reported by leakReport) are
  // destroyed so that their plug-ins free what they hold before unloading.
  std::vector<REALobject> order = objectOrder_;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (liveObjects_.contains(*it)) destroyObject(*it);
  }
  for (REALstring s : liveStrings_) {
    std::free(s->data);
    delete s;
  }
  liveStrings_.clear();
  for (void* s : deadStrings_) delete static_cast<REALstringStruct*>(s);
  for (void* o : deadObjects_) std::free(o);
  for (REALclassDefinition* def : registeredDefs_) def->dataOffset = 0;
  ResetHostClassRecords();
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) dlclose(it->handle);
  g_tearingDown = false;
  current_ = nullptr;
}

void Host::NoActiveHost() { throw CallError("no active Host"); }

std::string Host::pluginPath(const std::string& name) {
  const char* dir = std::getenv("VT_PLUGIN_DIR");
  return std::string(dir && *dir ? dir : VTHOST_PLUGIN_DIR) + "/" + name + ".so";
}

bool Host::load(const std::string& pathOrName) {
  bool isPath = pathOrName.find('/') != std::string::npos ||
                (pathOrName.size() > 3 && pathOrName.compare(pathOrName.size() - 3, 3, ".so") == 0);
  std::string path = isPath ? pathOrName : pluginPath(pathOrName);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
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
  registrations_[name];
  loadingOwner_ = name;
  main(&ResolveHostEntry);
  loadingOwner_ = "program";
  return true;
}

void Host::hideEntry(const std::string& entryName) { hidden_.insert(entryName); }

void* Host::resolve(const char* name) const {
  if (!name || hidden_.count(name)) return nullptr;
  return LookupHostEntry(name);
}

int Host::announcedVersion(const std::string& deliverable) const {
  auto it = versions_.find(deliverable);
  return it == versions_.end() ? 0 : it->second;
}

std::vector<std::string> Host::deliverables() const {
  std::vector<std::string> names;
  for (const Plugin& p : plugins_) names.push_back(p.name);
  return names;
}

const std::vector<Registration>& Host::registrations(const std::string& deliverable) const {
  static const std::vector<Registration> kNone;
  auto it = registrations_.find(deliverable);
  return it == registrations_.end() ? kNone : it->second;
}

void Host::record(Registration::Kind kind, const std::string& owner, const std::string& name) {
  registrations_[owner].push_back({kind, name});
}

// An over-release while the host tears itself down is the teardown's own
// order, not the plug-in's fault.
void Host::overRelease(std::string what) {
  if (!g_tearingDown) overReleases_.push_back(std::move(what));
}

}  // namespace vthost
