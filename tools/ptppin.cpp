// SPDX-License-Identifier: GPL-2.0
// ptppin: assigns a PTP clock pin to external timestamping on a channel and
// switches that channel's capture on or off.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/ptp_clock.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "unique_fd.h"

// The kernel reads these records as laid out here.
static_assert(sizeof(ptp_pin_desc) == 96);
static_assert(offsetof(ptp_pin_desc, name) == 0);
static_assert(offsetof(ptp_pin_desc, index) == 64);
static_assert(offsetof(ptp_pin_desc, func) == 68);
static_assert(offsetof(ptp_pin_desc, chan) == 72);
static_assert(offsetof(ptp_pin_desc, rsv) == 76 && sizeof(ptp_pin_desc::rsv) == 20);
static_assert(sizeof(ptp_extts_request) == 16);
static_assert(offsetof(ptp_extts_request, index) == 0);
static_assert(offsetof(ptp_extts_request, flags) == 4);
static_assert(offsetof(ptp_extts_request, rsv) == 8 && sizeof(ptp_extts_request::rsv) == 8);
static_assert(PTP_PIN_SETFUNC == 0x40603D07);
static_assert(PTP_EXTTS_REQUEST == 0x40103D02);

namespace {

int usage(const char *program)
{
    std::fprintf(stderr, "Usage: %s /dev/ptpX <pin_index> <channel> <enable|disable>\n", program);
    return 1;
}

}  // namespace

int ptppin_main(int argc, char **argv)
{
    if (argc != 5)
        return usage(argc > 0 ? argv[0] : "ptppin");
    // Unchecked as documented: no number reads as 0, the low 32 bits are kept.
    const auto pin = static_cast<unsigned int>(std::strtol(argv[2], nullptr, 10));
    const auto channel = static_cast<unsigned int>(std::strtol(argv[3], nullptr, 10));
    bool enable;
    if (std::strcmp(argv[4], "enable") == 0)
        enable = true;
    else if (std::strcmp(argv[4], "disable") == 0)
        enable = false;
    else
        return usage(argv[0]);

    unique_fd fd(::open(argv[1], O_RDWR));
    if (fd.get() < 0) {
        std::perror("open");
        return 1;
    }

    // Also on disable: the pin stays assigned to the channel.
    ptp_pin_desc desc{};
    desc.index = pin;
    desc.func = PTP_PF_EXTTS;
    desc.chan = channel;
    if (::ioctl(fd.get(), PTP_PIN_SETFUNC, &desc) < 0) {
        std::perror("PTP_PIN_SETFUNC");
        return 1;
    }

    ptp_extts_request req{};
    req.index = channel;
    req.flags = enable ? PTP_ENABLE_FEATURE | PTP_RISING_EDGE | PTP_STRICT_FLAGS : 0;
    if (::ioctl(fd.get(), PTP_EXTTS_REQUEST, &req) < 0) {
        std::perror("PTP_EXTTS_REQUEST");
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    return ptppin_main(argc, argv);
}
