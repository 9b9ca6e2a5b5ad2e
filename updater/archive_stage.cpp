#define KEST_UNIT "updater_util"
// Archive step of the staging: hda1.tgz moved or decompressed to the volume,
// its checksum line, and what a killed run of it left.
#include "updt_log.h"
#include "updt_path.h"
#include "updt_exec.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_staging.h"
#include "staging_internal.h"
#include "updt_work_dir.h"
#include "kest_boot_image.h"
#include "kest_checksum_parse.h"

#include <kestcore.h>
#include <keststorage.h>
#include <kestcore/atomic_file.hpp>
#include <kestcore/unique_fd.hpp>
#include <kestcore/unique_file.hpp>
#include <kestcore/unique_malloc.hpp>

#include <sodium.h>

#include <fcntl.h>
#include <libgen.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using updtstaging::ClearSourceRecord;
using updtstaging::Move;
using vlibc::UniqueFd;

// Waits up to timeoutMs for the child; true once it has ended (*status set).
bool WaitChild(pid_t pid, int pidfd, int timeoutMs, int *status) {
  if (pidfd >= 0) {
    struct pollfd p = {pidfd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
  } else {
    // No pidfd: look every 10 ms so that the end is still seen at once.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      pid_t r = ::waitpid(pid, status, WNOHANG);
      if (r == pid) return true;
      struct timespec ts = {0, 10 * 1000 * 1000};
      ::nanosleep(&ts, nullptr);
    }
  }
  pid_t r;
  do {
    r = ::waitpid(pid, status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == pid || (r < 0 && errno == ECHILD);
}

// SIGPIPE held back for its lifetime: a write to a pipe whose reader has gone
// fails with EPIPE instead of ending the updater. A SIGPIPE raised meanwhile
// is taken before the mask is put back.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_) == 0;
  }
  SigpipeHold(const SigpipeHold &) = delete;
  SigpipeHold &operator=(const SigpipeHold &) = delete;
  ~SigpipeHold() {
    if (!held_) return;
    if (!sigismember(&saved_, SIGPIPE)) {
      const struct timespec none = {0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }

 private:
  sigset_t pipe_, saved_;
  bool held_ = false;
};

// cksum -o 3 reading the archive while xz writes it: each Feed() hands it
// what the file has grown by since the last one (from the page cache, on the
// other processor), so that the archive's line needs no second pass over the
// file once xz is done, and xz itself writes to its file as it always did.
// When cksum cannot be started or stops reading, the line is made from the
// file afterwards, as without it.
class ArchiveSum {
 public:
  ArchiveSum() {
    int p[2];
    if (!out_.Open() || ::pipe2(p, O_CLOEXEC) != 0) return;
    UniqueFd in(p[0]);
    to_.reset(p[1]);
    ::fcntl(to_.get(), F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups; the default size works too
    const char *argv[] = {"/usr/bin/cksum", "-o", "3", nullptr};
    UpdtExecOptions opt;
    opt.stdinFd = in.get();
    opt.stdoutFd = out_.Fd();
    opt.stderrFd = -1;
    pid_ = UPDTSpawnArgv(argv, opt);
    if (pid_ < 0) to_.reset();
  }
  ArchiveSum(const ArchiveSum &) = delete;
  ArchiveSum &operator=(const ArchiveSum &) = delete;
  ~ArchiveSum() {
    to_.reset();
    if (pid_ >= 0) UPDTRunWait(pid_);
  }

  // Hands cksum the bytes of file written since the last call. Whatever
  // fails here (cksum gone, a file system without sendfile) drops cksum.
  void Feed(int file) {
    struct stat st;
    if (!to_ || ::fstat(file, &st) != 0) return;
    SigpipeHold hold;
    while (to_ && sent_ < st.st_size) {
      size_t want = static_cast<size_t>(std::min<off_t>(st.st_size - sent_, 1 << 20));
      ssize_t n = ::sendfile(to_.get(), file, &sent_, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) to_.reset();
    }
  }

  // Ends cksum's input once file is complete; what it printed when it read
  // all of it and ended well, else "".
  std::string Finish(int file) {
    Feed(file);
    const bool fed = static_cast<bool>(to_);
    to_.reset();
    if (pid_ < 0) return std::string();
    const bool ok = UPDTRunWait(pid_).Ok();
    pid_ = -1;
    return fed && ok ? out_.Take(64 * 1024) : std::string();
  }

 private:
  UpdtCapture out_;
  pid_t pid_ = -1;
  UniqueFd to_;  // cksum's input
  off_t sent_ = 0;
};

// Decompresses src into dst. The archive is written aside (without a name
// where the file system allows) and put in place by one rename once it is
// complete and synced: a killed run leaves either no KestUpgrade.tar or a
// whole one, never a cut one. *sum gets what cksum -o 3 printed for the
// archive when it could read it while xz wrote it, and stays empty otherwise.
int Decompress(const UpdtPatchVersion *patch, const char *src, const char *dst, unsigned long long limit,
               std::string *sum) {
  sum->clear();
  UPDT_LOG("Decompress hda1.tgz to KestUpgrade.tar");
  char textBuf[4096];
  if (!UPDTFormat(textBuf, sizeof(textBuf), "/usr/bin/xz -cd %s > %s", src, dst)) {
    UPDT_LOG("UPDTExecute(%s) fail.", textBuf);
    return -1;
  }
  const char *cmd = textBuf;
  // xz reads the archive from a descriptor opened here: a link at the name
  // is not followed and a FIFO is not waited on. Its output goes to a file
  // written aside, never reached through a symbolic link.
  UniqueFd in(UPDTOpenRegular(src));
  if (!in) {
    UPDT_LOG("hda1.tgz of the update patch is not a regular file");
    UPDT_LOG("UPDTExecute(%s) fail.", cmd);
    return -1;
  }
  vlibc::AtomicFile out;
  if (!out.Open(dst, 0666)) {
    UPDT_LOG("UPDTExecute(%s) fail.", cmd);
    return -1;
  }
  const int outFd = fileno(out.out());
  const char *argv[] = {"/usr/bin/xz", "-cd", nullptr};
  UpdtExecOptions opt;
  opt.stdinFd = in.get();
  opt.stdoutFd = outFd;
  opt.stderrFd = -1;
  // xz cannot write more than the bound: a small archive that expands
  // without end is stopped there, not when the volume is full.
  opt.fileSizeLimit = limit;
  pid_t pid = UPDTSpawnArgv(argv, opt);
  in.reset();
  if (pid < 0) {
    VLIBCErrSet(VLIBC_ERR_FORK, __FILE_NAME__, __LINE__);
    UPDT_LOG("VLIBCProcFork fail[" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
    return -1;
  }
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ArchiveSum archiveSum;
  int64_t lastSize = 0;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      UPDT_LOG("UPDTExecute(%s) fail.", cmd);
      return -1;
    }
    // The size of the archive being written (it has no name of its own yet).
    struct stat st;
    if (::fstat(outFd, &st) == 0)
      lastSize = st.st_size;
    else
      UPDT_LOG("failed to stat %s, err=%m", dst);
    int value = 0;
    if (patch && patch->extractsize > 0) {
      // Clamped before the conversion: a small extract size from the patch
      // must not give a share beyond what an int holds.
      double share = static_cast<double>((lastSize / 1024) * 100 / patch->extractsize) * 0.7;
      value = share > 100.0 ? 100 : static_cast<int>(share);
    }
    UPDTProgressWrite('C', value);
    // cksum is fed every 10 ms while xz writes; the progress once a second.
    bool ended = false;
    for (int waited = 0; waited < 1000 && !ended; waited += 10) {
      ended = WaitChild(pid, pidfd.get(), 10, &status);
      archiveSum.Feed(outFd);
    }
    if (ended) break;
  }
  // A write beyond the bound failed (SIGXFSZ or EFBIG): xz did not end
  // well and its output stands at the bound.
  struct stat done;
  const bool xzOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!xzOk && limit != 0 && ::fstat(outFd, &done) == 0 &&
      static_cast<unsigned long long>(done.st_size) >= limit) {
    UPDT_LOG("hda1.tgz expands beyond %llu bytes (extract size %lld KB), decompression stopped", limit,
             patch ? static_cast<long long>(patch->extractsize) : 0LL);
    UPDT_LOG("UPDTExecute(%s) fail.", cmd);
    return -1;
  }
  if (WIFSIGNALED(status)) {
    UPDT_LOG("%s ended by signal %d", cmd, WTERMSIG(status));
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    UPDT_LOG("UPDTExecute(%s) fail.", cmd);
    return -1;
  }
  *sum = archiveSum.Finish(outFd);
  if (!out.Finish(static_cast<uid_t>(-1), 0, 0) || !out.Replace()) {
    UPDT_LOG("UPDTExecute(%s) fail.", cmd);
    UPDT_LOG("failed to put %s in place [%m]", dst);
    sum->clear();
    return -1;
  }
  return 0;
}

// Room kept free on the volume for its users while the archive is
// decompressed (the margin that the choice below asks for), and the slack
// over the announced extract size that a decompressed archive may take.
constexpr unsigned long long kVolumeReserve = 10240ULL << 10;
constexpr unsigned long long kExtractSlackMin = 4ULL << 20;

// The most that xz may write: the announced extract size plus a slack
// (1/16 of it, at least 4 MiB), and never more than the volume's available
// room less its reserve. 0 when neither is known (no bound); 1 when the
// volume has no room beyond its reserve at all.
unsigned long long DecompressLimit(const UpdtRunSettings &ctx, const UpdtPatchVersion *patch) {
  unsigned long long limit = 0;
  if (patch && patch->extractsize > 0 && patch->extractsize < (1LL << 40)) {
    unsigned long long announced = static_cast<unsigned long long>(patch->extractsize) << 10;
    limit = announced + std::max(kExtractSlackMin, announced / 16);
  }
  struct statfs sfs;
  if (::statfs(ctx.volume, &sfs) == 0) {
    unsigned long long avail = static_cast<unsigned long long>(sfs.f_bsize) * sfs.f_bavail;
    unsigned long long room = avail > kVolumeReserve ? avail - kVolumeReserve : 1;
    if (limit == 0 || room < limit) limit = room;
  }
  return limit;
}

// Decompress when asked to, or when the volume holds the extract sizes plus
// 10 MiB.
bool ChooseDecompress(const UpdtRunSettings &ctx, const UpdtPatchVersion *patch) {
  if (ctx.decompress) return true;
  long long sum = 0;
  // The sizes come from the patch: a sum that overflows is as bad as none.
  if (patch && (__builtin_add_overflow(patch->extractsize, patch->packageextractsize, &sum) ||
                __builtin_add_overflow(sum, patch->indexdbextractsize, &sum) ||
                __builtin_add_overflow(sum, patch->kesthdpackimgextractsize, &sum)))
    sum = 0;
  if (sum <= 0) {
    UPDT_LOG("Bad parameters %lld", sum);
    return false;
  }
  struct statfs sfs;
  if (::statfs(ctx.volume, &sfs) != 0) {
    UPDT_LOG("Failed to statfs %s [%m]", ctx.volume);
    return false;
  }
  unsigned long long freeKb = (static_cast<unsigned long long>(sfs.f_bsize) * sfs.f_bavail) >> 10;
  if (freeKb > static_cast<unsigned long long>(sum) + 10239ULL) return true;
  UPDT_LOG("Require %llu KB > free space %llu KB", static_cast<unsigned long long>(sum) + 10240ULL, freeKb);
  return false;
}


// Writes the volume's checksum.kest with the line of archive. sum: what
// cksum -o 3 printed for the archive's bytes when it already read them (the
// decompression feeds it); null or empty runs it over the file.
int WriteChecksumLine(const char *archive, const std::string *sum = nullptr) {
  // The directory to go back to, held and named (for the log).
  vlibc::UniqueMalloc<char> saved(::getcwd(nullptr, 0));
  UpdtWorkDir cwd;
  if (!saved || !cwd.Hold()) {
    UPDT_LOG("Failed to getcwd [%m]");
    return -1;
  }
  char dirBuf[256], nameBuf[256];
  {
    vlibc::UniqueMalloc<char> a(::strdup(archive));
    vlibc::UniqueMalloc<char> b(::strdup(archive));
    if (!a || !b) {
      UPDT_LOG("Failed to strdup [%m]");
      return -1;
    }
    if (!UPDTFormat(dirBuf, sizeof(dirBuf), "%s", ::dirname(a.get())) ||
        !UPDTFormat(nameBuf, sizeof(nameBuf), "%s", ::basename(b.get()))) {
      UPDT_LOG("path too long: %s", archive);
      return -1;
    }
  }
  if (::chdir(dirBuf) != 0) {
    UPDT_LOG("Failed to chdir [%m]");
    return -1;
  }
  int result = -1;
  do {
    // cksum reads the archive from a descriptor opened here, never through
    // a link; its line for standard input gets the name appended, as it
    // prints it for a named file.
    UniqueFd in(UPDTOpenRegular(nameBuf));
    if (!in) {
      UPDT_LOG("%s not exists!", nameBuf);
      break;
    }
    std::string printed;
    int crc = 0;
    if (sum && !sum->empty()) {
      printed = *sum;
    } else {
      const char *argv[] = {"/usr/bin/cksum", "-o", "3", nullptr};
      crc = UPDTRunCapture(argv, in.get(), &printed, 64 * 1024);
    }
    if (crc == -1) {
      UPDT_LOG("cksum popen failed!");
      break;
    }
    std::string last;
    for (size_t at = 0; at < printed.size();) {
      size_t nl = printed.find('\n', at);
      size_t end = nl == std::string::npos ? printed.size() : nl;
      last = printed.substr(at, end - at);
      at = end + 1;
    }
    // A cksum that failed prints no line worth recording.
    if (crc != 0 || last.empty()) {
      UPDT_LOG("cksum popen failed!");
      break;
    }
    last.append(" ").append(nameBuf);
    int64_t off = -1, sampleSum = 0, size = 0;
    if (KESTChecksumSample(nameBuf, &off, &sampleSum, &size) != 0) {
      UPDT_LOG("Failed to calculate checksum of %s", nameBuf);
      break;
    }
    char line[256];
    if (!UPDTFormat(line, sizeof(line), "%s %ld %ld\n", last.c_str(), static_cast<long>(size + off),
                    static_cast<long>(sampleSum))) {
      UPDT_LOG("checksum line of %s too long", nameBuf);
      break;
    }
    // Replaced atomically: a reader never sees half a line, and a killed
    // run leaves no temporary file that the next one does not remove.
    vlibc::AtomicFile f;
    if (!f.Open(KEST_CHECKSUM_FILE, 0644)) {
      UPDT_LOG("Failed to open file %s", KEST_CHECKSUM_FILE);
      break;
    }
    size_t len = std::strlen(line);
    bool ok = std::fwrite(line, 1, len, f.out()) == len;
    if (!ok) UPDT_LOG("writing unequal bytes to file");
    if (!ok || !f.Finish(static_cast<uid_t>(-1), 0, 0) || !f.Replace()) {
      UPDT_LOG("Failed to open file %s", KEST_CHECKSUM_FILE);
      break;
    }
    result = 0;
  } while (false);
  if (cwd.Return() != 0) {
    UPDT_LOG("Failed to chdir back to %s [%m]", saved.get());
    return -1;
  }
  if (result == 0) UPDT_LOG("checksum of %s is written", nameBuf);
  return result;
}

// True when the volume's checksum.kest holds a line for name and every line
// of it matches its file.
bool StagedChecksumValid(const UpdtRunSettings &ctx, const char *name) {
  char path[4096];
  if (!UPDTFormat(path, sizeof(path), "%s/%s", ctx.volume, KEST_CHECKSUM_FILE)) return false;
  UniqueFd fd(UPDTOpenRegular(path));
  if (!fd) return false;
  vlibc::UniqueFile in(::fdopen(fd.get(), "r"));
  if (!in) return false;
  fd.release();
  bool named = false;
  char *line = nullptr;
  size_t cap = 0;
  // The third field of a line names its file.
  while (::getline(&line, &cap, in.get()) > 0) {
    const std::vector<std::string> fields = kestck::Fields(line);
    if (fields.size() >= 3 && fields[2] == name) named = true;
  }
  std::free(line);
  return named && KESTChecksumFileVerify(ctx.volume) == 0;
}

// Removes what a killed run of the archive step left: temporary files of the
// archive and of the checksum file.
void RemoveStagingLeftovers(const UpdtRunSettings &ctx) {
  for (const char *name : {UPDT_STAGED_TAR, KEST_CHECKSUM_FILE}) {
    char path[4096];
    if (UPDTFormat(path, sizeof(path), "%s/%s", ctx.volume, name)) vlibc::RemoveStaleTemps(path);
  }
}

// The source record <volume>/KestUpgrade.source: which patch the staged
// archive came from, written before the archive is moved and taken away
// once its checksum line is written. Its text for the archive name with
// the file status st, from this run's patch; empty when the patch's VERSION
// cannot be read.
std::string SourceRecord(const UpdtRunSettings &ctx, const char *name, const struct stat &st) {
  char version[4096];
  if (!UPDTFormat(version, sizeof(version), "%s/VERSION", ctx.patchDir)) return "";
  UniqueFd fd(UPDTOpenRegular(version));
  if (!fd || sodium_init() < 0) return "";
  crypto_generichash_state hs;
  crypto_generichash_init(&hs, nullptr, 0, crypto_generichash_BYTES);
  unsigned char buf[4096];
  ssize_t n;
  size_t total = 0;
  while ((n = ::read(fd.get(), buf, sizeof(buf))) > 0 && total < (1u << 20)) {
    crypto_generichash_update(&hs, buf, static_cast<unsigned long long>(n));
    total += static_cast<size_t>(n);
  }
  if (n < 0) return "";
  unsigned char h[crypto_generichash_BYTES];
  crypto_generichash_final(&hs, h, sizeof(h));
  char hex[2 * sizeof(h) + 1];
  sodium_bin2hex(hex, sizeof(hex), h, sizeof(h));
  return std::string("format=1\npatch=") + ctx.patchDir + "\nversion=" + hex + "\narchive=" + name + " " +
         std::to_string(static_cast<long long>(st.st_size)) + " " + std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) +
         "." + std::to_string(st.st_mtim.tv_nsec) + "\nend=1\n";
}

UniqueFd OpenVolumeDir(const UpdtRunSettings &ctx) {
  return UniqueFd(::open(ctx.volume, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool WriteSourceRecord(const UpdtRunSettings &ctx, const std::string &text) {
  UniqueFd vol = OpenVolumeDir(ctx);
  vlibc::AtomicFile out;
  return vol && !text.empty() && out.Open(vol.get(), UPDT_STAGED_SOURCE, 0644) &&
         std::fwrite(text.data(), 1, text.size(), out.out()) == text.size() && out.Finish(0, 0, 0644) &&
         out.Replace() && out.dir_sync_error() == 0;
}

}  // namespace

void updtstaging::ClearSourceRecord(const UpdtRunSettings &ctx) {
  UniqueFd vol = OpenVolumeDir(ctx);
  if (vol && ::unlinkat(vol.get(), UPDT_STAGED_SOURCE, 0) == 0) ::fsync(vol.get());
}

namespace {

// True when the source record names this run's patch and the staged archive
// as it is now.
bool SourceRecordMatches(const UpdtRunSettings &ctx, const char *name, const struct stat &st) {
  UniqueFd vol = OpenVolumeDir(ctx);
  UniqueFd fd(vol ? UPDTOpenRegularAt(vol.get(), UPDT_STAGED_SOURCE) : -1);
  struct stat rs;
  if (!fd || ::fstat(fd.get(), &rs) != 0 || rs.st_uid != 0 || (rs.st_mode & 022) != 0 || rs.st_size > 8192)
    return false;
  std::string text(static_cast<size_t>(rs.st_size), '\0');
  if (::pread(fd.get(), &text[0], text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
  const std::string want = SourceRecord(ctx, name, st);
  return !want.empty() && text == want;
}

// With no hda1.tgz in the patch, a staged archive gets a checksum line only
// when a killed run of this very patch moved it there (its source record
// says so); a leftover of another patch that has no valid line is removed.
int CompleteStagedArchive(const UpdtRunSettings &ctx) {
  for (const char *name : {UPDT_STAGED_TGZ, UPDT_STAGED_TAR}) {
    char archive[4096];
    struct stat st;
    if (!UPDTFormat(archive, sizeof(archive), "%s/%s", ctx.volume, name) || ::lstat(archive, &st) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    const bool ours = SourceRecordMatches(ctx, name, st);
    if (StagedChecksumValid(ctx, name)) {
      if (ours) ClearSourceRecord(ctx);
      return 0;
    }
    if (!ours) {
      UPDT_LOG("%s is not staged from this patch and has no valid checksum line: removed", archive);
      if (::unlink(archive) != 0 && errno != ENOENT) UPDT_LOG("unlink %s fail [%m]", archive);
      continue;
    }
    UPDT_LOG("%s was staged from this patch by an interrupted run: writing its checksum line", archive);
    if (WriteChecksumLine(archive) != 0) {
      UPDT_LOG("Failed to write checksum of %s under %s", archive, ctx.volume);
      return -1;
    }
    ClearSourceRecord(ctx);
    return 0;
  }
  return 0;
}

}  // namespace

int UPDTArchiveChecksumWrite(const char *archive) {
  try {
    if (!archive) return -1;
    return WriteChecksumLine(archive);
  } catch (...) {
    return -1;
  }
}

int UPDTArchiveStage(const UpdtRunSettings &ctx, const UpdtPatchVersion *patch) {
  try {
    char src[4096];
    if (!UPDTFormat(src, sizeof(src), "%s/hda1.tgz", ctx.patchDir)) {
      UPDT_LOG("path too long: %s", src);
      return -1;
    }
    RemoveStagingLeftovers(ctx);
    struct stat st;
    if (::lstat(src, &st) != 0) return CompleteStagedArchive(ctx);
    if (!UPDTPatchItemUsable(ctx, "hda1.tgz", false)) return -1;
    char archive[4096];
    bool moved = false;
    std::string sum;
    if (ChooseDecompress(ctx, patch)) {
      if (!UPDTFormat(archive, sizeof(archive), "%s/%s", ctx.volume, UPDT_STAGED_TAR)) return -1;
      if (Decompress(patch, src, archive, DecompressLimit(ctx, patch), &sum) != 0) return -1;
    } else {
      UPDT_LOG("Move hda1.tgz to %s", UPDT_STAGED_TGZ);
      // A run killed between the move and the checksum line leaves the
      // patch without hda1.tgz: the record binds the moved archive to it.
      if (!WriteSourceRecord(ctx, SourceRecord(ctx, UPDT_STAGED_TGZ, st))) {
        UPDT_LOG("Failed to write %s/%s [%m]", ctx.volume, UPDT_STAGED_SOURCE);
        return -1;
      }
      char cmd[4096];
      if (Move(ctx, "hda1.tgz", UPDT_STAGED_TGZ, cmd, sizeof(cmd)) != 0) {
        UPDT_LOG("UPDTExecute(%s) fail.", cmd);
        return -1;
      }
      if (!UPDTFormat(archive, sizeof(archive), "%s/%s", ctx.volume, UPDT_STAGED_TGZ)) return -1;
      moved = true;
    }
    if (WriteChecksumLine(archive, &sum) != 0) {
      UPDT_LOG("Failed to write checksum of %s under %s", archive, ctx.volume);
      // The moved archive is the patch's only copy: it goes back, so that
      // the clean-up after this failure does not delete it.
      if (moved && ::rename(archive, src) == 0) UPDT_LOG("moved %s back to %s", archive, src);
      return -1;
    }
    if (moved) ClearSourceRecord(ctx);
    return 0;
  } catch (...) {
    return -1;
  }
}
