/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: kobjects and sysfs. */
#ifndef VXSIM_SYSFS_H
#define VXSIM_SYSFS_H

#include <vxsim/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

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
struct kobj_attribute {
	/* Callers pass the address of this embedded member to sysfs_create_file, and the enclosing
	   structure with its show and store is recovered from that address. */
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			 size_t count);
};
struct attribute_group {
	const char *name;
	umode_t (*is_visible)(struct kobject *, struct attribute *, int);
	/* By sysfs convention this array of pointers ends with a NULL entry, since no count is stored. */
	struct attribute **attrs;
};
/* Builds a braced initializer for a kobj_attribute and turns the bare name into a string.
   __ATTR_RO(temp) gives name "temp", mode 0444, show temp_show and a NULL store, so temp_show must
   be declared first. */
#define __ATTR(_name, _mode, _show, _store) { \
	.attr = { .name = __stringify(_name), .mode = (_mode) }, \
	.show = _show, .store = _store }
#define __ATTR_RO(_name) __ATTR(_name, 0444, _name##_show, NULL)
#define __ATTR_WO(_name) __ATTR(_name, 0200, NULL, _name##_store)
/* A NULL name marks the end of an array of attribute structures. */
#define __ATTR_NULL { .attr = { .name = NULL } }
extern struct kobject *kernel_kobj;
extern struct kobject *firmware_kobj;
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent);
void kobject_put(struct kobject *kobj);
int sysfs_create_file(struct kobject *kobj, const struct attribute *attr);
void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr);
int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
int sysfs_emit(char *buf, const char *fmt, ...) __printf(2, 3);

#ifdef __cplusplus
}
#endif
#endif
