// What the ZStream targets share: the host with the stream interfaces,
// VTZStream and the program stream classes, and the size of the pieces a
// reader object serves.
#pragma once

#include <string>

#include "FuzzHost.h"
#include "ProgramClasses.h"

namespace vtfuzz {

inline Host& ZStreamHost() {
  static Host& host = []() -> Host& {
    Host& h = SharedHost({"Formary133", "VTZStream"});
    vthost::RegisterProgramClasses(h);
    return h;
  }();
  return host;
}

// The reader's piece size from one input byte (0: as much as asked). Small
// pieces, each refill a call to the reader, only on small sources.
inline int64_t ReaderPiece(uint64_t byte, const std::string& source) {
  auto piece = static_cast<int64_t>(byte);
  if (source.size() > 4096 && piece > 0 && piece < 64) piece *= 64;
  return piece;
}

}  // namespace vtfuzz
