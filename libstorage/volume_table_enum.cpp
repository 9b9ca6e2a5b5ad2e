// Reads the volume table file line by line, splits each line on blanks, tabs and newlines, and
// turns each line of exactly six words into a calloc'd VOL_TAB row through FillRow and the
// word-to-code helpers. An optional filter callback rules on each parsed row: keep it, drop it,
// keep it and stop, or abort the whole run. Kept rows are pushed onto the head of a singly linked
// chain, so the chain comes out in reverse file order, and it is handed back through *out. The
// extern "C" entry point turns any exception into -1.
#define KEST_UNIT "volume_table_enum"
// Reads the volume table into a chain of rows.
#include <keststorage.h>

#include "storage_internal.h"
#include <kestcore/unit.hpp>

#include <cstdlib>
#include <cstring>

namespace {

// The number of words a row must have: device path, mount point, status, task, location and
// container type, in that order.
constexpr int kFieldCount = 6;

// Any word other than the exact ones tested maps to the default code, so status and task never
// reject a row.
uint32_t StatusOf(const char *w) { return std::strcmp(w, "crashed") == 0 ? VOL_STATUS_CRASHED : VOL_STATUS_NORMAL; }
uint32_t TaskOf(const char *w) { return std::strcmp(w, "building") == 0 ? VOL_TASK_BUILDING : VOL_TASK_NONE; }

// An unknown word becomes VOL_CNR_OTHER rather than a failure, unlike LocationOf.
uint32_t ContainerOf(const char *w) {
  if (std::strcmp(w, "cnr-cross") == 0) return VOL_CNR_CROSS;
  if (std::strcmp(w, "cnr-internal") == 0) return VOL_CNR_INTERNAL;
  if (std::strcmp(w, "cnr-eunit") == 0) return VOL_CNR_EUNIT;
  return VOL_CNR_OTHER;
}

// 0 for a word that names no location.
uint32_t LocationOf(const char *w) {
  if (std::strcmp(w, "loc-internal") == 0) return VOL_LOC_INTERNAL;
  if (std::strcmp(w, "loc-usb") == 0) return VOL_LOC_USB;
  if (std::strcmp(w, "loc-esata") == 0) return VOL_LOC_ESATA;
  if (std::strcmp(w, "loc-eunit") == 0) return VOL_LOC_EUNIT;
  return 0;
}

// Fills row from the six fields; false (logged) when a column is unusable.
bool FillRow(VOL_TAB *row, const vlibc::OwnedList &fields) {
  const char *dev = fields.at(0);
  if (dev == nullptr) {
    VLIBC_LOG(LOG_DEBUG, "Fail to get dev path from volumetab column");
    return false;
  }
  const char *mnt = fields.at(1);
  if (mnt == nullptr) {
    VLIBC_LOG(LOG_DEBUG, "Fail to get mount point from volumetab column");
    return false;
  }
  const char *status = fields.at(2);
  if (status == nullptr) {
    VLIBC_LOG(LOG_DEBUG, "Fail to get status from volumetab column");
    return false;
  }
  const char *task = fields.at(3);
  if (task == nullptr) {
    VLIBC_LOG(LOG_DEBUG, "Fail to get task from volumetab column");
    return false;
  }
  const char *loc = fields.at(4);
  if (loc == nullptr) {
    VLIBC_LOG(LOG_DEBUG, "Fail to get location from volumetab column");
    return false;
  }
  const char *cnr = fields.at(5);
  if (cnr == nullptr) {
    VLIBC_LOG(LOG_DEBUG, "Fail to get container type from volumetab column");
    return false;
  }
  keststorage::CopyText(row->szDevPath, dev);
  keststorage::CopyText(row->szMountPoint, mnt);
  row->status = StatusOf(status);
  row->task = TaskOf(task);
  row->cnrType = ContainerOf(cnr);
  row->location = LocationOf(loc);
  // Location is the only column whose content can reject a row. The texts are already copied by
  // now, but Enum frees the whole row on false.
  if (row->location == 0) {
    VLIBC_LOG(LOG_DEBUG, "Invalid location [%s] in volumetab column", loc);
    return false;
  }
  return true;
}

int Enum(VOL_TAB **out, const VOL_TAB_FILTER *filter) {
  if (out == nullptr) {
    VLIBC_LOG(LOG_ERR, "Bad parameters");
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // A missing table, or a path that is not a regular file, is not an error: the result is 0 and
  // *out is not written.
  if (!VLIBCFileIsRegular(KEST_VOLUME_TABLE_PATH)) return 0;

  vlibc::OwnedList lines(VLIBCSzListAlloc(512)), fields(VLIBCSzListAlloc(512));
  if (!lines || !fields) return -1;
  if (VLIBCFileReadLines(KEST_VOLUME_TABLE_PATH, lines.addr()) != 0) {
    VLIBC_LOG(LOG_DEBUG, "Fail to open [%s]", KEST_VOLUME_TABLE_PATH);
    return -1;
  }

  VOL_TAB *kept = nullptr;
  for (int i = 0; i < lines.count(); ++i) {
    const char *line = lines.at(i);
    if (line == nullptr) {
      VLIBC_LOG(LOG_DEBUG, "Null volume table row");
      continue;
    }
    // fields is reused for every line, so it must be emptied before each split, or the count check
    // below would see the words of earlier lines.
    VLIBCSzListClear(fields.get());
    int n = VLIBCStrTok(line, " \t\n", fields.addr());
    // Both the returned count and the list size must be six. A line with five or seven words is
    // logged and skipped, not treated as an error.
    if (n != kFieldCount || fields.count() != kFieldCount) {
      VLIBC_LOG(LOG_DEBUG, "Wrong volume table row format [%s]", line);
      continue;
    }
    auto *row = static_cast<VOL_TAB *>(std::calloc(1, sizeof(VOL_TAB)));
    if (row == nullptr) {
      VLIBC_LOG(LOG_DEBUG, "calloc failed. %m");
      // An allocation failure skips only this row; the enumeration can still return 0.
      continue;
    }
    // A bad row raises VLIBC_ERR_VOLUME_TABLE but does not stop the loop. Later rows are still
    // read, and the result can still be 0.
    if (!FillRow(row, fields)) {
      VLIBC_RAISE(VLIBC_ERR_VOLUME_TABLE);
      VLIBC_LOG(LOG_DEBUG, "Fail to parse volume table column from [%s]", line);
      std::free(row);
      continue;
    }
    // Without a filter or callback, every row is kept.
    int answer = (filter != nullptr && filter->fn != nullptr) ? filter->fn(row, filter->arg)
                                                               : VOL_TAB_FILTER_KEEP;
    if (answer == VOL_TAB_FILTER_DROP) {
      std::free(row);
      continue;
    }
    // ABORT frees this row and every row kept so far, and *out is left unwritten.
    if (answer == VOL_TAB_FILTER_ABORT) {
      std::free(row);
      VolTabListFree(kept);
      return -1;
    }
    // Pushing onto the head reverses the order: lines A, B, C give the chain C→B→A.
    row->next = kept;
    kept = row;
    // KEEP_STOP keeps this row and then ends the loop. Any answer other than DROP and ABORT keeps
    // the row and goes on.
    if (answer == VOL_TAB_FILTER_KEEP_STOP) break;
  }
  *out = kept;
  return 0;
}

}  // namespace

extern "C" int KESTVolumeTableEnum(VOL_TAB **out, const VOL_TAB_FILTER *filter) {
  try {
    return Enum(out, filter);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}
