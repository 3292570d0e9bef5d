// MacBinaryStream's decoder over an arbitrary stream (its first 128 bytes
// the header), fed in chunks of any size into one or two destination files,
// then closed: what reaches the data file is never more than the header
// announced nor more than the stream held.
#include <sys/stat.h>

#include "FuzzHost.h"
#include "MacFuzzFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::SharedHost({"Formary133", "VTAMacBinaryStream"});
  const std::string& dir = vtfuzz::ScratchFolder("macbinary");
  vtfuzz::Input in(data, size);
  const uint64_t options = in.take(1);
  const size_t chunk = in.take(2) % 4096 + 1;  // each Write is a host call: mostly larger chunks
  const std::string stream = in.rest();
  {
    vthost::Object dec = host.create("MacBinaryStream", "Constructor(macBinaryHeader as String)",
                                     host.str(stream.substr(0, 128 + (options & 1))));
    vthost::String name = dec.get<vthost::String>("OriginalFileName");
    if (name.size() > 63) std::abort();
    vthost::Object df = host.folderItem(dir + "/data"), rf = host.folderItem(dir + "/rsrc");
    if (options & 2) {
      dec.call("SetDecodeDesitination(dstDF as FolderItem,dstRF as FolderItem)", df, rf);
    } else {
      dec.call("SetDecodeDesitination(dst as FolderItem)", df);
    }
    for (size_t at = 128; at < stream.size(); at += chunk)
      dec.call("Write(data as String)", host.str(stream.substr(at, chunk)));
    if (options & 4) dec.call("SetDecodeDesitination(dst as FolderItem)", df);
    dec.call("Close()");
    dec.call<int64_t>("LastError() as Integer");
    struct stat st;
    if (stat((dir + "/data").c_str(), &st) == 0) {
      uint64_t announced = dec.get<int64_t>("OriginalDFLength");
      if (static_cast<uint64_t>(st.st_size) > announced || static_cast<size_t>(st.st_size) > stream.size()) {
        std::abort();
      }
    }
  }
  vtfuzz::Empty(dir);
  vtfuzz::CheckClean(host);
  return 0;
}
