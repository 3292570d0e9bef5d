// ZStreamReader's gzip reading path on arbitrary input: headers and their
// optional fields, members, trailers and pass-through, delivered by a
// reader object in pieces, read with Read, ReadBlock and forward Seeks.
#include <cstring>

#include "ZStreamFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vthost::Host& host = vtfuzz::ZStreamHost();
  vtfuzz::Input in(data, size);
  uint64_t pieceByte = in.take(1);
  uint64_t pattern = in.take(1);
  std::string source = in.rest();
  int64_t chunk = vtfuzz::ReaderPiece(pieceByte, source);
  {
    vthost::Object reader = vthost::NewStreamReader(host, source, chunk);
    vthost::Object z = host.create("ZStreamReader", "Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)",
                                   reader, host.memoryBlock(static_cast<int64_t>(1 + (pattern & 0x3F) * 97)));
    int64_t delivered = 0;
    for (int step = 0; step < 256 && !z.call<bool>("EOF() as Boolean"); ++step) {
      switch ((pattern >> (2 * (step % 4))) & 3) {
        case 0:
        case 1: {
          vthost::String s = z.call<vthost::String>("Read(count as Integer) as String",
                                                    static_cast<int64_t>(1 + (pattern * (step + 1)) % 20000));
          delivered += static_cast<int64_t>(s.size());
          break;
        }
        case 2: {
          int64_t n = z.call<int64_t>("ReadBlock() as Integer");
          if (n > 0) delivered += n;
          break;
        }
        default: {
          int64_t before = z.get<int64_t>("Position");
          z.call("Seek(offset as Integer,relative as Boolean)", static_cast<int64_t>(pattern % 5000), true);
          int64_t result = z.call<int64_t>("LastError() as Integer");
          // A seek that fails may have skipped some way before the end.
          delivered = result >= 0 ? delivered + result - before : z.get<int64_t>("Position");
        }
      }
      int64_t position = z.get<int64_t>("Position");
      // Until an error, the position is what was delivered or skipped.
      if (position >= 0 && position != delivered) std::abort();
    }
  }
  vtfuzz::CheckClean(host);
  return 0;
}
