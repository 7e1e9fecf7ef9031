// The daemon's start-up and byte loop.
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "gnssd.h"
#include "ntpshm.h"

int nmea_source_read(nmea_source *source, char *buffer, int length)
{
	ssize_t n = read(source->fd.get(), buffer, static_cast<size_t>(length));
	if (n <= 0) {
		console_print("failed to read from nmea source");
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
			usleep(1000000);
			return;
		}
		console_print("failed to open nmea source %s", source->path);
		usleep(1000000);
	}
}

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
