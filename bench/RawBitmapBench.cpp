// RawBitmap through the host against pixman doing the same work on the same
// bytes: FillRect (pixman_fill) on 256 x 256, 1024 x 1024 and 4096 x 4096
// pixels (inside the caches and beyond them), and on 4096 x 4096 pixels
// DrawBitmap of a bitmap with alpha (pixman's OVER) and Convert, which makes
// a new bitmap (pixman makes a new image and composites into it with SRC).
//
// The fill kernel alone with each kind of store (FillStores) at sizes from
// 256 KiB to 256 MiB shows where each pays (FillStoresFor).
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Host.h"
#include "PixelKernels.h"
#include "RawBitmapData.h"

namespace {

constexpr int64_t kSide = 4096;
constexpr const char* kFormatConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as Integer,imageFormat as "
    "RawBitmap.RawBitmapFormat)";

vthost::Host* gHost = nullptr;

std::string Noise(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// A copy of `bytes` on a 64-byte boundary. Both sides draw on such copies:
// malloc places large blocks at 0 or 16 modulo 64 as it happens, and a side
// whose 32-byte loads straddle cache lines would lose for that alone.
struct Pixels {
  uint8_t* p;
  explicit Pixels(const std::string& bytes)
      : p(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes.size() + 63) & ~size_t{63}))) {
    std::memcpy(p, bytes.data(), bytes.size());
  }
  ~Pixels() { std::free(p); }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
};

// A side x side bitmap of the format over a copy of `bytes` (tight rows), in
// a MemoryBlock over that memory, as a program hands over memory of its own.
struct HostBitmap {
  Pixels pixels;
  vthost::Object bm;
  HostBitmap(int64_t format, const std::string& bytes, int64_t side = kSide)
      : pixels(bytes), bm(gHost->newInstance("RawBitmap")) {
    bm.call(kFormatConstructor, gHost->memoryBlockOfUnknownSize(pixels.p), side, side, int64_t{0}, format);
  }
};

// A pixman image over its own copy of `bytes`.
struct PixmanImage {
  Pixels pixels;
  pixman_image_t* image;
  PixmanImage(pixman_format_code_t format, int bpp, const std::string& data) : pixels(Padded(data, bpp)) {
    image = pixman_image_create_bits(format, kSide, kSide, reinterpret_cast<uint32_t*>(pixels.p), Stride(bpp));
  }
  ~PixmanImage() { pixman_image_unref(image); }
  static int Stride(int bpp) { return static_cast<int>((kSide * bpp / 8 + 3) & ~3); }
  static std::string Padded(std::string data, int bpp) {
    data.resize(static_cast<size_t>(Stride(bpp) * kSide));
    return data;
  }
};

// The whole of a side x side RGBA bitmap (state.range(0)), filled again and
// again: it stays in the caches as far as they hold it.
void HostFillRect(benchmark::State& state) {
  const int64_t side = state.range(0);
  HostBitmap bitmap(kFormat_BGRA, std::string(static_cast<size_t>(side * side * 4), '\0'), side);
  for (auto _ : state) {
    bitmap.bm.call("FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)",
                   int64_t{0}, int64_t{0}, side, side, uint32_t{0x7FFF8040});
  }
}

void PixmanFill(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  Pixels dst(std::string(static_cast<size_t>(side) * side * 4, '\0'));
  for (auto _ : state) {
    pixman_fill(reinterpret_cast<uint32_t*>(dst.p), side, 32, 0, 0, side, side, 0x80FF8040);
    benchmark::ClobberMemory();
  }
}

// FillRect and pixman_fill of the same size called in turn, each call timed:
// on a shared machine a slow spell then falls on both sides of a pair alike.
// Every pair's time ratio is kept (over all repetitions) for the table of
// medians that main prints last. Only for bitmaps inside the caches: beyond
// them a fill through the caches leaves them full of written lines, whose
// write-back the next call pays (here a 64 MiB FillRect right after a
// pixman_fill took twice as long as right after another FillRect).
std::map<int64_t, std::vector<double>> gPairedRatios;

void FillRectPaired(benchmark::State& state) {
  const int64_t side = state.range(0);
  const std::string zeros(static_cast<size_t>(side * side * 4), '\0');
  HostBitmap bitmap(kFormat_BGRA, zeros, side);
  Pixels dst(zeros);
  std::vector<double>& ratios = gPairedRatios[side];
  bool hostFirst = true;
  for (auto _ : state) {
    double host = 0, pixman = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = std::chrono::steady_clock::now();
      if ((turn == 0) == hostFirst) {
        bitmap.bm.call("FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)",
                       int64_t{0}, int64_t{0}, side, side, uint32_t{0x7FFF8040});
      } else {
        pixman_fill(reinterpret_cast<uint32_t*>(dst.p), static_cast<int>(side), 32, 0, 0, static_cast<int>(side),
                    static_cast<int>(side), 0x80FF8040);
        benchmark::ClobberMemory();
      }
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ((turn == 0) == hostFirst ? host : pixman) = t;
    }
    hostFirst = !hostFirst;
    ratios.push_back(host / pixman);
  }
}

// The median, 10th and 90th percentiles of the paired ratios.
void PrintPairedRatios() {
  if (gPairedRatios.empty()) return;
  std::printf("\n%-48s %10s %10s  %s\n", "paired time ratio (FillRect / pixman_fill)", "median", "target",
              "10th to 90th percentile, pairs");
  for (auto& [side, ratios] : gPairedRatios) {
    if (ratios.empty()) continue;
    std::sort(ratios.begin(), ratios.end());
    auto at = [&](double q) { return ratios[static_cast<size_t>(q * static_cast<double>(ratios.size() - 1))]; };
    const std::string label = "FillRect / pixman_fill " + std::to_string(side) + " x " + std::to_string(side);
    std::printf("%-48s %10.3f %9s%.2f %s  %.3f to %.3f, %zu\n", label.c_str(), at(0.5), "<= ", 1.0,
                at(0.5) <= 1.0 ? "met" : "NOT MET", at(0.1), at(0.9), ratios.size());
  }
}

// The fill kernel over state.range(0) KiB with the FillStores of range(1).
void Fill4Kernel(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 10;
  const auto stores = static_cast<FillStores>(state.range(1));
  Pixels dst(std::string(bytes, '\0'));
  for (auto _ : state) {
    Fill4(dst.p, bytes / 4, 0x80FF8040, stores);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

constexpr int64_t kFillSides[] = {256, 1024, 4096};
constexpr int64_t kKernelKiB[] = {256, 1024, 2048, 4096, 8192, 12288, 16384, 24576, 32768, 65536, 131072, 262144};
constexpr int64_t kThrough = static_cast<int64_t>(FillStores::kThrough);
constexpr int64_t kAhead = static_cast<int64_t>(FillStores::kAhead);
constexpr int64_t kAround = static_cast<int64_t>(FillStores::kAroundCaches);

void HostDrawBitmap(benchmark::State& state) {
  HostBitmap src(kFormat_BGRA, Noise(kSide * kSide * 4, 1));
  HostBitmap dst(kFormat_BGRA, Noise(kSide * kSide * 4, 2));
  for (auto _ : state)
    dst.bm.call("DrawBitmap(source as RawBitmap, x as Integer, y as Integer)", src.bm, int64_t{0}, int64_t{0});
}

void PixmanOver(benchmark::State& state) {
  PixmanImage src(PIXMAN_a8r8g8b8, 32, Noise(kSide * kSide * 4, 1));
  PixmanImage dst(PIXMAN_a8r8g8b8, 32, Noise(kSide * kSide * 4, 2));
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, kSide, kSide);
    benchmark::ClobberMemory();
  }
}

void HostConvert(benchmark::State& state, int64_t from, int64_t to, int bytesPerPixel) {
  HostBitmap src(from, Noise(static_cast<size_t>(kSide * kSide * bytesPerPixel), 3));
  for (auto _ : state) {
    vthost::Object out = src.bm.call<vthost::Object>("Convert(imageFormat as RawBitmapFormat) as RawBitmap", to);
    benchmark::DoNotOptimize(out.get());
  }
}

void PixmanConvert(benchmark::State& state, pixman_format_code_t from, int bpp, pixman_format_code_t to) {
  PixmanImage src(from, bpp, Noise(static_cast<size_t>(kSide * kSide * bpp / 8), 3));
  pixman_indexed_t* gray = nullptr;
  if (to == PIXMAN_g8) {
    // Gray levels: a 15-bit luminance index to its 8-bit level.
    gray = new pixman_indexed_t{};
    for (int i = 0; i < 32768; ++i) gray->ent[i] = static_cast<pixman_index_type>(i >> 7);
    for (int i = 0; i < 256; ++i) gray->rgba[i] = 0xFF000000u | static_cast<uint32_t>(i) * 0x010101u;
  }
  for (auto _ : state) {
    pixman_image_t* dst = pixman_image_create_bits(to, kSide, kSide, nullptr, 0);
    if (gray) pixman_image_set_indexed(dst, gray);
    pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst, 0, 0, 0, 0, 0, 0, kSide, kSide);
    benchmark::DoNotOptimize(pixman_image_get_data(dst));
    pixman_image_unref(dst);
  }
  delete gray;
}

BENCHMARK(HostFillRect)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PixmanFill)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FillRectPaired)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Fill4Kernel)
    ->ArgsProduct({{std::begin(kKernelKiB), std::end(kKernelKiB)}, {kThrough, kAhead, kAround}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(HostDrawBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PixmanOver)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(HostConvert, RGBX_BGRX, kFormat_RGBX, kFormat_BGRX, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PixmanConvert, RGBX_BGRX, PIXMAN_x8b8g8r8, 32, PIXMAN_x8r8g8b8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(HostConvert, RGB_RGBA, kFormat_RGB, kFormat_RGBA, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PixmanConvert, RGB_RGBA, PIXMAN_b8g8r8, 24, PIXMAN_a8b8g8r8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(HostConvert, RGBA_g, kFormat_RGBA, kFormat_g, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PixmanConvert, RGBA_g, PIXMAN_a8b8g8r8, 32, PIXMAN_g8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  if (!host.load("VTRawBitmap")) return 1;
  std::vector<vtbench::Ratio> ratios;
  for (int64_t side : kFillSides) {
    const std::string arg = std::to_string(side);
    ratios.push_back({"FillRect / pixman_fill " + arg + " x " + arg, "HostFillRect/" + arg + "/real_time",
                      "PixmanFill/" + arg + "/real_time", 1.0});
  }
  for (int64_t kib : kKernelKiB) {
    const std::string arg = "Fill4Kernel/" + std::to_string(kib) + "/";
    const std::string size = vtbench::SizeLabel(kib << 10);
    const std::string through = arg + std::to_string(kThrough) + "/real_time";
    ratios.push_back({"Fill4 ahead / through, " + size, arg + std::to_string(kAhead) + "/real_time", through, 0});
    ratios.push_back(
        {"Fill4 around caches / through, " + size, arg + std::to_string(kAround) + "/real_time", through, 0});
  }
  ratios.insert(ratios.end(),
                {
                    {"DrawBitmap with alpha / pixman OVER", "HostDrawBitmap/real_time", "PixmanOver/real_time", 1.0},
                    {"Convert RGBX to BGRX / pixman SRC", "HostConvert/RGBX_BGRX/real_time",
                     "PixmanConvert/RGBX_BGRX/real_time", 1.0},
                    {"Convert RGB to RGBA / pixman SRC", "HostConvert/RGB_RGBA/real_time",
                     "PixmanConvert/RGB_RGBA/real_time", 1.0},
                    {"Convert RGBA to g / pixman SRC to g8", "HostConvert/RGBA_g/real_time",
                     "PixmanConvert/RGBA_g/real_time", 1.0},
                });
  const int result = vtbench::RunAndReport(argc, argv, ratios);
  PrintPairedRatios();
  return result;
}
