/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: GPIO descriptors. */
#ifndef VXSIM_GPIO_H
#define VXSIM_GPIO_H

#include <vxsim/device.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- GPIO descriptors ---- */
struct gpio_desc;
#define GPIOD_FLAGS_BIT_DIR_SET (1 << 0)
#define GPIOD_FLAGS_BIT_DIR_OUT (1 << 1)
#define GPIOD_FLAGS_BIT_DIR_VAL (1 << 2)
#define GPIOD_FLAGS_BIT_OPEN_DRAIN (1 << 3)
/* The named values are unions of the bits above: GPIOD_OUT_LOW is 1 | 2 = 3 and GPIOD_OUT_HIGH is
   1 | 2 | 4 = 7. GPIOD_ASIS has no DIR_SET bit, so it asks for no direction at all. */
enum gpiod_flags {
	GPIOD_ASIS = 0,
	GPIOD_IN = GPIOD_FLAGS_BIT_DIR_SET,
	GPIOD_OUT_LOW = GPIOD_FLAGS_BIT_DIR_SET | GPIOD_FLAGS_BIT_DIR_OUT,
	GPIOD_OUT_HIGH = GPIOD_FLAGS_BIT_DIR_SET | GPIOD_FLAGS_BIT_DIR_OUT | GPIOD_FLAGS_BIT_DIR_VAL,
	/* Open drain adds 8 to the plain output value, giving 11 here and 15 below, so test the bits
	   instead of comparing with GPIOD_OUT_LOW. */
	GPIOD_OUT_LOW_OPEN_DRAIN = GPIOD_OUT_LOW | GPIOD_FLAGS_BIT_OPEN_DRAIN,
	GPIOD_OUT_HIGH_OPEN_DRAIN = GPIOD_OUT_HIGH | GPIOD_FLAGS_BIT_OPEN_DRAIN,
};
struct gpio_desc *gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_desc *devm_gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags);
struct gpio_desc *devm_gpiod_get_optional(struct device *dev, const char *con_id,
					  enum gpiod_flags flags);
void gpiod_set_value(struct gpio_desc *desc, int value);

#ifdef __cplusplus
}
#endif
#endif
