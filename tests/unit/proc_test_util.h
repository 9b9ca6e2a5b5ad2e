// Small helpers shared by the process, lock and privilege tests.
#ifndef KEST_TESTS_PROC_TEST_UTIL_H
#define KEST_TESTS_PROC_TEST_UTIL_H

#include "test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace testutil {

inline void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
  ::unlink(path.c_str());
  {
    std::ofstream o(path, std::ios::binary);
    o << text;
  }
  ::chmod(path.c_str(), mode);
}

inline bool Exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Waits (bounded) until path exists and is complete (ends in "end\n").
inline bool AwaitFile(const std::string &path, int max_ms = 5000) {
  for (int i = 0; i < max_ms / 10; ++i) {
    std::string s = Slurp(path);
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, "end\n") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Value of "key=value" lines.
inline std::string Field(const std::string &text, const std::string &key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return "<missing>";
}

// Runs fn in a forked child; returns the child's exit code (fn's result), or
// 1000 + signal.
inline int InChild(const std::function<int()> &fn) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

inline std::string FdTarget(pid_t pid, int fd) {
  char link[64], buf[256];
  std::snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
  ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  if (n < 0) return "<closed>";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace testutil

#endif
