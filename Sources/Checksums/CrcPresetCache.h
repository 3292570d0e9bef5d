// The tables of a CRC class's presets, built once per process: each the
// first time an object asks for it, from any thread, and copied into every
// object of that preset from then on.
#pragma once

#include <cstddef>
#include <mutex>

template <class Tables, size_t N>
class CrcPresetCache {
 public:
  // The tables of preset i (below N); build(Tables*) fills them the first
  // time.
  template <class Build>
  const Tables& get(size_t i, Build build) {
    std::call_once(once_[i], build, &tables_[i]);
    return tables_[i];
  }

 private:
  std::once_flag once_[N];
  Tables tables_[N];
};
