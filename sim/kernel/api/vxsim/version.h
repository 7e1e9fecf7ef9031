/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: kernel version. */
#ifndef VXSIM_VERSION_H
#define VXSIM_VERSION_H

#ifdef __cplusplus
extern "C" {
#endif

/* Packs a version into one comparable integer, capping c at 255 so it cannot spill into b: 6.6.52
   gives 394804. */
#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + ((c) > 255 ? 255 : (c)))
#define LINUX_VERSION_MAJOR 6
#define LINUX_VERSION_PATCHLEVEL 6
#define LINUX_VERSION_SUBLEVEL 52
#define LINUX_VERSION_CODE KERNEL_VERSION(6, 6, 52)

#ifdef __cplusplus
}
#endif
#endif
