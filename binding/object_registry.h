// Liveness of script objects named by native records. The collector sweeps
// lazily: an object it found unreachable can look alive until its free
// function runs, so a record's `self` alone may name a dead object. The
// registry answers "is this object still reachable?" the way the interpreter's
// own weak map does. Script thread only.
#pragma once
#include <ruby.h>

#include <cstdint>

struct Shape;

void kv_registry_init();
void kv_registry_add(Shape* record, VALUE object);
// The live object for the record, or Qnil when it is gone or going.
VALUE kv_registry_lookup(const Shape* record);
// The same by the record's serial, for records that may be gone.
VALUE kv_registry_lookup_serial(uint64_t serial);
