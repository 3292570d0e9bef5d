// Raw inflate through ZStreamReader: arbitrary deflate data behind a valid
// gzip header, delivered in pieces. Whatever comes out must be what zlib's
// own raw inflate makes of the same bytes, up to where it stops.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "ZStreamFuzz.h"

namespace {

// zlib's raw inflate of everything it can decode, at most `limit` bytes.
std::string ZlibRawInflate(const std::string& raw, size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  std::string out(limit, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  while (inflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_out != 0) {
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::ZStreamHost();
  vtfuzz::Input in(data, size);
  uint64_t pieceByte = in.take(1);
  int64_t count = 1 + static_cast<int64_t>(in.take(1)) * 61;
  std::string raw = in.rest();
  int64_t chunk = vtfuzz::ReaderPiece(pieceByte, raw);
  constexpr size_t kLimit = 1 << 18;
  {
    std::string gz = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + raw;
    vthost::Object z = host.create("ZStreamReader", "Constructor(reader as IBinaryStreamReader)",
                                   vthost::NewStreamReader(host, gz, chunk));
    std::string out;
    for (int calls = 0; out.size() < kLimit && calls < 4000; ++calls) {
      vthost::String s = z.call<vthost::String>("Read(count as Integer) as String", count);
      if (s.isNil()) break;
      out += s.bytes();
    }
    std::string expected = ZlibRawInflate(raw, kLimit + static_cast<size_t>(count));
    size_t common = std::min(out.size(), expected.size());
    if (out.compare(0, common, expected, 0, common) != 0) std::abort();
    // Without an error the whole deflate stream was delivered (further
    // members after a good trailer may follow it).
    int64_t error = z.call<int64_t>("LastError() as Integer");
    bool stopped = out.size() >= kLimit || !z.call<bool>("EOF() as Boolean");
    if (error == 0 && !stopped && out.size() < expected.size()) std::abort();
  }
  vtfuzz::CheckClean(host);
  return 0;
}
