// What every plug-in test shares: a fresh host per test that checks, when
// the test ends, that nothing leaked, nothing was released twice and no
// record problem was reported.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Host.h"
#include "ProgramClasses.h"

namespace vttest {

using vthost::Host;
using vthost::Object;
using vthost::String;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { host = std::make_unique<Host>(HostVersion()); }
  void TearDown() override {
    EXPECT_EQ(host->leakReport(), "");
    if (expectNoProblems) {
      EXPECT_EQ(Problems(), "");
    }
    host.reset();
  }
  virtual double HostVersion() const { return Host::kCurrentVersion; }

  // Loads the deliverables by name; the test stops when one cannot be loaded.
  void Load(std::initializer_list<const char*> names) {
    for (const char* n : names) ASSERT_TRUE(host->load(n)) << Problems();
  }

  std::string Problems() const {
    std::string all;
    for (const std::string& p : host->problems()) all += p + "\n";
    return all;
  }

  String Str(const std::string& bytes) { return host->str(bytes); }

  std::unique_ptr<Host> host;
  bool expectNoProblems = true;
};

// The names a deliverable registered, in order.
inline std::vector<std::string> RegistrationNames(const Host& host, const std::string& deliverable) {
  std::vector<std::string> names;
  for (const vthost::Registration& r : host.registrations(deliverable)) names.push_back(r.name);
  return names;
}

inline std::string RandomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

inline std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace vttest
