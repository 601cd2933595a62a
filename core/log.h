// Log lines: on standard output unless the script chose another sink (see
// log_set_target). Script thread (start-up, image loading), and threads that
// hold their lines back for it (log_hold_lines).
#pragma once
#include <cstddef>
#include <string>

// Formats into one 512-byte buffer (at most 511 characters kept) and writes the
// text unchanged; callers end their texts with "\n".
void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define KV_LOG(module, fmt, ...) log_printf("%s(%d): " fmt, (module), __LINE__, ##__VA_ARGS__)

// Where formatted lines go: standard output (the default), nowhere, or a
// function given the text and its length.
enum LogTarget : int { LOG_TO_STDOUT = 0, LOG_SILENT = 1, LOG_TO_SINK = 2 };
using LogSink = void (*)(const char* text, size_t length);
void log_set_target(LogTarget target, LogSink sink = nullptr);
LogTarget log_target();

// Lines this thread logs from now on are appended to *held instead of going
// to the target, until it is called with nullptr; the thread that owns them
// hands them on with log_release_lines. A sink may call into the
// interpreter, which a native worker thread must never do.
void log_hold_lines(std::string* held);
// Sends held lines to the target, one line at a time, in their order.
void log_release_lines(const std::string& held);
