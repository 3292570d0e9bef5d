// Base64 module functions and the yEnc encoder and decoder through the host
// on 16 MiB, against Python's binascii and python3-sabyenc (sabyenc3, SIMD)
// on the same data. The references run in Debian's Python, with the same
// allocator settings as this process, and report their own times; each is
// shown as a benchmark with those times.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Host.h"

namespace {

// Measures host codecs live and sets them beside reference times taken beforehand. main fills
// gData with random bytes, then RunReferences saves them as data.bin, runs a Python script to its
// end and stores the printed times in gReference, which Reference later replays. The Base64
// benchmarks work on strings in memory, while the yEnc ones read data.bin, so RunReferences has to
// come before them as well. The yEnc encoder writes to BenchSink, a small class registered here,
// so that no output file is timed.
constexpr size_t kSize = 16 << 20;
constexpr int kPythonRuns = 30;

vthost::Host* gHost = nullptr;
std::string gDir;
std::string gData;

// A file that cannot be opened gives an empty string; for ref.txt that means no times, and
// Reference then skips.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Times (seconds) of each reference run, by name.
std::map<std::string, std::vector<double>> gReference;

void RunReferences() {
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Python opens it.
  std::ofstream(gDir + "/data.bin", std::ios::binary) << gData;
  // The Base64 text and the yEnc article are built before any timing, so each timed call covers
  // the codec alone. Each output line is a name followed by its times in seconds.
  std::ofstream(gDir + "/ref.py") << R"(
import sys, time, binascii, sabyenc3
data = open(sys.argv[1], 'rb').read()
runs = int(sys.argv[2])
text = binascii.b2a_base64(data, newline=False)
enc, crc = sabyenc3.encode(data)
article = (b'=ybegin line=128 size=%d name=data.bin\r\n' % len(data)) + enc + \
    (b'\r\n=yend size=%d crc32=%08x \r\n' % (len(data), crc))
def timed(name, f):
    times = []
    for _ in range(runs):
        t = time.perf_counter(); f(); times.append(time.perf_counter() - t)
    print(name, ' '.join('%.9f' % x for x in times))
timed('BinasciiB2aBase64', lambda: binascii.b2a_base64(data, newline=False))
timed('BinasciiA2bBase64', lambda: binascii.a2b_base64(text))
timed('SabyencEncode', lambda: sabyenc3.encode(data))
timed('SabyencDecode', lambda: sabyenc3.decode_usenet_chunks([article]))
)";
  // The thresholds, 256 MiB for mmap and 512 MiB for trimming, let glibc keep the 16 MiB buffers
  // on its heap and reuse them between runs instead of mapping fresh pages.
  std::string cmd = "MALLOC_MMAP_THRESHOLD_=268435456 MALLOC_TRIM_THRESHOLD_=536870912 /usr/bin/python3 " + gDir +
                    "/ref.py " + gDir + "/data.bin " + std::to_string(kPythonRuns) + " > " + gDir + "/ref.txt";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "reference run failed\n");
  std::istringstream lines(ReadAll(gDir + "/ref.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string name;
    f >> name;
    // A line "SabyencEncode 0.004 0.005" adds two times under that name; the loop ends when no
    // further number can be read.
    for (double t; f >> t;) gReference[name].push_back(t);
  }
}

void Reference(benchmark::State& state, const std::string& name) {
  const std::vector<double>& times = gReference[name];
  // A name without times gets an empty entry from the lookup above. Leaving here also keeps the
  // modulo below from dividing by zero.
  if (times.empty()) {
    state.SkipWithError("no reference times");
    return;
  }
  size_t i = 0;
  // No work is done here: iteration i reports a stored time, starting over when they run out. With
  // 30 times, the 31st iteration reports the first again. This needs UseManualTime at
  // registration.
  for (auto _ : state) state.SetIterationTime(times[i++ % times.size()]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void HostBase64Encode(benchmark::State& state) {
  vthost::String in = gHost->str(gData);
  for (auto _ : state) {
    vthost::String out = gHost->callModule<vthost::String>("VantrelBase64", "Base64Encode(s as String) as String", in);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void HostBase64Decode(benchmark::State& state) {
  // Encoded once outside the loop, so only decoding is timed. The throughput below counts the 16
  // MiB of decoded data, not the longer text.
  vthost::String text =
      gHost->callModule<vthost::String>("VantrelBase64", "Base64Encode(s as String) as String", gHost->str(gData));
  for (auto _ : state) {
    vthost::String out =
        gHost->callModule<vthost::String>("VantrelBase64", "Base64Decode(s as String) as String", text);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// A program stream writer that takes the text and keeps only its length.
struct SinkData {
  int64_t bytes;
};
REALclassDefinition gSinkClass;
// The object's SinkData lies dataOffset bytes into the instance. main does not set that offset;
// registering the class fills it in, so no sink may be used before that.
void Sink_Write(REALobject o, REALstring s) {
  size_t n = 0;
  gHost->stringBytes(s, &n);
  reinterpret_cast<SinkData*>(reinterpret_cast<char*>(o) + gSinkClass.dataOffset)->bytes += static_cast<int64_t>(n);
}
// Reports success each time, so the encoder never sees a write error from the sink.
int64_t Sink_LastError(REALobject) { return 0; }
// The casts hide the function types, so the signatures must agree with the functions, and
// methodCount in main with the number of rows.
PluginMethodRecord gSinkMethods[] = {
    {reinterpret_cast<REALproc>(Sink_Write), nullptr, "Write(data as String)", 4, 0, nullptr},
    {reinterpret_cast<REALproc>(Sink_LastError), nullptr, "LastError() as Integer", 4, 0, nullptr},
};

void HostYEncEncode(benchmark::State& state) {
  vthost::Object enc = gHost->newInstance("YEncEncoder");
  vthost::Object source = gHost->folderItem(gDir + "/data.bin");
  for (auto _ : state) {
    vthost::Object sink = gHost->newInstance("BenchSink");
    // The source file is read again in each iteration, whereas the reference encodes bytes already
    // in memory.
    if (!enc.call<bool>("EncodeToStream(source as FolderItem,destination as IBinaryStreamWriter) as Boolean", source,
                        sink)) {
      state.SkipWithError("encoding failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void HostYEncDecode(benchmark::State& state) {
  vthost::Object enc = gHost->newInstance("YEncEncoder");
  // The function may be entered more than once, so the file from an earlier entry is removed
  // before it is encoded again, untimed.
  std::remove((gDir + "/data.yenc").c_str());
  enc.call<bool>("EncodeToFile(source as FolderItem,destination as FolderItem) as Boolean",
                 gHost->folderItem(gDir + "/data.bin"), gHost->folderItem(gDir + "/data.yenc"));
  vthost::Object input = gHost->folderItem(gDir + "/data.yenc");
  vthost::Object out = gHost->folderItem(gDir + "/out");
  for (auto _ : state) {
    vthost::Object dec = gHost->newInstance("YEncDecoder");
    // A decoder is made per iteration. DecodeFinish is called if DecodeStart succeeded, and both
    // count towards the time.
    if (!dec.call<bool>("DecodeStart(f as FolderItem,destinationDir as FolderItem) as Boolean", input, out) ||
        !dec.call<bool>("DecodeFinish() as Boolean")) {
      state.SkipWithError("decoding failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/vt-bench-textenc-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  gDir = tmpl;
  std::system(("mkdir -p '" + gDir + "/out'").c_str());
  std::mt19937_64 rng(12);
  gData.resize(kSize);
  for (char& c : gData) c = static_cast<char>(rng());
  // Run before the host is set up, with gDir and gData already filled in.
  RunReferences();

  vthost::Host host;
  vtbench::PrepareHost(host);
  gHost = &host;
  for (const char* name : {"Formary133", "VTBase64", "VTYEncEncoder", "VTYEncDecoder"}) {
    if (!host.load(name)) return 1;
  }
  // Naming IBinaryStreamWriter lets a BenchSink be passed as EncodeToStream's destination.
  gSinkClass = REALclassDefinition{.version = 13,
                                   .name = "BenchSink",
                                   .dataSize = sizeof(SinkData),
                                   .methods = gSinkMethods,
                                   .methodCount = 2,
                                   .interfaces = "IStreamWriter,IBinaryStreamWriter"};
  host.registerClass(&gSinkClass);

  benchmark::RegisterBenchmark("HostBase64Encode", HostBase64Encode)->Unit(benchmark::kMillisecond);
  // The string is handed on to Reference as its name argument and must equal the name the Python
  // script prints. UseManualTime adds "/manual_time" to the benchmark's name, which the table
  // below relies on.
  benchmark::RegisterBenchmark("BinasciiB2aBase64", Reference, std::string("BinasciiB2aBase64"))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("HostBase64Decode", HostBase64Decode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BinasciiA2bBase64", Reference, std::string("BinasciiA2bBase64"))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("HostYEncEncode", HostYEncEncode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SabyencEncode", Reference, std::string("SabyencEncode"))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("HostYEncDecode", HostYEncDecode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SabyencDecode", Reference, std::string("SabyencDecode"))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  // The last value is the highest allowed ratio of host time to reference time, so 8 times the
  // speed is 1/8 = 0.125 and half the speed is 2.0. Against a reference of 16 ms, that allows 2 ms
  // and 32 ms.
  int rc = vtbench::RunAndReport(
      argc, argv,
      {
          {"Base64Encode / b2a_base64, 16 MiB (>= 8x)", "HostBase64Encode", "BinasciiB2aBase64/manual_time", 0.125},
          {"Base64Decode / a2b_base64, 16 MiB (>= 8x)", "HostBase64Decode", "BinasciiA2bBase64/manual_time", 0.125},
          {"yEnc EncodeToStream / sabyenc3 (>= 0.5x)", "HostYEncEncode", "SabyencEncode/manual_time", 2.0},
          {"yEnc DecodeStart+Finish / sabyenc3 (>= 0.5x)", "HostYEncDecode", "SabyencDecode/manual_time", 2.0},
      });
  std::system(("rm -rf '" + gDir + "'").c_str());
  return rc;
}
