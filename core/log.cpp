#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/atomic_word.h"

namespace {
int log_target_word = LOG_TO_STDOUT;
LogSink log_sink = nullptr;
}  // namespace

void log_set_target(LogTarget target, LogSink sink) {
    st(log_sink, sink);
    st(log_target_word, static_cast<int>(target));
}

LogTarget log_target() { return static_cast<LogTarget>(ld(log_target_word)); }

void log_printf(const char* fmt, ...) {
    const int target = ld(log_target_word);
    if (target == LOG_SILENT) return;
    char buffer[512];
    va_list ap;
    va_start(ap, fmt);
    // Cut at 511 characters by design; a log line that cannot be written
    // has nowhere else to go.
    (void)vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    LogSink sink = ld(log_sink);
    if (target == LOG_TO_SINK && sink != nullptr) {
        sink(buffer, strlen(buffer));
        return;
    }
    (void)fwrite(buffer, 1, strlen(buffer), stdout);
    (void)fflush(stdout);
}
