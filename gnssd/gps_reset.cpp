// The receiver's reset line, held at 1 for the life of the process.
#include <memory>

#include <gpiod.h>

#include "gnssd.h"

namespace {

template <auto Free> struct deleter {
    template <typename T> void operator()(T *p) const { Free(p); }
};

using chip_ptr = std::unique_ptr<gpiod_chip, deleter<gpiod_chip_close>>;
using settings_ptr = std::unique_ptr<gpiod_line_settings, deleter<gpiod_line_settings_free>>;
using line_config_ptr = std::unique_ptr<gpiod_line_config, deleter<gpiod_line_config_free>>;
using request_config_ptr =
    std::unique_ptr<gpiod_request_config, deleter<gpiod_request_config_free>>;
using line_request_ptr = std::unique_ptr<gpiod_line_request, deleter<gpiod_line_request_release>>;

constexpr unsigned int GPS_RESET_OFFSET = 3;

// Owning the request is what keeps the line held. The chip, settings and configs serve only to
// make it and are freed before gps_reset_init returns.
line_request_ptr gps_reset_request;

// The objects are declared in the order they are made, so leaving this
// function frees them latest first, on success and on every failure.
gpiod_line_request *request_reset_line()
{
    chip_ptr chip(gpiod_chip_open("/dev/gpiochip0"));
    if (!chip)
        return nullptr;
    settings_ptr settings(gpiod_line_settings_new());
    if (!settings)
        return nullptr;
    gpiod_line_settings_set_direction(settings.get(), GPIOD_LINE_DIRECTION_OUTPUT);
    // The level is part of the request, so the line is active from the moment it is taken, without
    // a later set call.
    gpiod_line_settings_set_output_value(settings.get(), GPIOD_LINE_VALUE_ACTIVE);
    line_config_ptr line_config(gpiod_line_config_new());
    if (!line_config)
        return nullptr;
    if (gpiod_line_config_add_line_settings(line_config.get(), &GPS_RESET_OFFSET, 1,
                                            settings.get()) != 0)
        return nullptr;
    request_config_ptr request_config(gpiod_request_config_new());
    if (!request_config)
        return nullptr;
    gpiod_request_config_set_consumer(request_config.get(), "gps_reset");
    return gpiod_chip_request_lines(chip.get(), request_config.get(), line_config.get());
}

}  // namespace

int gps_reset_init()
{
    gps_reset_request.reset(request_reset_line());
    if (!gps_reset_request) {
        console_print("Failed requesting line gps_reset");
        return -1;
    }
    return 0;
}

int gps_reset_set(uint8_t value)
{
    if (!gps_reset_request)
        return -1;
    // Any nonzero value counts as active.
    return gpiod_line_request_set_value(gps_reset_request.get(), GPS_RESET_OFFSET,
                                        value ? GPIOD_LINE_VALUE_ACTIVE
                                              : GPIOD_LINE_VALUE_INACTIVE);
}
