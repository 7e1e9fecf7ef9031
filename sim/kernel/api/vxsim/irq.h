/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: interrupts. */
#ifndef VXSIM_IRQ_H
#define VXSIM_IRQ_H

#include <vxsim/of.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- interrupts ---- */
typedef enum irqreturn {
	/* The results are separate bits, with 0 meaning that the device did not raise the interrupt. */
	IRQ_NONE = 0,
	IRQ_HANDLED = 1 << 0,
	IRQ_WAKE_THREAD = 1 << 1,
} irqreturn_t;
typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);
#define IRQF_TRIGGER_NONE 0x00000000
#define IRQF_TRIGGER_RISING 0x00000001
#define IRQF_TRIGGER_FALLING 0x00000002
#define IRQF_TRIGGER_HIGH 0x00000004
#define IRQF_TRIGGER_LOW 0x00000008
#define IRQF_SHARED 0x00000080
#define IRQF_PROBE_SHARED 0x00000100
#define __IRQF_TIMER 0x00000200
#define IRQF_PERCPU 0x00000400
#define IRQF_NOBALANCING 0x00000800
#define IRQF_IRQPOLL 0x00001000
#define IRQF_ONESHOT 0x00002000
#define IRQF_NO_SUSPEND 0x00004000
#define IRQF_FORCE_RESUME 0x00008000
#define IRQF_NO_THREAD 0x00010000
#define IRQF_EARLY_RESUME 0x00020000
#define IRQF_COND_SUSPEND 0x00040000
#define IRQF_NO_AUTOEN 0x00080000
/* A composite, 0x200 | 0x4000 | 0x10000 = 0x14200. To recognise a timer interrupt test
   __IRQF_TIMER, since the other two bits are also used on their own. */
#define IRQF_TIMER (__IRQF_TIMER | IRQF_NO_SUSPEND | IRQF_NO_THREAD)
int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			 unsigned long flags, const char *name, void *dev);
/* With a NULL thread_fn the whole job is done in the handler, so the handler has no thread to hand
   over to with IRQ_WAKE_THREAD. */
static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
			      const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, NULL, flags, name, dev);
}
/* dev_id must be the pointer given as dev at request time; on a shared line it tells the handlers
   apart. */
const void *free_irq(unsigned int irq, void *dev_id);
void synchronize_irq(unsigned int irq);
unsigned int irq_of_parse_and_map(struct device_node *node, int index);
void irq_dispose_mapping(unsigned int virq);

#ifdef __cplusplus
}
#endif
#endif
