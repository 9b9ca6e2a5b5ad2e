#define KEST_UNIT "updater_util"
// Full pre-update compatibility check: blocking rules, then advisory rules,
// with the verdict for the user interface in the customized reason file.
#include "updt_log.h"
#include "updt_path.h"
#include "updt_exec.h"
#include "updt_fullcheck.h"
#include "updt_tmp.h"

#include "cluster_pair.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_version.h"

#include <kestcore/err.h>
#include <kestcore/file.h>
#include <kestcore/list.h>
#include <kestcore/sz_list.hpp>
#include <kestcore/unique_malloc.hpp>
#include <kestcore/platform.h>
#include <kestcore/proc.h>
#include <kestcore/str.h>
#include <keststorage/fs.h>
#include <keststorage/servicecfg.h>
#include <keststorage/volume.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>
#include <libgen.h>
#include <memory>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr int32_t kNeedIntermediateBuild = 7320;
constexpr uint64_t kLunFreeBytes = 104857600;
constexpr int32_t kLdapPairBuild = 15016;
constexpr int64_t kVolumeFactor = 2;
constexpr char kFunc[] = "CheckPackageSizeFullVolume";
constexpr char kDeskeryInfo[] = "/var/packages/Tablery/INFO";
constexpr char kSyncwellInfo[] = "/var/packages/Syncwell/INFO";

const char *const kPairConflicts[] = {"Vmcraft", "Vaultrise", "Postique-Server", "Gigafold"};

struct Package {
  const char *id;
  const char *name;
};
const Package kIncompatible[] = {{"Quillhub", "Quillhub"}, {"Strataveil", "Strataveil"}, {"Zephyrn", "Zephyrn"}};
const Package kNeverSupported[] = {{"Calltern", "Calltern"}, {"Flowsplit", "Flowsplit"},
                                   {"Keepstep", "Keep Step"}, {"Nubecopy", "Nube Copy"},
                                   {"Wardgate", "Ward Gate"}};


struct VolFree {
  void operator()(VOL_INFO *v) const { VolInfoListFree(v); }
};

using CString = vlibc::UniqueMalloc<char>;

// Joins the parts into buf (size bytes), cut silently when too long.
void Concat(char *buf, size_t size, std::initializer_list<const char *> parts) {
  size_t len = 0;
  for (const char *p : parts) {
    size_t n = std::min(std::strlen(p), size - 1 - len);
    std::memcpy(buf + len, p, n);
    len += n;
  }
  buf[len] = '\0';
}

// Reads one text of the strings file; a missing key gives an empty text.
void TextGet(const char *strings, const char *key, char *buf, int size) {
  if (VLIBCFileGetKeyValue(strings, key, buf, size, 0) <= 0) {
    UPDT_LOG("Failed to find key [" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
    buf[0] = '\0';
  }
}

// The customized reason file of the running check. It is a fixed name in
// /tmp: the check removes it, creates it afresh at the first write and then
// only writes through what it created.
UpdtTmpKvFile *g_reasonFile = nullptr;

struct ReasonFileScope {
  UpdtTmpKvFile file{UPDT_REASON_FILE, false};
  ReasonFileScope() { g_reasonFile = &file; }
  ReasonFileScope(const ReasonFileScope &) = delete;
  ReasonFileScope &operator=(const ReasonFileScope &) = delete;
  ~ReasonFileScope() { g_reasonFile = nullptr; }
};

void ReasonSet(const char *key, const char *value) {
  if (g_reasonFile == nullptr || g_reasonFile->Set(key, value, nullptr) < 0)
    UPDT_LOG("Failed to set key value [" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
}

void Verdict(const char *canContinue, const char *reason) {
  ReasonSet("can_continue", canContinue);
  ReasonSet("reason", reason);
}

bool PackageEnabled(const char *id) {
  char path[1024];
  std::snprintf(path, sizeof(path), "/var/packages/%s/enabled", id);
  return VLIBCFileIsRegular(path) == 1;
}


// Directory part of the updater path (its own copy).
CString PatchDirGet(const UpdtRunSettings &ctx) {
  CString copy(strdup(ctx.updaterPath));
  if (!copy) return nullptr;
  CString dir(strdup(dirname(copy.get())));
  return dir;
}

// A LUN configuration counts when it is a regular file with a section.
enum class Lun { kNone, kFound, kNoMemory };
Lun LunConfigFound(const char *mountPoint) {
  static const char *const kConfs[] = {"%s/@iSCSITrg/iscsi_lun.conf", "%s/@iSCSI/LUN/iscsi_lun.conf"};
  for (const char *fmt : kConfs) {
    char path[1024];
    std::snprintf(path, sizeof(path), fmt, mountPoint);
    if (VLIBCFileIsRegular(path) != 1) continue;
    vlibc::OwnedList sections(VLIBCSzListAlloc(1024));
    if (!sections) {
      UPDT_LOG("Failed to allocate memory for list. [" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
      return Lun::kNoMemory;
    }
    if (VLIBCFileEnumSection(path, sections.addr()) > 0) return Lun::kFound;
  }
  return Lun::kNone;
}

// Rule 2. true when it blocks (or cannot be decided).
bool IscsiLunBlocks(const char *strings) {
  std::unique_ptr<VOL_INFO, VolFree> vols(KESTVolumeMountVolAllEnum(0, VOL_LOC_INTERNAL | VOL_LOC_EUNIT, 0));
  for (VOL_INFO *v = vols.get(); v; v = v->next) {
    if (FSGetFsAvailSize(v->szMountPoint) > kLunFreeBytes) continue;
    Lun found = LunConfigFound(v->szMountPoint);
    if (found == Lun::kNone) continue;
    if (found == Lun::kFound) {
      UPDT_LOG("Out of free space for iSCSI LUN updater. root path: %s", v->szMountPoint);
      char text[512], reason[512];
      TextGet(strings, "full_volume_desc", text, sizeof(text));
      Concat(reason, sizeof(reason), {text, "<br>[", v->szMountPoint, "]"});
      Verdict("no", reason);
    }
    vols.reset();
    UPDT_LOG("Failed to pass free volume space hard check for iSCSI LUN updater.");
    return true;
  }
  return false;
}

// Rule 4: the cluster-pair conflict packages that are installed.
void PairConflictsGet(char *list, size_t size) {
  list[0] = '\0';
  size_t len = 0;
  for (const char *id : kPairConflicts) {
    if (UPDTRunSimple(UPDT_PKG_TOOL, "version", id, nullptr, nullptr) != 0) continue;
    int n = std::snprintf(list + len, size - len, len == 0 ? "%s" : ", %s", id);
    if (n > 0) len = std::min(size - 1, len + static_cast<size_t>(n));
  }
}

// Rule 6: appends the enabled packages' items; true when any was enabled.
void PackageItemsAdd(const Package *pkgs, size_t n, VLIBCSzList **list) {
  for (size_t i = 0; i < n; ++i) {
    if (!PackageEnabled(pkgs[i].id)) continue;
    char item[1024];
    std::snprintf(item, sizeof(item), "<li style=\"list-style-position: inside;\">%s</li>", pkgs[i].name);
    if (VLIBCSzListPush(list, item) < 0) UPDT_LOG("Failed to append %s to list", item);
  }
}

// Rule 7. true when some internal volume holds twice the packages' size,
// or there is no internal volume at all.
bool DataVolumeFits(int64_t packageKiB) {
  // A size from the patch near the top of the range needs more room than
  // any volume has; it must not wrap into a small or negative one.
  int64_t need = 0;
  if (__builtin_mul_overflow(kVolumeFactor, packageKiB, &need)) need = INT64_MAX;
  vlibc::OwnedList mounts(VLIBCSzListAlloc(1024));
  if (!mounts) return false;
  FS_PATH_FILTER filter = {"/volume", FS_PATH_RW};
  if (FSPathEnum(&filter, mounts.addr()) < 0) {
    UPDT_LOG("Failed to enumerate file system path, errno=%d \n", VLIBCErrGet());
    return false;
  }
  int count = mounts->count;
  int external = 0;
  bool pass = false;
  for (int i = 0; i < count && !pass; ++i) {
    const char *mp = VLIBCSzListGet(mounts.get(), i);
    int num = 0, type = 0;
    if (mp && KESTVolumePathParse(mp, &num, &type) == 1 && type == VOL_LOC_INTERNAL) {
      uint64_t freeKiB = FSGetFsAvailSize(mp) >> 10;
      if (need < 0 || freeKiB > static_cast<uint64_t>(need)) pass = true;
    } else {
      ++external;
    }
  }
  if (!pass && external == count) pass = true;
  if (!pass || count != external)
    UPDT_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", kFunc, count, external);
  return pass;
}

// Rule 8: the Deskery advice, or an empty text.
void DeskeryText(const char *strings, char *out, size_t size) {
  out[0] = '\0';
  if (!UPDTExistsNoFollow(kDeskeryInfo)) return;
  char version[32] = {0};
  if (VLIBCFileGetKeyValue(kDeskeryInfo, "version", version, sizeof(version), 0) <= 0) {
    UPDT_LOG("Failed to get Deskery version [" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
    return;
  }
  vlibc::OwnedList fields(VLIBCSzListAlloc(32));
  if (!fields) {
    UPDT_LOG("Failed to allocate memory [" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
    return;
  }
  if (VLIBCStrTok(version, ".", fields.addr()) < 0) {
    UPDT_LOG("Failed to get Deskery token from %s. [" VLIBC_ERR_FMT "]", version, VLIBC_ERR_ARGS);
    return;
  }
  const char *major = fields->count > 0 ? VLIBCSzListGet(fields.get(), 0) : nullptr;
  if (!major) {
    UPDT_LOG("Failed to get Deskery version from %s", version);
    return;
  }
  long m = std::strtol(major, nullptr, 10);
  if (m < 1 || m > 2) return;
  char text[512];
  TextGet(strings,
          VLIBCFileIsRegular(kSyncwellInfo) == 1 ? "update_to_deskery3_and_replace_cloud" : "update_to_deskery3",
          text, sizeof(text));
  Concat(out, size, {text, "<br>"});
}

// What the rules look at, read once for the whole check.
struct Facts {
  char strings[1024];      // the patch's strings file in the chosen language
  UpdtSystemVersion sys;   // the running system
  CString patchDir;        // the update patch directory
  int pair = -1;           // a cluster pair runs: 1, 0, or -1 not asked yet
  bool patchRead = false;  // patch below holds the patch's record
  UpdtPatchVersion patch;
};

// Whether a cluster pair runs, asked once (the first pair rule asks).
bool PairRuns(Facts &f) {
  if (f.pair < 0) f.pair = ClusterPairIsRunning() == 1 ? 1 : 0;
  return f.pair == 1;
}

// A blocking rule: true when it stopped the update (its verdict "no" is
// written, or it failed).
struct BlockingRule {
  const char *name;
  bool (*stops)(Facts &f);
};

// An advisory rule: writes its advice (or nothing) into out; false when it
// could not be checked.
struct AdvisoryRule {
  const char *name;
  size_t size;  // room for its advice
  bool (*advise)(Facts &f, char *out, size_t size);
};

// Rule 1: minimum version.
bool MinimumVersionStops(Facts &f) {
  if (f.sys.buildnumber > kNeedIntermediateBuild) return false;
  UPDT_LOG("orgKOSVersion=%d", f.sys.release);
  char reason[8192], text[512], label[128];
  TextGet(f.strings, "not_enough_version", text, sizeof(text));
  Concat(label, sizeof(label), {f.sys.os_name, " ", UPDTFullCheckVersionLabel(f.sys.release, f.sys.buildnumber)});
  UPDTTextFormat(reason, sizeof(reason), text, label);
  Verdict("no", reason);
  if (reason[0] == '\0') return false;
  UPDT_LOG("Version not enough");
  return true;
}

// Rule 2: iSCSI LUNs on nearly full volumes.
bool IscsiLunStops(Facts &f) { return IscsiLunBlocks(f.strings); }

// Rule 3: directory server on a cluster pair.
bool PairDirectoryServerStops(Facts &f) {
  if (!PairRuns(f)) return false;
  if (f.sys.buildnumber > kLdapPairBuild || KESTServiceIsEnabled("ldap-server") != 1) return false;
  char text[512], r[1024];
  TextGet(f.strings, "ldap_with_tandem_desc", text, sizeof(text));
  Concat(r, sizeof(r), {text, "<br>"});
  Verdict("no", r);
  UPDT_LOG("Failed to check ldap server enable state.");
  return true;
}

// Rule 4: packages that a cluster pair cannot take along.
bool PairConflictStops(Facts &f) {
  if (!PairRuns(f)) return false;
  char list[512];
  PairConflictsGet(list, sizeof(list));
  if (list[0] == '\0') return false;
  char text[512], r[512];
  TextGet(f.strings, "not_supported_pkg_for_tandem", text, sizeof(text));
  UPDTTextFormat(r, sizeof(r), text, list);
  Verdict("no", r);
  UPDT_LOG("Failed to check if any conflict pkg exists.");
  return true;
}

// Rule 5: system disaster recovery in progress.
bool DisasterRecoveryStops(Facts &f) {
  // The operator's waiver counts only when root made it.
  if (VLIBCConfSystemDRRunning() != 1 || UPDTTmpMarkerExists(UPDT_SKIP_DR_MARKER)) return false;
  char text[512], r[1024];
  TextGet(f.strings, "block_new_kos_dr_desc", text, sizeof(text));
  Concat(r, sizeof(r), {text, "<br>"});
  Verdict("no", r);
  UPDT_LOG("Failed to upgrade due to some reason in Nimbus2DR.");
  return true;
}

// Rule 6: packages the new system does not support.
bool PackagesAdvise(Facts &f, char *out, size_t size) {
  vlibc::OwnedList incompatible(VLIBCSzListAlloc(512)), never(VLIBCSzListAlloc(512));
  if (!incompatible || !never) {
    UPDT_LOG("Failed to allocate list");
    return false;
  }
  PackageItemsAdd(kIncompatible, sizeof(kIncompatible) / sizeof(kIncompatible[0]), incompatible.addr());
  PackageItemsAdd(kNeverSupported, sizeof(kNeverSupported) / sizeof(kNeverSupported[0]), never.addr());
  if (incompatible->count == 0 && never->count == 0) return true;
  char incText[512], neverText[512], incItems[2048] = {0}, neverItems[2048] = {0};
  TextGet(f.strings, "incompatible_desc", incText, sizeof(incText));
  TextGet(f.strings, "never_support_desc", neverText, sizeof(neverText));
  if (VLIBCSzListDump2Str(incompatible.get(), "", incItems, sizeof(incItems)) < 0)
    UPDT_LOG("Failed to dump incompatible list to string");
  if (VLIBCSzListDump2Str(never.get(), "", neverItems, sizeof(neverItems)) < 0)
    UPDT_LOG("Failed to dump never_support list to string");
  if (incompatible->count > 0 && never->count > 0)
    Concat(out, size, {incText, incItems, "<br>", neverText, neverItems, "<br>"});
  else if (incompatible->count > 0)
    Concat(out, size, {incText, incItems, "<br>"});
  else
    Concat(out, size, {neverText, neverItems, "<br>"});
  return true;
}

// Rule 7: room on the data volumes for the patch's packages.
bool VolumeRoomAdvise(Facts &f, char *out, size_t size) {
  int err = 0;
  if (UPDTPatchVersionRead(f.patchDir.get(), &f.patch, &err) != 0) {
    UPDT_LOG("Failed to get patch info, errorNum = %d", err);
    return false;
  }
  f.patchRead = true;
  if (DataVolumeFits(f.patch.packageextractsize)) {
    UPDT_LOG("%s, err=%d", kFunc, 0);
    return true;
  }
  UPDT_LOG("%s, err=%d", kFunc, -1);
  char text[512];
  TextGet(f.strings, "full_volume_desc", text, sizeof(text));
  Concat(out, size, {text, "<br>"});
  return true;
}

// Rule 8: the Deskery suite must be updated first.
bool DeskeryAdvise(Facts &f, char *out, size_t size) {
  DeskeryText(f.strings, out, size);
  return true;
}

// Blocking rules in their order: the first that stops the update decides.
constexpr BlockingRule kBlockingRules[] = {
    {"minimum version", MinimumVersionStops},
    {"iSCSI LUN room", IscsiLunStops},
    {"directory server on a pair", PairDirectoryServerStops},
    {"packages a pair cannot take", PairConflictStops},
    {"disaster recovery", DisasterRecoveryStops},
};

// Advisory rules in their order: their advice is joined in this order.
constexpr AdvisoryRule kAdvisoryRules[] = {
    {"unsupported packages", 8192, PackagesAdvise},
    {"data volume room", 512, VolumeRoomAdvise},
    {"Deskery version", 512, DeskeryAdvise},
};

int FullCheck(const UpdtRunSettings &ctx) {
  // The passive node of a pair leaves the verdict to the active one.
  if (ClusterPairIsRunning() && !ClusterPairIsActive()) return UPDT_FULLCHECK_OK;
  ReasonFileScope reasonFile;

  // The facts: the strings file of the patch in the chosen language, the
  // running system, the update patch directory.
  Facts f;
  f.patchDir = PatchDirGet(ctx);
  if (!f.patchDir) {
    UPDT_LOG("Failed to strdup, err=%m");
    return UPDT_FULLCHECK_INFORM;
  }
  std::snprintf(f.strings, sizeof(f.strings), "%s/texts/%s/strings", f.patchDir.get(), ctx.lang);
  reasonFile.file.Remove();
  // The language code becomes a path component: only a plain name will do.
  if (!UPDTLangCodeValid(ctx.lang)) {
    VLIBCErrSet(VLIBC_ERR_BAD_PARAMETER, __FILE_NAME__, __LINE__);
    UPDT_LOG("Failed to get strings! %s[" VLIBC_ERR_FMT "]", f.strings, VLIBC_ERR_ARGS);
    return UPDT_FULLCHECK_INFORM;
  }
  if (VLIBCFileIsRegular(f.strings) != 1) {
    UPDT_LOG("Failed to get strings! %s[" VLIBC_ERR_FMT "]", f.strings, VLIBC_ERR_ARGS);
    return UPDT_FULLCHECK_INFORM;
  }
  int err = 0;
  if (UPDTSystemVersionRead("/", &f.sys, &err) != 0) {
    UPDT_LOG("Failed to get system info, errorNum = %d", err);
    UPDT_LOG("Failed to parse version to update");
    return UPDT_FULLCHECK_INFORM;
  }

  for (const BlockingRule &rule : kBlockingRules)
    if (rule.stops(f)) return UPDT_FULLCHECK_INFORM;

  std::string reason;
  for (const AdvisoryRule &rule : kAdvisoryRules) {
    std::vector<char> advice(rule.size, '\0');
    if (!rule.advise(f, advice.data(), advice.size())) {
      UPDT_LOG("soft check failed");
      return UPDT_FULLCHECK_INFORM;
    }
    reason += advice.data();
  }
  char verdict[8192];
  Concat(verdict, sizeof(verdict), {reason.c_str()});
  Verdict("yes", verdict);
  if (verdict[0] == '\0') return UPDT_FULLCHECK_OK;
  UPDT_LOG("Inform user or block update flow");
  return UPDT_FULLCHECK_INFORM;
}

}  // namespace

const char *UPDTFullCheckVersionLabel(int32_t release, int32_t build) {
  if (release <= 200) return "2.1";
  if (release <= 402) return "4.3";
  if (release <= 499) return "5.0";
  return build <= 5564 ? "5.2-5565" : "6.0-7321";
}

int CheckPackageSizeFullVolume(const UpdtRunSettings &ctx) {
  try {
    return FullCheck(ctx);
  } catch (...) {
    return UPDT_FULLCHECK_INFORM;
  }
}
