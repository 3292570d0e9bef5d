// What the Macintosh-format fuzz targets share: the listing of the run's
// scratch folder, to check what a decode left behind.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzHost.h"

namespace vtfuzz {

inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Empties the folder (files only: decoders make no folders).
inline void Empty(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
}

}  // namespace vtfuzz
