/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: printk. */
#ifndef VXSIM_PRINTK_H
#define VXSIM_PRINTK_H

#include <vxsim/compiler.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- printk ---- */
#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
/* The level is part of the format: KERN_ERR "x" joins into the bytes 1, '3', 'x'. So no comma may
   stand between the level and the text. */
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

/* The attribute lets the compiler check the arguments from the second on against the format. */
int _printk(const char *fmt, ...) __printf(1, 2);
#define printk(fmt, ...) _printk(fmt, ##__VA_ARGS__)
#ifndef pr_fmt
/* A C file that wants a prefix on its messages defines pr_fmt before it includes this header. */
#define pr_fmt(fmt) fmt
#endif
/* The level, prefix and text are joined as literals, so fmt must be a string literal. */
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)

/* A sleeping call where sleeping is forbidden fails the running test */
void __vx_might_sleep(const char *call);

#ifdef __cplusplus
}
#endif
#endif
