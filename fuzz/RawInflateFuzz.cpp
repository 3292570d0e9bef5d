// The one-shot inflater's raw deflate entry on arbitrary data and room,
// against zlib's raw inflate (inflateInit2 with window bits -15, all input
// in one call with Z_FINISH): the same code, the same count of bytes
// delivered and the same bytes. The inflater has no class of its own (the
// zip reader and ZCompression call it): linked in and fed from memory, into
// a buffer exactly as large as the room.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzHost.h"
#include "ZInflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vtfuzz::Input in(data, size);
  const auto room = static_cast<size_t>(in.take(3));
  const std::string stream = in.rest();
  const auto* src = reinterpret_cast<const uint8_t*>(stream.data());

  std::unique_ptr<uint8_t[]> want(new uint8_t[room + 1]);  // zlib wants a buffer even for no room
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = want.get();
  z.avail_out = static_cast<uInt>(room);
  const int wantCode = inflate(&z, Z_FINISH);
  const size_t wantWritten = z.total_out;
  inflateEnd(&z);
  if (wantCode == Z_MEM_ERROR) return 0;

  std::unique_ptr<uint8_t[]> got(new uint8_t[room]);
  size_t written = 0;
  const int code = ZInflateRaw(src, stream.size(), got.get(), room, &written);
  if (code != wantCode || written != wantWritten) {
    std::fprintf(stderr, "ZInflateRaw %d with %zu bytes, zlib %d with %zu bytes (room %zu)\n", code, written, wantCode,
                 wantWritten, room);
    std::abort();
  }
  if (written && std::memcmp(got.get(), want.get(), written) != 0) {
    std::fprintf(stderr, "bytes differ from zlib's (%zu of them)\n", written);
    std::abort();
  }
  return 0;
}
