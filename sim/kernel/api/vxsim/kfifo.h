/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: byte FIFOs. */
#ifndef VXSIM_KFIFO_H
#define VXSIM_KFIFO_H

#include <vxsim/atomic.h>
#include <vxsim/spinlock.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- byte FIFOs with the kernel's counters: size rounded up to a power of two ---- */
struct __kfifo {
	/* Both counters run freely and wrap at 2^32. The length is in - out in unsigned arithmetic,
	   which stays right across the wrap: in = 2 and out = 0xFFFFFFFE give 4. */
	unsigned int in;
	unsigned int out;
	/* The size minus one: a FIFO of 16 elements has mask 15, and kfifo_size adds the 1 back. */
	unsigned int mask;
	unsigned int esize;
	void *data;
};
/* The pointer members share storage with the counters and must not be dereferenced. They carry the
   element type, so that kfifo_alloc can take sizeof(*type_ptr) without evaluating it. */
#define __STRUCT_KFIFO_PTR(type) \
	union { struct __kfifo kfifo; type *type_ptr; const type *const_type_ptr; }
#define DECLARE_KFIFO_PTR(fifo, type) __STRUCT_KFIFO_PTR(type) fifo
#ifdef __cplusplus
/* C++ forbids a member of an anonymous union to have the name of the enclosing class, here struct
   kfifo, so the member gets another name there. */
#define __VX_KFIFO_MEMBER __kfifo_
#else
#define __VX_KFIFO_MEMBER kfifo
#endif
struct kfifo {
	union {
		struct __kfifo __VX_KFIFO_MEMBER;
		unsigned char *type_ptr;
		const unsigned char *const_type_ptr;
	};
};
int __vx_kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask);
void __vx_kfifo_free(struct __kfifo *fifo);
unsigned int __vx_kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len);
unsigned int __vx_kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len);
unsigned int __vx_kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len);
#define kfifo_alloc(fifo, size, gfp_mask) \
	__vx_kfifo_alloc(&(fifo)->kfifo, (size), sizeof(*(fifo)->type_ptr), (gfp_mask))
#define kfifo_free(fifo) __vx_kfifo_free(&(fifo)->kfifo)
#define kfifo_in(fifo, buf, n) __vx_kfifo_in(&(fifo)->kfifo, (buf), (n))
#define kfifo_out(fifo, buf, n) __vx_kfifo_out(&(fifo)->kfifo, (buf), (n))
#define kfifo_out_peek(fifo, buf, n) __vx_kfifo_out_peek(&(fifo)->kfifo, (buf), (n))
#define kfifo_get(fifo, val) __vx_kfifo_out(&(fifo)->kfifo, (val), 1)
#define kfifo_size(fifo) ((fifo)->kfifo.mask + 1)
/* The counters alone, as one reader or writer may look without the lock. */
#define kfifo_len(fifo) (READ_ONCE((fifo)->kfifo.in) - READ_ONCE((fifo)->kfifo.out))
/* Free elements: size 16 with 5 queued leaves 11. */
#define kfifo_avail(fifo) (kfifo_size(fifo) - kfifo_len(fifo))
#define kfifo_is_empty(fifo) (READ_ONCE((fifo)->kfifo.in) == READ_ONCE((fifo)->kfifo.out))
/* Full means a length above the mask: with mask 15 that is 16. */
#define kfifo_is_full(fifo) (kfifo_len(fifo) > (fifo)->kfifo.mask)
/* Two stores: a reader between them sees a length that never was. */
#define kfifo_reset(fifo) do { (fifo)->kfifo.out = 0; __vx_kcall(); (fifo)->kfifo.in = 0; } while (0)
/* Drops one element without a look at the fill level, so the caller must know the FIFO is not
   empty; otherwise out passes in and the length wraps to a huge number. */
#define kfifo_skip(fifo) do { (fifo)->kfifo.out++; } while (0)
/* A statement expression that yields the count from kfifo_in. The saved interrupt flags live
   inside it, so the caller passes just the lock pointer. */
#define kfifo_in_spinlocked(fifo, buf, n, lock) ({ unsigned long __kf_flags; unsigned int __kf_ret; \
	spin_lock_irqsave(lock, __kf_flags); __kf_ret = kfifo_in(fifo, buf, n); \
	spin_unlock_irqrestore(lock, __kf_flags); __kf_ret; })
#define kfifo_out_spinlocked(fifo, buf, n, lock) ({ unsigned long __kf_flags; unsigned int __kf_ret; \
	spin_lock_irqsave(lock, __kf_flags); __kf_ret = kfifo_out(fifo, buf, n); \
	spin_unlock_irqrestore(lock, __kf_flags); __kf_ret; })
#define kfifo_in_locked kfifo_in_spinlocked
#define kfifo_out_locked kfifo_out_spinlocked

#ifdef __cplusplus
}
#endif
#endif
