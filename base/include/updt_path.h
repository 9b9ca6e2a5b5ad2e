// Whether something stands at a path: the updater's one pair of tests.
#ifndef UPDT_PATH_H
#define UPDT_PATH_H

#include <sys/stat.h>

// Something is at path, a symbolic link followed to what it names (a
// dangling link is nothing).
inline bool UPDTExists(const char *path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

// Something is at path itself, a symbolic link included (not followed).
inline bool UPDTExistsNoFollow(const char *path) {
  struct stat st;
  return path != nullptr && ::lstat(path, &st) == 0;
}

#endif
