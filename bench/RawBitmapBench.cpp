// RawBitmap through the host against pixman doing the same work on the same
// bytes: FillRect (pixman_fill) of whole bitmaps of 256 x 256, 1024 x 1024
// and 4096 x 4096 pixels (inside the caches and beyond them) and of narrow
// rectangles of 131,072 rows in a bitmap 1,024 pixels wide (one run of
// 64 B to 1 KiB per row, in 512 MiB), and on 4096 x 4096 pixels DrawBitmap
// of a bitmap with alpha (pixman's OVER) and Convert, which makes a new
// bitmap (pixman makes a new image and composites into it with SRC).
//
// The fill kernel alone with each kind of store (FillStores), over one run
// of 256 KiB to 256 MiB and over rows of 64 B to 1 KiB, 4 KiB apart, shows
// where each pays (FillStoresFor).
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
  // `size` zero bytes.
  explicit Pixels(size_t size) : p(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) & ~size_t{63}))) {
    std::memset(p, 0, size);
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
  HostBitmap(int64_t format, const std::string& bytes) : pixels(bytes), bm(gHost->newInstance("RawBitmap")) {
    bm.call(kFormatConstructor, gHost->memoryBlockOfUnknownSize(pixels.p), kSide, kSide, int64_t{0}, format);
  }
  // A zeroed BGRA bitmap of width x height.
  HostBitmap(int64_t width, int64_t height)
      : pixels(static_cast<size_t>(width * height * 4)), bm(gHost->newInstance("RawBitmap")) {
    bm.call(kFormatConstructor, gHost->memoryBlockOfUnknownSize(pixels.p), width, height, int64_t{0},
            int64_t{kFormat_BGRA});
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

// A FillRect: the rectangle x, 0, width x height in a bitmap `bitmapWidth`
// pixels wide and `height` rows high (tight rows, 4-byte pixels).
struct FillShape {
  int64_t width, height, bitmapWidth, x;
  std::string label() const {
    if (width == bitmapWidth) return std::to_string(width) + " x " + std::to_string(height);
    return std::to_string(width) + " x " + std::to_string(height) + " at x " + std::to_string(x) + " in " +
           std::to_string(bitmapWidth);
  }
};

// Whole bitmaps, then narrow rectangles of 131,072 rows, at x 0 and (odd
// widths) at odd x.
constexpr FillShape kFillShapes[] = {
    {256, 256, 256, 0},     {1024, 1024, 1024, 0}, {4096, 4096, 4096, 0}, {16, 131072, 1024, 0},  {64, 131072, 1024, 0},
    {256, 131072, 1024, 0}, {15, 131072, 1024, 3}, {63, 131072, 1024, 1}, {255, 131072, 1024, 5},
};
// The shapes whose calls are also timed in turn with pixman_fill.
constexpr size_t kPairedShapes[] = {0, 1, 3, 4, 5, 6, 7, 8};

const FillShape& ShapeOf(const benchmark::State& state) { return kFillShapes[state.range(0)]; }

void CallFillRect(HostBitmap& bitmap, const FillShape& f) {
  bitmap.bm.call("FillRect(x as Integer, y as Integer,width as Integer, height as Integer, fillColor as Color)", f.x,
                 int64_t{0}, f.width, f.height, uint32_t{0x7FFF8040});
}

void CallPixmanFill(Pixels& dst, const FillShape& f) {
  pixman_fill(reinterpret_cast<uint32_t*>(dst.p), static_cast<int>(f.bitmapWidth), 32, static_cast<int>(f.x), 0,
              static_cast<int>(f.width), static_cast<int>(f.height), 0x80FF8040);
  benchmark::ClobberMemory();
}

// The shape of state.range(0), filled again and again: it stays in the
// caches as far as they hold it.
void HostFillRect(benchmark::State& state) {
  const FillShape& f = ShapeOf(state);
  HostBitmap bitmap(f.bitmapWidth, f.height);
  for (auto _ : state) CallFillRect(bitmap, f);
}

void PixmanFill(benchmark::State& state) {
  const FillShape& f = ShapeOf(state);
  Pixels dst(static_cast<size_t>(f.bitmapWidth * f.height * 4));
  for (auto _ : state) CallPixmanFill(dst, f);
}

// FillRect and pixman_fill of the same shape called in turn, each call
// timed: on a shared machine a slow spell then falls on both sides of a
// pair alike. Every pair's time ratio is kept (over all repetitions) for the
// table of medians that main prints last. Not for the largest whole bitmap:
// there a fill through the caches leaves them full of written lines, whose
// write-back the next call pays (here a 64 MiB FillRect right after a
// pixman_fill took twice as long as right after another FillRect). The
// narrow rectangles write 8 to 128 MiB spread over 512 MiB, each side on
// its own memory, and are timed in turn as a program meets them; their
// paired ratios are shown without a target. There the plain stores of
// pixman_fill leave up to 32 MiB of written lines in the caches, whose
// write-back falls on whichever call comes next, half the time FillRect's,
// while FillRect's stores around the caches leave none: the calls one at a
// time (above) are the measure. Rows of one line are at parity on caches
// emptied of written lines before every call (measured: 1.00 for 16 and
// 1.03 for 15 pixels wide), both sides waiting on a page walk per row.
std::map<size_t, std::vector<double>> gPairedRatios;

void FillRectPaired(benchmark::State& state) {
  const FillShape& f = ShapeOf(state);
  HostBitmap bitmap(f.bitmapWidth, f.height);
  Pixels dst(static_cast<size_t>(f.bitmapWidth * f.height * 4));
  std::vector<double>& ratios = gPairedRatios[static_cast<size_t>(state.range(0))];
  bool hostFirst = true;
  for (auto _ : state) {
    double host = 0, pixman = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = std::chrono::steady_clock::now();
      if ((turn == 0) == hostFirst) {
        CallFillRect(bitmap, f);
      } else {
        CallPixmanFill(dst, f);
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
  std::printf("\n%-56s %10s %10s  %s\n", "paired time ratio (FillRect / pixman_fill)", "median", "target",
              "10th to 90th percentile, pairs");
  for (auto& [shape, ratios] : gPairedRatios) {
    if (ratios.empty()) continue;
    std::sort(ratios.begin(), ratios.end());
    auto at = [&](double q) { return ratios[static_cast<size_t>(q * static_cast<double>(ratios.size() - 1))]; };
    const FillShape& f = kFillShapes[shape];
    const std::string label = "FillRect / pixman_fill " + f.label();
    if (f.width == f.bitmapWidth) {
      std::printf("%-56s %10.3f %9s%.2f %s  %.3f to %.3f, %zu\n", label.c_str(), at(0.5), "<= ", 1.0,
                  at(0.5) <= 1.0 ? "met" : "NOT MET", at(0.1), at(0.9), ratios.size());
    } else {  // no target: see FillRectPaired
      std::printf("%-56s %10.3f %14s  %.3f to %.3f, %zu\n", label.c_str(), at(0.5), "-", at(0.1), at(0.9),
                  ratios.size());
    }
  }
}

// The fill kernel over one run of state.range(0) KiB with the FillStores of
// range(1).
void Fill4Kernel(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 10;
  const auto stores = static_cast<FillStores>(state.range(1));
  Pixels dst(bytes);
  for (auto _ : state) {
    Fill4Rows(dst.p, bytes / 4, 1, 0, 0x80FF8040, stores);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The fill kernel over range(1) rows of range(0) bytes, 4 KiB apart, with
// the FillStores of range(2).
constexpr size_t kKernelRowBytes = 4096;
void Fill4RowsKernel(benchmark::State& state) {
  const auto run = static_cast<size_t>(state.range(0)), rows = static_cast<size_t>(state.range(1));
  const auto stores = static_cast<FillStores>(state.range(2));
  Pixels dst(rows * kKernelRowBytes);
  for (auto _ : state) {
    Fill4Rows(dst.p, run / 4, rows, kKernelRowBytes, 0x80FF8040, stores);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * run * rows));
}

constexpr int64_t kKernelKiB[] = {256, 1024, 2048, 4096, 8192, 12288, 16384, 24576, 32768, 65536, 131072, 262144};
constexpr int64_t kThrough = static_cast<int64_t>(FillStores::kThrough);
constexpr int64_t kAhead = static_cast<int64_t>(FillStores::kAhead);
constexpr int64_t kAround = static_cast<int64_t>(FillStores::kAroundCaches);
constexpr int64_t kKernelRunBytes[] = {64, 256, 1024};
constexpr int64_t kKernelRows[] = {8192, 32768, 131072};  // 32, 128 and 512 MiB of rows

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

BENCHMARK(HostFillRect)->DenseRange(0, std::size(kFillShapes) - 1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(PixmanFill)->DenseRange(0, std::size(kFillShapes) - 1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FillRectPaired)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (size_t shape : kPairedShapes) b->Arg(static_cast<int64_t>(shape));
    })
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(Fill4Kernel)
    ->ArgsProduct({{std::begin(kKernelKiB), std::end(kKernelKiB)}, {kThrough, kAhead, kAround}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(Fill4RowsKernel)
    ->ArgsProduct({{std::begin(kKernelRunBytes), std::end(kKernelRunBytes)},
                   {std::begin(kKernelRows), std::end(kKernelRows)},
                   {kThrough, kAhead, kAround}})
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
  for (size_t shape = 0; shape < std::size(kFillShapes); ++shape) {
    const std::string arg = std::to_string(shape);
    ratios.push_back({"FillRect / pixman_fill " + kFillShapes[shape].label(), "HostFillRect/" + arg + "/real_time",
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
  for (int64_t run : kKernelRunBytes) {
    for (int64_t rows : kKernelRows) {
      const std::string arg = "Fill4RowsKernel/" + std::to_string(run) + "/" + std::to_string(rows) + "/";
      const std::string size = std::to_string(rows) + " rows of " + vtbench::SizeLabel(run);
      const std::string through = arg + std::to_string(kThrough) + "/real_time";
      ratios.push_back({"Fill4 ahead / through, " + size, arg + std::to_string(kAhead) + "/real_time", through, 0});
      ratios.push_back(
          {"Fill4 around caches / through, " + size, arg + std::to_string(kAround) + "/real_time", through, 0});
    }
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
