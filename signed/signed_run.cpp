#define KEST_UNIT "signed_run"  // log unit: starts every log line of this file
// The verify-and-run mode: the installed updater checks a patch against its
// signed manifest and only then starts the patch's own updater, from a
// private copy that nobody else can change.
#include "updt_signed.h"

#include "refusal_report.h"
#include "small_file_read.h"
#include "updt_exec.h"
#include "updt_exit.h"
#include "updt_log.h"
#include "updt_report.h"
#include "updt_version.h"

#include <kestcore/dir_tree.hpp>
#include <kestcore/unique_dir.hpp>
#include <kestcore/unique_fd.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using updt_signed::RefusalReport;

namespace {

// The private folder: "<folder of the patch>/@kestverify.XXXXXX", root's
// alone, on the patch's own volume (so that staging still moves files).
constexpr char kPrivatePrefix[] = "@kestverify.";
constexpr char kModelFile[] = "/proc/sys/kernel/kest_hw_version";

int Usage(const char *what) {
  UPDT_LOG("updater: %s (updater -V DIR [-D] [-- ARG...])", what);
  UPDTProgressWrite('A', -21);
  return UPDT_EXIT_FAILURE;
}

// The model as the platform names it: the first line of kest_hw_version,
// and the same cut at "-j".
void Models(std::string *full, std::string *cut) {
  std::string text;
  struct stat st;
  full->clear();
  cut->clear();
  if (!updt_signed::SmallFileRead(AT_FDCWD, kModelFile, 4096, &text, &st)) return;
  *full = text.substr(0, text.find('\n'));
  *cut = full->substr(0, full->find("-j"));
}

// Removes private folders that a killed run left beside the patch. A run in
// progress holds a lock on its folder: that folder is left alone.
void RemoveStale(int parentFd) {
  int fd = openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  vlibc::UniqueDir d(fdopendir(fd));
  if (!d) {
    close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (struct dirent *de = readdir(d.get())) {
    if (std::strncmp(de->d_name, kPrivatePrefix, sizeof(kPrivatePrefix) - 1) != 0) continue;
    struct stat st;
    if (fstatat(parentFd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0)
      continue;
    vlibc::UniqueFd held(openat(parentFd, de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held && flock(held.get(), LOCK_EX | LOCK_NB) == 0) stale.emplace_back(de->d_name);
  }
  for (const std::string &n : stale) {
    if (vlibc::RemoveTree(parentFd, n.c_str()) != 0) UPDT_LOG("cannot remove the stale private folder %s [%m]", n.c_str());
  }
}

// The first difference between the signed list and the copied one.
std::string Difference(const std::vector<UpdtManifestEntry> &want, const std::vector<UpdtManifestEntry> &got) {
  size_t i = 0, j = 0;
  while (i < want.size() || j < got.size()) {
    if (j == got.size() || (i < want.size() && want[i].path < got[j].path)) return want[i].path + " is missing";
    if (i == want.size() || got[j].path < want[i].path) return got[j].path + " is not in the manifest";
    if (!(want[i] == got[j])) {
      const char *what = want[i].type != got[j].type ? "type"
                         : want[i].size != got[j].size ? "size"
                         : want[i].mode != got[j].mode ? "mode"
                                                       : "hash";
      return got[j].path + " differs from the manifest (" + what + ")";
    }
    ++i;
    ++j;
  }
  return "";
}

class SignedRun {
 public:
  SignedRun(const UpdtTrustKey &key, bool allowOlder) : key_(key), allowOlder_(allowOlder) {}
  ~SignedRun() {
    if (parent_ && !privName_.empty() && vlibc::RemoveTree(parent_.get(), privName_.c_str()) != 0)
      UPDT_LOG("cannot remove the private folder %s/%s [%m]", parentPath_.c_str(), privName_.c_str());
  }

  int Run(const std::string &dir, char **args, int nargs) {
    size_t slash = dir.rfind('/');
    parentPath_ = slash == 0 ? "/" : dir.substr(0, slash);
    base_ = dir.substr(slash + 1);
    const char *sentence = updt_signed::kNotTrustedSentence;
    std::string why;
    if (!Prepare(dir, &why) || !Check(&why, &sentence)) {
      RefusalReport(why, sentence);
      return UPDT_EXIT_PATCH_REFUSED;
    }
    std::string program = PrivatePatch() + "/updater";
    UPDT_LOG("the update patch %s is signed by the trust key (build %ld); starting %s", dir.c_str(), facts_.build,
             program.c_str());
    std::vector<const char *> argv{program.c_str()};
    for (int i = 0; i < nargs; ++i) argv.push_back(args[i]);
    argv.push_back(nullptr);
    UpdtExecOptions opt;
    opt.stdinFd = 0;
    UpdtRunStatus rs = UPDTRun(argv.data(), opt);
    if (rs.kind == UpdtRunStatus::kNotStarted) {
      UPDT_LOG("cannot start %s [%s]", program.c_str(), std::strerror(rs.error));
      return UPDT_EXIT_FAILURE;
    }
    if (rs.kind == UpdtRunStatus::kKilled) UPDT_LOG("%s was killed by signal %d", program.c_str(), rs.signal);
    return rs.Number() & 0xff;
  }

 private:
  std::string PrivatePatch() const { return parentPath_ + "/" + privName_ + "/" + base_; }

  // Opens the patch and its folder, makes the private folder and copies the
  // patch into it while hashing.
  bool Prepare(const std::string &dir, std::string *why) {
    vlibc::UniqueFd src(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!src) {
      *why = "cannot open the patch folder " + dir + ": " + std::strerror(errno);
      return false;
    }
    parent_.reset(open(parentPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!parent_ || fstat(parent_.get(), &st) != 0) {
      *why = "cannot open the folder " + parentPath_;
      return false;
    }
    // Another user who may rename entries there could put a folder of his
    // own in place of the private one between the check and the start.
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
      *why = "the folder " + parentPath_ + " is writable by others";
      return false;
    }
    RemoveStale(parent_.get());
    std::string templ = parentPath_ + (parentPath_ == "/" ? "" : "/") + kPrivatePrefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      *why = "cannot make a private folder in " + parentPath_ + ": " + std::strerror(errno);
      return false;
    }
    privName_ = std::string(buf.data()).substr(templ.size() - (sizeof(kPrivatePrefix) - 1) - 6);
    priv_.reset(openat(parent_.get(), privName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int priv = priv_.get();
    // Held until the run ends: another run's clean-up leaves the folder be.
    if (priv < 0 || flock(priv, LOCK_EX | LOCK_NB) != 0 || fstat(priv, &st) != 0 || st.st_uid != 0 ||
        (st.st_mode & 077) != 0) {
      *why = "the private folder " + privName_ + " is not root's alone";
      return false;
    }
    if (mkdirat(priv, base_.c_str(), 0700) != 0) {
      *why = "cannot make the private copy: " + std::string(std::strerror(errno));
      return false;
    }
    vlibc::UniqueFd dst(openat(priv, base_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dst) {
      *why = "cannot open the private copy";
      return false;
    }
    if (!UPDTPatchCopyHash(src.get(), dst.get(), &copy_, why)) return false;
    // The copy of the top folder keeps root's mode: it stays the patch
    // folder of the run.
    return true;
  }

  // Everything that the signature and the running system say about the
  // copy.
  bool Check(std::string *why, const char **sentence) {
    if (copy_.manifest.empty() && copy_.signature.empty()) {
      *why = "the patch has no manifest and no signature";
      return false;
    }
    if (!UPDTManifestSignatureCheck(key_, copy_.manifest, copy_.signature, &facts_, why)) return false;
    std::vector<UpdtManifestEntry> listed;
    if (!UPDTManifestParse(copy_.manifest, &listed, why)) return false;
    std::string diff = Difference(listed, copy_.entries);
    if (!diff.empty()) {
      *why = diff;
      return false;
    }
    UpdtSystemVersion sys;
    UpdtPatchVersion patch;
    std::memset(&sys, 0, sizeof(sys));
    std::memset(&patch, 0, sizeof(patch));
    int err = 0;
    if (UPDTSystemVersionRead("/", &sys, &err) != 0) {
      *why = "the running system's version cannot be read";
      return false;
    }
    if (UPDTPatchVersionRead(PrivatePatch().c_str(), &patch, &err) != 0) {
      *why = "the patch's VERSION cannot be read";
      return false;
    }
    if (patch.buildnumber != facts_.build) {
      *why = "the signed build " + std::to_string(facts_.build) + " is not the patch's build " +
             std::to_string(patch.buildnumber);
      return false;
    }
    if (facts_.platform != sys.unique) {
      *why = "the patch is signed for the platform " + facts_.platform + ", not " + sys.unique;
      *sentence = updt_signed::kOtherSystemSentence;
      return false;
    }
    std::string full, cut;
    Models(&full, &cut);
    bool modelOk = false;
    for (const std::string &m : facts_.models)
      if (m == "*" || (!full.empty() && (m == full || m == cut))) modelOk = true;
    if (!modelOk) {
      *why = "the patch is not signed for the model " + (full.empty() ? std::string("(unknown)") : full);
      *sentence = updt_signed::kOtherSystemSentence;
      return false;
    }
    if (facts_.build < sys.buildnumber) {
      if (!allowOlder_) {
        *why = "the signed build " + std::to_string(facts_.build) + " is older than the running build " +
               std::to_string(sys.buildnumber);
        *sentence = updt_signed::kOlderSentence;
        return false;
      }
      std::string line = "The older build " + std::to_string(facts_.build) + " is allowed over the running build " +
                         std::to_string(sys.buildnumber) + " by -D";
      UPDT_LOG("%s", line.c_str());
      UPDTLogWrite(line.c_str());
    }
    return true;
  }

  const UpdtTrustKey &key_;
  bool allowOlder_;
  std::string parentPath_, base_, privName_;
  vlibc::UniqueFd parent_;
  vlibc::UniqueFd priv_;  // the private folder, locked
  UpdtPatchCopy copy_;
  UpdtPatchFacts facts_;
};

}  // namespace

int UPDTSignedRunMain(int argc, char **argv) {
  if (argc < 3 || argv[2][0] == '\0') return Usage("-V needs the update patch folder");
  std::string dir = argv[2];
  bool allowOlder = false;
  int i = 3;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "-D") == 0) {
      allowOlder = true;
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      return Usage("unknown word after -V DIR");
    }
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return Usage("the patch folder cannot be made absolute");
    dir = std::string(cwd) + (std::strcmp(cwd, "/") == 0 ? "" : "/") + dir;
  }
  std::string base = dir.substr(dir.rfind('/') + 1);
  if (base.empty() || base == "." || base == "..") return Usage("the patch folder must be named by its own name");

  UpdtTrustKey key;
  std::string why;
  int loaded = UPDTTrustKeyLoad(UPDT_TRUST_KEY_FILE, &key, &why);
  if (loaded == 0) {
    // No trust key: the patch's updater runs as the update service starts
    // it, in this very process.
    std::string program = dir + "/updater";
    std::vector<char *> args{const_cast<char *>(program.c_str())};
    for (; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    UPDT_LOG("cannot start %s [%m]", program.c_str());
    return UPDT_EXIT_FAILURE;
  }
  UPDT_LOG("verifying the update patch %s%s", dir.c_str(), allowOlder ? " (older builds allowed by -D)" : "");
  if (loaded < 0) {
    RefusalReport(why, updt_signed::kNotTrustedSentence);
    return UPDT_EXIT_PATCH_REFUSED;
  }
  SignedRun run(key, allowOlder);
  return run.Run(dir, argv + i, argc - i);
}
