// Log lines on standard output. Script thread only (start-up, image loading).
#pragma once

// Formats into one 512-byte buffer (at most 511 characters kept) and writes the
// text unchanged; callers end their texts with "\n".
void log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define KV_LOG(module, fmt, ...) log_printf("%s(%d): " fmt, (module), __LINE__, ##__VA_ARGS__)
