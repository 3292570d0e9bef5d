// CRC32 (CRC32_GENERIC and CRC32_C), CRC16 and CRC64 over 1 MiB through the
// host against zlib's crc32 on the same data, and the legacy module's Crc32
// and Adler32 against zlib's crc32_z and adler32_z and libdeflate's
// Adler-32.
#include <libdeflate.h>
#include <zlib.h>

#include <random>

#include "BenchSupport.h"
#include "Host.h"

namespace {

vthost::Host* gHost = nullptr;
constexpr int64_t kSize = 1 << 20;

std::string Input() {
  std::mt19937_64 rng(42);
  std::string s(kSize, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

template <class R>
void HostCrc(benchmark::State& state, const char* cls, int64_t mode, const char* type) {
  vthost::Object crc = gHost->create(cls, std::string("Constructor(mode as ") + cls + "MethodEnum)", mode);
  vthost::String data = gHost->str(Input());
  const std::string decl = std::string("Update(data as String, crc as ") + type + ") as " + type;
  R init = crc.get<R>("ReferenceInitValue");
  for (auto _ : state) {
    R r = crc.call<R>(decl, data, init);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void HostCRC32Generic(benchmark::State& s) { HostCrc<uint32_t>(s, "CRC32", 0, "UInt32"); }
void HostCRC32C(benchmark::State& s) { HostCrc<uint32_t>(s, "CRC32", 5, "UInt32"); }
void HostCRC32BZip2(benchmark::State& s) { HostCrc<uint32_t>(s, "CRC32", 1, "UInt32"); }
void HostCRC16Generic(benchmark::State& s) { HostCrc<uint16_t>(s, "CRC16", 0, "UInt16"); }
void HostCRC16Ccitt(benchmark::State& s) { HostCrc<uint16_t>(s, "CRC16", 2, "UInt16"); }
void HostCRC64Jones(benchmark::State& s) { HostCrc<uint64_t>(s, "CRC64", 0, "UInt64"); }
void HostCRC64Generic(benchmark::State& s) { HostCrc<uint64_t>(s, "CRC64", 2, "UInt64"); }

void HostLegacy(benchmark::State& state, const char* decl) {
  vthost::String data = gHost->str(Input());
  for (auto _ : state) {
    uint32_t r = gHost->callModule<uint32_t>("VantrelChecksum", decl, data, 0u);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
void HostLegacyCrc32(benchmark::State& s) { HostLegacy(s, "Crc32(bytes as String, crc as UInt32) as UInt32"); }
void HostLegacyAdler32(benchmark::State& s) { HostLegacy(s, "Adler32(bytes as String, adler as UInt32) as UInt32"); }

// A reference checksum over the same megabyte.
template <class F>
void Reference(benchmark::State& state, F sum) {
  std::string in = Input();
  const auto* p = reinterpret_cast<const Bytef*>(in.data());
  for (auto _ : state) {
    auto r = sum(p, in.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void ZlibCrc32(benchmark::State& s) {
  Reference(s, [](const Bytef* p, size_t n) { return crc32_z(0, p, n); });
}
void ZlibAdler32(benchmark::State& s) {
  Reference(s, [](const Bytef* p, size_t n) { return adler32_z(1, p, n); });
}
void LibdeflateAdler32(benchmark::State& s) {
  Reference(s, [](const Bytef* p, size_t n) { return libdeflate_adler32(1, p, n); });
}

BENCHMARK(ZlibCrc32);
BENCHMARK(ZlibAdler32);
BENCHMARK(LibdeflateAdler32);
BENCHMARK(HostCRC32Generic);
BENCHMARK(HostCRC32C);
BENCHMARK(HostCRC32BZip2);
BENCHMARK(HostCRC16Generic);
BENCHMARK(HostCRC16Ccitt);
BENCHMARK(HostCRC64Jones);
BENCHMARK(HostCRC64Generic);
BENCHMARK(HostLegacyCrc32);
BENCHMARK(HostLegacyAdler32);

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  for (const char* d : {"VTChecksums", "VTLegacyChecksums"}) {
    if (!host.load(d)) return 1;
  }
  // Targets are the most time each may take as a ratio of the reference's:
  // CRC32 at least as fast as zlib's crc32, CRC64 at least half as fast; the
  // legacy Crc32 2.5 times as fast as zlib's, Adler32 5 times as fast as
  // zlib's and within 10% of libdeflate's.
  return vtbench::RunAndReport(
      argc, argv,
      {
          {"CRC32 (CRC32_GENERIC) / zlib crc32", "HostCRC32Generic", "ZlibCrc32", 1.0},
          {"CRC32 (CRC32_C) / zlib crc32", "HostCRC32C", "ZlibCrc32", 1.0},
          {"CRC32 (CRC32_BZIP2) / zlib crc32", "HostCRC32BZip2", "ZlibCrc32", 1.0},
          {"CRC16 (CRC16_GENERIC) / zlib crc32", "HostCRC16Generic", "ZlibCrc32", 2.0},
          {"CRC16 (CRC16_CCITT) / zlib crc32", "HostCRC16Ccitt", "ZlibCrc32", 2.0},
          {"CRC64 (CRC64_Jones) / zlib crc32", "HostCRC64Jones", "ZlibCrc32", 2.0},
          {"CRC64 (CRC64_GENERIC) / zlib crc32", "HostCRC64Generic", "ZlibCrc32", 2.0},
          {"Crc32 / zlib crc32_z", "HostLegacyCrc32", "ZlibCrc32", 1.0 / 2.5},
          {"Adler32 / zlib adler32_z", "HostLegacyAdler32", "ZlibAdler32", 1.0 / 5},
          {"Adler32 / libdeflate_adler32", "HostLegacyAdler32", "LibdeflateAdler32", 1.0 / 0.9},
      });
}
