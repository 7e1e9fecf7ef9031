// SPDX-License-Identifier: GPL-2.0
// Test driver for the libgpiod v2 layer:
//   gpiod_ops CONSUMER LINE... [set OFFSET VALUE]...
// LINE is OFFSET:out=V, OFFSET:in or OFFSET:as-is, each added with its own
// gpiod_line_config_add_line_settings call. The chip is closed right after
// the request, as our programs do. Each step's result goes to stdout.

#include <gpiod.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void report(const char *step, int ok)
{
    if (ok)
        std::printf("%s ok\n", step);
    else
        std::printf("%s failed %s\n", step, std::strerror(errno));
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    gpiod_chip *chip = gpiod_chip_open("/dev/gpiochip0");
    report("chip", chip != nullptr);
    if (!chip)
        return 0;
    gpiod_line_config *line_cfg = gpiod_line_config_new();
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "set") != 0; i++) {
        char *mode;
        const unsigned int offset = static_cast<unsigned int>(std::strtoul(argv[i], &mode, 10));
        gpiod_line_settings *settings = gpiod_line_settings_new();
        if (std::strncmp(mode, ":out=", 5) == 0) {
            gpiod_line_settings_set_direction(settings, GPIOD_LINE_DIRECTION_OUTPUT);
            gpiod_line_settings_set_output_value(
                settings, mode[5] == '1' ? GPIOD_LINE_VALUE_ACTIVE : GPIOD_LINE_VALUE_INACTIVE);
        } else if (std::strcmp(mode, ":in") == 0) {
            gpiod_line_settings_set_direction(settings, GPIOD_LINE_DIRECTION_INPUT);
        }
        report("add", gpiod_line_config_add_line_settings(line_cfg, &offset, 1, settings) == 0);
        gpiod_line_settings_free(settings);
    }
    gpiod_request_config *req_cfg = gpiod_request_config_new();
    gpiod_request_config_set_consumer(req_cfg, argv[1]);
    gpiod_line_request *request = gpiod_chip_request_lines(chip, req_cfg, line_cfg);
    report("request", request != nullptr);
    gpiod_request_config_free(req_cfg);
    gpiod_line_config_free(line_cfg);
    gpiod_chip_close(chip);
    for (i++; request && i + 1 < argc; i += 3) {
        const auto offset = static_cast<unsigned int>(std::strtoul(argv[i], nullptr, 10));
        const auto value = std::strtol(argv[i + 1], nullptr, 10) ? GPIOD_LINE_VALUE_ACTIVE
                                                                 : GPIOD_LINE_VALUE_INACTIVE;
        report("set", gpiod_line_request_set_value(request, offset, value) == 0);
    }
    gpiod_line_request_release(request);
    return 0;
}
