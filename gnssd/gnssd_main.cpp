// The daemon's start-up and byte loop.
#include <cstdio>

#include "gnssd.h"
#include "ntpshm.h"

void gnssd_main()
{
    // Messages without a newline must reach a pipe or log at once too.
    setvbuf(stdout, nullptr, _IONBF, 0);

    nmea_source source{"/dev/vx_pps", unique_fd()};
    static line_buffer lb;
    line_buffer_clear(&lb);
    char byte[2];

    gps_reset_init();
    ntpshm_init();
    nmea_source_open(&source);

    for (;;) {
        if (nmea_source_read(&source, byte, 1) < 0)
            continue;
        if (line_buffer_feed(&lb, byte[0])) {
            process_sentence(lb.line, lb.index);
            line_buffer_clear(&lb);
        }
    }
}
