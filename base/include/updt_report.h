// Progress file, message file and update log.
#ifndef UPDT_REPORT_H
#define UPDT_REPORT_H

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_LOG_FILE "/var/log/kestupdate.log"

#include <sys/types.h>

// Writes "%c:%d:      " (values above 100 become 100) at the start of the
// progress file, waiting for its lock. Callers ignore the result.
int UPDTProgressWrite(char stage, int value);
// Writes key="value" at the start of the message file, waiting for its lock.
int UPDTMessageWrite(const char *key, const char *value);
// Writes content at offset 0 of path under an exclusive flock, in one
// write. With wait, a lock still busy after 20 retries does not drop the
// content: it is written all the same (one write at offset 0, the file then
// cut to its length) and the held lock is logged.
// 0 written; -1 cannot open or create; -2 lock busy (wait 0); -3 write failed.
int UPDTStateFileWrite(const char *path, const char *content, int wait);
// Opens (O_RDWR) a file that root keeps under a fixed name in /tmp. With
// keep, what is there is used when it is a root-owned regular file with one
// link that only root can write; anything else (a link, a FIFO, another
// user's file, a hard link, a folder) is replaced: the new file, owned by
// root with the given mode, is created exclusively under a random name
// beside it and renamed over the name (a folder is removed first, see
// UPDTTmpNameClear). Without keep it is always created afresh. The
// descriptor, or -1 with errno.
int UPDTTmpFileOpen(const char *path, mode_t mode, bool keep);

// A key-value file that root writes under a fixed name in /tmp (the message
// file, the customized reason file). It is opened once, by UPDTTmpFileOpen,
// and every write after that reads the old content from the held descriptor
// and renames a new root-owned 0644 file over the name: the name is never
// opened again, so nothing planted there later is read or followed.
class UpdtTmpKvFile {
 public:
  UpdtTmpKvFile(const char *path, bool keep) : path_(path), keep_(keep) {}
  UpdtTmpKvFile(const UpdtTmpKvFile &) = delete;
  UpdtTmpKvFile &operator=(const UpdtTmpKvFile &) = delete;
  ~UpdtTmpKvFile();
  // Removes the file (and forgets the descriptor).
  void Remove();
  // VLIBCFileSetKeyValue on the held file: 1, or -1 with the error state set.
  int Set(const char *key, const char *value, const char *fmt);

 private:
  const char *path_;
  bool keep_;
  int fd_ = -1;
};

// Appends "<local time>\t<message>\n" to the update log.
void UPDTLogWrite(const char *message);

#endif
