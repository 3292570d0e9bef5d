// CompressBytes and DecompressBytes through the host against zlib's own
// compress and uncompress on the same inputs.
#include <zlib.h>

#include <random>

#include "BenchSupport.h"
#include "Host.h"

namespace {

vthost::Host* gHost = nullptr;

std::string Input(size_t n) {
  // Half text, half noise: compressible but not trivially so.
  std::mt19937_64 rng(42);
  std::string s;
  while (s.size() < n) {
    s += "lorem ipsum dolor sit amet " + std::to_string(rng() % 100000) + " ";
    s += static_cast<char>(rng());
  }
  s.resize(n);
  return s;
}

std::string ZlibCompress(const std::string& in) {
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
  out.resize(n);
  return out;
}

void HostCompress(benchmark::State& state) {
  std::string in = Input(static_cast<size_t>(state.range(0)));
  vthost::Object z = gHost->newInstance("ZCompression");
  vthost::String s = gHost->str(in);
  for (auto _ : state) {
    vthost::String out = z.call<vthost::String>("CompressBytes(bytes as String) as String", s);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ZlibCompressBench(benchmark::State& state) {
  std::string in = Input(static_cast<size_t>(state.range(0)));
  // Same capacity rule as the plug-in, so both do the same work.
  std::string out(static_cast<size_t>(in.size() * 1.002) + 12, '\0');
  for (auto _ : state) {
    uLongf n = out.size();
    compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void HostDecompress(benchmark::State& state) {
  std::string in = Input(static_cast<size_t>(state.range(0)));
  vthost::Object z = gHost->newInstance("ZCompression");
  vthost::String packed = gHost->str(ZlibCompress(in));
  for (auto _ : state) {
    vthost::String out = z.call<vthost::String>("DecompressBytes(bytes as String, originalSize as Integer) as String",
                                                packed, static_cast<int64_t>(in.size()));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ZlibDecompressBench(benchmark::State& state) {
  std::string in = Input(static_cast<size_t>(state.range(0)));
  std::string packed = ZlibCompress(in);
  std::string out(in.size() + 12, '\0');
  for (auto _ : state) {
    uLongf n = out.size();
    uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(packed.data()), packed.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(HostCompress)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(ZlibCompressBench)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(HostDecompress)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(ZlibDecompressBench)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  gHost = &host;
  if (!host.load("VTZComp")) return 1;
  return vtbench::RunAndReport(
      argc, argv,
      {
          {"CompressBytes / compress, 64 KiB", "HostCompress/65536", "ZlibCompressBench/65536", 0},
          {"CompressBytes / compress, 1 MiB", "HostCompress/1048576", "ZlibCompressBench/1048576", 1.05},
          {"DecompressBytes / uncompress, 64 KiB", "HostDecompress/65536", "ZlibDecompressBench/65536", 0},
          {"DecompressBytes / uncompress, 1 MiB", "HostDecompress/1048576", "ZlibDecompressBench/1048576", 1.05},
      });
}
