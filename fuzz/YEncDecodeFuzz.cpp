// YEncDecoder on an arbitrary input file, into a scratch folder: whatever
// the header says, the only file written is inside that folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "FuzzHost.h"

// The whole input becomes in.yenc, overwritten for each run and kept beside the out folder, which
// is created only once. A file whose start is refused needs no further check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::SharedHost({"VTYEncDecoder"});
  static const std::string dir = [] {
    const std::string& d = vtfuzz::ScratchFolder("yenc");
    if (mkdir((d + "/out").c_str(), 0700) != 0) std::abort();
    return d;
  }();
  const std::string input = dir + "/in.yenc";
  FILE* f = std::fopen(input.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    vthost::Object dec = host.newInstance("YEncDecoder");
    if (dec.call<bool>("DecodeStart(f as FolderItem,destinationDir as FolderItem) as Boolean", host.folderItem(input),
                       host.folderItem(dir + "/out"))) {
      std::string path = dec.get<vthost::Object>("DestinationFile").get<vthost::String>("NativePath").bytes();
      // rfind from position 0 tests for the prefix, and the 5 is the length of "/out/", so the
      // second search starts at the file name: out/a passes, out/a/b stops the run.
      if (path.rfind(dir + "/out/", 0) != 0 || path.find('/', dir.size() + 5) != std::string::npos) std::abort();
      dec.call<bool>("DecodeFinish() as Boolean");
      // Removed so that the next input does not find this one's output.
      std::remove(path.c_str());
    }
  }
  vtfuzz::CheckClean(host);
  return 0;
}
