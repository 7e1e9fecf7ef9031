// The line stream source: opening it and reading from it.
#include <fcntl.h>
#include <unistd.h>

#include "gnssd.h"

int nmea_source_read(nmea_source *source, char *buffer, int length)
{
    ssize_t n = read(source->fd.get(), buffer, static_cast<size_t>(length));
    if (n <= 0) {
        console_print("failed to read from nmea source");
        // A writer that closed or a device that went away fails every
        // read at once: wait before the caller tries again.
        sleep(1);
        return -1;
    }
    buffer[n] = 0;
    return static_cast<int>(n);
}

void nmea_source_open(nmea_source *source)
{
    for (;;) {
        console_print("Starting gnssd: opening port %s.\n", source->path);
        source->fd.reset(open(source->path, O_RDONLY));
        if (source->fd.get() >= 0) {
            sleep(1);
            return;
        }
        console_print("failed to open nmea source %s", source->path);
        sleep(1);
    }
}
