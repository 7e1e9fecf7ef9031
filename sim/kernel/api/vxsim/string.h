/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: strings and number parsing. */
#ifndef VXSIM_STRING_H
#define VXSIM_STRING_H

#include <vxsim/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- strings and number parsing (libc supplies the plain ones) ---- */
#ifndef __cplusplus
void *memcpy(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t maxlen);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dest, const char *src);
char *strchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
/* the kernel's own printf and scanf dialects, not the C library's */
#define sprintf __vx_sprintf
/* These macros take no parameters, so a bare use of the name, such as storing it in a function
   pointer, is redirected too. C++ code skips the block and reaches the kernel dialect only through
   the __vx_ names. */
#define snprintf __vx_snprintf
#define vsprintf __vx_vsprintf
#define vsnprintf __vx_vsnprintf
#define sscanf __vx_sscanf
#define vsscanf __vx_vsscanf
#endif
int __vx_sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int __vx_snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
/* The 0 in the second attribute slot means the arguments come as a va_list, so the compiler can
   check the format string but not the values. */
int __vx_vsprintf(char *buf, const char *fmt, __builtin_va_list args) __printf(2, 0);
int __vx_vsnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args) __printf(3, 0);
int __vx_sscanf(const char *buf, const char *fmt, ...) __scanf(2, 3);
int __vx_vsscanf(const char *buf, const char *fmt, __builtin_va_list args) __scanf(2, 0);
/* By the kernel's contract this returns the characters stored, not the length wanted: "hello" into
   4 bytes gives 3 here and 5 from snprintf. */
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vscnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args) __printf(3, 0);
char *strnstr(const char *haystack, const char *needle, size_t len);
/* The signed return carries either the copied length or, by the kernel's contract, -E2BIG on
   truncation. */
long strscpy(char *dest, const char *src, size_t count);
char *skip_spaces(const char *str);
/* The kstrto family returns 0 or a negative errno and hands the number back through res, so check
   the return before reading *res. */
int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
int kstrtoll(const char *s, unsigned int base, long long *res);
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
int kstrtoint(const char *s, unsigned int base, int *res);

#ifdef __cplusplus
}
#endif
#endif
