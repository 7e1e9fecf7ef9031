// SPDX-License-Identifier: GPL-2.0
/* emtest_user: imports an export of emtest, so it loads only after it. */
#include <linux/module.h>

int emt_exported_fn(int x);

int emt_user_result;

static int __init emt_user_init(void)
{
	emt_user_result = emt_exported_fn(21);
	pr_info("emtest_user: %d\n", emt_user_result);
	return 0;
}

static void __exit emt_user_exit(void)
{
}

module_init(emt_user_init);
module_exit(emt_user_exit);
MODULE_LICENSE("GPL");
