/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: error numbers. */
#ifndef VXSIM_ERRNO_H
#define VXSIM_ERRNO_H

#include <vxsim/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- errno ---- */
#ifndef EPERM
#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EINTR 4
#define EIO 5
#define ENXIO 6
#define E2BIG 7
#define ENOEXEC 8
#define EBADF 9
#define ECHILD 10
#define EAGAIN 11
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define EXDEV 18
#define ENODEV 19
#define ENOTDIR 20
#define EISDIR 21
#define EINVAL 22
#define ENFILE 23
#define EMFILE 24
#define ENOTTY 25
#define EFBIG 27
#define ENOSPC 28
#define ESPIPE 29
#define EROFS 30
#define EPIPE 32
#define EDOM 33
#define ERANGE 34
#define EDEADLK 35
#define ENAMETOOLONG 36
#define ENOSYS 38
#define ENOTEMPTY 39
#define ENODATA 61
#define ETIME 62
#define ENOLINK 67
#define EPROTO 71
#define EBADMSG 74
#define EOVERFLOW 75
#define EILSEQ 84
#define ENOTSUP 95
/* Same value as ENOTSUP, so a switch cannot have a case for both. */
#define EOPNOTSUPP 95
#define EADDRINUSE 98
#define ENOBUFS 105
#define ETIMEDOUT 110
#define EALREADY 114
#define EINPROGRESS 115
#define ECANCELED 125
#endif
#ifndef EWOULDBLOCK
#define EWOULDBLOCK EAGAIN
#endif
/* These stay outside the EPERM guard because a host errno.h, which may already have supplied the
   numbers above, does not define them. By convention they stay inside the kernel. */
#define ERESTARTSYS 512
#define ERESTARTNOINTR 513
#define ERESTARTNOHAND 514
#define ENOIOCTLCMD 515
#define EPROBE_DEFER 517
/* Not ENOTSUP: this one is 524, that one 95, so comparing against the wrong name never matches. */
#define ENOTSUPP 524

#define MAX_ERRNO 4095
/* Errors occupy the top 4095 values of the address range. With 64-bit longs, -ENOMEM becomes
   0xfffffffffffffff4, which is above the limit 0xfffffffffffff001, so it counts as an error; NULL
   is 0 and does not. */
#define IS_ERR_VALUE(x) __vx_unlikely((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }
static inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return !ptr || IS_ERR_VALUE((unsigned long)ptr);
}
/* NULL yields 0 here, the same as a valid pointer. */
static inline int PTR_ERR_OR_ZERO(const void *ptr) { return IS_ERR(ptr) ? (int)PTR_ERR(ptr) : 0; }

#ifdef __cplusplus
}
#endif
#endif
