/*
 * Builds an error's class and prefixed text in one fixed-size record, then throws it or leaves it
 * with the caller.
 */
#include "core/error.h"

#include <cstdio>

namespace {
void format_into(KvError* out, KvErrorClass cls, const char* module, int line, const char* fmt, va_list ap) {
    out->cls = cls;
    // snprintf returns the uncut length, so a prefix of 512 or more leaves no room and the message
    // is skipped.
    int n = snprintf(out->text, sizeof out->text, "%s(%d): ", module, line);
    if (n < 0) n = 0;
    // A text longer than the buffer is cut; that is all vsnprintf reports.
    if (static_cast<size_t>(n) < sizeof out->text) (void)vsnprintf(out->text + n, sizeof out->text - static_cast<size_t>(n), fmt, ap);
}
}  // namespace

void kv_throw(KvErrorClass cls, const char* module, int line, const char* fmt, ...) {
    KvError err;
    va_list ap;
    va_start(ap, fmt);
    format_into(&err, cls, module, line, fmt, ap);
    va_end(ap);
    // The throw copies err, so the text outlives this stack frame.
    throw err;
}

void kv_format_error(KvError* out, KvErrorClass cls, const char* module, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    format_into(out, cls, module, line, fmt, ap);
    va_end(ap);
}
