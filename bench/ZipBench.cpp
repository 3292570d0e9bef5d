// Creating and extracting an archive of 1,000 files (100 MiB of text and
// binary data in mixed sizes) through the host, against Info-ZIP's
// "zip -6 -q" and "unzip -q" on the same tree in the same run.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "BenchSupport.h"
#include "Host.h"

namespace {

// main generates a file tree in a temporary folder, loads the plug-in and builds host.zip before
// any benchmark runs. The create benchmarks archive that tree and leave the archive sizes in
// globals; the extract benchmarks unpack host.zip into a folder emptied before each pass. After
// the run main compares the two sizes, then deletes the whole folder.
vthost::Host* gHost = nullptr;
std::string gDir;
// Zero means that the size was not measured, for example because a filter left the benchmark out.
// main then prints no size ratio.
double gHostSize = 0, gZipSize = 0;

constexpr size_t kFiles = 1000;
constexpr size_t kTotal = size_t{100} << 20;

void Shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

double FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

// A deterministic tree: sizes from a Pareto spread scaled to 100 MiB, every
// third file random bytes, the others text of a small vocabulary.
void MakeTree() {
  std::mt19937_64 rng(1);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    // Words have 2 to 9 letters.
    for (size_t n = 2 + rng() % 8; n > 0; --n) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  std::vector<double> weights;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double sum = 0;
  for (size_t i = 0; i < kFiles; ++i) {
    // Turns a uniform draw into a Pareto one with shape 1.2. u stays below 1, so the base is never
    // 0. A draw of 0 gives weight 1, and 0.9 gives about 6.8.
    weights.push_back(std::pow(1.0 - u(rng), -1.0 / 1.2));
    sum += weights.back();
  }
  size_t largeBytes = 0, largeFiles = 0;
  for (size_t i = 0; i < kFiles; ++i) {
    // The sizes need the sum of all weights, hence the separate loop before. A weight of one
    // thousandth of the sum gives 104,857 bytes. Fractions are dropped, and no file is empty.
    size_t size = std::max<size_t>(1, static_cast<size_t>(weights[i] / sum * kTotal));
    if (size >= (256u << 10)) {
      largeBytes += size;
      ++largeFiles;
    }
    // Twenty folders of 50 files each. From the 21st file on the folder exists already and mkdir
    // fails without effect.
    std::string sub = gDir + "/tree/d" + std::to_string(i % 20);
    mkdir(sub.c_str(), 0755);
    std::string data;
    data.reserve(size + 100);
    if (i % 3 == 2) {
      while (data.size() < size) {
        uint64_t v = rng();
        data.append(reinterpret_cast<const char*>(&v), 8);
      }
    } else {
      while (data.size() < size) {
        for (size_t n = 3 + rng() % 12; n > 0; --n) data += words[rng() % words.size()] + ' ';
        // Replaces the space after the last word, so each line has 3 to 14 words.
        data.back() = '\n';
      }
    }
    // Both loops may run past the size, so the excess is cut here, even in the middle of a word.
    data.resize(size);
    std::ofstream(sub + "/f" + std::to_string(i) + (i % 3 == 2 ? ".bin" : ".txt"), std::ios::binary) << data;
  }
  std::printf("tree: %zu files, %zu of 256 KiB or more holding %.0f%% of the bytes\n", kFiles, largeFiles,
              100.0 * static_cast<double>(largeBytes) / kTotal);
}

// The tree into host.zip through the plug-in; false when it failed.
bool CreateHostArchive() {
  vthost::Object w = gHost->newInstance("VantrelZipArchives.ZipArchiveWriter");
  w.call("Create(target as FolderItem)", gHost->folderItem(gDir + "/host.zip"));
  w.call(
      "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum,  progress as "
      "ZipArchive.ProgressDelegate = nil)",
      gHost->folderItem(gDir + "/tree"), int64_t{6}, vthost::Object());
  w.call("Close()");
  // Read after Close, so one check covers all three calls.
  return w.get<int64_t>("LastError") == 0;
}

void HostCreate(benchmark::State& state) {
  for (auto _ : state) {
    if (!CreateHostArchive()) state.SkipWithError("the archive failed");
  }
  gHostSize = FileSize(gDir + "/host.zip");
}

void InfoZipCreate(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // zip updates an archive that already exists, so the old one has to go for each pass to create
    // a new one. The deletion is not timed.
    unlink((gDir + "/info.zip").c_str());
    state.ResumeTiming();
    Shell("cd '" + gDir + "' && zip -6 -q -r info.zip tree");
  }
  gZipSize = FileSize(gDir + "/info.zip");
}

void HostExtract(benchmark::State& state) {
  // The reader is opened once, and the timed part is ExtractAll alone.
  vthost::Object r = gHost->newInstance("VantrelZipArchives.ZipArchiveReader");
  r.call("Open(source as FolderItem)", gHost->folderItem(gDir + "/host.zip"));
  for (auto _ : state) {
    state.PauseTiming();
    Shell("rm -rf '" + gDir + "/out' && mkdir '" + gDir + "/out'");
    state.ResumeTiming();
    r.call("ExtractAll(destination as FolderItem)", gHost->folderItem(gDir + "/out"));
    if (r.get<int64_t>("LastError") != 0) state.SkipWithError("the extraction failed");
  }
}

void UnzipExtract(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // unzip asks before it overwrites a file, so the folder has to be empty on each pass.
    Shell("rm -rf '" + gDir + "/out' && mkdir '" + gDir + "/out'");
    state.ResumeTiming();
    Shell("cd '" + gDir + "/out' && unzip -q ../host.zip");
  }
}

// Wall-clock time is needed because zip and unzip work in child processes, whose CPU time is not
// counted for this one. Both settings become part of the name, as in
// "HostCreate/iterations:4/real_time", which main's table repeats.
BENCHMARK(HostCreate)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InfoZipCreate)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HostExtract)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UnzipExtract)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/vtzip-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  gDir = tmpl;
  mkdir((gDir + "/tree").c_str(), 0755);
  MakeTree();
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  if (!host.load("VTZipArchives")) return 1;
  // Both extractions read the host's archive, made here so that they do not
  // depend on the order in which the benchmarks run.
  if (!CreateHostArchive()) return 1;
  int rc = vtbench::RunAndReport(argc, argv,
                                 {
                                     {"AddItem / zip -6 -q (1,000 files, 100 MiB)", "HostCreate/iterations:4/real_time",
                                      "InfoZipCreate/iterations:4/real_time", 1.0},
                                     {"ExtractAll / unzip -q", "HostExtract/iterations:6/real_time",
                                      "UnzipExtract/iterations:6/real_time", 1.0 / 1.5},
                                 });
  if (gHostSize > 0 && gZipSize > 0) {
    // Above 1 the host's archive is the larger one: 51 MiB against 50 gives 1.02, which still
    // meets the limit. The outcome is only printed and does not change the exit code.
    double sizeRatio = gHostSize / gZipSize;
    std::printf("%-48s %10.3f %9s%.2f %s\n", "archive size / zip -6 archive size", sizeRatio, "<= ", 1.02,
                sizeRatio <= 1.02 ? "met" : "NOT MET");
  }
  Shell("rm -rf '" + gDir + "'");
  return rc;
}
