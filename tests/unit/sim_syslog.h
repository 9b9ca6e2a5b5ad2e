// Reading the simulator's system log from a unit test: every line the
// program sends lands in /sim/out/syslog as "<priority>\t<ident>\t<text>".
#ifndef TESTS_UNIT_SIM_SYSLOG_H
#define TESTS_UNIT_SIM_SYSLOG_H

#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace simlog {

inline std::vector<std::string> Texts() {
  std::vector<std::string> out;
  std::ifstream in("/sim/out/syslog");
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find('\t');
    size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b != std::string::npos) out.push_back(line.substr(b + 1));
  }
  return out;
}

// Everything logged so far: sends a marker and waits until the receiver has
// written it (it writes in arrival order). Returns the lines before the marker
// that came after the previous call.
class Capture {
 public:
  Capture() { Sync(); }
  std::vector<std::string> Lines() {
    size_t from = seen_;
    Sync();
    std::vector<std::string> all = Texts();
    std::vector<std::string> out;
    for (size_t i = from; i + 1 < seen_ && i < all.size(); ++i) {
      if (all[i].rfind("simlog-mark ", 0) != 0) out.push_back(all[i]);
    }
    return out;
  }

 private:
  void Sync() {
    static unsigned counter = 0;  // marks are unique within the process
    std::string mark = "simlog-mark " + std::to_string(++counter) + " " + std::to_string(getpid());
    syslog(LOG_ERR, "%s", mark.c_str());
    for (int i = 0; i < 4000; ++i) {
      std::vector<std::string> all = Texts();
      for (size_t j = all.size(); j-- > 0;) {
        if (all[j] == mark) {
          seen_ = j + 1;
          return;
        }
      }
      usleep(1000);
    }
  }
  size_t seen_ = 0;
};

}  // namespace simlog

#endif
