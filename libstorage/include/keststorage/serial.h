/* Serial numbers of the machine, as the kernel publishes them. */
#ifndef KESTSTORAGE_SERIAL_H
#define KESTSTORAGE_SERIAL_H

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_SERIAL_FACTORY 0 /* /proc/sys/kernel/kest_serial */
#define KEST_SERIAL_CUSTOM 1  /* /proc/sys/kernel/kest_custom_serial */

/* Reads serial kind (at most 35 bytes, a final newline dropped) into buf.
 * -1 for a NULL buf or size < 1 (VLIBC_ERR_BAD_PARAMETER), an unknown kind,
 * or an unreadable file. A buffer too small for the serial is zero-filled,
 * VLIBC_ERR_BAD_PARAMETER is recorded and the answer is still 0. */
int KESTSerialNumberGet(char *buf, int size, int kind);
/* The factory serial (kind 0). */
int KESTSerialGet(char *buf, int size);
/* The custom serial (kind 1). */
int KESTCustomSerialGet(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
