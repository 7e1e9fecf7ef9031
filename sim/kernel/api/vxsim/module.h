/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: modules. */
#ifndef VXSIM_MODULE_H
#define VXSIM_MODULE_H

#include <vxsim/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- modules ---- */
#define MODULE_NAME_LEN 56
enum module_state {
	/* LIVE is 0, so a zero-filled module counts as live. */
	MODULE_STATE_LIVE,
	MODULE_STATE_COMING,
	MODULE_STATE_GOING,
	MODULE_STATE_UNFORMED,
};
struct module {
	enum module_state state;
	char name[MODULE_NAME_LEN];
	atomic_t refcnt;
	void *__vx;
};
#ifdef __cplusplus
/* C++ code is not built as a module and passes a null owner; kernel C passes the __this_module of
   its own module. */
#define THIS_MODULE ((struct module *)0)
#else
extern struct module __this_module;
#define THIS_MODULE (&__this_module)
#endif
/* Take a reference before using a module's code; after a false result there is none to give back
   with module_put. */
bool try_module_get(struct module *module);
void module_put(struct module *module);
int module_refcount(struct module *mod);
void __vx_export_symbol(const char *name, const void *addr, int gpl_only);

/* Emits a string such as license=GPL into .modinfo. The alignment of 1 keeps the strings packed,
   and the unique name lets a tag appear more than once. */
#define __VX_MODINFO(tag, info) \
	static const char __UNIQUE_ID(tag)[] __used __section(".modinfo") __aligned(1) = \
		__stringify(tag) "=" info
#define MODULE_LICENSE(_license) __VX_MODINFO(license, _license)
#define MODULE_AUTHOR(_author) __VX_MODINFO(author, _author)
#define MODULE_DESCRIPTION(_description) __VX_MODINFO(description, _description)
#define MODULE_ALIAS(_alias) __VX_MODINFO(alias, _alias)
/* Emits no data, just a declaration that takes the trailing semicolon. */
#define MODULE_DEVICE_TABLE(type, name) extern int __vx_mod_##type##__##name##_device_table

/* init_module/cleanup_module are what the loader looks up, as in the kernel */
#define module_init(initfn) \
	static inline __attribute__((__unused__)) int (*__inittest(void))(void) { return initfn; } \
	int init_module(void) __attribute__((__alias__(#initfn)))
/* The unused inline function makes the compiler check the type of exitfn. The alias needs exitfn
   defined in the same C file, and cleanup_module can exist once per module. */
#define module_exit(exitfn) \
	static inline __attribute__((__unused__)) void (*__exittest(void))(void) { return exitfn; } \
	void cleanup_module(void) __attribute__((__alias__(#exitfn)))
/* Writes both entry points for a driver that does nothing else at load: my_drv yields my_drv_init
   and my_drv_exit. The result of __register becomes the result of loading, and extra arguments go
   to both calls. */
#define module_driver(__driver, __register, __unregister, ...) \
	static int __init __driver##_init(void) \
	{ \
		return __register(&(__driver), ##__VA_ARGS__); \
	} \
	module_init(__driver##_init); \
	static void __exit __driver##_exit(void) \
	{ \
		__unregister(&(__driver), ##__VA_ARGS__); \
	} \
	module_exit(__driver##_exit)

/* Exports become visible to modules loaded later */
#define __VX_EXPORT(sym, gpl) \
	static void __attribute__((__constructor__, __used__)) __vx_export_##sym(void) \
	{ \
		__vx_export_symbol(#sym, (const void *)&sym, gpl); \
	} \
	extern int __vx_exported_##sym
/* Registers the symbol with gpl_only set to 1 from a constructor, which runs as the object is
   loaded and needs no call from the module's init function. */
#define EXPORT_SYMBOL_GPL(sym) __VX_EXPORT(sym, 1)

#ifdef __cplusplus
}
#endif
#endif
