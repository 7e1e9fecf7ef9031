/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Linked into each module of the race detector's build, not instrumented
 * itself. As the kernel's KCSAN assumes by default, a plain aligned write
 * of up to a word is taken as atomic: two such writes never race, and a
 * marked read (READ_ONCE) does not race with one; a plain read still does.
 * The detector is told of a relaxed atomic store of the value already there;
 * the module's own store follows at once, with no kernel call between.
 */
void __tsan_func_entry(void *call_pc);
void __tsan_func_exit(void);
void __tsan_atomic8_store(volatile unsigned char *a, unsigned char v, int mo);
void __tsan_atomic16_store(volatile unsigned short *a, unsigned short v, int mo);
void __tsan_atomic32_store(volatile unsigned int *a, unsigned int v, int mo);
void __tsan_atomic64_store(volatile unsigned long *a, unsigned long v, int mo);
void __tsan_write2_pc(void *addr, void *pc);
void __tsan_write4_pc(void *addr, void *pc);
void __tsan_write8_pc(void *addr, void *pc);

#define __vx_hidden __attribute__((__visibility__("hidden")))
#define __vx_relaxed 0
#define __vx_aligned(p, n) (((unsigned long)(p) & ((n) - 1)) == 0)

__vx_hidden void __tsan_write1(void *p)
{
	__tsan_func_entry(__builtin_return_address(0));
	__tsan_atomic8_store(p, *(volatile unsigned char *)p, __vx_relaxed);
	__tsan_func_exit();
}

__vx_hidden void __tsan_write2(void *p)
{
	if (!__vx_aligned(p, 2)) {
		__tsan_write2_pc(p, __builtin_return_address(0));
		return;
	}
	__tsan_func_entry(__builtin_return_address(0));
	__tsan_atomic16_store(p, *(volatile unsigned short *)p, __vx_relaxed);
	__tsan_func_exit();
}

__vx_hidden void __tsan_write4(void *p)
{
	if (!__vx_aligned(p, 4)) {
		__tsan_write4_pc(p, __builtin_return_address(0));
		return;
	}
	__tsan_func_entry(__builtin_return_address(0));
	__tsan_atomic32_store(p, *(volatile unsigned int *)p, __vx_relaxed);
	__tsan_func_exit();
}

__vx_hidden void __tsan_write8(void *p)
{
	if (!__vx_aligned(p, 8)) {
		__tsan_write8_pc(p, __builtin_return_address(0));
		return;
	}
	__tsan_func_entry(__builtin_return_address(0));
	__tsan_atomic64_store(p, *(volatile unsigned long *)p, __vx_relaxed);
	__tsan_func_exit();
}
