// SPDX-License-Identifier: GPL-2.0
/* emtest_nogpl: a non-GPL module importing a GPL-only export, which it may not use. */
#include <linux/module.h>

int emt_exported_fn(int x);

static int __init emt_nogpl_init(void)
{
	return emt_exported_fn(1) == 2 ? 0 : -EINVAL;
}

module_init(emt_nogpl_init);
MODULE_LICENSE("Proprietary");
