/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: permission bits. */
#ifndef VXSIM_STAT_H
#define VXSIM_STAT_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- permission bits (sysfs modes) ---- */
#ifndef S_IRWXU
#define S_ISUID 0004000
#define S_ISGID 0002000
#define S_ISVTX 0001000
#define S_IRWXU 00700
#define S_IRUSR 00400
#define S_IWUSR 00200
#define S_IXUSR 00100
#define S_IRWXG 00070
#define S_IRGRP 00040
#define S_IWGRP 00020
#define S_IXGRP 00010
#define S_IRWXO 00007
#define S_IROTH 00004
#define S_IWOTH 00002
#define S_IXOTH 00001
#endif
/* Sits outside the S_IRWXU guard, so it is built from whichever definitions are in force,
   including ones made before this header. With the values above, 0700 | 0070 | 0007 = 0777. */
#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
/* Adds the setuid, setgid and sticky bits: 07000 | 0777 = 07777. */
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
/* 0400 | 0040 | 0004 = 0444, read for everyone. */
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)

#ifdef __cplusplus
}
#endif
#endif
