// Console output shared by the daemon's parts.
#include <cstdarg>
#include <cstdio>

#include "gnssd.h"

void console_print(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    fflush(stdout);
}
