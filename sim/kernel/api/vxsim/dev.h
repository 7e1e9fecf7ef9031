/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: modules, driver model, device tree, interrupts, buses, devices. */
#ifndef VXSIM_DEV_H
#define VXSIM_DEV_H

#include <vxsim/sched.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One byte each for b and c, so codes compare as plain integers. c is capped at 255 because a
   larger sublevel would carry into b: (6, 6, 52) is 0x060634, and (6, 6, 300) is 0x0606ff rather
   than a 6.7 code. */
#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + ((c) > 255 ? 255 : (c)))
#define LINUX_VERSION_MAJOR 6
#define LINUX_VERSION_PATCHLEVEL 6
#define LINUX_VERSION_SUBLEVEL 52
/* Spelled with literals, not with the three macros above, so a version change has to touch both
   places. */
#define LINUX_VERSION_CODE KERNEL_VERSION(6, 6, 52)

/* C++ cannot name "struct class"; the board side sees it under another tag. */
#ifdef __cplusplus
#define __VX_CLASS __vx_class
#else
/* C code keeps the kernel's own spelling. Fields that the kernel calls "class" are named class_ in
   this header for both languages, since a C++ compiler rejects the keyword as a member name. */
#define __VX_CLASS class
#endif

/* ---- modules ---- */
#define MODULE_NAME_LEN 56
enum module_state {
	/* Value 0, so a zero-filled struct module reads as live. */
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
/* The C++ side has no module object, so registration macros expanded there pass a null owner. */
#define THIS_MODULE ((struct module *)0)
#else
/* Only declared here: a C unit that uses THIS_MODULE needs the definition supplied when it is
   linked or loaded. */
extern struct module __this_module;
#define THIS_MODULE (&__this_module)
#endif
bool try_module_get(struct module *module);
void module_put(struct module *module);
void __module_get(struct module *module);
int module_refcount(struct module *mod);
const char *module_name(const struct module *mod);
void __vx_export_symbol(const char *name, const void *addr, int gpl_only);

/* Stores one "tag=info" string, so MODULE_LICENSE("GPL") leaves "license=GPL" in .modinfo. Nothing
   refers to the array, hence __used to keep it; __aligned(1) avoids padding between entries, and
   the unique name lets a tag be repeated. info must be a string literal because it is joined by
   concatenation. */
#define __VX_MODINFO(tag, info) \
	static const char __UNIQUE_ID(tag)[] __used __section(".modinfo") __aligned(1) = \
		__stringify(tag) "=" info
#define MODULE_LICENSE(_license) __VX_MODINFO(license, _license)
#define MODULE_AUTHOR(_author) __VX_MODINFO(author, _author)
#define MODULE_DESCRIPTION(_description) __VX_MODINFO(description, _description)
#define MODULE_ALIAS(_alias) __VX_MODINFO(alias, _alias)
#define MODULE_VERSION(_version) __VX_MODINFO(version, _version)
#define MODULE_SOFTDEP(_softdep) __VX_MODINFO(softdep, _softdep)
#define MODULE_FIRMWARE(_firmware) __VX_MODINFO(firmware, _firmware)
/* The namespace is given as a bare word and turned into a string here, unlike the other tags,
   which take a literal. */
#define MODULE_IMPORT_NS(ns) __VX_MODINFO(import_ns, #ns)
/* Expands to an unused extern declaration so that the trailing semicolon stays legal at file
   scope. The table itself is not looked at, and no alias is emitted from it. */
#define MODULE_DEVICE_TABLE(type, name) extern int __vx_mod_##type##__##name##_device_table
#define MODULE_PARM_DESC(_parm, desc) __VX_MODINFO(parm, #_parm ":" desc)
/* Drops type and perm and only declares a name, so this macro gives the variable no new value: it
   keeps its initialiser unless other code writes it. */
#define module_param(name, type, perm) extern int __vx_param_##name
#define module_param_named(name, value, type, perm) extern int __vx_param_##name

/* init_module/cleanup_module are what the loader looks up, as in the kernel */
#define module_init(initfn) \
	static inline __attribute__((__unused__)) int (*__inittest(void))(void) { return initfn; } \
	int init_module(void) __attribute__((__alias__(#initfn)))
/* The alias gives the driver's static function the fixed name cleanup_module, so a module can use
   this once. The unused __exittest makes the compiler check that exitfn takes no arguments and
   returns void. */
#define module_exit(exitfn) \
	static inline __attribute__((__unused__)) void (*__exittest(void))(void) { return exitfn; } \
	void cleanup_module(void) __attribute__((__alias__(#exitfn)))
/* No initcall levels exist here: both names define init_module, so a module may use just one of
   these or module_init, and the choice does not affect order. */
#define late_initcall(fn) module_init(fn)
#define device_initcall(fn) module_init(fn)
/* Writes the init and exit functions for a driver that only registers and unregisters. __driver is
   pasted into their names, so it must be a plain identifier. Extra arguments go to both calls, and
   ## removes the comma when there are none. Use it in place of module_init and module_exit, not
   beside them. */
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
/* The generated constructor runs when the object is loaded, so the symbol is announced without any
   call from the module's own init code. */
#define EXPORT_SYMBOL(sym) __VX_EXPORT(sym, 0)
#define EXPORT_SYMBOL_GPL(sym) __VX_EXPORT(sym, 1)
/* The namespace is discarded: the symbol is registered just as with EXPORT_SYMBOL_GPL, and nothing
   ties it to a MODULE_IMPORT_NS entry. */
#define EXPORT_SYMBOL_NS_GPL(sym, ns) __VX_EXPORT(sym, 1)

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
#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
/* Octal 07777: set-uid, set-gid and sticky on top of the nine permission bits of S_IRWXUGO, 0777. */
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
/* Octal 0444; the next two are 0222 and 0111, the same right for user, group and others. */
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)

/* ---- kobjects and sysfs ---- */
struct kobject {
	const char *name;
	struct kobject *parent;
	void *__vx;
};
struct attribute {
	const char *name;
	umode_t mode;
};
/* sysfs_create_file() takes only the embedded attr. As attr sits inside this struct, container_of
   can lead from it back to show and store. The object must outlive its file, so it is normally
   static. */
struct kobj_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			 size_t count);
};
struct attribute_group {
	const char *name;
	/* Returns the mode to use for one attribute, where 0 hides it. Null means each attribute keeps
	   its own mode. */
	umode_t (*is_visible)(struct kobject *, struct attribute *, int);
	/* An array of pointers ended by a null entry; without that entry a walk runs past the end. */
	struct attribute **attrs;
};
/* The file name comes from the token _name, and the variants below also build the callback names
   from it: __ATTR_RO(foo) needs foo_show in scope and gives mode 0444 with a null store. */
#define __ATTR(_name, _mode, _show, _store) { \
	.attr = { .name = __stringify(_name), .mode = (_mode) }, \
	.show = _show, .store = _store }
#define __ATTR_RO(_name) __ATTR(_name, 0444, _name##_show, NULL)
#define __ATTR_RO_MODE(_name, _mode) __ATTR(_name, _mode, _name##_show, NULL)
#define __ATTR_WO(_name) __ATTR(_name, 0200, NULL, _name##_store)
#define __ATTR_RW(_name) __ATTR(_name, 0644, _name##_show, _name##_store)
#define __ATTR_RW_MODE(_name, _mode) __ATTR(_name, _mode, _name##_show, _name##_store)
/* End marker for arrays of kobj_attribute: the null name is what stops a walk. */
#define __ATTR_NULL { .attr = { .name = NULL } }
extern struct kobject *kernel_kobj;
extern struct kobject *firmware_kobj;
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
struct kobject *kobject_get(struct kobject *kobj);
void kobject_put(struct kobject *kobj);
const char *kobject_name(const struct kobject *kobj);
int sysfs_create_file(struct kobject *kobj, const struct attribute *attr);
void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr);
int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
int sysfs_emit(char *buf, const char *fmt, ...) __printf(2, 3);
int sysfs_emit_at(char *buf, int at, const char *fmt, ...) __printf(3, 4);
void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr);

/* ---- driver model ---- */
struct device;
struct device_node;
struct fwnode_handle;
/* Match tables are arrays of these closed by an empty entry. The strings are stored in place, so a
   compatible string has room for 127 characters and its terminator; data can carry per-variant
   settings to the driver. */
struct of_device_id {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};
struct bus_type {
	const char *name;
};
typedef struct pm_message {
	int event;
} pm_message_t;
struct device_driver {
	const char *name;
	const struct bus_type *bus;
	struct module *owner;
	const char *mod_name;
	bool suppress_bind_attrs;
	int probe_type;
	const struct of_device_id *of_match_table;
	const void *acpi_match_table;
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	const void *pm;
	void *__vx;
};
#define PROBE_DEFAULT_STRATEGY 0
#define PROBE_PREFER_ASYNCHRONOUS 1
#define PROBE_FORCE_SYNCHRONOUS 2
struct device {
	struct kobject kobj;
	struct device *parent;
	const char *init_name;
	const struct bus_type *bus;
	struct device_driver *driver;
	void *platform_data;
	/* Go through dev_get_drvdata() and dev_set_drvdata() rather than this field, as they mark the
	   access for readers on other threads. */
	void *driver_data;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	__kernel_dev_t devt;
	const struct __VX_CLASS *class_;
	void (*release)(struct device *dev);
	void *__vx;
};
const char *dev_name(const struct device *dev);
int dev_set_name(struct device *dev, const char *name, ...) __printf(2, 3);
const char *dev_driver_string(const struct device *dev);
/* Marked: a driver may publish its data after the device can call it (and check for NULL). */
static inline void *dev_get_drvdata(const struct device *dev) { return READ_ONCE(dev->driver_data); }
/* The marked store keeps the pointer whole but is not a release: it does not order earlier writes
   into *data for another thread. Finish setting data up under a lock or other ordering if a reader
   can run at once. */
static inline void dev_set_drvdata(struct device *dev, void *data) { WRITE_ONCE(dev->driver_data, data); }
static inline struct device_node *dev_of_node(struct device *dev) { return dev->of_node; }
/* Takes a reference that put_device() gives back; hold one for as long as the pointer is kept
   beyond the lifetime its source guarantees. */
struct device *get_device(struct device *dev);
void put_device(struct device *dev);
int driver_register(struct device_driver *drv);
void driver_unregister(struct device_driver *drv);
int device_attach(struct device *dev);
void device_release_driver(struct device *dev);
bool device_is_bound(struct device *dev);

/* device-managed resources: released after remove or a failed probe */
typedef void (*dr_release_t)(struct device *dev, void *res);
void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp);
void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp);
void *devm_kcalloc(struct device *dev, size_t n, size_t size, gfp_t gfp);
void *devm_kmalloc_array(struct device *dev, size_t n, size_t size, gfp_t gfp);
char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp);
char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...) __printf(3, 4);
/* For early release only; p must come from a devm allocation on the same device, because the
   tracking entry is looked up there. */
void devm_kfree(struct device *dev, const void *p);
/* If this fails the action is neither registered nor run, so the caller still has to undo its own
   step. */
int devm_add_action(struct device *dev, void (*action)(void *), void *data);
/* On failure this runs the action at once, so the caller can just return the error and must not
   undo the step again. */
int devm_add_action_or_reset(struct device *dev, void (*action)(void *), void *data);
/* Finds the entry by the pair of action and data, so both must equal what was registered. The
   action is dropped without being run. */
void devm_remove_action(struct device *dev, void (*action)(void *), void *data);

/* device messages: "<driver> <device>: " as the kernel prints them */
#ifndef dev_fmt
#define dev_fmt(fmt) fmt
#endif
void _dev_emerg(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_alert(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_crit(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_err(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_warn(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_notice(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_info(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void dev_printk(const char *level, const struct device *dev, const char *fmt, ...) __printf(3, 4);
/* Returns err, so a probe can end with "return dev_err_probe(...)". A deferral is not reported as
   an error, since the probe will be tried again. */
int dev_err_probe(const struct device *dev, int err, const char *fmt, ...) __printf(3, 4);
/* dev_fmt is expanded in the calling unit: define it before including this header to put a common
   prefix on the messages. Such a prefix is joined to fmt as a literal, so fmt must be a literal
   too. */
#define dev_emerg(dev, fmt, ...) _dev_emerg(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_alert(dev, fmt, ...) _dev_alert(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_crit(dev, fmt, ...) _dev_crit(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_err(dev, fmt, ...) _dev_err(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) _dev_warn(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...) _dev_notice(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) _dev_info(dev, dev_fmt(fmt), ##__VA_ARGS__)
#ifdef DEBUG
#define dev_dbg(dev, fmt, ...) dev_printk(KERN_DEBUG, dev, dev_fmt(fmt), ##__VA_ARGS__)
#else
/* The dead call still has its format and arguments checked by the compiler, so debug lines cannot
   go stale. The arguments are not evaluated, so they must have no side effects the driver needs. */
#define dev_dbg(dev, fmt, ...) ({ if (0) dev_printk(KERN_DEBUG, dev, dev_fmt(fmt), ##__VA_ARGS__); })
#endif
#define dev_vdbg dev_dbg
/* The _ratelimited and _once names are plain aliases here: no rate or "already printed" flag is
   kept, and a message in a loop is logged on each pass. */
#define dev_err_ratelimited dev_err
#define dev_warn_ratelimited dev_warn
#define dev_info_ratelimited dev_info
#define dev_err_once dev_err
#define dev_warn_once dev_warn
#define dev_info_once dev_info

/* ---- device tree ---- */
struct property {
	char *name;
	/* Counts bytes, not cells: a property holding two 32-bit cells has length 8. A flag property
	   has length 0. */
	int length;
	void *value;
	struct property *next;
};
struct device_node {
	const char *name;
	const char *full_name;
	phandle phandle;
	struct property *properties;
	struct device_node *parent;
	/* The first child only; the others follow through that child's sibling pointer, and a null
	   sibling ends the list. */
	struct device_node *child;
	struct device_node *sibling;
	void *data;
	void *__vx;
};
struct of_phandle_args {
	struct device_node *np;
	/* Tells how many entries of args are filled; the rest hold nothing meaningful. The array
	   bounds a specifier to 16 cells. */
	int args_count;
	u32 args[16];
};
struct device_node *of_node_get(struct device_node *node);
void of_node_put(struct device_node *node);
/* By the kernel's rule the search starts after from and drops the reference on it, while the
   result carries a new one. Take an extra reference first if from is still needed afterwards. */
struct device_node *of_find_node_by_name(struct device_node *from, const char *name);
struct device_node *of_find_compatible_node(struct device_node *from, const char *type,
					    const char *compat);
struct device_node *of_find_node_by_path(const char *path);
struct device_node *of_find_node_by_phandle(phandle handle);
struct device_node *of_get_parent(const struct device_node *node);
/* Drops the reference on prev and takes one on the node returned, so a complete walk balances
   itself. */
struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev);
struct device_node *of_get_child_by_name(const struct device_node *node, const char *name);
struct device_node *of_parse_phandle(const struct device_node *np, const char *phandle_name,
				     int index);
struct property *of_find_property(const struct device_node *np, const char *name, int *lenp);
const void *of_get_property(const struct device_node *node, const char *name, int *lenp);
int of_property_read_u32_index(const struct device_node *np, const char *propname, u32 index,
			       u32 *out_value);
int of_property_read_u32_array(const struct device_node *np, const char *propname,
			       u32 *out_values, size_t sz);
static inline int of_property_read_u32(const struct device_node *np, const char *propname,
				       u32 *out_value)
{
	/* A single value is read as an array of one, so both forms share the same checks and error
	   codes; a non-zero return means that out_value should not be used. */
	return of_property_read_u32_array(np, propname, out_value, 1);
}
int of_property_read_u64(const struct device_node *np, const char *propname, u64 *out_value);
int of_property_read_string(const struct device_node *np, const char *propname,
			    const char **out_string);
int of_property_count_elems_of_size(const struct device_node *np, const char *propname,
				    int elem_size);
bool of_property_read_bool(const struct device_node *np, const char *propname);
static inline bool of_property_present(const struct device_node *np, const char *propname)
{
	/* Tests only that the entry exists, so a property with an empty value counts as present. The
	   null lenp says that the length is not wanted. */
	return of_find_property(np, propname, NULL) != NULL;
}
int of_device_is_compatible(const struct device_node *device, const char *compat);
bool of_device_is_available(const struct device_node *device);
const struct of_device_id *of_match_node(const struct of_device_id *matches,
					 const struct device_node *node);
const struct of_device_id *of_match_device(const struct of_device_id *matches,
					   const struct device *dev);
const void *of_device_get_match_data(const struct device *dev);
/* Each step hands the previous child back to of_get_next_child(), which drops its reference.
   Leaving the loop early with break or return skips that, so the body must then call
   of_node_put(child), unless it means to keep the node. */
#define for_each_child_of_node(parent, child) \
	for (child = of_get_next_child(parent, NULL); child != NULL; \
	     child = of_get_next_child(parent, child))
/* Passes the table through unchanged, so a match table named only here still counts as used. */
#define of_match_ptr(_ptr) (_ptr)
/* Evaluates np twice, so pass an expression without side effects. A null node gives a printable
   text instead of a fault. */
#define of_node_full_name(np) ((np) ? (np)->full_name : "<no-node>")

/* ---- platform bus ---- */
#define PLATFORM_DEVID_NONE (-1)
#define PLATFORM_DEVID_AUTO (-2)
struct resource {
	resource_size_t start;
	resource_size_t end;
	const char *name;
	unsigned long flags;
};
#define IORESOURCE_MEM 0x00000200
#define IORESOURCE_IRQ 0x00000400
static inline resource_size_t resource_size(const struct resource *res)
{
	/* end is the last address inside the range, hence the + 1: 0x1000 to 0x1fff is 0x1000 bytes.
	   It also means that a zero-filled resource reports size 1, not 0. */
	return res->end - res->start + 1;
}
struct platform_device_id {
	char name[20];
	unsigned long driver_data;
};
struct platform_device {
	const char *name;
	int id;
	bool id_auto;
	struct device dev;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry;
};
/* Valid only for the dev embedded in a platform_device: the macro subtracts a fixed offset and
   cannot check what x points at. */
#define to_platform_device(x) container_of((x), struct platform_device, dev)
struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	/* The form of remove without a return value; a driver fills in one of the two. */
	void (*remove_new)(struct platform_device *);
	void (*shutdown)(struct platform_device *);
	int (*suspend)(struct platform_device *, pm_message_t state);
	int (*resume)(struct platform_device *);
	struct device_driver driver;
	const struct platform_device_id *id_table;
	bool prevent_deferred_probe;
	bool driver_managed_dma;
};
#define to_platform_driver(drv) container_of((drv), struct platform_driver, driver)
int __platform_driver_register(struct platform_driver *drv, struct module *owner);
/* A macro rather than a function so that THIS_MODULE expands in the driver's own unit and names
   that driver as the owner. */
#define platform_driver_register(drv) __platform_driver_register(drv, THIS_MODULE)
void platform_driver_unregister(struct platform_driver *drv);
#define module_platform_driver(__platform_driver) \
	module_driver(__platform_driver, platform_driver_register, platform_driver_unregister)
static inline void *platform_get_drvdata(const struct platform_device *pdev)
{
	return dev_get_drvdata(&pdev->dev);
}
static inline void platform_set_drvdata(struct platform_device *pdev, void *data)
{
	/* Uses the same slot as dev_set_drvdata() on pdev->dev, so a value set through either call
	   replaces the other. */
	dev_set_drvdata(&pdev->dev, data);
}
int platform_get_irq(struct platform_device *pdev, unsigned int num);
/* Differs from platform_get_irq() in not logging when the interrupt is missing. Both return a
   negative error, so keep the result in a signed int before testing it. */
int platform_get_irq_optional(struct platform_device *pdev, unsigned int num);
struct resource *platform_get_resource(struct platform_device *pdev, unsigned int type,
				       unsigned int num);
/* The device found comes with a reference, to be returned through platform_device_put(); null
   means that no device belongs to the node. */
struct platform_device *of_find_device_by_node(struct device_node *np);
void platform_device_put(struct platform_device *pdev);

/* ---- interrupts ---- */
typedef enum irqreturn {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1 << 0,
	IRQ_WAKE_THREAD = 1 << 1,
} irqreturn_t;
/* Reduces any non-zero value to IRQ_HANDLED. So IRQ_RETVAL(IRQ_WAKE_THREAD) would lose the
   wake-up: return that constant directly. */
#define IRQ_RETVAL(x) ((x) ? IRQ_HANDLED : IRQ_NONE)
typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);
#define IRQF_TRIGGER_NONE 0x00000000
#define IRQF_TRIGGER_RISING 0x00000001
#define IRQF_TRIGGER_FALLING 0x00000002
#define IRQF_TRIGGER_HIGH 0x00000004
#define IRQF_TRIGGER_LOW 0x00000008
/* All users of a shared line must pass this flag and a distinct non-null dev_id, because
   free_irq() picks the handler to remove by that pointer. */
#define IRQF_SHARED 0x00000080
#define IRQF_PROBE_SHARED 0x00000100
#define __IRQF_TIMER 0x00000200
#define IRQF_PERCPU 0x00000400
#define IRQF_NOBALANCING 0x00000800
#define IRQF_IRQPOLL 0x00001000
/* Keeps the line masked until the threaded handler ends. A level-triggered device that is quieted
   only in the thread would otherwise raise the interrupt again without end. */
#define IRQF_ONESHOT 0x00002000
#define IRQF_NO_SUSPEND 0x00004000
#define IRQF_FORCE_RESUME 0x00008000
#define IRQF_NO_THREAD 0x00010000
#define IRQF_EARLY_RESUME 0x00020000
#define IRQF_COND_SUSPEND 0x00040000
/* Leaves the line disabled after the request until enable_irq() is called, for a driver whose data
   is not ready yet. */
#define IRQF_NO_AUTOEN 0x00080000
/* Works out to 0x00014200: the timer marker, kept on across suspend and not moved to a thread. */
#define IRQF_TIMER (__IRQF_TIMER | IRQF_NO_SUSPEND | IRQF_NO_THREAD)
int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			 unsigned long flags, const char *name, void *dev);
static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
			      const char *name, void *dev)
{
	/* With a null thread_fn the handler does all the work in interrupt context, so it must not
	   sleep or return IRQ_WAKE_THREAD. */
	return request_threaded_irq(irq, handler, NULL, flags, name, dev);
}
int devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
			      irq_handler_t thread_fn, unsigned long irqflags,
			      const char *devname, void *dev_id);
static inline int devm_request_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
				   unsigned long irqflags, const char *devname, void *dev_id)
{
	/* The line is freed with the device's other managed resources, after remove() has returned.
	   The handler can run until then, so remove() must quiet the device or disable the line before
	   tearing down what the handler uses. */
	return devm_request_threaded_irq(dev, irq, handler, NULL, irqflags, devname, dev_id);
}
const void *free_irq(unsigned int irq, void *dev_id);
void synchronize_irq(unsigned int irq);
/* Waits for running handlers to finish, so calling it from the handler of the same line would
   deadlock; disable_irq_nosync() does not wait and suits that case. Each disable needs a matching
   enable_irq(). */
void disable_irq(unsigned int irq);
void disable_irq_nosync(unsigned int irq);
void enable_irq(unsigned int irq);
unsigned int irq_of_parse_and_map(struct device_node *node, int index);
void irq_dispose_mapping(unsigned int virq);

/* ---- register mapping ---- */
void __iomem *ioremap(phys_addr_t offset, size_t size);
void iounmap(volatile void __iomem *addr);
void __iomem *devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size);
void __iomem *devm_platform_ioremap_resource(struct platform_device *pdev, unsigned int index);
u8 readb(const volatile void __iomem *addr);
u16 readw(const volatile void __iomem *addr);
u32 readl(const volatile void __iomem *addr);
void writeb(u8 value, volatile void __iomem *addr);
void writew(u16 value, volatile void __iomem *addr);
void writel(u32 value, volatile void __iomem *addr);
/* The relaxed names call the very same functions, so code run here does not exercise any weaker
   ordering they may have on hardware. */
#define readb_relaxed readb
#define readw_relaxed readw
#define readl_relaxed readl
#define writeb_relaxed writeb
#define writew_relaxed writew
#define writel_relaxed writel
#define ioread8 readb
#define ioread16 readw
#define ioread32 readl
#define iowrite8 writeb
#define iowrite16 writew
#define iowrite32 writel

/* ---- I2C ---- */
#define I2C_NAME_SIZE 20
#define I2C_M_RD 0x0001
#define I2C_M_TEN 0x0010
#define I2C_M_DMA_SAFE 0x0200
#define I2C_M_RECV_LEN 0x0400
#define I2C_M_NO_RD_ACK 0x0800
#define I2C_M_IGNORE_NAK 0x1000
#define I2C_M_REV_DIR_ADDR 0x2000
#define I2C_M_NOSTART 0x4000
#define I2C_M_STOP 0x8000
/* Same bit as I2C_M_TEN, so a client's ten-bit flag can be carried into message flags by a mask,
   without translation. */
#define I2C_CLIENT_TEN 0x10
struct i2c_msg {
	__u16 addr;
	__u16 flags;
	/* Sixteen bits wide, so one message carries at most 65535 bytes; a larger count would be cut
	   silently on assignment. */
	__u16 len;
	__u8 *buf;
};
struct i2c_adapter {
	struct module *owner;
	unsigned int class_;
	const void *algo;
	void *algo_data;
	int timeout;
	int retries;
	struct device dev;
	int nr;
	char name[48];
	void *__vx;
};
struct i2c_client {
	unsigned short flags;
	unsigned short addr;
	/* Same size as type in i2c_board_info, so a type name fits here whole: 19 characters and the
	   terminator. */
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct device dev;
	int init_irq;
	int irq;
	void *__vx;
};
struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	unsigned short flags;
	unsigned short addr;
	const char *dev_name;
	void *platform_data;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	const void *swnode;
	const struct resource *resources;
	unsigned int num_resources;
	int irq;
};
/* Expands to two designated initialisers without braces, so it goes inside an initialiser and can
   be followed by further fields such as .irq. */
#define I2C_BOARD_INFO(dev_type, dev_addr) .type = dev_type, .addr = (dev_addr)
struct i2c_adapter *i2c_get_adapter(int nr);
void i2c_put_adapter(struct i2c_adapter *adap);
struct i2c_client *i2c_new_client_device(struct i2c_adapter *adap,
					 struct i2c_board_info const *info);
void i2c_unregister_device(struct i2c_client *client);
/* Returns the number of messages carried out or a negative error, so success is a result equal to
   num, not 0. */
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
int i2c_transfer_buffer_flags(const struct i2c_client *client, char *buf, int count, u16 flags);
static inline int i2c_master_send(const struct i2c_client *client, const char *buf, int count)
{
	/* The helper serves both directions and takes a plain char pointer, hence the cast. Flags of 0
	   select a write, so buf is only read. */
	return i2c_transfer_buffer_flags(client, (char *)buf, count, 0);
}
static inline int i2c_master_recv(const struct i2c_client *client, char *buf, int count)
{
	/* I2C_M_RD is the only difference from sending. The result is a byte count or a negative
	   error, and it should be compared with count. */
	return i2c_transfer_buffer_flags(client, buf, count, I2C_M_RD);
}
static inline void *i2c_get_clientdata(const struct i2c_client *client)
{
	return dev_get_drvdata(&client->dev);
}
static inline void i2c_set_clientdata(struct i2c_client *client, void *data)
{
	dev_set_drvdata(&client->dev, data);
}
/* Wider than a byte so that one value can hold either the data, 0 to 255, or a negative error.
   Test the sign before narrowing to u8. */
s32 i2c_smbus_read_byte_data(const struct i2c_client *client, u8 command);
s32 i2c_smbus_write_byte_data(const struct i2c_client *client, u8 command, u8 value);

/* ---- GPIO descriptors ---- */
struct gpio_desc;
#define GPIOD_FLAGS_BIT_DIR_SET (1 << 0)
#define GPIOD_FLAGS_BIT_DIR_OUT (1 << 1)
#define GPIOD_FLAGS_BIT_DIR_VAL (1 << 2)
#define GPIOD_FLAGS_BIT_OPEN_DRAIN (1 << 3)
enum gpiod_flags {
	/* Leaves the direction as it is, so the driver must set it before relying on the line. */
	GPIOD_ASIS = 0,
	GPIOD_IN = GPIOD_FLAGS_BIT_DIR_SET,
	GPIOD_OUT_LOW = GPIOD_FLAGS_BIT_DIR_SET | GPIOD_FLAGS_BIT_DIR_OUT,
	/* Adds the value bit to the output pair: GPIOD_OUT_LOW is 1 | 2 = 3, this is 7, and the
	   open-drain form below is 15. The level is thus part of the request, and the line need not
	   pass through the other one first. */
	GPIOD_OUT_HIGH = GPIOD_FLAGS_BIT_DIR_SET | GPIOD_FLAGS_BIT_DIR_OUT | GPIOD_FLAGS_BIT_DIR_VAL,
	GPIOD_OUT_LOW_OPEN_DRAIN = GPIOD_OUT_LOW | GPIOD_FLAGS_BIT_OPEN_DRAIN,
	GPIOD_OUT_HIGH_OPEN_DRAIN = GPIOD_OUT_HIGH | GPIOD_FLAGS_BIT_OPEN_DRAIN,
};
struct gpio_desc *gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags);
/* A line that is not described gives null here, which the value setters accept as "nothing to do";
   other failures are still error pointers, so check with IS_ERR. */
struct gpio_desc *gpiod_get_optional(struct device *dev, const char *con_id,
				     enum gpiod_flags flags);
struct gpio_desc *devm_gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_desc *devm_gpiod_get_optional(struct device *dev, const char *con_id,
					  enum gpiod_flags flags);
void gpiod_put(struct gpio_desc *desc);
void devm_gpiod_put(struct device *dev, struct gpio_desc *desc);
/* For lines whose controller does not sleep, so it fits atomic context; the _cansleep form is for
   code that may sleep. The value is logical: for an active-low line, 1 drives the pin low. */
void gpiod_set_value(struct gpio_desc *desc, int value);
void gpiod_set_value_cansleep(struct gpio_desc *desc, int value);
int gpiod_get_value(const struct gpio_desc *desc);
int gpiod_get_value_cansleep(const struct gpio_desc *desc);
int gpiod_direction_output(struct gpio_desc *desc, int value);
int gpiod_direction_input(struct gpio_desc *desc);
int gpiod_to_irq(const struct gpio_desc *desc);

/* ---- character devices and files ---- */
#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
/* Major above bit 20, minor below: MKDEV(240, 3) is 0x0f000003, from which MAJOR gives 240 and
   MINOR 3. mi is not masked, so a minor beyond MINORMASK would spill into the major. */
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))
#ifndef O_ACCMODE
/* The access mode is a two-bit number, not a set of flags: O_RDONLY is 0 and cannot be tested with
   &. Mask f_flags with this first, then compare. */
#define O_ACCMODE 00000003
#define O_RDONLY 00000000
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_NONBLOCK 00004000
#endif
#ifndef O_NDELAY
#define O_NDELAY O_NONBLOCK
#endif
typedef unsigned int fmode_t;
/* Unlike the O_ values these are real flags: a file open for both has 0x1 | 0x2, so each right can
   be tested with &. */
#define FMODE_READ ((fmode_t)0x1)
#define FMODE_WRITE ((fmode_t)0x2)
#define FMODE_LSEEK ((fmode_t)0x4)
#define FMODE_PREAD ((fmode_t)0x8)
#define FMODE_PWRITE ((fmode_t)0x10)
#define FMODE_ATOMIC_POS ((fmode_t)0x8000)
#define FMODE_STREAM ((fmode_t)0x200000)
#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif
typedef unsigned int __poll_t;
#define EPOLLIN 0x00000001
#define EPOLLPRI 0x00000002
#define EPOLLOUT 0x00000004
#define EPOLLERR 0x00000008
#define EPOLLHUP 0x00000010
#define EPOLLRDNORM 0x00000040
#define EPOLLRDBAND 0x00000080
#define EPOLLWRNORM 0x00000100
#ifndef POLLIN
/* Aliases of the EPOLL values, so a driver may mix both sets of names in one returned mask. */
#define POLLIN EPOLLIN
#define POLLPRI EPOLLPRI
#define POLLOUT EPOLLOUT
#define POLLERR EPOLLERR
#define POLLHUP EPOLLHUP
#define POLLRDNORM EPOLLRDNORM
#define POLLWRNORM EPOLLWRNORM
#endif
struct cdev;
struct inode {
	umode_t i_mode;
	__kernel_dev_t i_rdev;
	/* Lets open() reach the driver's own structure with container_of when the cdev is embedded in
	   it. */
	struct cdev *i_cdev;
	void *i_private;
};
struct file_operations;
struct file {
	const struct file_operations *f_op;
	unsigned int f_flags;
	fmode_t f_mode;
	__kernel_loff_t f_pos;
	/* Free for the driver: open() usually stores its state here so that the later calls on the
	   same file can find it. */
	void *private_data;
	struct inode *f_inode;
};
struct poll_table_struct {
	void (*_qproc)(struct file *, wait_queue_head_t *, struct poll_table_struct *);
	__poll_t _key;
};
typedef struct poll_table_struct poll_table;
static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	/* Does not sleep: it only hands the queue to the caller's _qproc. A caller that wants just the
	   present state passes no table or no _qproc. A driver's poll should therefore call this first
	   and compute its ready mask afterwards, so that an event in between still wakes the waiter. */
	if (p && p->_qproc && wait_address)
		p->_qproc(filp, wait_address, p);
}
struct file_operations {
	/* Lets the module be pinned while files are open, so that its code cannot go away under a
	   call. */
	struct module *owner;
	__kernel_loff_t (*llseek)(struct file *, __kernel_loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, __kernel_loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, __kernel_loff_t *);
	__poll_t (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*flush)(struct file *, void *id);
	int (*release)(struct inode *, struct file *);
	int (*fasync)(int, struct file *, int);
};
static inline unsigned int iminor(const struct inode *inode) { return MINOR(inode->i_rdev); }
static inline unsigned int imajor(const struct inode *inode) { return MAJOR(inode->i_rdev); }
static inline struct inode *file_inode(const struct file *f) { return f->f_inode; }
__kernel_loff_t no_llseek(struct file *file, __kernel_loff_t offset, int whence);
__kernel_loff_t noop_llseek(struct file *file, __kernel_loff_t offset, int whence);
int nonseekable_open(struct inode *inode, struct file *filp);
/* Like nonseekable_open(), but it also gives up the file position altogether, so that a blocked
   read does not hold up a write on the same file. */
int stream_open(struct inode *inode, struct file *filp);
struct cdev {
	struct kobject kobj;
	struct module *owner;
	const struct file_operations *ops;
	struct list_head list;
	__kernel_dev_t dev;
	unsigned int count;
	void *__vx;
};
/* Picks a free major and writes the first number to *dev; register_chrdev_region() claims a number
   the caller has chosen. Either is undone with unregister_chrdev_region() and the same count. */
int alloc_chrdev_region(__kernel_dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name);
int register_chrdev_region(__kernel_dev_t from, unsigned int count, const char *name);
void unregister_chrdev_region(__kernel_dev_t from, unsigned int count);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
struct cdev *cdev_alloc(void);
/* The device can be opened as soon as this succeeds, even before it returns, so locks, buffers and
   hardware state must be ready first. */
int cdev_add(struct cdev *p, __kernel_dev_t dev, unsigned int count);
void cdev_del(struct cdev *p);
struct __VX_CLASS {
	const char *name;
	void *__vx;
};
struct __VX_CLASS *class_create(const char *name);
void class_destroy(const struct __VX_CLASS *cls);
struct device *device_create(const struct __VX_CLASS *cls, struct device *parent,
			     __kernel_dev_t devt, void *drvdata, const char *fmt, ...)
	__printf(5, 6);
/* Finds the device by number, so devt must be the one given to device_create(). Do this before
   class_destroy(). */
void device_destroy(const struct __VX_CLASS *cls, __kernel_dev_t devt);

/* user memory: a pointer the caller did not hand in faults */
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
/* Returns the number of bytes left uncopied, not an error code: 0 is success, and callers turn
   anything else into -EFAULT, as get_user below does. */
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long clear_user(void __user *to, unsigned long n);
/* Returns the string length without its terminator, or a negative error. A result equal to count
   means that no terminator was found, so dst is not terminated. */
long strncpy_from_user(char *dst, const char __user *src, long count);
/* Accepts any range; whether a pointer is usable shows only when the copy functions are called, so
   their results must be checked. */
#define access_ok(addr, size) 1
/* The value is first converted to the type ptr points at, and that type also sets the number of
   bytes copied. The expression yields 0 or -EFAULT. */
#define put_user(x, ptr) ({ __typeof__(*(ptr)) __pu_val = (x); \
	copy_to_user((ptr), &__pu_val, sizeof(*(ptr))) ? -EFAULT : 0; })
/* On a fault x is set to 0 rather than to the unfilled local, and the expression yields -EFAULT;
   on success it yields 0. */
#define get_user(x, ptr) ({ __typeof__(*(ptr)) __gu_val; int __gu_err = \
	copy_from_user(&__gu_val, (ptr), sizeof(*(ptr))) ? -EFAULT : 0; \
	(x) = __gu_err ? (__typeof__(*(ptr)))0 : __gu_val; __gu_err; })

/* ioctl numbers */
#define _IOC_NRBITS 8
#define _IOC_TYPEBITS 8
#define _IOC_SIZEBITS 14
#define _IOC_NRSHIFT 0
#define _IOC_TYPESHIFT (_IOC_NRSHIFT + _IOC_NRBITS)
#define _IOC_SIZESHIFT (_IOC_TYPESHIFT + _IOC_TYPEBITS)
/* The widths add up to shifts of 0, 8, 16 and 30, which leaves the top two bits of a 32-bit number
   for the direction. */
#define _IOC_DIRSHIFT (_IOC_SIZESHIFT + _IOC_SIZEBITS)
#ifndef _IOC_NONE
#define _IOC_NONE 0U
/* Direction is seen from user space: "write" means that the caller passes data in and the driver
   uses copy_from_user. */
#define _IOC_WRITE 1U
#define _IOC_READ 2U
#define _IOC(dir, type, nr, size) (((dir) << _IOC_DIRSHIFT) | ((type) << _IOC_TYPESHIFT) | \
	((nr) << _IOC_NRSHIFT) | ((size) << _IOC_SIZESHIFT))
#define _IO(type, nr) _IOC(_IOC_NONE, (type), (nr), 0)
/* size is a type, not a number, as sizeof is applied here: _IOR('p', 1, int) is 2 << 30 | 4 << 16
   | 0x70 << 8 | 1 = 0x80047001. A type of 16 KiB or more would overflow the 14-bit size into the
   direction. */
#define _IOR(type, nr, size) _IOC(_IOC_READ, (type), (nr), sizeof(size))
#define _IOW(type, nr, size) _IOC(_IOC_WRITE, (type), (nr), sizeof(size))
#define _IOWR(type, nr, size) _IOC(_IOC_READ | _IOC_WRITE, (type), (nr), sizeof(size))
#define _IOC_NR(nr) (((nr) >> _IOC_NRSHIFT) & ((1 << _IOC_NRBITS) - 1))
#define _IOC_TYPE(nr) (((nr) >> _IOC_TYPESHIFT) & ((1 << _IOC_TYPEBITS) - 1))
#endif

/* ---- byte FIFOs with the kernel's counters: size rounded up to a power of two ---- */
struct __kfifo {
	/* Free-running: in and out are not wrapped to the buffer size, and their unsigned difference
	   is the fill level even after overflow. With in = 2 and out = 0xfffffffe the length is 4. */
	unsigned int in;
	unsigned int out;
	/* Capacity minus 1, with the capacity a power of two, so that "counter & mask" is the slot:
	   with mask 15, counter 18 means slot 2. */
	unsigned int mask;
	/* Bytes per element; the counters and the mask are in elements. */
	unsigned int esize;
	void *data;
};
/* type_ptr shares storage with the counters and must not be followed: it exists so that the macros
   can take the element type and size from it. */
#define __STRUCT_KFIFO_PTR(type) \
	union { struct __kfifo kfifo; type *type_ptr; const type *const_type_ptr; }
#define DECLARE_KFIFO_PTR(fifo, type) __STRUCT_KFIFO_PTR(type) fifo
#ifdef __cplusplus
/* C++ does not let a member bear the name of its own class, so struct kfifo needs another member
   name there. The kfifo_ macros below spell .kfifo, so on this struct they work from C only. */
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
/* The buffer lives inside the object. A size below 2 or not a power of two gives an array of -1
   elements and stops the build: 12 & 11 is 8, rejected, while 16 & 15 is 0. */
#define DECLARE_KFIFO(fifo, type, size) struct { \
	union { struct __kfifo kfifo; type *type_ptr; const type *const_type_ptr; }; \
	type buf[((size < 2) || (size & (size - 1))) ? -1 : size]; } fifo
/* Takes the object itself, not its address as the macros below do, and needs the embedded buf of
   DECLARE_KFIFO: its element count less 1 becomes the mask. */
#define INIT_KFIFO(fifo) do { (fifo).kfifo.in = 0; (fifo).kfifo.out = 0; \
	(fifo).kfifo.mask = ARRAY_SIZE((fifo).buf) - 1; (fifo).kfifo.esize = sizeof((fifo).buf[0]); \
	(fifo).kfifo.data = (fifo).buf; } while (0)
int __vx_kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask);
void __vx_kfifo_free(struct __kfifo *fifo);
/* The storage stays the caller's and must outlive the fifo. */
int __vx_kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize);
/* Copies what fits and returns that count, which may be less than len; a full fifo gives 0.
   kfifo_in() callers must check it or lose data. */
unsigned int __vx_kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len);
unsigned int __vx_kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len);
unsigned int __vx_kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len);
#define kfifo_alloc(fifo, size, gfp_mask) \
	__vx_kfifo_alloc(&(fifo)->kfifo, (size), sizeof(*(fifo)->type_ptr), (gfp_mask))
#define kfifo_free(fifo) __vx_kfifo_free(&(fifo)->kfifo)
#define kfifo_init(fifo, buffer, size) \
	__vx_kfifo_init(&(fifo)->kfifo, (buffer), (size), sizeof(*(fifo)->type_ptr))
#define kfifo_in(fifo, buf, n) __vx_kfifo_in(&(fifo)->kfifo, (buf), (n))
#define kfifo_out(fifo, buf, n) __vx_kfifo_out(&(fifo)->kfifo, (buf), (n))
#define kfifo_out_peek(fifo, buf, n) __vx_kfifo_out_peek(&(fifo)->kfifo, (buf), (n))
/* Copies val into a local of the element type, so constants and other integer types work. Yields 1
   when stored, 0 when full. */
#define kfifo_put(fifo, val) ({ __typeof__(*(fifo)->type_ptr) __kf_val = (val); \
	__vx_kfifo_in(&(fifo)->kfifo, &__kf_val, 1); })
#define kfifo_get(fifo, val) __vx_kfifo_out(&(fifo)->kfifo, (val), 1)
/* Like kfifo_get(), but out does not move, so the next read returns the same element. */
#define kfifo_peek(fifo, val) __vx_kfifo_out_peek(&(fifo)->kfifo, (val), 1)
/* Works because the smallest capacity is 2, giving mask 1; a zero-filled fifo has mask 0 and
   counts as not set up. */
#define kfifo_initialized(fifo) ((fifo)->kfifo.mask != 0)
#define kfifo_esize(fifo) ((fifo)->kfifo.esize)
#define kfifo_size(fifo) ((fifo)->kfifo.mask + 1)
/* The counters alone, as one reader or writer may look without the lock. */
#define kfifo_len(fifo) (READ_ONCE((fifo)->kfifo.in) - READ_ONCE((fifo)->kfifo.out))
/* Free slots in elements. Another thread may change the counters right after the read, so only the
   sole writer can rely on at least this much room. */
#define kfifo_avail(fifo) (kfifo_size(fifo) - kfifo_len(fifo))
#define kfifo_is_empty(fifo) (READ_ONCE((fifo)->kfifo.in) == READ_ONCE((fifo)->kfifo.out))
/* Length above mask is the same as length equal to capacity: with mask 15, a fifo holding 16 is
   full. */
#define kfifo_is_full(fifo) (kfifo_len(fifo) > (fifo)->kfifo.mask)
/* Two stores: a reader between them sees a length that never was. */
#define kfifo_reset(fifo) do { (fifo)->kfifo.out = 0; __vx_kcall(); (fifo)->kfifo.in = 0; } while (0)
/* Empties the fifo from the reader's side by catching up with in, which stays untouched, unlike in
   kfifo_reset(). */
#define kfifo_reset_out(fifo) do { (fifo)->kfifo.out = (fifo)->kfifo.in; } while (0)
/* Makes no check for an empty fifo: out would pass in and the length would wrap to a huge value,
   so test first. */
#define kfifo_skip(fifo) do { (fifo)->kfifo.out++; } while (0)
/* Saves the interrupt state in a local of its own and yields the count stored, so it can be used
   as an expression. lock is a pointer; readers and writers must use the same one. */
#define kfifo_in_spinlocked(fifo, buf, n, lock) ({ unsigned long __kf_flags; unsigned int __kf_ret; \
	spin_lock_irqsave(lock, __kf_flags); __kf_ret = kfifo_in(fifo, buf, n); \
	spin_unlock_irqrestore(lock, __kf_flags); __kf_ret; })
#define kfifo_out_spinlocked(fifo, buf, n, lock) ({ unsigned long __kf_flags; unsigned int __kf_ret; \
	spin_lock_irqsave(lock, __kf_flags); __kf_ret = kfifo_out(fifo, buf, n); \
	spin_unlock_irqrestore(lock, __kf_flags); __kf_ret; })
#define kfifo_in_locked kfifo_in_spinlocked
#define kfifo_out_locked kfifo_out_spinlocked

/* ---- serial device bus ---- */
struct serdev_device;
struct serdev_controller;
struct serdev_device_ops {
	/* Returns how many bytes were consumed; the remainder is offered again with later data, so a
	   parser may leave an incomplete frame. */
	int (*receive_buf)(struct serdev_device *, const unsigned char *, size_t);
	void (*write_wakeup)(struct serdev_device *);
};
struct serdev_device {
	struct device dev;
	int nr;
	struct serdev_controller *ctrl;
	const struct serdev_device_ops *ops;
	struct completion write_comp;
	struct mutex write_lock;
};
struct serdev_device_driver {
	struct device_driver driver;
	int (*probe)(struct serdev_device *);
	void (*remove)(struct serdev_device *);
};
struct serdev_controller {
	struct device dev;
	unsigned int nr;
	struct serdev_device *serdev;
	const void *ops;
	void *__vx;
};
enum serdev_parity {
	SERDEV_PARITY_NONE,
	SERDEV_PARITY_EVEN,
	SERDEV_PARITY_ODD,
};
#define to_serdev_device(d) container_of(d, struct serdev_device, dev)
#define to_serdev_device_driver(d) container_of(d, struct serdev_device_driver, driver)
static inline void *serdev_device_get_drvdata(const struct serdev_device *serdev)
{
	return dev_get_drvdata(&serdev->dev);
}
static inline void serdev_device_set_drvdata(struct serdev_device *serdev, void *data)
{
	/* Same slot as dev_set_drvdata() on the embedded device. */
	dev_set_drvdata(&serdev->dev, data);
}
static inline void serdev_device_set_client_ops(struct serdev_device *serdev,
						const struct serdev_device_ops *ops)
{
	/* Stores the pointer only, so ops must live as long as the device uses it. Set it before
	   serdev_device_open(), since data can arrive from then on. */
	serdev->ops = ops;
}
int __serdev_device_driver_register(struct serdev_device_driver *sdrv, struct module *owner);
#define serdev_device_driver_register(sdrv) __serdev_device_driver_register(sdrv, THIS_MODULE)
static inline void serdev_device_driver_unregister(struct serdev_device_driver *sdrv)
{
	/* Null is accepted, so a cleanup path can call this for a driver it did not set up. */
	if (sdrv)
		driver_unregister(&sdrv->driver);
}
#define module_serdev_device_driver(__serdev_device_driver) \
	module_driver(__serdev_device_driver, serdev_device_driver_register, \
		      serdev_device_driver_unregister)
int serdev_device_open(struct serdev_device *serdev);
void serdev_device_close(struct serdev_device *serdev);
/* The port is closed with the device's managed resources, so do not also call
   serdev_device_close(). */
int devm_serdev_device_open(struct device *dev, struct serdev_device *serdev);
/* Returns the rate really set, which may differ from speed; compare it if the link needs an exact
   rate. */
unsigned int serdev_device_set_baudrate(struct serdev_device *serdev, unsigned int speed);
void serdev_device_set_flow_control(struct serdev_device *serdev, bool enable);
int serdev_device_set_parity(struct serdev_device *serdev, enum serdev_parity parity);
/* Does not wait for room and may take fewer than count bytes; the caller sends the rest later. */
int serdev_device_write_buf(struct serdev_device *serdev, const unsigned char *buf, size_t count);
/* Waits for room, up to timeout, and so must be called where sleeping is allowed. It depends on
   the write_wakeup callback leading to serdev_device_write_wakeup(). */
int serdev_device_write(struct serdev_device *serdev, const unsigned char *buf, size_t count,
			long timeout);
void serdev_device_write_wakeup(struct serdev_device *serdev);
void serdev_device_wait_until_sent(struct serdev_device *serdev, long timeout);
void serdev_device_write_flush(struct serdev_device *serdev);
int serdev_device_write_room(struct serdev_device *serdev);

/* ---- LinuxPPS ---- */
#define PPS_MAX_NAME_LEN 32
#define PPS_CAPTUREASSERT 0x01
#define PPS_CAPTURECLEAR 0x02
/* The two capture bits together, 0x01 | 0x02. */
#define PPS_CAPTUREBOTH 0x03
#define PPS_OFFSETASSERT 0x10
#define PPS_OFFSETCLEAR 0x20
#define PPS_CANWAIT 0x100
#define PPS_CANPOLL 0x200
#define PPS_ECHOASSERT 0x40
#define PPS_ECHOCLEAR 0x80
#define PPS_TSFMT_TSPEC 0x1000
#define PPS_TSFMT_NTPFP 0x2000
#define PPS_API_VERS 1
struct pps_ktime {
	__s64 sec;
	__s32 nsec;
	__u32 flags;
};
struct pps_kparams {
	int api_version;
	int mode;
	struct pps_ktime assert_off_tu;
	struct pps_ktime clear_off_tu;
};
struct pps_event_time {
	struct timespec64 ts_real;
};
struct pps_device;
struct pps_source_info {
	char name[PPS_MAX_NAME_LEN];
	char path[PPS_MAX_NAME_LEN];
	int mode;
	void (*echo)(struct pps_device *pps, int event, void *data);
	struct module *owner;
	struct device *dev;
};
struct pps_device {
	struct pps_source_info info;
	struct pps_kparams params;
	/* Counts assert events, so a reader can tell a new pulse from one it has already seen. */
	__u32 assert_sequence;
	__u32 clear_sequence;
	struct pps_ktime assert_tu;
	struct pps_ktime clear_tu;
	int current_mode;
	unsigned int last_ev;
	unsigned int id;
	struct device *dev;
	void *__vx;
};
struct pps_device *pps_register_source(struct pps_source_info *info, int default_params);
void pps_unregister_source(struct pps_device *pps);
void pps_event(struct pps_device *pps, struct pps_event_time *ts, int event, void *data);
/* Call this first in the interrupt handler and pass the result to pps_event() later: work done in
   between then adds no delay to the recorded time. */
static inline void pps_get_ts(struct pps_event_time *ts) { ktime_get_real_ts64(&ts->ts_real); }

/* ---- PHY devices ---- */
struct mii_bus {
	const char *name;
	char id[61];
	void *priv;
	struct device dev;
};
struct mdio_device {
	struct device dev;
	struct mii_bus *bus;
	char modalias[32];
	int addr;
	int flags;
};
#define to_mdio_device(d) container_of(d, struct mdio_device, dev)
struct net_device {
	char name[16];
	void *__vx;
};
struct mii_timestamper;
struct phy_driver {
	u32 phy_id;
	const char *name;
	/* Selects the bits of phy_id that must agree, so that one entry can cover several revisions of
	   a chip. */
	u32 phy_id_mask;
	u32 flags;
};
struct phy_device {
	struct mdio_device mdio;
	const struct phy_driver *drv;
	u32 phy_id;
	int speed;
	int duplex;
	int link;
	int irq;
	bool is_internal;
	void *priv;
	struct net_device *attached_dev;
	struct mii_timestamper *mii_ts;
	struct mutex lock;
	void *__vx;
};
/* Goes back in two steps, from dev to the mdio_device around it and from there to the phy_device,
   so d must be the dev inside a phy_device. */
#define to_phy_device(d) container_of(to_mdio_device(d), struct phy_device, mdio)
#define phydev_name(phydev) dev_name(&(phydev)->mdio.dev)
#define phydev_err(_phydev, format, args...) dev_err(&(_phydev)->mdio.dev, format, ##args)
#define phydev_warn(_phydev, format, args...) dev_warn(&(_phydev)->mdio.dev, format, ##args)
#define phydev_info(_phydev, format, args...) dev_info(&(_phydev)->mdio.dev, format, ##args)
#define phydev_dbg(_phydev, format, args...) dev_dbg(&(_phydev)->mdio.dev, format, ##args)
struct phy_device *of_phy_find_device(struct device_node *phy_np);

/* ---- PTP hardware clocks ---- */
#define PTP_CLOCK_NAME_LEN 16
#define PTP_ENABLE_FEATURE (1 << 0)
#define PTP_RISING_EDGE (1 << 1)
#define PTP_FALLING_EDGE (1 << 2)
#define PTP_STRICT_FLAGS (1 << 3)
/* 0x2 | 0x4 = 0x6, for testing whether either edge was asked for. */
#define PTP_EXTTS_EDGES (PTP_RISING_EDGE | PTP_FALLING_EDGE)
/* Periodic output flags start again at bit 0, the value of PTP_ENABLE_FEATURE, so check a flags
   word only against the set for its own request type. */
#define PTP_PEROUT_ONE_SHOT (1 << 0)
#define PTP_PEROUT_DUTY_CYCLE (1 << 1)
#define PTP_PEROUT_PHASE (1 << 2)
struct ptp_clock_time {
	__s64 sec;
	__u32 nsec;
	__u32 reserved;
};
struct ptp_extts_request {
	unsigned int index;
	unsigned int flags;
	unsigned int rsv[2];
};
struct ptp_perout_request {
	/* Both names share storage: it is a phase when PTP_PEROUT_PHASE is set in flags and an
	   absolute start time otherwise. */
	union {
		struct ptp_clock_time start;
		struct ptp_clock_time phase;
	};
	struct ptp_clock_time period;
	unsigned int index;
	unsigned int flags;
	/* on is meaningful only with PTP_PEROUT_DUTY_CYCLE. It is 8 + 4 + 4 = 16 bytes, the same as
	   rsv, so the struct size is equal for both uses. */
	union {
		struct ptp_clock_time on;
		unsigned int rsv[4];
	};
};
enum ptp_pin_function {
	PTP_PF_NONE,
	PTP_PF_EXTTS,
	PTP_PF_PEROUT,
	PTP_PF_PHYSYNC,
};
struct ptp_pin_desc {
	char name[64];
	unsigned int index;
	unsigned int func;
	unsigned int chan;
	unsigned int rsv[5];
};
struct ptp_clock_request {
	enum {
		PTP_CLK_REQ_EXTTS,
		PTP_CLK_REQ_PEROUT,
		PTP_CLK_REQ_PPS,
	} type;
	/* type tells which member is valid; a PTP_CLK_REQ_PPS request uses neither. */
	union {
		struct ptp_extts_request extts;
		struct ptp_perout_request perout;
	};
};
/* System time just before and just after the device clock is read; the closer the two, the better
   the bound on the offset. */
struct ptp_system_timestamp {
	struct timespec64 pre_ts;
	struct timespec64 post_ts;
};
struct system_device_crosststamp;
/* The driver embeds this in its own state and gets back to it from the ptp argument with
   container_of. It must stay valid until ptp_clock_unregister() has returned, as callbacks can run
   until then. */
struct ptp_clock_info {
	struct module *owner;
	char name[PTP_CLOCK_NAME_LEN];
	s32 max_adj;
	int n_alarm;
	int n_ext_ts;
	int n_per_out;
	int n_pins;
	int pps;
	struct ptp_pin_desc *pin_config;
	/* scaled_ppm has a 16-bit binary fraction, so 65536 is 1 ppm; scaled_ppm_to_ppb() below
	   converts it. */
	int (*adjfine)(struct ptp_clock_info *ptp, long scaled_ppm);
	int (*adjphase)(struct ptp_clock_info *ptp, s32 phase);
	s32 (*getmaxphase)(struct ptp_clock_info *ptp);
	int (*adjtime)(struct ptp_clock_info *ptp, s64 delta);
	int (*gettime64)(struct ptp_clock_info *ptp, struct timespec64 *ts);
	int (*gettimex64)(struct ptp_clock_info *ptp, struct timespec64 *ts,
			  struct ptp_system_timestamp *sts);
	int (*getcrosststamp)(struct ptp_clock_info *ptp, struct system_device_crosststamp *cts);
	int (*settime64)(struct ptp_clock_info *p, const struct timespec64 *ts);
	int (*getcycles64)(struct ptp_clock_info *ptp, struct timespec64 *ts);
	int (*getcyclesx64)(struct ptp_clock_info *ptp, struct timespec64 *ts,
			    struct ptp_system_timestamp *sts);
	int (*getcrosscycles)(struct ptp_clock_info *ptp, struct system_device_crosststamp *cts);
	int (*enable)(struct ptp_clock_info *ptp, struct ptp_clock_request *request, int on);
	int (*verify)(struct ptp_clock_info *ptp, unsigned int pin, enum ptp_pin_function func,
		      unsigned int chan);
	/* Returns the delay in jiffies until the next run, or a negative value to stop;
	   ptp_schedule_worker() starts it again. */
	long (*do_aux_work)(struct ptp_clock_info *ptp);
};
enum ptp_clock_events {
	PTP_CLOCK_ALARM,
	PTP_CLOCK_EXTTS,
	PTP_CLOCK_PPS,
	PTP_CLOCK_PPSUSR,
};
struct ptp_clock_event {
	int type;
	int index;
	/* type decides which member is read: timestamp, in nanoseconds, for PTP_CLOCK_EXTTS and
	   pps_times for PTP_CLOCK_PPSUSR. */
	union {
		u64 timestamp;
		s64 offset;
		struct pps_event_time pps_times;
	};
};
struct ptp_clock;
struct ptp_clock *ptp_clock_register(struct ptp_clock_info *info, struct device *parent);
int ptp_clock_unregister(struct ptp_clock *ptp);
void ptp_clock_event(struct ptp_clock *ptp, struct ptp_clock_event *event);
int ptp_clock_index(struct ptp_clock *ptp);
int ptp_find_pin(struct ptp_clock *ptp, enum ptp_pin_function func, unsigned int chan);
int ptp_schedule_worker(struct ptp_clock *ptp, unsigned long delay);
static inline void ptp_read_system_prets(struct ptp_system_timestamp *sts)
{
	/* sts is null when the caller wants only the device time, so drivers can call this pair
	   without a check of their own. Place the two calls right around the register read that
	   latches the clock. */
	if (sts)
		ktime_get_real_ts64(&sts->pre_ts);
}
static inline void ptp_read_system_postts(struct ptp_system_timestamp *sts)
{
	if (sts)
		ktime_get_real_ts64(&sts->post_ts);
}
static inline long scaled_ppm_to_ppb(long ppm)
{
	/* The 1 offsets the downward rounding of the shift for tiny negative input: -1 gives 0 here,
	   where -125 >> 13 would be -1. */
	s64 ppb = 1 + ppm;

	ppb *= 125;
	/* ppb is ppm * 1000 / 65536, reduced to 125 / 8192, and 8192 is 1 << 13. For 65536, or 1 ppm:
	   65537 * 125 = 8192125, which shifts down to 1000. */
	ppb >>= 13;
	return (long)ppb;
}

#ifdef __cplusplus
}
#endif
#endif
