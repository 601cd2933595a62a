#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void log_printf(const char* fmt, ...) {
    char buffer[512];
    va_list ap;
    va_start(ap, fmt);
    // Cut at 511 characters by design; a log line that cannot be written
    // has nowhere else to go.
    (void)vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    (void)fwrite(buffer, 1, strlen(buffer), stdout);
    (void)fflush(stdout);
}
