// Whether a file name taken from outside input (an encoded file's header)
// stays inside the folder it is created in: one plain name, no separators,
// not "." or "..", no control characters.
#pragma once

#include <string_view>

inline bool IsSafeLeafName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}
