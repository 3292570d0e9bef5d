// Writes that fail the way a full disk makes them fail: a limit on the size
// of the files this process writes (RLIMIT_FSIZE), past which a write fails
// with EFBIG (SIGXFSZ is ignored). The limit stays for the rest of the
// process, so it is set in a death-test child (EXPECT_EXIT).
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace vttest {

// Sets the limit in bytes; RLIM_INFINITY lifts it again (only the soft
// limit is set). False when the system refuses.
inline bool LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Runs `work` under the limit in a child process, which ends with what
// `work` returns: "" when everything went as expected, otherwise what did
// not (shown in the failure). Files the child wrote stay for the caller.
inline void ExpectUnderFileSizeLimit(rlim_t bytes, const std::function<std::string()>& work) {
  auto child = [&] {
    std::string failure = LimitFileSize(bytes) ? work() : "the file size limit cannot be set";
    std::fputs(failure.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(failure.empty() ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace vttest
