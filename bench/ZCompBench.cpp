// CompressBytes and DecompressBytes through the host against zlib's own
// compress and uncompress on the same inputs, and DecompressBytes against
// libdeflate's zlib decoder called directly.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <random>

#include "BenchSupport.h"
#include "Host.h"

namespace {

// Every benchmark prepares its input, and any packed data, before its timed loop, then runs one
// codec over it again and again and reports throughput in uncompressed bytes. main owns the host,
// loads the plug-in and sets gHost, which must happen before the host benchmarks run because they
// use the pointer directly. The host and library functions are registered with matching sizes, so
// main's table can pair their results by name and compare them.
vthost::Host* gHost = nullptr;

// The seed is fixed, so equal sizes give equal bytes and the host and library runs of one size
// work on the same data.
std::string Input(size_t n) {
  // Half text, half noise: compressible but not trivially so.
  std::mt19937_64 rng(42);
  std::string s;
  while (s.size() < n) {
    s += "lorem ipsum dolor sit amet " + std::to_string(rng() % 100000) + " ";
    // The cast keeps the low byte of the draw, which can be zero, so the result has to be handled
    // by its size and not as a C string.
    s += static_cast<char>(rng());
  }
  s.resize(n);
  return s;
}

// English prose: the licence texts every Debian system carries (base-files),
// one after another up to n bytes.
std::string Text(size_t n) {
  static const char* const kNames[] = {"GPL-3",   "GPL-2",    "LGPL-2.1", "Apache-2.0",
                                       "MPL-2.0", "GFDL-1.3", "Artistic", "CC0-1.0"};
  std::string s;
  while (s.size() < n) {
    // Remembers the length before a pass over the names. A pass that adds nothing would repeat
    // forever, so it ends in the fallback instead. Names that cannot be opened are skipped, and
    // the list is read again as often as n needs.
    const size_t before = s.size();
    for (const char* name : kNames) {
      FILE* f = std::fopen((std::string("/usr/share/common-licenses/") + name).c_str(), "rb");
      if (!f) continue;
      char buffer[1 << 16];
      size_t k;
      while ((k = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, k);
      std::fclose(f);
    }
    if (s.size() == before) return Input(n);  // no licence texts here
  }
  s.resize(n);
  return s;
}

std::string ZlibCompress(const std::string& in) {
  // compress takes n as the capacity and overwrites it with the packed length. Starting from
  // compressBound leaves room for input that does not shrink, and the resize below cuts off the
  // unused tail.
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
  out.resize(n);
  return out;
}

void HostCompress(benchmark::State& state) {
  std::string in = Input(static_cast<size_t>(state.range(0)));
  // The instance and the host string are made before the loop, so only the call and its result are
  // timed.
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
    // Reset on each pass, because compress replaces the capacity with the packed length. For 64
    // KiB the capacity is 65,667 + 12 = 65,679 bytes.
    uLongf n = out.size();
    compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// range(0): the size; range(1): 0 for the half-noise input, 1 for text.
std::string InputOf(const benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  // Needs two registered arguments, so only benchmarks registered through Args can use it.
  return state.range(1) ? Text(n) : Input(n);
}

void HostDecompress(benchmark::State& state) {
  std::string in = InputOf(state);
  vthost::Object z = gHost->newInstance("ZCompression");
  // Packed by zlib and not by the plug-in, so all the decoders read the same stream.
  vthost::String packed = gHost->str(ZlibCompress(in));
  for (auto _ : state) {
    vthost::String out = z.call<vthost::String>("DecompressBytes(bytes as String, originalSize as Integer) as String",
                                                packed, static_cast<int64_t>(in.size()));
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ZlibDecompressBench(benchmark::State& state) {
  std::string in = InputOf(state);
  std::string packed = ZlibCompress(in);
  std::string out(in.size() + 12, '\0');
  for (auto _ : state) {
    // uncompress also overwrites n, here with the decoded length, so the capacity is set again on
    // each pass.
    uLongf n = out.size();
    uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(packed.data()), packed.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void LibdeflateDecompressBench(benchmark::State& state) {
  std::string in = InputOf(state);
  std::string packed = ZlibCompress(in);
  std::string out(in.size() + 12, '\0');
  // One decompressor serves all passes, which keeps its allocation out of the timing.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    // Passing &n lets libdeflate accept output shorter than the buffer, which is 12 bytes larger
    // than the text. With a null pointer it would demand an exact fit.
    size_t n = 0;
    libdeflate_result r = libdeflate_zlib_decompress(d, packed.data(), packed.size(), &out[0], out.size(), &n);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(n);
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The arguments become part of the benchmark's name: 64 << 10 gives "HostCompress/65536". main's
// table spells these names out, so a changed size has to be changed there too.
BENCHMARK(HostCompress)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(ZlibCompressBench)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(HostDecompress)->Args({64 << 10, 0})->Args({1 << 20, 0})->Args({1 << 20, 1});
BENCHMARK(ZlibDecompressBench)->Args({64 << 10, 0})->Args({1 << 20, 0})->Args({1 << 20, 1});
BENCHMARK(LibdeflateDecompressBench)->Args({1 << 20, 0})->Args({1 << 20, 1});

}  // namespace

int main(int argc, char** argv) {
  // gHost points to this local, so it has to live until RunAndReport returns.
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  if (!host.load("VTZComp")) return 1;
  // Targets: CompressBytes within 5% of compress; DecompressBytes of 1 MiB
  // of text 3 times as fast as uncompress and within 10% of libdeflate.
  return vtbench::RunAndReport(
      argc, argv,
      {
          {"CompressBytes / compress, 64 KiB", "HostCompress/65536", "ZlibCompressBench/65536", 0},
          {"CompressBytes / compress, 1 MiB", "HostCompress/1048576", "ZlibCompressBench/1048576", 1 / 0.95},
          {"DecompressBytes / uncompress, 64 KiB", "HostDecompress/65536/0", "ZlibDecompressBench/65536/0", 0},
          {"DecompressBytes / uncompress, 1 MiB", "HostDecompress/1048576/0", "ZlibDecompressBench/1048576/0", 0},
          {"DecompressBytes / libdeflate, 1 MiB", "HostDecompress/1048576/0", "LibdeflateDecompressBench/1048576/0", 0},
          {"DecompressBytes / uncompress, 1 MiB text", "HostDecompress/1048576/1", "ZlibDecompressBench/1048576/1",
           1 / 3.0},
          {"DecompressBytes / libdeflate, 1 MiB text", "HostDecompress/1048576/1",
           "LibdeflateDecompressBench/1048576/1", 1 / 0.9},
      });
}
