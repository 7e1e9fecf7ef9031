/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: character classes. */
#ifndef VXSIM_CTYPE_H
#define VXSIM_CTYPE_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- character classes (libc supplies them to C++) ---- */
#ifndef __cplusplus
static inline int isdigit(int c) { return c >= '0' && c <= '9'; }
static inline int isxdigit(int c)
{
	return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static inline int islower(int c) { return c >= 'a' && c <= 'z'; }
static inline int isupper(int c) { return c >= 'A' && c <= 'Z'; }
static inline int isalpha(int c) { return islower(c) || isupper(c); }
static inline int isalnum(int c) { return isalpha(c) || isdigit(c); }
/* The range '\t' to '\r' is codes 9 to 13: tab, newline, vertical tab, form feed and carriage
   return. */
static inline int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
/* Shifts only 'A' to 'Z', so 'Q' becomes 'q'; digits, negative values and codes above 127 come
   back unchanged. */
static inline int tolower(int c) { return isupper(c) ? c - 'A' + 'a' : c; }
#endif

#ifdef __cplusplus
}
#endif
#endif
