// ZCompression.DecompressBytes on arbitrary zlib data and declared sizes,
// against zlib's own uncompress on the same input and capacity: the same
// ErrorValue and, on success, the same bytes.
#include <zlib.h>

#include <cstring>
#include <memory>

#include "FuzzHost.h"

namespace {

// What uncompress gives with originalSize + 12 bytes of room (the
// capacity DecompressBytes gives it).
int Uncompress(const std::string& in, int64_t originalSize, std::string* out) {
  const auto capacity = static_cast<size_t>(originalSize) + 12;
  std::unique_ptr<Bytef, decltype(&std::free)> buffer(static_cast<Bytef*>(std::malloc(capacity)), &std::free);
  if (!buffer) return Z_MEM_ERROR;
  uLongf n = capacity;
  const int r = uncompress(buffer.get(), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
  if (r == Z_OK) out->assign(reinterpret_cast<const char*>(buffer.get()), n);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::SharedHost({"VTZComp"});
  vtfuzz::Input in(data, size);
  // Declared sizes around the real one, negative and huge ones included.
  int64_t declared = static_cast<int64_t>(in.take(3)) - 16;
  if (in.take(1) == 0xFF) declared = -declared;
  const std::string stream = in.rest();
  {
    vthost::Object z = host.newInstance("ZCompression");
    vthost::String out = z.call<vthost::String>("DecompressBytes(bytes as String, originalSize as Integer) as String",
                                                host.str(stream), declared);
    const int64_t err = z.get<int64_t>("ErrorValue");
    if (out.isNil()) std::abort();
    if (declared < 0) {
      if (err != Z_STREAM_ERROR || out.size() != 0) std::abort();
    } else {
      std::string want;
      const int wantErr = Uncompress(stream, declared, &want);
      if (wantErr == Z_MEM_ERROR) return 0;  // no room for the reference here
      if (err != wantErr) {
        std::fprintf(stderr, "ErrorValue %lld, uncompress %d, declared size %lld\n", static_cast<long long>(err),
                     wantErr, static_cast<long long>(declared));
        std::abort();
      }
      if (out.bytes() != want) {
        std::fprintf(stderr, "bytes differ from uncompress's (%zu against %zu)\n", out.size(), want.size());
        std::abort();
      }
    }
  }
  vtfuzz::CheckClean(host);
  return 0;
}
