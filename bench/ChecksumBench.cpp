// CRC-32 against libdeflate's libdeflate_crc32 called directly, at 64 B,
// 256 B, 1 KiB, 64 KiB and 1 MiB: through the host (the CRC32 class and the
// legacy module's Crc32, each call included) and the engine alone
// (ZlibCrc32, which yEnc, gzip and zip call). Below 1 KiB the host call's own
// cost (an empty string) is printed beside the engine's. Then CRC32, CRC16
// and CRC64 over 1 MiB through the host against zlib's crc32, and the legacy
// Adler32 against zlib's adler32_z and libdeflate's Adler-32.
//
// The sized host paths call the plug-in's function as a compiled program
// does: its method is looked up by declaration once, not on every call (the
// test host's lookup by text costs about 100 ns, as much as libdeflate's
// CRC-32 of a kilobyte). The call by declaration is measured empty beside.
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Host.h"
#include "ZlibCrc32.h"

namespace {

vthost::Host* gHost = nullptr;
constexpr int64_t kSize = 1 << 20;
constexpr int64_t kSizes[] = {64, 256, 1024, 64 << 10, 1 << 20};

std::string Input(size_t n = kSize) {
  std::mt19937_64 rng(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The state's size (its first argument), or the megabyte.
size_t SizeOf(const benchmark::State& state) {
  return state.range(0) >= 0 ? static_cast<size_t>(state.range(0)) : static_cast<size_t>(kSize);
}

template <class R>
void HostCrc(benchmark::State& state, const char* cls, int64_t mode, const char* type) {
  const size_t n = SizeOf(state);
  vthost::Object crc = gHost->create(cls, std::string("Constructor(mode as ") + cls + "MethodEnum)", mode);
  vthost::String data = gHost->str(Input(n));
  const std::string decl = std::string("Update(data as String, crc as ") + type + ") as " + type;
  R init = crc.get<R>("ReferenceInitValue");
  for (auto _ : state) {
    R r = crc.call<R>(decl, data, init);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void HostCRC32Generic(benchmark::State& s) { HostCrc<uint32_t>(s, "CRC32", 0, "UInt32"); }
void HostCRC32C(benchmark::State& s) { HostCrc<uint32_t>(s, "CRC32", 5, "UInt32"); }
void HostCRC32BZip2(benchmark::State& s) { HostCrc<uint32_t>(s, "CRC32", 1, "UInt32"); }
void HostCRC16Generic(benchmark::State& s) { HostCrc<uint16_t>(s, "CRC16", 0, "UInt16"); }
void HostCRC16Ccitt(benchmark::State& s) { HostCrc<uint16_t>(s, "CRC16", 2, "UInt16"); }
void HostCRC64Jones(benchmark::State& s) { HostCrc<uint64_t>(s, "CRC64", 0, "UInt64"); }
void HostCRC64Generic(benchmark::State& s) { HostCrc<uint64_t>(s, "CRC64", 2, "UInt64"); }

void HostLegacy(benchmark::State& state, const char* decl) {
  const size_t n = SizeOf(state);
  vthost::String data = gHost->str(Input(n));
  for (auto _ : state) {
    uint32_t r = gHost->callModule<uint32_t>("VantrelChecksum", decl, data, 0u);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
constexpr const char* kLegacyCrc32 = "Crc32(bytes as String, crc as UInt32) as UInt32";
void HostLegacyCrc32(benchmark::State& s) { HostLegacy(s, kLegacyCrc32); }
void HostLegacyAdler32(benchmark::State& s) { HostLegacy(s, "Adler32(bytes as String, adler as UInt32) as UInt32"); }

// The CRC32 class's Update and the legacy Crc32, each through the function
// the plug-in registered, looked up once; the arguments are host objects.
using UpdateFn = uint32_t (*)(REALobject, REALstring, uint32_t);
using ModuleCrcFn = uint32_t (*)(REALstring, uint32_t);

void ResolvedCRC32Generic(benchmark::State& state) {
  const size_t n = SizeOf(state);
  vthost::Object crc = gHost->create("CRC32", "Constructor(mode as CRC32MethodEnum)", int64_t{0});
  vthost::String data = gHost->str(Input(n));
  const auto* m =
      gHost->findMethodOf(crc.get(), gHost->parseOrThrow("Update(data as String, crc as UInt32) as UInt32"));
  if (!m) return state.SkipWithError("no Update");
  const auto fn = reinterpret_cast<UpdateFn>(m->fn);
  const uint32_t init = crc.get<uint32_t>("ReferenceInitValue");
  for (auto _ : state) {
    uint32_t r = fn(crc.get(), data.get(), init);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void ResolvedLegacyCrc32(benchmark::State& state) {
  const size_t n = SizeOf(state);
  vthost::String data = gHost->str(Input(n));
  const auto* m = gHost->findModuleFunctionOf(gHost->findModule("VantrelChecksum"), gHost->parseOrThrow(kLegacyCrc32));
  if (!m) return state.SkipWithError("no Crc32");
  const auto fn = reinterpret_cast<ModuleCrcFn>(m->fn);
  for (auto _ : state) {
    uint32_t r = fn(data.get(), 0u);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// A checksum called directly over the same bytes.
template <class F>
void Direct(benchmark::State& state, F sum) {
  const size_t n = SizeOf(state);
  std::string in = Input(n);
  const auto* p = reinterpret_cast<const Bytef*>(in.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    auto r = sum(p, n);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void ZlibCrc32Ref(benchmark::State& s) {
  Direct(s, [](const Bytef* p, size_t n) { return crc32_z(0, p, n); });
}
void ZlibAdler32(benchmark::State& s) {
  Direct(s, [](const Bytef* p, size_t n) { return adler32_z(1, p, n); });
}
void LibdeflateAdler32(benchmark::State& s) {
  Direct(s, [](const Bytef* p, size_t n) { return libdeflate_adler32(1, p, n); });
}
void LibdeflateCrc32(benchmark::State& s) {
  Direct(s, [](const Bytef* p, size_t n) { return libdeflate_crc32(0, p, n); });
}
void EngineCrc32(benchmark::State& s) {
  Direct(s, [](const Bytef* p, size_t n) { return ZlibCrc32(0, p, n); });
}

// The sized benchmarks; -1 is the megabyte of the others.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : kSizes) b->Arg(n);
}
void SizesAndEmpty(benchmark::internal::Benchmark* b) {
  b->Arg(0);
  Sizes(b);
}
void Megabyte(benchmark::internal::Benchmark* b) { b->Arg(-1); }

BENCHMARK(LibdeflateCrc32)->Apply(Sizes);
BENCHMARK(EngineCrc32)->Apply(Sizes);
BENCHMARK(ResolvedCRC32Generic)->Apply(SizesAndEmpty);
BENCHMARK(ResolvedLegacyCrc32)->Apply(SizesAndEmpty);
BENCHMARK(HostCRC32Generic)->Arg(0)->Arg(1 << 20);
BENCHMARK(HostLegacyCrc32)->Arg(0)->Arg(1 << 20);
BENCHMARK(ZlibCrc32Ref)->Apply(Megabyte);
BENCHMARK(ZlibAdler32)->Apply(Megabyte);
BENCHMARK(LibdeflateAdler32)->Apply(Megabyte);
BENCHMARK(HostCRC32C)->Apply(Megabyte);
BENCHMARK(HostCRC32BZip2)->Apply(Megabyte);
BENCHMARK(HostCRC16Generic)->Apply(Megabyte);
BENCHMARK(HostCRC16Ccitt)->Apply(Megabyte);
BENCHMARK(HostCRC64Jones)->Apply(Megabyte);
BENCHMARK(HostCRC64Generic)->Apply(Megabyte);
BENCHMARK(HostLegacyAdler32)->Apply(Megabyte);

// CRC-32 against libdeflate at each size: the engine alone (at most as slow
// at every size) and both host paths (at most as slow from 1 KiB up; below,
// the call's own cost is printed beside).
std::vector<vtbench::Ratio> Crc32Ratios() {
  std::vector<vtbench::Ratio> ratios;
  for (int64_t n : kSizes) {
    const std::string arg = "/" + std::to_string(n), at = " / libdeflate_crc32, " + vtbench::SizeLabel(n);
    const std::string reference = "LibdeflateCrc32" + arg;
    const double hostTarget = n >= 1024 ? 1.0 : 0;
    ratios.push_back({"ZlibCrc32 engine" + at, "EngineCrc32" + arg, reference, 1.0});
    ratios.push_back({"CRC32 class (GENERIC)" + at, "ResolvedCRC32Generic" + arg, reference, hostTarget});
    ratios.push_back({"legacy Crc32" + at, "ResolvedLegacyCrc32" + arg, reference, hostTarget});
    if (n < 1024) {
      ratios.push_back({"  CRC32 class call alone (empty)" + at, "ResolvedCRC32Generic/0", reference, 0});
      ratios.push_back({"  legacy Crc32 call alone (empty)" + at, "ResolvedLegacyCrc32/0", reference, 0});
      ratios.push_back({"  by declaration, CRC32 class (empty)" + at, "HostCRC32Generic/0", reference, 0});
      ratios.push_back({"  by declaration, legacy Crc32 (empty)" + at, "HostLegacyCrc32/0", reference, 0});
    }
  }
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  for (const char* d : {"VTChecksums", "VTLegacyChecksums"}) {
    if (!host.load(d)) return 1;
  }
  // Over the megabyte, targets are the most time each may take as a ratio of
  // the reference's: CRC32 at least as fast as zlib's crc32, CRC64 at least
  // half as fast; the legacy Crc32 2.5 times as fast as zlib's, Adler32 5
  // times as fast as zlib's and within 10% of libdeflate's.
  std::vector<vtbench::Ratio> ratios = Crc32Ratios();
  const std::vector<vtbench::Ratio> megabyte = {
      {"CRC32 (CRC32_GENERIC) / zlib crc32", "HostCRC32Generic/1048576", "ZlibCrc32Ref/-1", 1.0},
      {"CRC32 (CRC32_C) / zlib crc32", "HostCRC32C/-1", "ZlibCrc32Ref/-1", 1.0},
      {"CRC32 (CRC32_BZIP2) / zlib crc32", "HostCRC32BZip2/-1", "ZlibCrc32Ref/-1", 1.0},
      {"CRC16 (CRC16_GENERIC) / zlib crc32", "HostCRC16Generic/-1", "ZlibCrc32Ref/-1", 2.0},
      {"CRC16 (CRC16_CCITT) / zlib crc32", "HostCRC16Ccitt/-1", "ZlibCrc32Ref/-1", 2.0},
      {"CRC64 (CRC64_Jones) / zlib crc32", "HostCRC64Jones/-1", "ZlibCrc32Ref/-1", 2.0},
      {"CRC64 (CRC64_GENERIC) / zlib crc32", "HostCRC64Generic/-1", "ZlibCrc32Ref/-1", 2.0},
      {"Crc32 / zlib crc32_z", "HostLegacyCrc32/1048576", "ZlibCrc32Ref/-1", 1.0 / 2.5},
      {"Adler32 / zlib adler32_z", "HostLegacyAdler32/-1", "ZlibAdler32/-1", 1.0 / 5},
      {"Adler32 / libdeflate_adler32", "HostLegacyAdler32/-1", "LibdeflateAdler32/-1", 1.0 / 0.9},
      {"CRC32 (CRC32_C) / libdeflate_crc32", "HostCRC32C/-1", "LibdeflateCrc32/1048576", 0},
      {"CRC32 (CRC32_BZIP2) / libdeflate_crc32", "HostCRC32BZip2/-1", "LibdeflateCrc32/1048576", 0},
      {"CRC16 (CRC16_GENERIC) / libdeflate_crc32", "HostCRC16Generic/-1", "LibdeflateCrc32/1048576", 0},
      {"CRC64 (CRC64_Jones) / libdeflate_crc32", "HostCRC64Jones/-1", "LibdeflateCrc32/1048576", 0},
      {"CRC64 (CRC64_GENERIC) / libdeflate_crc32", "HostCRC64Generic/-1", "LibdeflateCrc32/1048576", 0},
  };
  ratios.insert(ratios.end(), megabyte.begin(), megabyte.end());
  return vtbench::RunAndReport(argc, argv, ratios);
}
