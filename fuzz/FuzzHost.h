// What every fuzz target shares: one host for the whole run with its
// deliverables loaded once, a check after each input that everything the
// input made was released exactly once, and a scratch folder for targets
// that work on files.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "Host.h"

namespace vtfuzz {

using vthost::Host;
using vthost::Object;
using vthost::String;

// The run's scratch folder, made on first use and removed when the run ends:
// in memory where the system has a tmpfs for it (decoders flush their files,
// which costs nothing there).
inline const std::string& ScratchFolder(const char* tag) {
  struct Folder {
    std::string path;
    explicit Folder(const char* tag) {
      namespace fs = std::filesystem;
      fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
      path = (base / (std::string("vt-fuzz-") + tag + "-XXXXXX")).string();
      if (!mkdtemp(path.data())) std::abort();
    }
    ~Folder() {
      std::error_code err;
      std::filesystem::remove_all(path, err);
    }
  };
  static const Folder folder(tag);
  return folder.path;
}

// The run's host, made and loaded on first use; a deliverable that cannot
// be loaded, or any record problem, stops the run.
inline Host& SharedHost(std::initializer_list<const char*> deliverables) {
  static Host* host = [&] {
    auto* h = new Host(Host::kCurrentVersion);
    for (const char* name : deliverables) {
      if (!h->load(name)) {
        for (const std::string& p : h->problems()) std::fprintf(stderr, "%s\n", p.c_str());
        std::abort();
      }
    }
    if (!h->problems().empty()) {
      for (const std::string& p : h->problems()) std::fprintf(stderr, "%s\n", p.c_str());
      std::abort();
    }
    return h;
  }();
  return *host;
}

// Stops the run when the input left a string or object alive or released
// one too often. Call it once the input's own handles are gone. The
// released handles the host keeps are freed, so that every input gives
// back what it took (else the leak checker scans the heap after each one).
inline void CheckClean(Host& host) {
  std::string report = host.leakReport();
  if (!report.empty()) {
    std::fprintf(stderr, "host accounting after this input:\n%s", report.c_str());
    std::abort();
  }
  host.forgetReleasedHandles();
}

// Splits a fuzz input into small numbers and the rest: the first bytes pick
// the options of a run, the remainder is the data.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint64_t take(unsigned bytes) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes && n_; ++i, ++p_, --n_) v |= uint64_t{*p_} << (8 * i);
    return v;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(p_), n_);
    p_ += n_;
    n_ = 0;
    return s;
  }
  size_t left() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace vtfuzz
