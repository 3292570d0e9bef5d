// Strings: reference-counted byte strings, kept in a bounded quarantine
// once released so that a late release is recognised.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "HostInternal.h"

namespace vthost {

namespace {
// Keep this many released strings so that a late release is recognised.
constexpr size_t kDeadStringsKept = 1u << 20;
}  // namespace

// Returns a handle holding one reference, which a later unlockString gives back. A negative length
// or a failed buffer allocation gives null, and the id taken by then is not reused.
REALstring Host::newString(const void* bytes, int64_t length, uint32_t encoding) {
  if (length < 0) return nullptr;
  auto* s = new REALstringStruct{};
  s->magic = kLiveString;
  s->refs = 1;
  s->id = nextId_++;
  s->encoding = encoding;
  s->length = static_cast<size_t>(length);
  // Zero filling applies only when no bytes are copied in; otherwise a string made from a null
  // pointer holds indeterminate bytes that the caller has to write before reading.
  bool fill = fillNewStrings_ && !(bytes && length);
  s->data = static_cast<char*>(fill ? std::calloc(s->length + 1, 1) : std::malloc(s->length + 1));
  if (!s->data) {
    delete s;
    return nullptr;
  }
  if (bytes && length) std::memcpy(s->data, bytes, s->length);
  s->data[s->length] = 0;
  liveStrings_.insert(s);
  return s;
}

void Host::lockString(REALstring s) {
  if (!s) return;
  if (!isLiveString(s)) {
    overRelease("lock of a string that is not alive");
    return;
  }
  ++s->refs;
}

void Host::unlockString(REALstring s) {
  if (!s) return;
  if (!isLiveString(s)) {
    // This linear search runs only on the failure path. A handle already dropped from the
    // quarantine is reported as unknown.
    overRelease(std::find(deadStrings_.begin(), deadStrings_.end(), s) != deadStrings_.end()
                    ? "string released after its last reference was gone"
                    : "release of an unknown string handle");
    return;
  }
  if (--s->refs > 0) return;
  liveStrings_.erase(s);
  // The bytes go at once, but the struct stays allocated, so no new string can get its address
  // while it is in quarantine.
  std::free(s->data);
  s->data = nullptr;
  s->magic = kDeadString;
  deadStrings_.push_back(s);
  if (deadStrings_.size() > kDeadStringsKept) {
    // Dropping the older half in one go keeps front erasure rare: at 1,048,577 entries, 524,288
    // are deleted and 524,289 stay.
    size_t drop = deadStrings_.size() / 2;
    for (size_t i = 0; i < drop; ++i) delete static_cast<REALstringStruct*>(deadStrings_[i]);
    deadStrings_.erase(deadStrings_.begin(), deadStrings_.begin() + static_cast<ptrdiff_t>(drop));
  }
}

const char* Host::stringBytes(REALstring s, size_t* length) const {
  // Cleared first, so both null returns also report a length of 0.
  if (length) *length = 0;
  if (!s) return nullptr;
  if (!isLiveString(s)) {
    const_cast<Host*>(this)->overRelease("use of a string that is not alive");
    return nullptr;
  }
  if (length) *length = s->length;
  return s->data;
}

uint32_t Host::stringEncoding(REALstring s) const {
  // Unlike stringBytes, a dead handle is not reported here; it just reads as unknown.
  return s && isLiveString(s) ? s->encoding : kREALTextEncodingUnknown;
}

String Host::str(std::string_view bytes, uint32_t encoding) {
  return String::Adopt(newString(bytes.data(), static_cast<int64_t>(bytes.size()), encoding));
}

}  // namespace vthost
