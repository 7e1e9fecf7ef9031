/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: device tree. */
#ifndef VXSIM_OF_H
#define VXSIM_OF_H

#include <vxsim/device.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- device tree ---- */
struct property {
	char *name;
	/* Counts bytes, not cells: three u32 values make 12. */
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
	/* child is the first child; the others follow through its sibling links, and a NULL ends the
	   chain. */
	struct device_node *child;
	struct device_node *sibling;
	void *data;
	void *__vx;
};
struct of_phandle_args {
	struct device_node *np;
	/* The number of entries of args that are filled in, at most 16. */
	int args_count;
	u32 args[16];
};
/* Gives back the reference that of_find_node_by_name and of_parse_phandle hand to their caller. */
void of_node_put(struct device_node *node);
struct device_node *of_find_node_by_name(struct device_node *from, const char *name);
struct device_node *of_parse_phandle(const struct device_node *np, const char *phandle_name,
				     int index);
struct property *of_find_property(const struct device_node *np, const char *name, int *lenp);
const void *of_get_property(const struct device_node *node, const char *name, int *lenp);
int of_property_read_u32_array(const struct device_node *np, const char *propname,
			       u32 *out_values, size_t sz);
static inline int of_property_read_u32(const struct device_node *np, const char *propname,
				       u32 *out_value)
{
	/* A read of an array with one element; its error code is passed through, so out_value should
	   be used only when the result is 0. */
	return of_property_read_u32_array(np, propname, out_value, 1);
}
bool of_property_read_bool(const struct device_node *np, const char *propname);

#ifdef __cplusplus
}
#endif
#endif
