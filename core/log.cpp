/*
 * Formats each text on the stack, then appends it to the calling thread's hold string or writes it
 * to the current target. Held text goes out when log_release_lines splits it at newlines, under
 * the target set at that time.
 */
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/atomic_word.h"

namespace {
int log_target_word = LOG_TO_STDOUT;
LogSink log_sink = nullptr;
// Per thread, so one thread holding its lines leaves the others writing directly. The string must
// outlive the hold.
thread_local std::string* held_lines = nullptr;

void write_line(int target, const char* text, size_t length) {
    LogSink sink = ld(log_sink);
    // A sink target with a null sink falls back to standard output.
    if (target == LOG_TO_SINK && sink != nullptr) {
        sink(text, length);
        return;
    }
    (void)fwrite(text, 1, length, stdout);
    (void)fflush(stdout);
}
}  // namespace

void log_hold_lines(std::string* held) { held_lines = held; }

void log_release_lines(const std::string& held) {
    const int target = ld(log_target_word);
    if (target == LOG_SILENT) return;
    size_t start = 0;
    while (start < held.size()) {
        size_t end = held.find('\n', start);
        // The newline stays with its line: "a\nb" goes out as "a\n", then "b".
        end = end == std::string::npos ? held.size() : end + 1;
        write_line(target, held.data() + start, end - start);
        start = end;
    }
}

void log_set_target(LogTarget target, LogSink sink) {
    st(log_sink, sink);
    st(log_target_word, static_cast<int>(target));
}

LogTarget log_target() { return static_cast<LogTarget>(ld(log_target_word)); }

void log_printf(const char* fmt, ...) {
    const int target = ld(log_target_word);
    // Tested before the hold, so text logged while silent is dropped, not kept for a later
    // release.
    if (target == LOG_SILENT) return;
    char buffer[512];
    va_list ap;
    va_start(ap, fmt);
    // Cut at 511 characters by design; a log line that cannot be written
    // has nowhere else to go.
    (void)vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    if (held_lines != nullptr) {
        held_lines->append(buffer);
        return;
    }
    write_line(target, buffer, strlen(buffer));
}
