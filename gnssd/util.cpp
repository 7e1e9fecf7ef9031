// Console output and descriptor ownership shared by the daemon's parts.
#include <cstdarg>
#include <cstdio>

#include <unistd.h>

#include "gnssd.h"

unique_fd::~unique_fd()
{
	reset();
}

void unique_fd::reset(int fd)
{
	if (fd_ >= 0)
		close(fd_);
	fd_ = fd;
}

void console_print(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	vprintf(format, ap);
	va_end(ap);
	fflush(stdout);
}
