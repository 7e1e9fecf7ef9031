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
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t maxlen);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);
char *strcpy(char *dest, const char *src);
char *strncpy(char *dest, const char *src, size_t n);
char *strcat(char *dest, const char *src);
char *strncat(char *dest, const char *src, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
char *strpbrk(const char *s, const char *accept);
char *strsep(char **s, const char *delim);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
/* the kernel's own printf and scanf dialects, not the C library's */
#define sprintf __vx_sprintf
#define snprintf __vx_snprintf
#define vsprintf __vx_vsprintf
#define vsnprintf __vx_vsnprintf
#define sscanf __vx_sscanf
#define vsscanf __vx_vsscanf
#endif
int __vx_sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int __vx_snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int __vx_vsprintf(char *buf, const char *fmt, __builtin_va_list args) __printf(2, 0);
int __vx_vsnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args) __printf(3, 0);
int __vx_sscanf(const char *buf, const char *fmt, ...) __scanf(2, 3);
int __vx_vsscanf(const char *buf, const char *fmt, __builtin_va_list args) __scanf(2, 0);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vscnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args) __printf(3, 0);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
char *strnstr(const char *haystack, const char *needle, size_t len);
long strscpy(char *dest, const char *src, size_t count);
size_t strlcpy(char *dest, const char *src, size_t size);
char *strim(char *s);
char *skip_spaces(const char *str);
int sysfs_streq(const char *a, const char *b);
int match_string(const char *const *array, size_t n, const char *string);
int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
int kstrtoll(const char *s, unsigned int base, long long *res);
int kstrtoul(const char *s, unsigned int base, unsigned long *res);
int kstrtol(const char *s, unsigned int base, long *res);
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
int kstrtoint(const char *s, unsigned int base, int *res);
int kstrtou16(const char *s, unsigned int base, u16 *res);
int kstrtos16(const char *s, unsigned int base, s16 *res);
int kstrtou8(const char *s, unsigned int base, u8 *res);
int kstrtos8(const char *s, unsigned int base, s8 *res);
int kstrtobool(const char *s, bool *res);
#define kstrtou32(s, base, res) kstrtouint(s, base, res)
#define kstrtos32(s, base, res) kstrtoint(s, base, res)
#define kstrtou64(s, base, res) kstrtoull(s, base, (unsigned long long *)(res))
#define kstrtos64(s, base, res) kstrtoll(s, base, (long long *)(res))
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);

#ifdef __cplusplus
}
#endif
#endif
