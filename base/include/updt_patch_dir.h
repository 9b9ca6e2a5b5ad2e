// Whether the update patch directory can be trusted with root's run: the
// updater runs programs and scripts from it and stages what it holds.
#ifndef UPDT_PATCH_DIR_H
#define UPDT_PATCH_DIR_H

// Checks the directory at the absolute path dir, which must be the working
// directory: it and every folder above it are owned by root; the directory
// itself is writable by nobody but root (group write only for group 0); a
// folder above it that others (or a group other than 0) may write must
// carry the sticky bit, as /tmp does, so that nobody but root can rename or
// remove root's folder in it. No component may be a symbolic link. true when
// all holds; otherwise false after logging
// "update patch directory <dir> refused: <folder> <why>".
bool UPDTPatchDirTrusted(const char *dir);

#endif
