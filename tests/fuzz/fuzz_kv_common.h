// Private scratch files for the fuzz targets that read files. Fuzzers run
// outside the simulator: they only ever write inside their own mkdtemp
// directory, which is removed at exit.
#ifndef FUZZ_KV_COMMON_H
#define FUZZ_KV_COMMON_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fuzzkv {

inline std::string &Dir() {
  static std::string dir;
  return dir;
}

inline void RemoveTree(const std::string &d) {
  if (DIR *h = opendir(d.c_str())) {
    while (struct dirent *e = readdir(h)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = d + "/" + n;
      if (e->d_type == DT_DIR)
        RemoveTree(p);
      else
        unlink(p.c_str());
    }
    closedir(h);
  }
  rmdir(d.c_str());
}

inline void RemoveDir() {
  if (!Dir().empty()) RemoveTree(Dir());
}

// Path of the scratch file, in a directory made on first use.
inline const std::string &ScratchPath() {
  static std::string path;
  if (path.empty()) {
    const char *base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/var/tmp";
    std::string tmpl = std::string(base) + "/kvfuzz.XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) std::abort();
    Dir() = tmpl;
    std::atexit(RemoveDir);
    path = tmpl + "/input.conf";
  }
  return path;
}

// Writes data as the whole content of path (inside the scratch directory).
inline void WriteFile(const std::string &path, const unsigned char *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t off = 0;
  while (off < size) {
    ssize_t n = write(fd, data + off, size - off);
    if (n <= 0) std::abort();
    off += static_cast<size_t>(n);
  }
  close(fd);
}

inline void WriteScratch(const unsigned char *data, size_t size) { WriteFile(ScratchPath(), data, size); }

}  // namespace fuzzkv

#endif
