// Runs Debian's own Python (/usr/bin/python3, where the Debian python3-*
// packages are importable) on a script, with `input` as its standard input,
// and returns its standard output. A failure to run fails the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace vttest {

inline std::string RunPython(const std::string& script, const std::string& input = "") {
  char dir[] = "/tmp/vt-python-XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  std::string base = dir;
  std::ofstream(base + "/script.py", std::ios::binary) << script;
  std::ofstream(base + "/input", std::ios::binary) << input;
  std::string cmd = "/usr/bin/python3 " + base + "/script.py < " + base + "/input > " + base + "/output";
  int rc = std::system(cmd.c_str());
  std::ifstream out(base + "/output", std::ios::binary);
  std::stringstream ss;
  ss << out.rdbuf();
  std::system(("rm -rf '" + base + "'").c_str());
  EXPECT_EQ(rc, 0) << "python failed:\n" << script;
  return ss.str();
}

}  // namespace vttest
