// ZCompression.DecompressBytes on arbitrary zlib data and declared sizes.
#include "FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::SharedHost({"VTZComp"});
  vtfuzz::Input in(data, size);
  // Declared sizes around the real one, negative and huge ones included.
  int64_t declared = static_cast<int64_t>(in.take(3)) - 16;
  if (in.take(1) == 0xFF) declared = -declared;
  {
    vthost::Object z = host.newInstance("ZCompression");
    vthost::String out = z.call<vthost::String>("DecompressBytes(bytes as String, originalSize as Integer) as String",
                                                host.str(in.rest()), declared);
    int64_t err = z.get<int64_t>("ErrorValue");
    // The result may run up to 12 bytes past the declared size, never more.
    if (err == 0 && declared >= 0 && out.size() > static_cast<size_t>(declared) + 12) std::abort();
  }
  vtfuzz::CheckClean(host);
  return 0;
}
