// SPDX-License-Identifier: GPL-2.0
// libgpiod version 2 subset on the kernel's GPIO v2 character-device ioctls.

#include "gpiod.h"
#include "unique_fd.h"

#include <linux/gpio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/ioctl.h>
#include <unistd.h>

// Requests GPIO lines from the kernel and sets their values; each handle is a heap object that its
// matching free, close or release call deletes. Settings are copied into a line config, and a
// request turns that config into one gpio_v2_line_request, so neither is needed afterwards. The
// request object keeps the kernel's descriptor for the lines and their offsets in the order sent.
// A line's index in that order, not its offset, picks its bit in the masks. Failing calls return
// null or -1 and leave the reason in errno.
struct gpiod_chip {
    unique_fd fd;
};

struct gpiod_line_settings {
    gpiod_line_direction direction = GPIOD_LINE_DIRECTION_AS_IS;
    gpiod_line_value output_value = GPIOD_LINE_VALUE_INACTIVE;
};

// The first num_lines entries are in use, in the order their offsets were first added, and no
// offset occurs twice. The array is as long as the largest request the kernel takes.
struct gpiod_line_config {
    struct entry {
        unsigned int offset;
        gpiod_line_settings settings;
    };
    std::array<entry, GPIO_V2_LINES_MAX> lines{};
    size_t num_lines = 0;
};

struct gpiod_request_config {
    char consumer[GPIO_MAX_NAME_SIZE] = {};
};

// The index of an offset here is the bit number the kernel knows that line by, so the order must
// stay the one sent with the request.
struct gpiod_line_request {
    unique_fd fd;
    std::array<unsigned int, GPIO_V2_LINES_MAX> offsets{};
    size_t num_lines = 0;
};

extern "C" {

gpiod_chip *gpiod_chip_open(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto *chip = new (std::nothrow) gpiod_chip{unique_fd(fd)};
    // If the allocation fails, no unique_fd has taken over fd, so it is closed by hand. errno is
    // set last because close may change it.
    if (!chip) {
        ::close(fd);
        errno = ENOMEM;
    }
    return chip;
}

// Deleting the chip closes its descriptor through unique_fd; null is accepted. Line requests hold
// descriptors of their own.
void gpiod_chip_close(gpiod_chip *chip)
{
    delete chip;
}

gpiod_line_settings *gpiod_line_settings_new(void)
{
    auto *settings = new (std::nothrow) gpiod_line_settings;
    if (!settings)
        errno = ENOMEM;
    return settings;
}

void gpiod_line_settings_free(gpiod_line_settings *settings)
{
    delete settings;
}

int gpiod_line_settings_set_direction(gpiod_line_settings *settings, gpiod_line_direction direction)
{
    switch (direction) {
    case GPIOD_LINE_DIRECTION_AS_IS:
    case GPIOD_LINE_DIRECTION_INPUT:
    case GPIOD_LINE_DIRECTION_OUTPUT:
        settings->direction = direction;
        return 0;
    }
    // A refused direction resets the setting to the default: OUTPUT followed by an invalid value
    // ends as AS_IS, not OUTPUT.
    settings->direction = GPIOD_LINE_DIRECTION_AS_IS;
    errno = EINVAL;
    return -1;
}

int gpiod_line_settings_set_output_value(gpiod_line_settings *settings, gpiod_line_value value)
{
    switch (value) {
    case GPIOD_LINE_VALUE_INACTIVE:
    case GPIOD_LINE_VALUE_ACTIVE:
        settings->output_value = value;
        return 0;
    case GPIOD_LINE_VALUE_ERROR:
        break;
    }
    settings->output_value = GPIOD_LINE_VALUE_INACTIVE;
    errno = EINVAL;
    return -1;
}

gpiod_line_config *gpiod_line_config_new(void)
{
    auto *config = new (std::nothrow) gpiod_line_config;
    if (!config)
        errno = ENOMEM;
    return config;
}

void gpiod_line_config_free(gpiod_line_config *config)
{
    delete config;
}

// Offsets already in the config get their settings replaced in place and keep their index; new
// ones are appended. Offsets 5, 9, 5 on an empty config make two entries. If the table fills up,
// the call fails at the first new offset, and those handled before it stay added.
int gpiod_line_config_add_line_settings(gpiod_line_config *config, const unsigned int *offsets,
                                        size_t num_offsets, gpiod_line_settings *settings)
{
    if (!offsets || num_offsets == 0) {
        errno = EINVAL;
        return -1;
    }
    // The library copies the settings; null means the defaults.
    const gpiod_line_settings copy = settings ? *settings : gpiod_line_settings{};
    for (size_t i = 0; i < num_offsets; i++) {
        auto end = config->lines.begin() + config->num_lines;
        auto it = std::find_if(config->lines.begin(), end,
                               [&](const auto &e) { return e.offset == offsets[i]; });
        // Here end is also the first free slot, which the assignment below fills. The capacity
        // check has to come first, or that write would land outside the array.
        if (it == end) {
            if (config->num_lines == config->lines.size()) {
                errno = E2BIG;
                return -1;
            }
            config->num_lines++;
        }
        *it = {offsets[i], copy};
    }
    return 0;
}

gpiod_request_config *gpiod_request_config_new(void)
{
    auto *config = new (std::nothrow) gpiod_request_config;
    if (!config)
        errno = ENOMEM;
    return config;
}

void gpiod_request_config_free(gpiod_request_config *config)
{
    delete config;
}

void gpiod_request_config_set_consumer(gpiod_request_config *config, const char *consumer)
{
    // The kernel takes at most GPIO_MAX_NAME_SIZE - 1 characters.
    std::memset(config->consumer, 0, sizeof(config->consumer));
    // The buffer was cleared and the copy stops one byte short, so the name stays terminated and
    // keeps nothing of a longer earlier one. Null leaves it empty.
    if (consumer)
        std::strncpy(config->consumer, consumer, sizeof(config->consumer) - 1);
}

static __u64 line_flags(const gpiod_line_settings &settings)
{
    switch (settings.direction) {
    case GPIOD_LINE_DIRECTION_INPUT:
        return GPIO_V2_LINE_FLAG_INPUT;
    case GPIOD_LINE_DIRECTION_OUTPUT:
        return GPIO_V2_LINE_FLAG_OUTPUT;
    // With neither direction flag set, the kernel leaves the line's direction as it is.
    case GPIOD_LINE_DIRECTION_AS_IS:
        break;
    }
    return 0;
}

// Lines whose flags differ from the first line's get one attribute per
// distinct flag set; all output values travel in one attribute.
static int build_line_config(const gpiod_line_config &config, gpio_v2_line_config &out)
{
    // Reads the first entry unchecked, so the caller must have refused an empty config. out must
    // arrive zeroed, since the attribute count and masks are built up from there.
    out.flags = line_flags(config.lines[0].settings);
    __u64 out_mask = 0, out_bits = 0;
    for (size_t i = 0; i < config.num_lines; i++) {
        const auto &settings = config.lines[i].settings;
        const __u64 bit = __u64{1} << i;
        const __u64 flags = line_flags(settings);
        if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
            out_mask |= bit;
            if (settings.output_value == GPIOD_LINE_VALUE_ACTIVE)
                out_bits |= bit;
        }
        if (flags == out.flags)
            continue;
        auto *attrs = out.attrs, *end = out.attrs + out.num_attrs;
        auto *attr = std::find_if(attrs, end, [&](const gpio_v2_line_config_attribute &a) {
            return a.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && a.attr.flags == flags;
        });
        if (attr == end) {
            // line_flags has three possible results, so at most two flag attributes arise besides
            // the default. The limit starts to matter once more settings become flags.
            if (out.num_attrs == GPIO_V2_LINE_NUM_ATTRS_MAX) {
                errno = E2BIG;
                return -1;
            }
            out.num_attrs++;
            attr->attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
            attr->attr.flags = flags;
        }
        attr->mask |= bit;
    }
    if (out_mask) {
        if (out.num_attrs == GPIO_V2_LINE_NUM_ATTRS_MAX) {
            errno = E2BIG;
            return -1;
        }
        auto &attr = out.attrs[out.num_attrs++];
        attr.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        attr.attr.values = out_bits;
        attr.mask = out_mask;
    }
    return 0;
}

gpiod_line_request *gpiod_chip_request_lines(gpiod_chip *chip, gpiod_request_config *req_cfg,
                                             gpiod_line_config *line_cfg)
{
    if (!chip || !line_cfg || line_cfg->num_lines == 0) {
        errno = EINVAL;
        return nullptr;
    }
    gpio_v2_line_request req{};
    req.num_lines = static_cast<__u32>(line_cfg->num_lines);
    for (size_t i = 0; i < line_cfg->num_lines; i++)
        req.offsets[i] = line_cfg->lines[i].offset;
    if (req_cfg)
        std::memcpy(req.consumer, req_cfg->consumer, sizeof(req.consumer));
    if (build_line_config(*line_cfg, req.config) < 0)
        return nullptr;
    if (::ioctl(chip->fd.get(), GPIO_V2_GET_LINE_IOCTL, &req) < 0)
        return nullptr;

    auto *request = new (std::nothrow) gpiod_line_request{unique_fd(req.fd), {}, 0};
    // The ioctl has already handed over a descriptor, and without the object nobody owns it;
    // leaving it open would keep the lines claimed.
    if (!request) {
        ::close(req.fd);
        errno = ENOMEM;
        return nullptr;
    }
    std::copy_n(req.offsets, req.num_lines, request->offsets.begin());
    request->num_lines = req.num_lines;
    return request;
}

void gpiod_line_request_release(gpiod_line_request *request)
{
    delete request;
}

int gpiod_line_request_set_value(gpiod_line_request *request, unsigned int offset,
                                 gpiod_line_value value)
{
    auto begin = request->offsets.begin(), end = begin + request->num_lines;
    // Only the offsets in use are searched. The rest of the array is zero and would make offset 0
    // look requested.
    auto it = std::find(begin, end, offset);
    if (it == end || (value != GPIOD_LINE_VALUE_ACTIVE && value != GPIOD_LINE_VALUE_INACTIVE)) {
        errno = EINVAL;
        return -1;
    }
    // With offsets 5 and 9 requested, setting 9 gives bit 0b10. mask limits the change to that
    // line, so the others in the request keep their values.
    const __u64 bit = __u64{1} << (it - begin);
    gpio_v2_line_values values{};
    values.mask = bit;
    values.bits = value == GPIOD_LINE_VALUE_ACTIVE ? bit : 0;
    return ::ioctl(request->fd.get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0 ? -1 : 0;
}

}  // extern "C"
