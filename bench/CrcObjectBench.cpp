// What a CRC object costs a program that makes one per message: a new object
// (the host's instance with its hook, then a declared constructor, a preset
// or a custom model), ReferenceInitValue, Update of 64 bytes, Final and the
// release, against a new MD5 object with the same Update and Final, in the
// same run. Every function is the one the plug-in registered, found once, as
// a compiled program calls it.
//
// The host keeps released objects for a while to recognise a late release,
// which a program's runtime does not: each step here gives them back at once
// (forgetReleasedHandles), on both sides alike, so that the next object
// reuses the memory as it would in a program instead of touching new pages.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Host.h"

namespace {

vthost::Host* gHost = nullptr;
constexpr size_t kMessage = 64;

vthost::String& Message() {
  static vthost::String message = [] {
    std::mt19937_64 rng(64);
    std::string s(kMessage, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return gHost->str(s);
  }();
  return message;
}

const vthost::ClassInfo* ClassOrExit(const char* name) {
  const vthost::ClassInfo* cls = gHost->findClass(name);
  if (!cls) {
    std::fprintf(stderr, "no class %s\n", name);
    std::exit(1);
  }
  return cls;
}

// The function registered for a declaration of `cls` (a bare object of it
// is made and released to find it).
REALproc MethodOrExit(const vthost::ClassInfo* cls, const std::string& declaration) {
  REALobject probe = gHost->newObject(cls);
  const vthost::MethodInfo* m = gHost->findMethodOf(probe, gHost->parseOrThrow(declaration));
  gHost->unlockObject(probe);
  gHost->forgetReleasedHandles();
  if (!m) {
    std::fprintf(stderr, "%s has no %s\n", cls->name.c_str(), declaration.c_str());
    std::exit(1);
  }
  return m->fn;
}

REALproc GetterOrExit(const vthost::ClassInfo* cls, const char* property) {
  for (const vthost::PropertyInfo& p : cls->properties) {
    if (p.name == property) return p.rec->getter;
  }
  std::fprintf(stderr, "%s has no %s\n", cls->name.c_str(), property);
  std::exit(1);
}

void Md5Object(benchmark::State& state) {
  const vthost::ClassInfo* cls = ClassOrExit("MD5");
  const auto update = reinterpret_cast<void (*)(REALobject, REALstring)>(MethodOrExit(cls, "Update(data as String)"));
  const auto final = reinterpret_cast<REALstring (*)(REALobject)>(MethodOrExit(cls, "Final() as String"));
  REALstring data = Message().get();
  for (auto _ : state) {
    REALobject o = gHost->newObject(cls);
    update(o, data);
    REALstring digest = final(o);
    benchmark::DoNotOptimize(digest);
    gHost->unlockString(digest);
    gHost->unlockObject(o);
    gHost->forgetReleasedHandles();
  }
}

// One message on a new object of `className`, whose register is the host
// type `t`; `construct(fn, object)` calls the constructor `constructor` with
// its arguments.
template <class R, class C>
void CrcObject(benchmark::State& state, const char* className, const std::string& t, const std::string& constructor,
               C construct) {
  const vthost::ClassInfo* cls = ClassOrExit(className);
  const REALproc ctor = MethodOrExit(cls, constructor);
  const auto init = reinterpret_cast<R (*)(REALobject, intptr_t)>(GetterOrExit(cls, "ReferenceInitValue"));
  const auto update = reinterpret_cast<R (*)(REALobject, REALstring, R)>(
      MethodOrExit(cls, "Update(data as String, crc as " + t + ") as " + t));
  const auto final = reinterpret_cast<R (*)(REALobject, R)>(MethodOrExit(cls, "Final(crc as " + t + ") as " + t));
  REALstring data = Message().get();
  for (auto _ : state) {
    REALobject o = gHost->newObject(cls);
    construct(ctor, o);
    R crc = final(o, update(o, data, init(o, 0)));
    benchmark::DoNotOptimize(crc);
    gHost->unlockObject(o);
    gHost->forgetReleasedHandles();
  }
}

template <class R>
void Preset(benchmark::State& state, const char* className, const std::string& t, int64_t mode) {
  const std::string constructor = std::string("Constructor(mode as ") + className + "MethodEnum)";
  CrcObject<R>(state, className, t, constructor,
               [mode](REALproc fn, REALobject o) { reinterpret_cast<void (*)(REALobject, RBInteger)>(fn)(o, mode); });
}

// A custom model: the catalogue's parameters given one by one.
template <class R>
void Custom(benchmark::State& state, const char* className, const std::string& t, R poly, R init, R xorOut,
            bool reflected) {
  const std::string constructor = "Constructor(poly as " + t + ", referenceInitValue as " + t + ", xorOut as " + t +
                                  ",reflectIn as Boolean, reflectOut as Boolean)";
  CrcObject<R>(state, className, t, constructor, [=](REALproc fn, REALobject o) {
    const RBBoolean r = reflected;
    reinterpret_cast<void (*)(REALobject, R, R, R, RBBoolean, RBBoolean)>(fn)(o, poly, init, xorOut, r, r);
  });
}

struct Case {
  std::string name;
  std::function<void(benchmark::State&)> run;
  double target;  // as a ratio of the MD5 object's time
};

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  for (const char* d : {"VTMD5", "VTChecksums", "VTChecksumsUncommon"}) {
    if (!host.load(d)) {
      std::fprintf(stderr, "cannot load %s\n", d);
      return 1;
    }
  }
  // Targets: a preset object at most twice the MD5 object's time, a custom
  // model at most four times.
  const double kPreset = 2.0, kCustom = 4.0;
  const std::vector<Case> cases = {
      {"CRC8_GENERIC", [](auto& s) { Preset<uint8_t>(s, "CRC8", "UInt8", 0); }, kPreset},
      {"CRC8_MAXIM", [](auto& s) { Preset<uint8_t>(s, "CRC8", "UInt8", 6); }, kPreset},
      {"CRC16_CCITT", [](auto& s) { Preset<uint16_t>(s, "CRC16", "UInt16", 2); }, kPreset},
      {"CRC16_GENERIC", [](auto& s) { Preset<uint16_t>(s, "CRC16", "UInt16", 0); }, kPreset},
      {"CRC32_GENERIC", [](auto& s) { Preset<uint32_t>(s, "CRC32", "UInt32", 0); }, kPreset},
      {"CRC32_BZIP2", [](auto& s) { Preset<uint32_t>(s, "CRC32", "UInt32", 1); }, kPreset},
      {"CRC32_C", [](auto& s) { Preset<uint32_t>(s, "CRC32", "UInt32", 5); }, kPreset},
      {"CRC64_Jones", [](auto& s) { Preset<uint64_t>(s, "CRC64", "UInt64", 0); }, kPreset},
      {"CRC64_GENERIC", [](auto& s) { Preset<uint64_t>(s, "CRC64", "UInt64", 2); }, kPreset},
      {"custom CRC8 (MAXIM)", [](auto& s) { Custom<uint8_t>(s, "CRC8", "UInt8", 0x31, 0, 0, true); }, kCustom},
      {"custom CRC8 (SMBUS)", [](auto& s) { Custom<uint8_t>(s, "CRC8", "UInt8", 0x07, 0, 0, false); }, kCustom},
      {"custom CRC16 (KERMIT)", [](auto& s) { Custom<uint16_t>(s, "CRC16", "UInt16", 0x1021, 0, 0, true); }, kCustom},
      {"custom CRC16 (CCITT)", [](auto& s) { Custom<uint16_t>(s, "CRC16", "UInt16", 0x1021, 0xFFFF, 0, false); },
       kCustom},
      {"custom CRC32 (ISO-HDLC)",
       [](auto& s) { Custom<uint32_t>(s, "CRC32", "UInt32", 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true); }, kCustom},
      {"custom CRC32 (BZIP2)",
       [](auto& s) { Custom<uint32_t>(s, "CRC32", "UInt32", 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, false); }, kCustom},
  };
  benchmark::RegisterBenchmark("MD5 object", Md5Object);
  std::vector<vtbench::Ratio> ratios;
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(c.name.c_str(), c.run);
    ratios.push_back({c.name + " object / MD5 object", c.name, "MD5 object", c.target});
  }
  int rc = vtbench::RunAndReport(argc, argv, ratios);
  Message() = vthost::String();
  gHost = nullptr;
  return rc;
}
