/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: slab. */
#ifndef VXSIM_SLAB_H
#define VXSIM_SLAB_H

#include <vxsim/bits.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- slab ---- */
#define ___GFP_ZERO 0x100u
#define __GFP_ZERO ((gfp_t)___GFP_ZERO)
#define __GFP_NOWARN ((gfp_t)0x2000u)
#define __GFP_HIGH ((gfp_t)0x20u)
#define __GFP_DIRECT_RECLAIM ((gfp_t)0x400u)
#define __GFP_KSWAPD_RECLAIM ((gfp_t)0x800u)
#define __GFP_IO ((gfp_t)0x40u)
#define __GFP_FS ((gfp_t)0x80u)
/* 0x20 | 0x800 = 0x820. Without __GFP_DIRECT_RECLAIM the caller is not allowed to sleep, which
   suits code holding a spinlock. */
#define GFP_ATOMIC (__GFP_HIGH | __GFP_KSWAPD_RECLAIM)
/* 0x400 | 0x800 | 0x40 | 0x80 = 0xcc0. GFP_NOFS is this less __GFP_FS, 0xc40, and GFP_NOIO also
   drops __GFP_IO, 0xc00. */
#define GFP_KERNEL (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_NOWAIT (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)
#define GFP_NOFS (GFP_NOIO | __GFP_IO)
#define GFP_DMA ((gfp_t)0x01u)
/* Not null, so a plain null test does not catch it, and it must not be dereferenced. */
#define ZERO_SIZE_PTR ((void *)16)
void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void kfree(const void *objp);

#ifdef __cplusplus
}
#endif
#endif
