// SPDX-License-Identifier: GPL-2.0
/*
 * /sys/kernel/emio: "table" shows a long table, "input" keeps what was
 * stored. Built with EMIO_BUG, the table's show returns what snprintf
 * would have written instead of what it wrote.
 */
#include <linux/kobject.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/string.h>
#include <linux/sysfs.h>

static char row[2048];  /* two rows and their newlines: exactly one page */
static struct kobject *emio_kobj;
size_t emio_stored_count;
int emio_stored_terminated;

static ssize_t table_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
#ifdef EMIO_BUG
	return snprintf(buf, PAGE_SIZE, "%s\n%s\n", row, row);
#else
	return scnprintf(buf, PAGE_SIZE, "%s\n%s\n", row, row);
#endif
}

static ssize_t input_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			   size_t count)
{
	emio_stored_count = count;
	emio_stored_terminated = buf[count] == 0;
	return count;
}

static struct kobj_attribute table_attr = __ATTR_RO(table);
static struct kobj_attribute input_attr = __ATTR_WO(input);
static struct attribute *emio_attrs[] = { &table_attr.attr, &input_attr.attr, NULL };
static const struct attribute_group emio_group = { .attrs = emio_attrs };

static int __init emio_init(void)
{
	int ret;

	memset(row, 'r', sizeof(row) - 1);
	emio_kobj = kobject_create_and_add("emio", kernel_kobj);
	if (!emio_kobj)
		return -ENOMEM;
	ret = sysfs_create_group(emio_kobj, &emio_group);
	if (ret) {
		kobject_put(emio_kobj);
		return ret;
	}
	pr_info("emio: %ps shows %pS\n", table_show, table_show);
	return 0;
}

static void __exit emio_exit(void)
{
	sysfs_remove_group(emio_kobj, &emio_group);
	kobject_put(emio_kobj);
}

module_init(emio_init);
module_exit(emio_exit);
MODULE_LICENSE("GPL");
