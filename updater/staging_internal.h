// What the staging units share: the move of a patch item to its staged name
// and the removal of the moved archive's source record.
#ifndef UPDT_STAGING_INTERNAL_H
#define UPDT_STAGING_INTERNAL_H

#include "updt_settings.h"

#include <cstddef>

namespace updtstaging {

// "/bin/mv -f <patch>/<from> <volume>/<to>": both paths must fit their
// buffers, or nothing is moved. cmd receives the command as logged. The
// program's result as UPDTExecute gives it.
int Move(const UpdtRunSettings &ctx, const char *from, const char *to, char *cmd, size_t cmdSize);

// Takes the source record of a moved archive away (nothing when none).
void ClearSourceRecord(const UpdtRunSettings &ctx);

}  // namespace updtstaging

#endif
