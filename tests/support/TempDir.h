// A temporary folder for a test's files, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vttest {

// Gives a test its own folder under /tmp, with helpers to write, read and probe files by full
// path. The constructor makes the folder and the destructor deletes it with its contents, so paths
// taken from it are good only while the object lives. Copying is barred, since two objects would
// delete one folder.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vt-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
    EXPECT_FALSE(path_.empty());
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // A subfolder, made when missing.
  std::string sub(const std::string& name) const {
    std::string p = path_ + "/" + name;
    // The result is ignored, so an existing folder is fine; missing parents are not made.
    mkdir(p.c_str(), 0755);
    return p;
  }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, flushing the bytes before the
  // return.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened reads as "".
  ss << in.rdbuf();
  return ss.str();
}

inline bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace vttest
