// BinHex and MacBinary through the host on a 16 MiB file with a 1 MiB
// resource fork, against the Debian tools in the same run: macutils'
// binhex and hexbin for BinHex, hfsutils' hcopy -m to and from an HFS image
// for MacBinary. Every side reads its input from a file and writes its
// output to files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "BenchSupport.h"
#include "Host.h"
#include "MacFileAccess.h"

namespace {

namespace fs = std::filesystem;

// Compares the host's converters with command-line tools on fixtures built once in a temporary
// directory. main loads the plugins, registers a BinHex subclass whose events carry the text
// through gText, and has MakeFixtures write the source, its MacBinary and BinHex forms and an HFS
// image into gDir. The benchmarks then find those files by fixed names, through P on the host side
// and through Shell, which runs in gDir, on the tools' side. gHost, gDir and the fixtures must
// therefore be in place before RunAndReport starts the first benchmark, and the directory is
// removed after the last.
vthost::Host* gHost = nullptr;
std::string gDir;
// Throughput on both sides counts the two forks, 16 MiB + 1 MiB = 17,825,792 bytes, whatever the
// size of the encoded form.
constexpr size_t kDataBytes = size_t{16} << 20, kRsrcBytes = size_t{1} << 20;
constexpr size_t kChunk = size_t{1} << 20;

std::string P(const std::string& name) { return gDir + "/" + name; }

// Runs the command in gDir and drops its output. The parentheses put a whole compound command such
// as "hdel :copy || true" behind the cd and the redirection, while a redirection inside the
// command still wins for its own output. A non-zero status is printed to stderr and not returned,
// so the caller carries on. Timed calls include starting the shell and the tool.
void Shell(const std::string& command) {
  std::string full = "cd '" + gDir + "' && (" + command + ") > /dev/null 2>&1";
  if (std::system(full.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// ---- The BinHex engine's events: text to and from files ----

FILE* gText = nullptr;
// Called by the engine with each piece of text during Encode. The string's own length is written
// and the result compared with count, so a short write and a length that differs from count both
// return -36 instead of 0.
int64_t OnHqxEncode(REALobject, REALstring s, int64_t count) {
  size_t n = 0;
  const char* p = gHost->stringBytes(s, &n);
  return std::fwrite(p, 1, n, gText) == static_cast<size_t>(count) ? 0 : -36;
}
// Supplies up to count bytes of text. The buffer is cut to what fread delivered, so the last piece
// may be short and a read at the end of the file gives an empty string. release() takes the string
// out of its wrapper, whose destructor would otherwise let go of it before the engine has it.
REALstring OnHqxDecode(REALobject, int64_t count) {
  std::string piece(static_cast<size_t>(count), '\0');
  piece.resize(std::fread(piece.data(), 1, piece.size(), gText));
  return gHost->str(piece).release();
}
REALclassDefinition gBinHexClass{};

void HostBinHexEncode(benchmark::State& state) {
  vthost::Object b = gHost->newInstance("BenchBinHex");
  vthost::Object src = gHost->folderItem(P("source"));
  for (auto _ : state) {
    // The events write to gText while Encode runs, so it has to be open before the call. Closing
    // it inside the loop puts the flush of stdio's buffer into the measured time.
    gText = std::fopen(P("host.hqx").c_str(), "wb");
    int64_t err = b.call<int64_t>("Encode(f as FolderItem) as Integer", src);
    std::fclose(gText);
    if (err) state.SkipWithError("Encode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDataBytes + kRsrcBytes)));
}

void BinhexEncode(benchmark::State& state) {
  // The tool reads the MacBinary form because that holds both forks in one plain file.
  for (auto _ : state) Shell("binhex source.bin > macutils.hqx");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDataBytes + kRsrcBytes)));
}

void HostBinHexDecode(benchmark::State& state) {
  vthost::Object b = gHost->newInstance("BenchBinHex");
  fs::create_directories(P("hostout"));
  vthost::Object folder = gHost->folderItem(P("hostout"));
  for (auto _ : state) {
    gText = std::fopen(P("host.hqx").c_str(), "rb");
    // Each iteration decodes the same text into the same folder, so from the second one on the
    // output is already there and MayReplace has to be true.
    int64_t err = b.call<int64_t>(
        "Decode(MayReplace as Boolean,Verify as Boolean,FireNameEvent as Boolean,destination as FolderItem) as "
        "Integer",
        true, true, true, folder);
    std::fclose(gText);
    if (err) state.SkipWithError("Decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDataBytes + kRsrcBytes)));
}

void HexbinDecode(benchmark::State& state) {
  fs::create_directories(P("hexbinout"));
  for (auto _ : state) {
    state.PauseTiming();
    // Emptied with the clock stopped, so that each timed run creates its output files anew.
    Shell("rm -f hexbinout/*");
    state.ResumeTiming();
    Shell("cd hexbinout && hexbin -3 ../host.hqx");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDataBytes + kRsrcBytes)));
}

// ---- MacBinary ----

void HostMacBinaryEncode(benchmark::State& state) {
  vthost::Object src = gHost->folderItem(P("source"));
  for (auto _ : state) {
    // A stream is read through once to its end, so each iteration needs a new one.
    vthost::Object enc = gHost->create("MacBinaryStream", "Constructor(source as FolderItem)", src);
    FILE* out = std::fopen(P("host.bin").c_str(), "wb");
    while (!enc.call<bool>("EOF() as Boolean")) {
      vthost::String s = enc.call<vthost::String>("Read(count as Integer) as String", static_cast<int64_t>(kChunk));
      size_t n = 0;
      const char* p = gHost->stringBytes(s.get(), &n);
      if (p) std::fwrite(p, 1, n, out);
    }
    std::fclose(out);
    // Read returns just a string, so errors are asked for once the loop has ended.
    if (enc.call<int64_t>("LastError() as Integer")) state.SkipWithError("Read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDataBytes + kRsrcBytes)));
}

void HcopyFromImage(benchmark::State& state) {
  for (auto _ : state) Shell("hcopy -m :source hfs.bin");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDataBytes + kRsrcBytes)));
}

// MacBinaryStream decoding the stream into a new file, or over the file
// the last run decoded (the new file takes its place, keeping its mode,
// owner and links).
void DecodeMacBinary(benchmark::State& state, bool overAFile) {
  vthost::Object dst = gHost->folderItem(P("decoded"));
  std::string chunk(kChunk, '\0');
  for (auto _ : state) {
    // Without overAFile the target is deleted before each iteration. With it, the preparation runs
    // when no target exists yet, as on a first iteration; later ones decode over the previous
    // result.
    if (!overAFile || !fs::exists(P("decoded"))) {
      state.PauseTiming();
      MacFileAccess_DeleteFile(P("decoded"));
      // The sidecar is copied too, so the file to be replaced has a resource fork as well as a
      // data fork.
      if (overAFile) Shell("cp source decoded && cp ._source ._decoded");
      state.ResumeTiming();
    }
    FILE* in = std::fopen(P("source.bin").c_str(), "rb");
    if (!in) {
      state.SkipWithError("no MacBinary source");
      break;
    }
    std::string header(128, '\0');
    // The first 128 bytes are the MacBinary header, which goes to the constructor; the reads below
    // continue at byte 128 of the same FILE.
    header.resize(std::fread(header.data(), 1, 128, in));
    vthost::Object dec = gHost->create("MacBinaryStream", "Constructor(macBinaryHeader as String)", gHost->str(header));
    dec.call("SetDecodeDesitination(dst as FolderItem)", dst);
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) {
      // The view covers n bytes, as the last read may be short and leave bytes of the chunk before
      // it in the rest of the buffer.
      dec.call("Write(data as String)", gHost->str(std::string_view(chunk.data(), n)));
    }
    std::fclose(in);
    // Close comes before LastError so that a failure while finishing the forks is seen too.
    dec.call("Close()");
    if (dec.call<int64_t>("LastError() as Integer")) state.SkipWithError("decoding failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDataBytes + kRsrcBytes)));
}

void HostMacBinaryDecode(benchmark::State& state) { DecodeMacBinary(state, false); }
void HostMacBinaryDecodeOverAFile(benchmark::State& state) { DecodeMacBinary(state, true); }

void HcopyToImage(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // On a first run there is no :copy to delete; "|| true" keeps that from being reported as a
    // failure.
    Shell("hdel :copy || true");
    state.ResumeTiming();
    Shell("hcopy -m source.bin :copy");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDataBytes + kRsrcBytes)));
}

// The same with the image flushed to disk afterwards (coreutils' sync on
// the file), as MacBinaryStream's Close flushes both forks it wrote.
void HcopyToImageFlushed(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Shell("hdel :copy || true");
    state.ResumeTiming();
    // The sync is part of the timed command and runs if the copy succeeded.
    Shell("hcopy -m source.bin :copy && sync disk.hfs");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDataBytes + kRsrcBytes)));
}

// The tools work in child processes, whose CPU time is not this process's own, so wall-clock time
// is compared. UseRealTime also adds the "/real_time" ending that the table in main looks up.
BENCHMARK(HostBinHexEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BinhexEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HostBinHexDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HexbinDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HostMacBinaryEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HcopyFromImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HostMacBinaryDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HostMacBinaryDecodeOverAFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HcopyToImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HcopyToImageFlushed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The source file (data fork, resource fork in its sidecar, Finder
// information), its MacBinary form (read by both MacBinary decoders, so
// that each benchmark runs on its own), and an HFS image holding it.
bool MakeFixtures() {
  char folder[] = "/tmp/vt-bench-mac-XXXXXX";
  if (!mkdtemp(folder)) return false;
  gDir = folder;
  setenv("HOME", folder, 1);  // hfsutils keeps its mounted volume there
  // A fixed seed gives the same bytes in each run. Random bytes hold few repeats, so BinHex's
  // run-length coding has little to shorten.
  std::mt19937_64 rng(7);
  std::string data(kDataBytes, '\0'), rsrc(kRsrcBytes, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  for (char& c : rsrc) c = static_cast<char>(rng());
  const uint8_t type[4] = {'T', 'E', 'X', 'T'}, creator[4] = {'t', 't', 'x', 't'};
  MacFork fork = 0;
  // These calls return non-zero on failure, and the || chain stops at the first one. The data fork
  // is closed before the same variable is used for the resource fork.
  if (MacFileAccess_CreateFile(P("source"), type, creator) ||
      MacFileAccess_OpenFork(P("source"), kMacDataFork, kMacWriteAccess, &fork) ||
      MacFileAccess_WriteFork(fork, data.data(), data.size()) || MacFileAccess_CloseFork(&fork) ||
      MacFileAccess_OpenFork(P("source"), kMacResourceFork, kMacWriteAccess, &fork) ||
      MacFileAccess_WriteFork(fork, rsrc.data(), rsrc.size()) || MacFileAccess_CloseFork(&fork)) {
    return false;
  }
  vthost::Object enc =
      gHost->create("MacBinaryStream", "Constructor(source as FolderItem)", gHost->folderItem(P("source")));
  FILE* out = std::fopen(P("source.bin").c_str(), "wb");
  while (!enc.call<bool>("EOF() as Boolean")) {
    std::string s = enc.call<vthost::String>("Read(count as Integer) as String", static_cast<int64_t>(kChunk)).bytes();
    std::fwrite(s.data(), 1, s.size(), out);
  }
  std::fclose(out);
  // 64 MiB has room for :source and :copy together, about 17 MiB each. hformat leaves the new
  // volume current, so hcopy and hdel need no hmount.
  Shell(
      "dd if=/dev/zero of=disk.hfs bs=1M count=64 status=none && hformat -l Bench disk.hfs && "
      "hcopy -m source.bin :source");
  // The host's BinHex text, for both decoders.
  gText = std::fopen(P("host.hqx").c_str(), "wb");
  vthost::Object b = gHost->newInstance("BenchBinHex");
  int64_t err = b.call<int64_t>("Encode(f as FolderItem) as Integer", gHost->folderItem(P("source")));
  std::fclose(gText);
  return err == 0 && fs::exists(P("disk.hfs"));
}

}  // namespace

int main(int argc, char** argv) {
  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  for (const char* name : {"Formary133", "VTBinHex", "VTAMacBinaryStream"}) {
    if (!host.load(name)) return 1;
  }
  gBinHexClass.version = 13;
  gBinHexClass.name = "BenchBinHex";
  // BenchBinHex defines no methods of its own: Encode and Decode come from BinHex, so the plugins
  // are loaded before this class is registered.
  gBinHexClass.superName = "BinHex";
  // The casts drop the functions' types, so each signature text has to agree with the parameters
  // and result of the function beside it.
  static const vthost::EventHandlerRecord kHandlers[] = {
      {"OnHqxEncode(buffer as String,count as Integer) as Integer", reinterpret_cast<REALproc>(OnHqxEncode)},
      {"OnHqxDecode(count as Integer) as String", reinterpret_cast<REALproc>(OnHqxDecode)},
  };
  host.registerClass(&gBinHexClass, kHandlers);
  if (!MakeFixtures()) {
    std::fprintf(stderr, "could not make the fixtures in %s\n", gDir.c_str());
    return 1;
  }
  // Each row names a host benchmark, its reference and the highest time ratio wanted; 1.0 means
  // the host takes no longer than the tool. The names must match the registered ones, ending
  // included.
  int rc = vtbench::RunAndReport(
      argc, argv,
      {
          {"BinHex encode / macutils binhex", "HostBinHexEncode/real_time", "BinhexEncode/real_time", 1.0},
          {"BinHex decode / macutils hexbin", "HostBinHexDecode/real_time", "HexbinDecode/real_time", 1.0},
          {"MacBinary encode / hcopy -m from HFS", "HostMacBinaryEncode/real_time", "HcopyFromImage/real_time", 1.0},
          {"MacBinary decode / hcopy -m to HFS", "HostMacBinaryDecode/real_time", "HcopyToImage/real_time", 1.0},
          {"MacBinary decode / hcopy -m to HFS, flushed", "HostMacBinaryDecode/real_time",
           "HcopyToImageFlushed/real_time", 1.0},
          {"MacBinary decode over a file / hcopy -m to HFS, flushed", "HostMacBinaryDecodeOverAFile/real_time",
           "HcopyToImageFlushed/real_time", 1.0},
      });
  fs::remove_all(gDir);
  return rc;
}
