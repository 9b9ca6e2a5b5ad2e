/* Regular files of an update patch directory that the recovery patch keeps. */
#ifndef SYSTEM_PATCH_FILE_H
#define SYSTEM_PATCH_FILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSTEM_PATCH_NAME_SLOT 64

/* Lists the regular files of dir, in directory order, into 64-byte slots of
 * names (size bytes in all), leaving out hda1.tgz, indexdb.txz,
 * kesthdpack_img.txz, checksum.kest, Quorvane.sig and RedBoot.msys. *count
 * gets the number listed. 0; -1 missing argument; -5 the directory cannot be
 * opened; -7 the names do not fit, or a name is longer than 63 characters
 * (it is never cut: the recovery patch must not be incomplete). */
int SystemPatchFileGet(const char *dir, char (*names)[SYSTEM_PATCH_NAME_SLOT], size_t size, int *count);

/* 1 when a regular file of this name directly in the patch directory is
 * kept by the recovery patch (every name but the six above), else 0. */
int SystemPatchFileKept(const char *name);

#ifdef __cplusplus
}
#endif

#endif
