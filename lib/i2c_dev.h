// SPDX-License-Identifier: GPL-2.0
// Opening an I2C bus adapter through i2c-dev.
#pragma once

#include <cstdio>
#include <fcntl.h>

// Opens /dev/i2c-<bus> for reading and writing; says so on stdout if that
// fails. The descriptor, or -1.
inline int i2c_dev_open(int bus)
{
    char path[32];
    std::snprintf(path, sizeof(path), "/dev/i2c-%d", bus);
    const int fd = ::open(path, O_RDWR);
    if (fd < 0)
        std::printf("Error opening: %s\n", path);
    return fd;
}
