/*
 * Macros for C linkage in C++ builds and default symbol visibility for exported functions.
 */
#ifndef KESTCORE_EXPORT_H
#define KESTCORE_EXPORT_H

#ifdef __cplusplus
#define VLIBC_EXTERN_C_BEGIN extern "C" {
#define VLIBC_EXTERN_C_END }
#else
#define VLIBC_EXTERN_C_BEGIN
#define VLIBC_EXTERN_C_END
#endif

#define VLIBC_API __attribute__((visibility("default")))

#endif
