// Allocation of records, vertex arrays and label buffers. Script thread only.
// The binding routes it through the interpreter's allocator (so the collector
// sees the memory pressure of shapes); unit tests use the C library. Blocks are
// always released with the standard free, also on the rendering thread.
#pragma once
#include <cstddef>

using KvCallocHook = void* (*)(size_t count, size_t size);

// Zero-filled block; never returns null (the hook raises or throws on failure).
void* kv_calloc(size_t count, size_t size);
void kv_free(void* block);
void kv_set_calloc_hook(KvCallocHook hook);
