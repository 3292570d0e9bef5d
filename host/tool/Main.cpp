// vthost: loads the deliverables it is given into the host layer and prints
// what each registered, then every record problem. Exits non-zero when there
// is a problem.
//
//   vthost [--host-version 2025.03] [--quiet] plugin.so ...
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Host.h"

namespace {

// A missing accessor is a null pointer in the record, so the role follows from which one is
// absent; a property with both gets no suffix.
const char* RoleOf(const PluginPropertyRecord* rec) {
  if (!rec->getter) return " (write-only)";
  if (!rec->setter) return " (read-only)";
  return "";
}

// Members are printed two spaces deeper than the class line, so the same code serves top-level
// classes and those nested in a module.
void PrintClass(const vthost::ClassInfo& c, const std::string& indent) {
  std::cout << indent << "class " << c.qualifiedName();
  if (c.super) std::cout << " inherits " << c.super->qualifiedName();
  std::cout << "  [flags " << c.def->flags << ", record " << c.def->dataSize << " bytes]\n";
  std::string in = indent + "  ";
  for (const std::string& i : c.interfaces) std::cout << in << "implements " << i << "\n";
  for (const auto& k : c.constants) std::cout << in << "const " << k.first << " = " << k.second << "\n";
  for (const auto& e : c.enums) {
    std::cout << in << "enum " << e.name << " as " << e.baseType << "  [flags " << e.flags << "]\n";
    for (const auto& f : e.fields) {
      // An enum field without a value prints its name alone; a pair of "Red" and "1" prints as
      // "Red = 1".
      std::cout << in << "  " << f.first << (f.second.empty() ? "" : " = " + f.second) << "\n";
    }
  }
  for (const auto& p : c.properties) {
    // REALDirectAccess() is a marker compared by address, not an accessor to call here. If either
    // side carries it, param is printed as the offset of the field.
    bool direct = p.rec->getter == REALDirectAccess() || p.rec->setter == REALDirectAccess();
    std::cout << in << "property " << p.name << " as " << p.type.name << RoleOf(p.rec)
              << (direct ? " (direct, offset " + std::to_string(p.rec->param) + ")" : "") << "  [flags " << p.rec->flags
              << "]\n";
  }
  for (const auto& m : c.methods) std::cout << in << "method " << m.text << "  [flags " << m.flags << "]\n";
  for (const auto& m : c.sharedMethods) {
    std::cout << in << "shared method " << m.text << "  [flags " << m.flags << "]\n";
  }
  for (const auto& e : c.events) std::cout << in << "event " << e.text << "\n";
  for (const auto& d : c.delegates) std::cout << in << "delegate " << d.text << "  [flags " << d.flags << "]\n";
}

}  // namespace

// Exit codes: 0 when no problem was recorded or help was asked for, 1 when there are problems, 2
// when no file was named.
int main(int argc, char** argv) {
  double version = vthost::Host::kCurrentVersion;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The bound check keeps argv[++i] inside the arguments, and the increment stops the version
    // value from being taken for a file as well.
    if (a == "--host-version" && i + 1 < argc) {
      version = std::strtod(argv[++i], nullptr);
    } else if (a == "-h" || a == "--help") {
      std::cout << "usage: vthost [--host-version V] plugin.so ...\n";
      return 0;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::cerr << "vthost: no deliverables given\n";
    return 2;
  }
  vthost::Host host(version);
  std::cout << "host version " << version << "\n";
  // Everything is loaded before anything is printed, so the listing below shows the host's state
  // after the last load. The outcome of a load is not checked here; the exit code rests on
  // problems() alone.
  for (const std::string& f : files) host.load(f);
  for (const std::string& name : host.deliverables()) {
    std::cout << "\n" << name << "  (interface version " << host.announcedVersion(name) << ")\n";
    const auto& regs = host.registrations(name);
    if (regs.empty()) std::cout << "  registers nothing\n";
    for (const vthost::Registration& r : regs) {
      if (r.kind == vthost::Registration::Interface) {
        std::cout << "  interface " << r.name << "\n";
        // The result is dereferenced unchecked, as are the module and class lookups below, so
        // every registration's name must be findable under its kind.
        for (const auto& m : host.findInterface(r.name)->methods) std::cout << "    " << m.text << "\n";
      } else if (r.kind == vthost::Registration::Module) {
        const vthost::ModuleInfo* mod = host.findModule(r.name);
        std::cout << "  module " << r.name << "\n";
        for (const auto& m : mod->functions) std::cout << "    function " << m.text << "  [flags " << m.flags << "]\n";
        for (const vthost::ClassInfo* c : mod->classes) PrintClass(*c, "    ");
      } else {
        // Every kind other than Interface and Module lands here and is looked up as a class, so a
        // new kind needs its own branch above.
        PrintClass(*host.findClass(r.name), "  ");
      }
    }
  }
  const auto& problems = host.problems();
  std::cout << "\n" << problems.size() << " problem(s)\n";
  for (const std::string& p : problems) std::cout << "  " << p << "\n";
  return problems.empty() ? 0 : 1;
}
