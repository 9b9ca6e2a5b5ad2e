/* String and Unicode helpers.
 *
 * Trimming and splitting work on bytes; only the Unicode operations know about
 * characters (ICU, root locale). All helpers are reentrant; the collator is
 * created once per process and kept. */
#ifndef KESTCORE_STR_H
#define KESTCORE_STR_H

#include <kestcore/export.h>
#include <kestcore/list.h>

#include <unicode/umachine.h> /* UChar */

VLIBC_EXTERN_C_BEGIN

struct UCollator;

/* Default set of VLIBCStrTrim, also the set of VLIBCStrTrimSpace. */
#define VLIBC_STR_TRIM_SET " \t\n\r"

/* Removes leading and trailing blanks (space, tab, LF, CR; not VT or FF), then
 * one pair of enclosing double quotes (a text of at least two bytes starting
 * and ending with '"'). The result goes to dst, or into src itself when dst is
 * NULL or equal to src. Returns its length, or -1 with VLIBC_ERR_BAD_PARAMETER
 * for a NULL src or a dst inside src (after its start, up to its NUL). */
VLIBC_API int VLIBCStrTrimSpace(char *src, char *dst);
/* As VLIBCStrTrimSpace with the bytes of set (NULL: VLIBC_STR_TRIM_SET) and
 * without the quote step. */
VLIBC_API int VLIBCStrTrim(char *src, char *dst, const char *set);
/* Next non-empty token of *pstr, split at any byte of delim: writes a NUL over
 * the delimiter ending the token and moves *pstr past it (NULL at the end of the
 * string). NULL when no non-empty token is left or for NULL arguments. */
VLIBC_API char *VLIBCStrSepNonEmpty(char **pstr, const char *delim);
/* Pushes each non-empty token of str (split at any byte of delim) onto *plist;
 * returns the number pushed, or -1 (VLIBC_ERR_BAD_PARAMETER for NULL
 * arguments, VLIBC_ERR_NO_MEMORY, or a failed push). str is not changed. */
VLIBC_API int VLIBCStrTok(const char *str, const char *delim, VLIBCSzList **plist);
/* As VLIBCStrTok but pushes every token, the empty ones included (between two
 * adjacent delimiters and at either end). */
VLIBC_API int VLIBCStrSep(const char *str, const char *delim, VLIBCSzList **plist);
/* Splits "key = value" at the first '=' and pushes the key and the value, both
 * trimmed as by VLIBCStrTrimSpace (the value may be empty). 0, or -1 with
 * VLIBC_ERR_BAD_PARAMETER (NULL argument, no '=', empty key),
 * VLIBC_ERR_NO_MEMORY, or after a failed push. */
VLIBC_API int VLIBCStrSepPair(const char *line, VLIBCSzList **plist);

/* Compares two UTF-8 strings ignoring case: full upper-casing (root locale),
 * then the root collator. -1, 0 or 1; -2 on error (VLIBC_ERR_BAD_PARAMETER for
 * NULL, VLIBC_ERR_UNICODE for invalid UTF-8, VLIBC_ERR_NO_MEMORY, or no
 * collator). */
VLIBC_API int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);
/* Full upper-casing (root locale) of the UTF-8 string src. Returns the byte
 * length of the upper-case form; when size > 0, dst receives it if it fits with
 * its NUL (length < size), else the empty string. -1 with
 * VLIBC_ERR_BAD_PARAMETER (NULL src, size < 0, size > 0 with NULL dst),
 * VLIBC_ERR_UNICODE (invalid UTF-8) or VLIBC_ERR_NO_MEMORY. */
VLIBC_API int VLIBCUnicodeUTF8StrUpper(const char *src, char *dst, int size);
/* Full upper-casing (root locale) of the NUL-terminated UTF-16 string src into
 * *pbuf, a malloc'ed buffer of capacity code units. When the result and its NUL
 * do not fit, *pbuf is reallocated to the needed length + 1 and the new pointer
 * stored back. Returns the length in code units, or -1 with
 * VLIBC_ERR_BAD_PARAMETER (NULL src or pbuf, capacity <= 0),
 * VLIBC_ERR_NO_MEMORY (*pbuf unchanged) or VLIBC_ERR_UNICODE. */
VLIBC_API int VLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **pbuf, int capacity);
/* The process's root-locale collator (created on first use, never closed), or
 * NULL with VLIBC_ERR_OPEN (the next call tries again). */
VLIBC_API struct UCollator *VLIBCUnicodeOpenCollator(void);

VLIBC_EXTERN_C_END

#endif
