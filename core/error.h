// The one failure type of the engine. Code that runs inside a script call and
// must fail throws KvError carrying the script exception class and the final
// message text, already prefixed with "module(line): ". The binding catches
// it at the boundary and raises the interpreter exception once no C++ frame
// with resources is left. Script thread only; the rendering thread never throws.
#pragma once
#include <cstdarg>
#include <cstddef>

enum KvErrorClass {
    KV_ERR_NONE = 0,
    KV_ERR_RUNTIME,
    KV_ERR_ARGUMENT,
    KV_ERR_TYPE,
    KV_ERR_INDEX,
    KV_ERR_NO_MEMORY,
};

constexpr size_t KV_ERROR_TEXT = 512;

struct KvError {
    KvErrorClass cls;
    char text[KV_ERROR_TEXT];
};

// Formats "module(line): " followed by fmt and throws.
[[noreturn]] void kv_throw(KvErrorClass cls, const char* module, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Formats the same text into out without throwing (for deferred reporting).
void kv_format_error(KvError* out, KvErrorClass cls, const char* module, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

#define KV_THROW(cls, module, ...) kv_throw((cls), (module), __LINE__, __VA_ARGS__)
