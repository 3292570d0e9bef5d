// Adler-32 against libdeflate's libdeflate_adler32, called directly, at
// 64 B, 256 B, 1 KiB, 64 KiB and 1 MiB: the legacy module's Adler32 as a
// compiled program calls it (the function it registered, found once, on a
// host string), the same through the host's call by declaration (which
// looks the function up and checks the arguments on every call), the engine
// (Adler32Update, on the path this processor takes) on its own, and its AVX2
// path for comparison. The fixed cost of each call is the same call with an
// empty string. Every input starts on a 64-byte boundary: libdeflate's
// Adler-32 sums the bytes before a 32-byte boundary one at a time, so that
// is its fastest case; its time from 16 bytes past the boundary is printed
// beside. Prints each ratio of medians and then every median with its
// spread.
#include <libdeflate.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Adler32.h"
#include "BenchSupport.h"
#include "Host.h"

namespace {

vthost::Host* gHost = nullptr;
using Adler32Entry = uint32_t (*)(REALstring bytes, uint32_t adler);
Adler32Entry gEntry = nullptr;
constexpr const char* kAdler32 = "Adler32(bytes as String, adler as UInt32) as UInt32";
constexpr int64_t kSizes[] = {64, 256, 1024, 64 << 10, 1 << 20};

constexpr size_t kAlign = 64;

// 1 MiB of random bytes from a 64-byte boundary, and 64 bytes more.
const uint8_t* InputBytes() {
  static const std::vector<uint8_t> store = [] {
    std::mt19937_64 rng(42);
    std::vector<uint8_t> s((1 << 20) + 2 * kAlign);
    for (uint8_t& c : s) c = static_cast<uint8_t>(rng());
    return s;
  }();
  const uintptr_t at = reinterpret_cast<uintptr_t>(store.data());
  return store.data() + (kAlign - at % kAlign) % kAlign;
}

// Runs sum(adler, n) over the first state.range(0) bytes, each call from
// the result of the last.
template <class F>
void Chained(benchmark::State& state, F sum) {
  const auto n = static_cast<size_t>(state.range(0));
  uint32_t adler = 1;
  for (auto _ : state) {
    adler = sum(adler, n);
    benchmark::DoNotOptimize(adler);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Libdeflate(benchmark::State& state) {
  Chained(state, [](uint32_t adler, size_t n) { return libdeflate_adler32(adler, InputBytes(), n); });
}

void Engine(benchmark::State& state) {
  Chained(state, [](uint32_t adler, size_t n) { return Adler32Update(adler, InputBytes(), n); });
}

void LibdeflateOff16(benchmark::State& state) {
  Chained(state, [](uint32_t adler, size_t n) { return libdeflate_adler32(adler, InputBytes() + 16, n); });
}

void EngineAvx2(benchmark::State& state) {
  if (!Adler32PathAvailable(Adler32Path::kAvx2)) return state.SkipWithError("no AVX2");
  Chained(state, [](uint32_t adler, size_t n) { return Adler32UpdateOn(Adler32Path::kAvx2, adler, InputBytes(), n); });
}

// A host string of the first state.range(0) input bytes whose bytes start
// on a 64-byte boundary, as the other inputs do: the host places strings
// where malloc does, so strings are made until one lands there.
vthost::String HostString(const benchmark::State& state) {
  const std::string_view bytes(reinterpret_cast<const char*>(InputBytes()), static_cast<size_t>(state.range(0)));
  std::vector<vthost::String> misses;
  for (;;) {
    vthost::String s = gHost->str(bytes);
    size_t n = 0;
    if (reinterpret_cast<uintptr_t>(gHost->stringBytes(s.get(), &n)) % kAlign == 0) return s;
    misses.push_back(std::move(s));
  }
}

void Entry(benchmark::State& state) {
  const vthost::String data = HostString(state);
  Chained(state, [&](uint32_t adler, size_t) { return gEntry(data.get(), adler); });
}

void Host(benchmark::State& state) {
  const vthost::String data = HostString(state);
  Chained(state, [&](uint32_t adler, size_t) {
    return gHost->callModule<uint32_t>("VantrelChecksum", kAdler32, data, adler);
  });
}

BENCHMARK(Libdeflate)->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}});
BENCHMARK(LibdeflateOff16)->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}});
BENCHMARK(Entry)->Arg(0)->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}});
BENCHMARK(Host)->Arg(0)->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}});
BENCHMARK(Engine)->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}});
BENCHMARK(EngineAvx2)->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}});

std::string Name(const char* bench, int64_t size) { return std::string(bench) + "/" + std::to_string(size); }

// Every median in nanoseconds, with the spread of its repetitions.
void PrintMedians(const vtbench::CollectingReporter& r) {
  auto cell = [&](const std::string& name) {
    char text[48] = "-";
    if (r.median(name) > 0) std::snprintf(text, sizeof text, "%.1f (%.0f%%)", r.median(name), r.spread(name));
    return std::string(text);
  };
  std::printf("\nmedian ns per call (spread: slowest - fastest repetition, of the median)\n");
  std::printf("%-8s %18s %18s %18s %18s %18s %18s\n", "size", "libdeflate", "libdeflate +16", "Adler32",
              "Adler32 by decl.", "engine", "engine AVX2");
  for (int64_t size : kSizes) {
    std::printf("%-8s %18s %18s %18s %18s %18s %18s\n", vtbench::SizeLabel(size).c_str(),
                cell(Name("Libdeflate", size)).c_str(), cell(Name("LibdeflateOff16", size)).c_str(),
                cell(Name("Entry", size)).c_str(), cell(Name("Host", size)).c_str(), cell(Name("Engine", size)).c_str(),
                cell(Name("EngineAvx2", size)).c_str());
  }
  std::printf("%-8s %18s %18s %18s %18s\n", "0 B", "", "", cell(Name("Entry", 0)).c_str(),
              cell(Name("Host", 0)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  if (!host.load("VTLegacyChecksums")) return 1;
  const vthost::ModuleInfo* module = host.findModule("VantrelChecksum");
  if (!module) return 1;
  for (const vthost::MethodInfo& f : module->functions) {
    if (f.text == kAdler32) gEntry = reinterpret_cast<Adler32Entry>(f.fn);
  }
  if (!gEntry) return 1;
  // Adler32 and the engine at least as fast as libdeflate from 1 KiB up;
  // below that the fixed cost of a call is printed beside.
  std::vector<vtbench::Ratio> ratios;
  for (int64_t size : kSizes) {
    const std::string reference = Name("Libdeflate", size), at = " / libdeflate, " + vtbench::SizeLabel(size);
    ratios.push_back({"Adler32" + at, Name("Entry", size), reference, size >= 1024 ? 1.0 : 0});
    ratios.push_back({"Adler32 by declaration" + at, Name("Host", size), reference, 0});
    ratios.push_back({"Adler32Update" + at, Name("Engine", size), reference, size >= 1024 ? 1.0 : 0});
    ratios.push_back({"Adler32Update AVX2" + at, Name("EngineAvx2", size), reference, 0});
  }
  return vtbench::RunAndReport(argc, argv, ratios, PrintMedians);
}
