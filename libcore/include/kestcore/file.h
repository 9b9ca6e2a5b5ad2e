/* Key-value configuration files.
 *
 * File format, shared by every reader and writer below:
 *  - Lines end with "\n" (the last may lack it) and may be of any length.
 *  - Comment: a line whose first byte is ';' or '#' (only the first byte counts;
 *    VLIBCFileSetKeys alone looks at the first byte after trimming).
 *  - Section header: first byte '[' and last non-white-space byte ']'. The name
 *    is the text between the first '[' and the last ']' of the trimmed line;
 *    blanks just inside the brackets belong to the name.
 *  - Key-value line (for lookups and writers: every line but a comment, headers
 *    included): the key is the first non-empty run of characters other than
 *    '='; the value is the text after the '=' that ends the key. A line without
 *    '=' is an occurrence of its key with no value.
 *  - Keys and values are trimmed of space, tab, CR and LF at both ends; then a
 *    pair of enclosing double quotes is removed from a text of at least two
 *    characters. Nothing else is unescaped.
 *  - Keys compare byte for byte. Sections are not namespaces: a key is found
 *    and replaced in whichever section its line stands.
 *
 * Writers never modify a file in place: they write "<path>.XXXXXX" in the same
 * directory and rename it over the path, so a reader sees either the old or
 * the new file. A symbolic link at the path is read through and replaced by
 * the new regular file. Writers do not lock: callers that share a file
 * bracket their read-modify-write with a named file lock (lock.h). A
 * temporary file left by a writer that was killed is removed by the next
 * successful write of the same path.
 *
 * Every failure records its reason in the thread's error state (err.h).
 * Operations that fill a string list or hash take the address of the caller's
 * pointer, which may be replaced by a grown copy. */
#ifndef KESTCORE_FILE_H
#define KESTCORE_FILE_H

#include <kestcore/export.h>
#include <kestcore/list.h>

VLIBC_EXTERN_C_BEGIN

/* Flags of VLIBCFileLineMatch (and of VLIBCFileEnumDir's pattern). */
#define VLIBC_MATCH_PREFIX   0x2   /* the pattern starts the line */
#define VLIBC_MATCH_SUFFIX   0x4   /* the pattern ends the line (before its last "\n") */
#define VLIBC_MATCH_CASELESS 0x400 /* compare the Unicode upper-case forms */

/* Flags of VLIBCFileEnumDir; neither means both. */
#define VLIBC_ENUM_DIR  0x40
#define VLIBC_ENUM_FILE 0x80

/* Flags of VLIBCFileGetKeyValue. */
#define VLIBC_KEY_LAST 0x1 /* the last occurrence of the key wins (default: the first) */

/* Looks key up in the file at path and copies its trimmed value, with its NUL,
 * into buf (size bytes). Returns the value's length + 1 when found; 0 when the
 * key is absent or its occurrence has no value (line ends right after '=', or
 * no '=' at all), with VLIBC_ERR_KEY_NOT_FOUND; -1 on error:
 * VLIBC_ERR_BAD_PARAMETER (null path or key, negative flags, null buf with a
 * non-zero size), VLIBC_ERR_OPEN, VLIBC_ERR_READ, VLIBC_ERR_BUFFER_TOO_SMALL
 * (the value needs more than size bytes; buf keeps what an earlier occurrence
 * put there). buf NULL with size 0 asks for the length only. With
 * VLIBC_KEY_LAST the last occurrence wins; an occurrence without a value ends
 * the search, keeping what earlier ones gave. A value of blanks, or of two
 * double quotes, is the empty string (result 1). */
VLIBC_API int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);

/* 1 when key's value (first occurrence, at most 511 bytes) equals value
 * ignoring ASCII case; if_missing when the key is absent or has no value; 0
 * otherwise, also on a null argument (VLIBC_ERR_BAD_PARAMETER) or a lookup
 * error (logged at LOG_DEBUG). */
VLIBC_API int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *value, int if_missing);

/* 1 when line is a key-value line whose trimmed key equals key, else 0 (a
 * null argument also raises VLIBC_ERR_BAD_PARAMETER). line is modified. */
VLIBC_API int VLIBCFileLineKeyMatch(char *line, const char *key);

/* 1 when the first len bytes of line form a section header, else 0. */
VLIBC_API int VLIBCFileIsSectionLine(const char *line, int len);

/* 1 when line matches pattern under flags (VLIBC_MATCH_*), else 0. With
 * neither PREFIX nor SUFFIX the pattern may stand anywhere. A line starting
 * with ';' or '#' never matches. Null arguments or negative flags: 0 with
 * VLIBC_ERR_BAD_PARAMETER; VLIBC_ERR_NO_MEMORY; a failed upper-casing gives 0. */
VLIBC_API int VLIBCFileLineMatch(const char *line, const char *pattern, int flags);

/* 1 when path names an existing regular file (symbolic links followed), else 0. */
VLIBC_API int VLIBCFileIsRegular(const char *path);

/* Appends the name of every section header of the file, in file order.
 * Returns the list's item count, or -1: VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_OPEN,
 * VLIBC_ERR_READ, VLIBC_ERR_BAD_FORMAT (a header line longer than 1023 bytes,
 * newline included), or a failed append. */
VLIBC_API int VLIBCFileEnumSection(const char *path, VLIBCSzList **plist);

/* Appends the names (not paths) of the entries of dir, in the directory's own
 * order, never "." or "..". VLIBC_ENUM_DIR takes directories, VLIBC_ENUM_FILE
 * regular files (links followed; entries that cannot be examined are skipped),
 * neither takes both. With a pattern, only names that VLIBCFileLineMatch
 * matches under the remaining flag bits. Returns the list's item count, or
 * -1: VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_OPEN. A failed append is ignored. */
VLIBC_API int VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBCSzList **plist, int flags);

/* Reads "key<sep>value" lines, where sep is any character of seps: the key is
 * the first non-empty piece between separators, the value the rest of the
 * line after the separator ending it; both trimmed. Comment lines and lines
 * without a key or separator are skipped. With wanted null or empty, every key
 * is set (a later line replaces an earlier value); otherwise only the wanted
 * keys, each from its first occurrence. Returns the hash's entry count
 * (earlier entries included), or -1: VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_OPEN,
 * VLIBC_ERR_NO_MEMORY, VLIBC_ERR_READ. */
VLIBC_API int VLIBCFileGetKeys(const char *path, const VLIBCSzList *wanted, VLIBCSzHash **phash, const char *seps);

/* Sets every "key=value" line of the file (split at the first '=', both
 * trimmed; comments, lines without '=' and lines with an empty key skipped)
 * in the hash; a later line replaces an earlier value. Returns the hash's
 * entry count, or -1: VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_OPEN,
 * VLIBC_ERR_NO_MEMORY, VLIBC_ERR_READ, or a failed set. */
VLIBC_API int VLIBCFileGetPair(const char *path, VLIBCSzHash **phash);

/* Appends every line of the file, newline included, one item per line
 * whatever its length. 0 after the whole file; -1: VLIBC_ERR_BAD_PARAMETER,
 * VLIBC_ERR_OPEN, VLIBC_ERR_READ, or a failed append. */
VLIBC_API int VLIBCFileReadLines(const char *path, VLIBCSzList **plist);

/* Sets the key-value lines of section (the lines after its first header up
 * to the next header; comments and lines without '=' skipped, keys and values
 * trimmed) in the hash. Returns the number of key lines read from the
 * section: 0 when the section is missing or has none; -1 on error:
 * VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_OPEN, VLIBC_ERR_READ, a failed set. */
VLIBC_API int VLIBCFileGetSection(const char *path, const char *section, VLIBCSzHash **phash);

/* Sets key to value: the first line defining key is replaced by the formatted
 * line, later lines defining it are dropped, every other line is copied byte
 * for byte; an absent key is appended (after a "\n" when the last line lacks
 * one). fmt holds two "%s", key first then value ("%%" is a percent sign;
 * nothing else is a conversion); NULL means "%s=%s\n". The file keeps its
 * owner, group and permission bits. A missing file is created with just the
 * new line (mode 0666 less the umask); a symbolic link or any file appearing
 * at the path meanwhile is never followed or overwritten. Returns 1, or -1:
 * VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_OPEN (also: path is a directory, or it
 * exists but cannot be read), VLIBC_ERR_STAT, VLIBC_ERR_WRITE (also a read
 * error), VLIBC_ERR_RENAME. On failure the file is unchanged. */
VLIBC_API int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt);

/* Rewrites the file with many keys at once. Per line (comments recognised
 * after trimming; blank lines and comments copied unchanged): a key in rm is
 * dropped and removed from rm; else a key in set is replaced by the formatted
 * line and removed from set (later duplicates are copied unchanged). The keys
 * left in set are then appended in slot order (no newline is added before
 * them). fmt as for VLIBCFileSetKeyValue. A missing file becomes a new one of
 * mode 0644 owned by the real user and group. Returns the number of lines
 * replaced, dropped or appended, or -1: VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_OPEN,
 * VLIBC_ERR_STAT, VLIBC_ERR_NO_MEMORY, VLIBC_ERR_WRITE, VLIBC_ERR_RENAME. On
 * failure the file is unchanged (the hashes may have lost keys). */
VLIBC_API int VLIBCFileSetKeys(const char *path, VLIBCSzHash *set, VLIBCSzHash *rm, const char *fmt);

/* 0 when a regular file exists at path or was created empty there (anything
 * else at the path is truncated); -1 with VLIBC_ERR_BAD_PARAMETER (null path)
 * or VLIBC_ERR_OPEN, logged. */
VLIBC_API int VLIBCFileTouch(const char *path);

VLIBC_EXTERN_C_END

#endif
