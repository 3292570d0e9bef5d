// What the Macintosh-format fuzz targets share: a scratch folder for the
// run, and its listing, to check what a decode left behind.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vtfuzz {

// The run's scratch folder, made on first use: in memory where the system
// has a tmpfs for it (decoders flush their files, which costs nothing
// there).
inline const std::string& ScratchFolder(const char* tag) {
  static std::string dir = [tag] {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    std::string t = (base / (std::string("vt-fuzz-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  return dir;
}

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
