/*
 * Zero-filled allocation through a replaceable hook, with the C library's calloc when none is set.
 */
#include "core/alloc.h"

#include <cstdlib>

#include "core/error.h"

namespace {
KvCallocHook calloc_hook = nullptr;
}

void* kv_calloc(size_t count, size_t size) {
    if (calloc_hook != nullptr) return calloc_hook(count, size);
    // Zero is raised to one, so a null result means failure, not an empty request.
    void* block = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block == nullptr) KV_THROW(KV_ERR_NO_MEMORY, "alloc", "failed to allocate %zu bytes", count * size);
    return block;
}

void kv_free(void* block) { free(block); }

void kv_set_calloc_hook(KvCallocHook hook) { calloc_hook = hook; }
