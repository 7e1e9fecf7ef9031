/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The subset of the libgpiod version 2 interface that our programs use,
 * with the library's names, types and enumerator values, so the same
 * sources build against the real library.
 */
#ifndef VX_GPIOD_H
#define VX_GPIOD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares a C interface for claiming GPIO lines and setting their values through opaque handles.
   A caller opens a chip, puts line settings into a line config, optionally names itself in a
   request config, and trades these for a line request, through which values are set. Each handle
   goes back through its own close, free or release function. */
struct gpiod_chip;
struct gpiod_line_settings;
struct gpiod_line_config;
struct gpiod_request_config;
struct gpiod_line_request;

/* ERROR is no level that can be set: the functions that take a value refuse it with EINVAL. */
enum gpiod_line_value {
    GPIOD_LINE_VALUE_ERROR = -1,
    GPIOD_LINE_VALUE_INACTIVE = 0,
    GPIOD_LINE_VALUE_ACTIVE = 1,
};

/* Numbering starts at 1, so a zeroed variable holds no valid direction. */
enum gpiod_line_direction {
    GPIOD_LINE_DIRECTION_AS_IS = 1,
    GPIOD_LINE_DIRECTION_INPUT,
    GPIOD_LINE_DIRECTION_OUTPUT,
};

struct gpiod_chip *gpiod_chip_open(const char *path);
void gpiod_chip_close(struct gpiod_chip *chip);

struct gpiod_line_settings *gpiod_line_settings_new(void);
void gpiod_line_settings_free(struct gpiod_line_settings *settings);
int gpiod_line_settings_set_direction(struct gpiod_line_settings *settings,
                                      enum gpiod_line_direction direction);
int gpiod_line_settings_set_output_value(struct gpiod_line_settings *settings,
                                         enum gpiod_line_value value);

struct gpiod_line_config *gpiod_line_config_new(void);
void gpiod_line_config_free(struct gpiod_line_config *config);
/* Settings are copied, so the caller may change or free them afterwards; null settings mean the
   defaults. */
int gpiod_line_config_add_line_settings(struct gpiod_line_config *config,
                                        const unsigned int *offsets, size_t num_offsets,
                                        struct gpiod_line_settings *settings);

struct gpiod_request_config *gpiod_request_config_new(void);
void gpiod_request_config_free(struct gpiod_request_config *config);
void gpiod_request_config_set_consumer(struct gpiod_request_config *config, const char *consumer);

/* req_cfg may be null, which leaves the consumer name empty; chip and a non-empty line_cfg are
   required. */
struct gpiod_line_request *gpiod_chip_request_lines(struct gpiod_chip *chip,
                                                    struct gpiod_request_config *req_cfg,
                                                    struct gpiod_line_config *line_cfg);
void gpiod_line_request_release(struct gpiod_line_request *request);
int gpiod_line_request_set_value(struct gpiod_line_request *request, unsigned int offset,
                                 enum gpiod_line_value value);

#ifdef __cplusplus
}
#endif

#endif
