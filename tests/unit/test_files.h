// File helpers shared by the unit tests.
#ifndef KEST_TESTS_TEST_FILES_H
#define KEST_TESTS_TEST_FILES_H

#include <fstream>
#include <sstream>
#include <string>

namespace testutil {

// The whole content of the file at path; empty when it cannot be read.
inline std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes text as the whole content of the file at path (created or truncated
// in place).
inline void Spit(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace testutil

#endif
