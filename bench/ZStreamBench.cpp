// ZStreamWriter and ZStreamReader through the host against zlib's own gzip
// functions (gzwrite and gzread, same level, same 64 KiB pieces) on 16 MiB
// of text-like data, both writing and reading files in the same folder
// (/dev/shm when there is one, so the disk is not what is measured).
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "BenchSupport.h"
#include "Host.h"

namespace {

// The write benchmarks compress one shared text piece by piece into files of their own, and the
// read benchmarks decode a common file and check the decoded length. main makes the temporary
// folder and the common file first, then starts the host, loads both plug-ins and runs the
// benchmarks. gDir has to be set before any path is built. The files and the folder are removed at
// the end, whether or not the plug-ins loaded.
vthost::Host* gHost = nullptr;
std::string gDir;
constexpr size_t kSize = 16u << 20;
// kSize must stay a multiple of this: ZlibWrite passes a full piece each time and would otherwise
// read past the end of the text. Here 16 MiB / 64 KiB makes 256 pieces.
constexpr size_t kPiece = 64u << 10;

const std::string& Text() {
  // Built once, on the first call. That call comes from PrepareReadFile in main, so no benchmark
  // pays for it.
  static const std::string text = [] {
    static const char* kWords[] = {"stream ", "the ",     "gzip ",   "of ", "deflate ", "and ",
                                   "data ",   "member\n", "header ", "to ", "a ",       "in "};
    std::mt19937_64 rng(42);
    std::string s;
    while (s.size() < kSize) {
      // 12 is the number of entries in kWords, and the two have to change together.
      s += kWords[rng() % 12];
      if (rng() % 6 == 0) s += std::to_string(rng() % 100000) + " ";
    }
    s.resize(kSize);
    return s;
  }();
  return text;
}

std::string Path(const char* name) { return gDir + "/" + name; }

void HostWrite(benchmark::State& state) {
  std::vector<vthost::String> pieces;
  // The host strings are made ahead of the loop to keep their creation out of the timing.
  for (size_t at = 0; at < kSize; at += kPiece) pieces.push_back(gHost->str(Text().substr(at, kPiece)));
  vthost::Object folder = gHost->folderItem(Path("host.gz"));
  for (auto _ : state) {
    // A new writer on each pass, so the time covers a whole file from opening to Close, as it does
    // for gzopen to gzclose in ZlibWrite.
    vthost::Object z = gHost->create("ZStreamWriter", "Constructor(dst as FolderItem)", folder);
    for (const vthost::String& p : pieces) z.call("Write(data as String)", p);
    z.call("Close");
    if (z.call<int64_t>("LastError() as Integer") != 0) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void ZlibWrite(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    gzFile f = gzopen(Path("zlib.gz").c_str(), "wb6");
    for (size_t at = 0; at < kSize; at += kPiece) gzwrite(f, text.data() + at, static_cast<unsigned>(kPiece));
    // gzclose writes out what is still buffered, so it belongs in the timed part, and its result
    // also shows errors from that last write.
    if (gzclose(f) != Z_OK) state.SkipWithError("gzclose failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Both read the same file, written by zlib.
void PrepareReadFile() {
  gzFile f = gzopen(Path("read.gz").c_str(), "wb6");
  gzwrite(f, Text().data(), static_cast<unsigned>(kSize));
  gzclose(f);
}

void HostRead(benchmark::State& state) {
  vthost::Object folder = gHost->folderItem(Path("read.gz"));
  for (auto _ : state) {
    vthost::Object z = gHost->create("ZStreamReader", "Constructor(src as FolderItem)", folder);
    size_t total = 0;
    for (;;) {
      vthost::String s = z.call<vthost::String>("Read(count as Integer) as String", static_cast<int64_t>(kPiece));
      // A nil string ends the stream. Pieces may be shorter than asked for, since the total counts
      // their real sizes.
      if (s.isNil()) break;
      total += s.size();
    }
    if (total != kSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// ReadBlock decodes into the reader's Buffer, as a pipeline does.
void HostReadBlock(benchmark::State& state) {
  vthost::Object folder = gHost->folderItem(Path("read.gz"));
  // One buffer is handed to the reader of every pass, so its allocation is not timed.
  vthost::Object buffer = gHost->memoryBlock(static_cast<int64_t>(kPiece));
  for (auto _ : state) {
    vthost::Object z =
        gHost->create("ZStreamReader", "Constructor(src as FolderItem,buffer as MemoryBlock)", folder, buffer);
    size_t total = 0;
    // Signed, so that a negative result ends the loop just as zero does. If the data stopped
    // early, the total gives it away.
    int64_t n;
    while ((n = z.call<int64_t>("ReadBlock() as Integer")) > 0) total += static_cast<size_t>(n);
    if (total != kSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void ZlibRead(benchmark::State& state) {
  std::string out(kPiece, '\0');
  for (auto _ : state) {
    gzFile f = gzopen(Path("read.gz").c_str(), "rb");
    size_t total = 0;
    // gzread returns 0 at the end and -1 on an error. Both end the loop, and the check of the
    // total tells a cut-off read from a full one.
    int n;
    while ((n = gzread(f, &out[0], static_cast<unsigned>(kPiece))) > 0) total += static_cast<size_t>(n);
    gzclose(f);
    if (total != kSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// MinTime(2.0) adds "/min_time:2.000" to the name, and main's table looks the results up under
// that full name.
BENCHMARK(HostWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ZlibWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(HostRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(HostReadBlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ZlibRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::string base =
      access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string tmpl = base + "/vtzstream-bench-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and gDir is
  // copied only afterwards.
  if (!mkdtemp(&tmpl[0])) return 1;
  gDir = tmpl;
  PrepareReadFile();
  // Stays 1 when a plug-in does not load, while the cleanup below still runs. The inner block
  // destroys the host before the files are deleted.
  int rc = 1;
  {
    vthost::Host host;
    vtbench::PrepareHost(host);
    gHost = &host;
    if (host.load("Formary133") && host.load("VTZStream")) {
      rc = vtbench::RunAndReport(
          argc, argv,
          {
              {"ZStreamWriter / gzwrite, 16 MiB text", "HostWrite/min_time:2.000", "ZlibWrite/min_time:2.000", 1.0},
              {"ZStreamReader Read / gzread, 16 MiB text", "HostRead/min_time:2.000", "ZlibRead/min_time:2.000", 1.0},
              {"ZStreamReader ReadBlock / gzread, 16 MiB text", "HostReadBlock/min_time:2.000",
               "ZlibRead/min_time:2.000", 1.0},
          });
    }
  }
  // rmdir removes only an empty folder, so any new output file must be listed here. A name that
  // was never created just makes unlink fail, with no effect.
  for (const char* f : {"host.gz", "zlib.gz", "read.gz"}) unlink(Path(f).c_str());
  rmdir(gDir.c_str());
  return rc;
}
