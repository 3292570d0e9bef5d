// The AppleDouble sidecar reader on arbitrary bytes. What it accepts must
// lie inside the input, and writing it back in the layer's own layout must
// read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MacSidecar.h"

namespace {

// Sidecar_Parse pulls bytes out of a Memory through ReadMemory, first from the fuzz input and then
// from the copy rebuilt with Sidecar_BuildHeader. A Memory only points at its bytes, so the buffer
// must outlive the parse.
struct Memory {
  const uint8_t* data;
  uint64_t size;
};

bool ReadMemory(void* source, uint64_t offset, void* into, size_t count) {
  auto* m = static_cast<Memory*>(source);
  // Testing offset first keeps the subtraction from wrapping. With size 100 and offset 90, a count
  // of 20 exceeds the 10 bytes left and fails.
  if (offset > m->size || count > m->size - offset) return false;
  std::memcpy(into, m->data + offset, count);
  return true;
}

// The resource offset is not compared, since the rewritten copy may hold the fork elsewhere; the
// caller compares the fork's bytes itself.
bool Same(const SidecarContents& a, const SidecarContents& b) {
  return std::memcmp(a.finderInfo, b.finderInfo, sizeof a.finderInfo) == 0 &&
         std::memcmp(a.dates, b.dates, sizeof a.dates) == 0 && a.commentLength == b.commentLength &&
         std::memcmp(a.comment, b.comment, a.commentLength) == 0 && a.resourceLength == b.resourceLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory input{data, size};
  SidecarContents contents;
  if (Sidecar_Parse(ReadMemory, &input, size, &contents) != kMacNoError) return 0;
  if (contents.commentLength > kMacCommentMax) std::abort();
  if (contents.resourceOffset + contents.resourceLength > size) std::abort();
  if (contents.resourceLength > kSidecarResourceMax) return 0;
  // The header area must exist before Sidecar_BuildHeader writes into it; the fork then follows at
  // exactly kSidecarResourceOffset.
  std::string written(kSidecarResourceOffset, '\0');
  Sidecar_BuildHeader(contents, contents.resourceLength, reinterpret_cast<uint8_t*>(written.data()));
  written.append(reinterpret_cast<const char*>(data + contents.resourceOffset), contents.resourceLength);
  Memory again{reinterpret_cast<const uint8_t*>(written.data()), written.size()};
  SidecarContents back;
  if (Sidecar_Parse(ReadMemory, &again, written.size(), &back) != kMacNoError || !Same(contents, back)) std::abort();
  if (std::memcmp(written.data() + kSidecarResourceOffset, data + contents.resourceOffset, contents.resourceLength)) {
    std::abort();
  }
  return 0;
}
