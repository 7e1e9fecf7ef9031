/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: register mapping. */
#ifndef VXSIM_IO_H
#define VXSIM_IO_H

#include <vxsim/platform.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- register mapping ---- */
void __iomem *ioremap(phys_addr_t offset, size_t size);
void iounmap(volatile void __iomem *addr);
u8 readb(const volatile void __iomem *addr);
u16 readw(const volatile void __iomem *addr);
u32 readl(const volatile void __iomem *addr);
void writeb(u8 value, volatile void __iomem *addr);
void writew(u16 value, volatile void __iomem *addr);
void writel(u32 value, volatile void __iomem *addr);
/* The relaxed accessors are plain aliases, so they order accesses just as the normal ones do; a
   driver that lacks a barrier will not show it through them. */
#define readb_relaxed readb
#define readw_relaxed readw
#define readl_relaxed readl
#define writeb_relaxed writeb
#define writew_relaxed writew
#define writel_relaxed writel
#define ioread8 readb
#define ioread16 readw
#define ioread32 readl
/* As with writeb, the value comes first and the address second. */
#define iowrite8 writeb
#define iowrite16 writew
#define iowrite32 writel

#ifdef __cplusplus
}
#endif
#endif
