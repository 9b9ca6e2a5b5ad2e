// Drives the boot lock and boot partition operations step by step inside the
// simulator. Each argument is one step; after each the probe prints
//   <step> rc=<result> sem=<semaphore value or none> count=<install count or ?>
// Steps: semget wait signal post mount1 unmount1 mount2 unmount2 efimount
// efiunmount mount=DEV unmount devmount=DEV:DIR rm=NAME devpath=SIZE
// exists=PATH read=PATH mounted=DIR flag=TARGET (re-point the install flag)
// waiters=N (until N processes wait for the semaphore) hold=FILE (create FILE,
// then wait until it is removed) note=TEXT (append to /tmp/events)
// watch (log every mount attempt) fakevfat (a vfat attempt succeeds without
// mounting: the kernel here has no vfat) interruptible (SIGUSR1 runs an empty
// handler and interrupts a blocked call instead of ending the probe)
// ext2errno=N (the ext2 attempt fails with N, as a failing disk makes it
// fail) failumount=N (every unmount of a
// boot mount, lazy ones too, fails with N) realumount (unmounts work again).
#include "boot_lock_internal.h"
#include "kest_boot.h"
#include "kest_boot_mount.hpp"
#include "kest_boot_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The simulator's install count emulator (tests/sim/sim_boot.py): a FIFO that
// the install flag links to, and the count it keeps.
constexpr char kCountFile[] = "/run/kestsim/install_count";
constexpr char kCountFifo[] = "/run/kestsim/install_flag";

std::string SemValue() {
  int id = semget(KEST_BOOT_SEM_KEY, 1, 0);
  if (id < 0) return "none";
  return std::to_string(semctl(id, 0, GETVAL));
}

// The emulator counts the bytes written to the install flag FIFO under a lock
// on its count file: with the lock held and nothing left in the FIFO, the
// count file is up to date.
std::string InstallCount() {
  int lk = open(kCountFile, O_RDONLY | O_CLOEXEC);
  if (lk < 0) return "?";
  int fifo = open(kCountFifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  std::string result = "?";
  for (int i = 0; i < 5000 && fifo >= 0; ++i) {
    flock(lk, LOCK_EX);
    int pending = 0;
    if (ioctl(fifo, FIONREAD, &pending) == 0 && pending == 0) {
      char buf[32] = "";
      ssize_t n = pread(lk, buf, sizeof(buf) - 1, 0);
      flock(lk, LOCK_UN);
      if (n > 0) result = std::string(buf, strcspn(buf, "\n"));
      break;
    }
    flock(lk, LOCK_UN);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fifo >= 0) close(fifo);
  close(lk);
  return result;
}

int Watch(const char *src, const char *dst, const char *type, unsigned long flags, const void *data) {
  int rc = mount(src, dst, type, flags, data);
  int e = errno;
  std::printf("attempt %s flags=%lu rc=%d errno=%d\n", type, flags, rc, rc ? e : 0);
  errno = e;
  return rc;
}

int FakeVfat(const char *src, const char *dst, const char *type, unsigned long flags, const void *data) {
  if (std::strcmp(type, "vfat") == 0) {
    std::printf("attempt vfat flags=%lu rc=0 (stand-in)\n", flags);
    return 0;
  }
  return Watch(src, dst, type, flags, data);
}

void Ignore(int) {}
int g_ext2Errno = 0;

int FailingExt2(const char *src, const char *dst, const char *type, unsigned long flags, const void *data) {
  if (std::strcmp(type, "ext2") == 0) {
    std::printf("attempt ext2 flags=%lu rc=-1 errno=%d (stand-in)\n", flags, g_ext2Errno);
    errno = g_ext2Errno;
    return -1;
  }
  return Watch(src, dst, type, flags, data);
}

int g_umountErrno = 0;

int FailingUnmount(const char *target, int flags) {
  std::printf("unmount %s flags=%d rc=-1 errno=%d (stand-in)\n", target, flags, g_umountErrno);
  errno = g_umountErrno;
  return -1;
}

bool WaitFor(bool (*cond)(long), long arg) {
  for (int i = 0; i < 20000; ++i) {
    if (cond(arg)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

int Step(const std::string &step) {
  std::string op = step.substr(0, step.find('='));
  std::string arg = step.find('=') == std::string::npos ? "" : step.substr(step.find('=') + 1);
  if (op == "semget") {
    int id = -1;
    return KESTBootSemGet(&id);
  }
  if (op == "semget-null") return KESTBootSemGet(nullptr);
  if (op == "wait") return KESTBootLockWait();
  if (op == "signal") return KESTBootLockSignal();
  if (op == "post") return KESTBootSemPost();
  if (op == "mount1") return KESTBoot1Mount();
  if (op == "unmount1") return KESTBoot1Unmount();
  if (op == "mount2") return KESTBoot2Mount();
  if (op == "unmount2") return KESTBoot2Unmount();
  if (op == "efimount") return KESTEfiMount(1);
  if (op == "efiunmount") return KESTEfiMount(0);
  if (op == "mount") return KESTBootMount(arg.empty() ? nullptr : arg.c_str(), 1);
  if (op == "unmount") return KESTBootMount(nullptr, 0);
  if (op == "devmount") {
    std::string dev = arg.substr(0, arg.find(':'));
    std::string dir = arg.substr(arg.find(':') + 1);
    return KESTBootDeviceMount(dev.c_str(), dir.c_str());
  }
  if (op == "rm") return KESTBootFileRemove(arg.c_str());
  // The C++ holder of the boot partition mount: its release answers the
  // unmount's own result.
  static KestBootMountHolder holder;
  if (op == "holdmount") return holder.Mount();
  if (op == "holdrelease") {
    int rc = holder.Release();
    if (rc != 0) std::printf("release errno %d\n", errno);
    return rc;
  }
  // Keeps a file open under the directory, so that its unmount is refused.
  static int busyFd = -1;
  if (op == "busy") return (busyFd = open((arg + "/zImage").c_str(), O_RDONLY | O_CLOEXEC)) >= 0 ? 0 : -1;
  if (op == "unbusy") return close(busyFd);
  if (op == "devpath") {
    char buf[64];
    std::memset(buf, 'X', sizeof(buf));
    int n = std::atoi(arg.c_str());
    int rc = KESTDiskSysDevicePathGet(arg == "null" ? nullptr : buf, n);
    if (rc == 0) std::printf("path [%s]\n", buf);
    return rc;
  }
  if (op == "waiters") {
    return WaitFor(
               [](long n) {
                 int id = semget(KEST_BOOT_SEM_KEY, 1, 0);
                 return id >= 0 && semctl(id, 0, GETNCNT) == n;
               },
               std::atol(arg.c_str()))
               ? 0
               : -1;
  }
  if (op == "hold") {
    int fd = open(arg.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    static std::string path;
    path = arg;
    return WaitFor([](long) { return access(path.c_str(), F_OK) != 0; }, 0) ? 0 : -1;
  }
  if (op == "interruptible") {
    struct sigaction sa = {};
    sa.sa_handler = Ignore;  // no SA_RESTART
    return sigaction(SIGUSR1, &sa, nullptr);
  }
  if (op == "note") {
    int fd = open("/tmp/events", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::string line = arg + "\n";
    ssize_t n = write(fd, line.data(), line.size());
    close(fd);
    return n == static_cast<ssize_t>(line.size()) ? 0 : -1;
  }
  if (op == "exists") return access(arg.c_str(), F_OK) == 0 ? 1 : 0;
  if (op == "read") {
    FILE *f = std::fopen(arg.c_str(), "r");
    if (f == nullptr) return -1;
    char buf[256] = "";
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    std::printf("content [%.*s]\n", static_cast<int>(n), buf);
    return 0;
  }
  if (op == "mounted") {  // 1 when a file system is mounted at the directory
    FILE *f = std::fopen("/proc/mounts", "r");
    if (f == nullptr) return -1;
    char dev[512], dir[512], type[64];
    int found = 0;
    while (std::fscanf(f, "%511s %511s %63s %*[^\n]", dev, dir, type) == 3) {
      if (arg == dir) {
        std::printf("mounted %s %s %s\n", dev, dir, type);
        found = 1;
      }
    }
    std::fclose(f);
    return found;
  }
  if (op == "flag") {  // point the install flag at another file
    unlink(KEST_INSTALL_FLAG_FILE);
    return symlink(arg.c_str(), KEST_INSTALL_FLAG_FILE);
  }
  if (op == "watch") {
    kestboot::SetMountFunction(Watch);
    return 0;
  }
  if (op == "ext2errno") {
    g_ext2Errno = std::atoi(arg.c_str());
    kestboot::SetMountFunction(FailingExt2);
    return 0;
  }
  if (op == "failumount") {
    g_umountErrno = std::atoi(arg.c_str());
    kestboot::SetUnmountFunction(FailingUnmount);
    return 0;
  }
  if (op == "realumount") {
    kestboot::SetUnmountFunction(nullptr);
    return 0;
  }
  if (op == "fakevfat") {
    kestboot::SetMountFunction(FakeVfat);
    return 0;
  }
  std::fprintf(stderr, "boot_probe: unknown step %s\n", step.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 1; i < argc; ++i) {
    int rc = Step(argv[i]);
    std::printf("%s rc=%d sem=%s count=%s\n", argv[i], rc, SemValue().c_str(), InstallCount().c_str());
  }
  return 0;
}
