// The bytes of a host string, as a read-only view: a pointer and a size,
// valid while the string lives and nobody changes it.
//
// A nil string and an empty one are both a view of no bytes (data() may
// then be null). Code that answers nil differently from empty tests the
// REALstring handle itself before it takes the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "PluginSDK.h"

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  constexpr const uint8_t* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr uint8_t operator[](size_t i) const { return data_[i]; }
  // The same bytes as characters, for text and paths.
  std::string_view chars() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A cursor over a view that hands its bytes out front to back through
// bounds-checked getters, as BoringSSL's CBS: a getter takes its whole
// field and returns true, or takes nothing and returns false.
class ByteReader {
 public:
  constexpr ByteReader() = default;
  constexpr explicit ByteReader(ByteView bytes) : rest_(bytes) {}

  // The bytes not yet taken.
  constexpr ByteView rest() const { return rest_; }
  constexpr size_t remaining() const { return rest_.size(); }

  bool skip(size_t n) {
    if (n > rest_.size()) return false;
    rest_ = ByteView(rest_.data() + n, rest_.size() - n);
    return true;
  }
  // Takes the bytes up to and including the first `stop`.
  bool skipPast(uint8_t stop) {
    const void* at = rest_.empty() ? nullptr : std::memchr(rest_.data(), stop, rest_.size());
    return at && skip(static_cast<size_t>(static_cast<const uint8_t*>(at) - rest_.data()) + 1);
  }

 private:
  ByteView rest_;
};

// The bytes of s: none for nil, and none where the host gives no bytes.
inline ByteView StringBytes(REALstring s) {
  if (!s) return {};
  size_t n = 0;
  const void* p = REALGetStringContents(s, &n);
  return p ? ByteView(static_cast<const uint8_t*>(p), n) : ByteView();
}

// The bytes of a string that the caller has just built without contents
// and alone holds, for it to fill, and in *size (when given) the string's
// length. Null, with a size of 0, for nil and where the host gives no bytes.
inline uint8_t* StringBytesToFill(REALstring s, size_t* size = nullptr) {
  size_t n = 0;
  const void* p = s ? REALGetStringContents(s, &n) : nullptr;
  if (size) *size = p ? n : 0;
  return static_cast<uint8_t*>(const_cast<void*>(p));
}
