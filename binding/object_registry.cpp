#include "binding/object_registry.h"

#include "scene/shape.h"

namespace {
VALUE live_objects = Qnil;
ID id_aref;
ID id_aset;
}  // namespace

void kv_registry_init() {
    VALUE weak_map_class = rb_path2class("ObjectSpace::WeakMap");
    // Registered before the map exists: registering allocates, and a
    // collection run by that allocation would not see a map held only by
    // this variable.
    rb_global_variable(&live_objects);
    live_objects = rb_class_new_instance(0, nullptr, weak_map_class);
    id_aref = rb_intern("[]");
    id_aset = rb_intern("[]=");
}

// Keys are the records' serial numbers, never reused, so a stale entry of a
// collected object can never answer for a newer record at the same address.
void kv_registry_add(Shape* record, VALUE object) {
    rb_funcall(live_objects, id_aset, 2, ULL2NUM(record->serial), object);
}

VALUE kv_registry_lookup(const Shape* record) { return kv_registry_lookup_serial(record->serial); }

VALUE kv_registry_lookup_serial(uint64_t serial) {
    if (serial == 0) return Qnil;
    return rb_funcall(live_objects, id_aref, 1, ULL2NUM(serial));
}
