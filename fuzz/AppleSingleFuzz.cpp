// The two AppleSingle decoders on arbitrary bytes, through the host.
//
// fuzz_applesingle_engine (APPLE_SINGLE_ENGINE): AppleSingle.Decode of a
// file holding the input, named "._target" or "input" by the first byte.
// Whatever it returns, the input file is left as it was and nothing
// appears outside its folder.
//
// fuzz_applesingle_stream: AppleSingleDecoderStream fed the input whole and
// in chunks of a size the first byte picks, then finalized. Both feedings
// end alike (LastError, OriginalName, FileWasAppleDouble, the decoded data
// fork), and nothing appears outside the two folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzHost.h"

namespace {

using vtfuzz::Host;
using vtfuzz::Object;
using vtfuzz::String;

// The number of entries in a folder.
size_t Count(const std::string& dir) {
  std::error_code err;
  auto entries = std::filesystem::directory_iterator(dir, err);
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of this run's own with the given subfolders; the run stops when
// anything else appears in it.
struct Workspace {
  std::string root;
  std::vector<std::string> subs;
  explicit Workspace(std::vector<std::string> names) : root(vtfuzz::ScratchFolder("apple")), subs(std::move(names)) {
    for (const std::string& s : subs) mkdir(path(s).c_str(), 0755);
  }
  std::string path(const std::string& sub) const { return root + "/" + sub; }
  void checkAndClear() const {
    if (Count(root) != subs.size()) std::abort();  // a file outside the folders
    std::error_code err;
    for (const std::string& s : subs) {
      std::filesystem::remove_all(path(s), err);
      mkdir(path(s).c_str(), 0755);
    }
  }
};

#ifdef APPLE_SINGLE_ENGINE

void Run(const uint8_t* bytes, size_t size) {
  Host& host = vtfuzz::SharedHost({"VTAppleSingle"});
  static const Workspace space({"in"});
  vtfuzz::Input input(bytes, size);
  std::string name = input.take(1) & 1 ? "._target" : "input";
  std::string file = input.rest();
  std::string path = space.path("in") + "/" + name;
  {
    std::ofstream(path, std::ios::binary) << file;
    Object engine = host.newInstance("AppleSingle");
    engine.call<int64_t>("Decode(f as FolderItem) as Integer", host.folderItem(path));
  }
  if (Slurp(path) != file) std::abort();  // the input was written over
  space.checkAndClear();
}

#else

struct Outcome {
  int64_t error, finalError;
  std::string name;
  bool isNil, wasDouble;
  std::string data;
};

Outcome Decode(Host& host, const std::string& dir, const std::string& file, size_t chunk) {
  Outcome o;
  Object dec = host.create("AppleSingleDecoderStream", "Constructor(destination as FolderItem)",
                           host.folderItem(dir + "/partial"));
  for (size_t at = 0; at < file.size(); at += chunk) {
    dec.call("Write(data as String)", host.str(file.substr(at, chunk)));
  }
  o.error = dec.call<int64_t>("LastError() as Integer");
  String name = dec.get<String>("OriginalName");
  o.isNil = name.isNil();
  o.name = name.bytes();
  o.wasDouble = dec.get<bool>("FileWasAppleDouble");
  dec.call("Finalize(finalFileName as String)", host.str("decoded"));
  o.finalError = dec.call<int64_t>("LastError() as Integer");
  o.data = Slurp(dir + (o.finalError == 0 ? "/decoded" : "/partial"));
  return o;
}

void Run(const uint8_t* bytes, size_t size) {
  Host& host = vtfuzz::SharedHost({"VTAppleSingleDec"});
  static const Workspace space({"whole", "chunked"});
  vtfuzz::Input input(bytes, size);
  size_t chunk = 1 + input.take(1) % 64;
  std::string file = input.rest();
  Outcome whole = Decode(host, space.path("whole"), file, file.size() + 1);
  Outcome chunked = Decode(host, space.path("chunked"), file, chunk);
  if (whole.error != chunked.error || whole.finalError != chunked.finalError || whole.name != chunked.name ||
      whole.isNil != chunked.isNil || whole.wasDouble != chunked.wasDouble || whole.data != chunked.data) {
    std::abort();  // the result depends on how the bytes were split
  }
  space.checkAndClear();
}

#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(data, size);
  vtfuzz::CheckClean(vtfuzz::SharedHost({}));
  return 0;
}
