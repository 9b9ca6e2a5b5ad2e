#define KEST_UNIT "boot_lock"
// Boot lock: the boot semaphore and the kernel's install count.
#include "kest_boot.h"

#include <kestcore/proc.h>
#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>

#include <cerrno>

#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, "boot/" KEST_UNIT, __LINE__, ##__VA_ARGS__)

namespace {

constexpr int kSemMode = 0666;

// One operation on semaphore 0; SEM_UNDO so that the kernel reverts it when
// this process ends while holding the lock.
int SemOp(int semid, short delta) {
  struct sembuf op;
  op.sem_num = 0;
  op.sem_op = delta;
  op.sem_flg = SEM_UNDO;
  return semop(semid, &op, 1);
}

// Posts and logs like KESTBootSemPost; returns its result.
int Post() {
  int semid = -1;
  if (!KESTBootSemGet(&semid)) {
    syslog(LOG_ERR, "KESTBootSemGet fail\n");
    return 0;
  }
  if (SemOp(semid, 1) != 0) {
    syslog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
    return 0;
  }
  return 1;
}

int WaitLocked() {
  int semid = -1;
  if (!KESTBootSemGet(&semid)) {
    syslog(LOG_ERR, "KESTBootSemGet fail\n");
    syslog(LOG_ERR, "Wait fail");
    return 0;
  }
  int rc;
  do {
    rc = SemOp(semid, -1);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    syslog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
    syslog(LOG_ERR, "Wait fail");
    return 0;
  }
  vlibc::UniqueFd fd(open(KEST_INSTALL_FLAG_FILE, O_RDWR | O_CLOEXEC));
  if (!fd) {
    BOOT_LOG("failed to open %s", KEST_INSTALL_FLAG_FILE);
    Post();
    return 0;
  }
  if (VLIBCWrite(fd.get(), "1", 1) != 1) {
    BOOT_LOG("failed to inc refcnt on %s", KEST_INSTALL_FLAG_FILE);
    Post();
    return 0;
  }
  return 1;
}

int SignalLocked() {
  int result = 1;
  vlibc::UniqueFd fd(open(KEST_INSTALL_FLAG_FILE, O_RDWR | O_CLOEXEC));
  if (!fd) {
    BOOT_LOG("failed to open %s", KEST_INSTALL_FLAG_FILE);
    result = 0;
  } else if (VLIBCWrite(fd.get(), "0", 1) != 1) {
    BOOT_LOG("failed to dec refcnt on %s", KEST_INSTALL_FLAG_FILE);
    result = 0;
  }
  fd.reset();
  if (!Post()) syslog(LOG_ERR, "Signal fail");
  return result;
}

}  // namespace

extern "C" int KESTBootSemGet(int *semid) {
  if (semid == nullptr) return 0;
  int id = semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | kSemMode);
  if (id >= 0) {
    // The creator decides the initial value; a set that already exists keeps
    // whatever value its users left.
    if (semctl(id, 0, SETVAL, 1) != 0) return 0;
  } else if (errno == EEXIST) {
    id = semget(KEST_BOOT_SEM_KEY, 1, kSemMode);
  } else {
    return 0;
  }
  *semid = id;
  return 1;
}

extern "C" int KESTBootSemPost(void) {
  try {
    return Post();
  } catch (...) {
    return 0;
  }
}

extern "C" int KESTBootLockWait(void) {
  try {
    return WaitLocked();
  } catch (...) {
    return 0;
  }
}

extern "C" int KESTBootLockSignal(void) {
  try {
    return SignalLocked();
  } catch (...) {
    return 0;
  }
}
