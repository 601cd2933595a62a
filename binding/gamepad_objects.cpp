// Script functions of game controllers: Kelvane.gamepads, Kelvane::Gamepad
// (one connected controller: its buttons and axes), Kelvane::VirtualGamepad
// (a controller the script attaches and drives), Kelvane.gamepad_events= and
// Kelvane::Gamepad.add_mapping. Nothing starts until the script first asks
// for controllers. Script thread only.
#include <ruby.h>

#include <cmath>
#include <cstring>

#include "binding/functions.h"
#include "binding/ruby_util.h"
#include "core/error.h"
#include "gamepad/gamepad.h"
#include "render/mainthread.h"
#include "scene/event.h"

namespace {
VALUE gamepad_class = Qnil;
VALUE virtual_class = Qnil;
// The Gamepad object of each slot's controller, so that a controller keeps
// its object while it stays connected.
VALUE pad_objects = Qnil;
ID id_name;

// The slot is a place in the controller table and the instance names one connection in it. Both
// are kept because a slot can be taken over by another controller. In a virtual controller the
// slot is -1 until polling has placed it, and the instance becomes -1 on detach.
struct PadRef {
    int32_t slot;
    int32_t instance;
};

size_t pad_size(const void*) { return sizeof(PadRef); }
// No mark function is needed: PadRef holds no Ruby objects, and the name is an instance variable
// that Ruby marks itself. The two types are separate so that rb_check_typeddata refuses a
// VirtualGamepad where a Gamepad is expected, and the reverse.
const rb_data_type_t pad_type = {
    "Kelvane::Gamepad", {nullptr, RUBY_TYPED_DEFAULT_FREE, pad_size, nullptr, {nullptr}}, nullptr, nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY};
const rb_data_type_t virtual_type = {
    "Kelvane::VirtualGamepad", {nullptr, RUBY_TYPED_DEFAULT_FREE, pad_size, nullptr, {nullptr}}, nullptr, nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY};

// The position in the array is the button's number, so the order must agree with the constants
// defined at the end: "y" stands at 3 and Y is 3. The same holds for the axis names.
const char* const button_names[GAMEPAD_BUTTONS] = {
    "a", "b", "x", "y", "back", "guide", "start", "left_stick", "right_stick", "left_shoulder", "right_shoulder",
    "dpad_up", "dpad_down", "dpad_left", "dpad_right"};
const char* const axis_names[GAMEPAD_AXES] = {"left_x", "left_y", "right_x", "right_y", "trigger_left", "trigger_right"};
// The same names written out for error messages. A change to the arrays has to be repeated here by
// hand.
const char* const button_list =
    ":a, :b, :x, :y, :back, :guide, :start, :left_stick, :right_stick, :left_shoulder, :right_shoulder, :dpad_up, "
    ":dpad_down, :dpad_left, :dpad_right";
const char* const axis_list = ":left_x, :left_y, :right_x, :right_y, :trigger_left, :trigger_right";

[[noreturn]] void raise_argument(int line, const char* what, VALUE value, const char* method, const char* why) {
    VALUE shown = rb_inspect(value);
    KvError err;
    kv_format_error(&err, KV_ERR_ARGUMENT, "gamepad", line, "Invalid %s %s for %s (%s)", what, StringValueCStr(shown), method,
                    why);
    kv_raise_error(err);
}

// A button or axis argument: its constant (an Integer) or its Symbol.
int32_t choice_of(VALUE value, const char* const* names, int32_t count, const char* what, const char* method,
                  const char* list) {
    // With the buttons, 3 and :y both give 3. An Integer outside the range, an unknown Symbol and
    // any other type, a String included, all fall through to the error at the end.
    if (RB_INTEGER_TYPE_P(value)) {
        long n = NUM2LONG(value);
        if (n >= 0 && n < count) return static_cast<int32_t>(n);
    } else if (SYMBOL_P(value)) {
        const char* name = rb_id2name(SYM2ID(value));
        for (int32_t i = 0; i < count; ++i)
            if (name != nullptr && strcmp(name, names[i]) == 0) return i;
    }
    // The longest text, with the button list, is about 190 characters. snprintf would cut a longer
    // one and not overrun the buffer.
    char why[400];
    (void)snprintf(why, sizeof why, "a Kelvane::Gamepad %s constant, or one of %s", what, list);
    raise_argument(__LINE__, what, value, method, why);
}

int32_t button_of(VALUE value, const char* method) {
    return choice_of(value, button_names, GAMEPAD_BUTTONS, "button", method, button_list);
}
int32_t axis_of(VALUE value, const char* method) { return choice_of(value, axis_names, GAMEPAD_AXES, "axis", method, axis_list); }

bool in_forked_copy() { return mainthread_in_other_process() || gamepad_in_forked_copy(); }

// A copy made by fork shares no controller with its parent, and SDL's locks
// may have been copied held: nothing there may reach SDL.
void refuse_in_forked_copy() {
    if (!in_forked_copy()) return;
    KvError err;
    kv_format_error(&err, KV_ERR_RUNTIME, "gamepad", __LINE__, "no game controllers in a process copied by fork");
    kv_raise_error(err);
}

// Starts the controllers and waits for their first round of polling, so
// that the controllers already plugged in are there on return.
void start_gamepads() {
    // Comes before the started test, because a forked copy inherits memory in which the
    // controllers may count as started.
    refuse_in_forked_copy();
    if (gamepad_started()) return;
    kv_guard([] {
        gamepad_start();
        return Qnil;
    });
    // Waits in steps of a millisecond, at least 2 seconds in all before it gives up without an
    // error. Sleeping through rb_thread_wait_for lets other Ruby threads run meanwhile.
    for (int i = 0; i < 2000 && gamepad_polls() < 1; ++i) rb_thread_wait_for(rb_time_interval(DBL2NUM(0.001)));
}

VALUE pad_object(int32_t slot, int32_t instance) {
    VALUE known = rb_ary_entry(pad_objects, slot);
    // The object is reused only if the slot still holds the same connection. If instance 3 leaves
    // slot 0 and instance 5 takes it, a new object replaces the old one, and a script still
    // holding the old one sees connected? turn false. A slot not used before reads as nil from the
    // array.
    if (!NIL_P(known) && static_cast<PadRef*>(rb_check_typeddata(known, &pad_type))->instance == instance) return known;
    // ALLOC matches RUBY_TYPED_DEFAULT_FREE, which releases the memory with xfree; memory from new
    // must not go there.
    auto* ref = ALLOC(PadRef);
    *ref = PadRef{slot, instance};
    VALUE pad = TypedData_Wrap_Struct(gamepad_class, &pad_type, ref);
    char name[GAMEPAD_NAME_SIZE] = "";
    (void)gamepad_name(slot, instance, name, sizeof name);
    // The name is stored now so that it can still be read after the controller is gone, and frozen
    // so that a script cannot change it in place. The buffer starts empty, so a name that is not
    // filled in reads as "".
    rb_ivar_set(pad, id_name, rb_obj_freeze(rb_utf8_str_new_cstr(name)));
    rb_ary_store(pad_objects, slot, pad);
    return pad;
}

VALUE gamepads(VALUE) {
    VALUE list = rb_ary_new();
    // Listing in a forked copy gives an empty list, unlike the calls that start or drive a
    // controller, which raise there.
    if (in_forked_copy()) return list;
    start_gamepads();
    for (int32_t slot = 0; slot < GAMEPAD_SLOTS; ++slot) {
        int32_t instance = gamepad_instance(slot);
        // Empty slots are skipped, so a place in the list is not the slot: with slots 0 and 2 in
        // use, the second entry has index 2.
        if (instance >= 0) rb_ary_push(list, pad_object(slot, instance));
    }
    return list;
}

VALUE set_gamepad_events(VALUE, VALUE on) {
    // The setting is stored before the controllers start, so it already holds during their first
    // round. Switching events off starts nothing.
    gamepad_set_events(RTEST(on));
    if (RTEST(on)) start_gamepads();
    return on;
}

VALUE gamepad_events_on(VALUE) { return gamepad_events() ? Qtrue : Qfalse; }

PadRef pad_of(VALUE self) { return *static_cast<PadRef*>(rb_check_typeddata(self, &pad_type)); }

VALUE pad_name(VALUE self) { return rb_ivar_get(self, id_name); }
VALUE pad_index(VALUE self) { return INT2FIX(pad_of(self).slot); }
VALUE pad_connected(VALUE self) {
    PadRef ref = pad_of(self);
    // Compares connections, not just whether the slot is in use. Gamepad objects are only made
    // with an instance of 0 or more, so the negative value of an empty slot never matches.
    return gamepad_instance(ref.slot) == ref.instance ? Qtrue : Qfalse;
}

VALUE pad_down(VALUE self, VALUE button) {
    PadRef ref = pad_of(self);
    // The instance goes along with the slot, so the question is about this connection and not
    // about whichever controller holds the slot now. The button is checked first, so a wrong name
    // raises even for a controller that has left.
    return gamepad_button(ref.slot, ref.instance, button_of(button, "down?")) ? Qtrue : Qfalse;
}

VALUE pad_axis(VALUE self, VALUE axis) {
    PadRef ref = pad_of(self);
    return DBL2NUM(static_cast<double>(gamepad_axis(ref.slot, ref.instance, axis_of(axis, "axis"))));
}

VALUE add_mapping(VALUE, VALUE line) {
    // Done before the start, so an argument that is no String, or one with a null byte, raises
    // without starting the controllers.
    const char* text = StringValueCStr(line);
    start_gamepads();
    char error[256] = "";
    int rc = gamepad_add_mapping(text, error, sizeof error);
    if (rc < 0) {
        KvError err;
        kv_format_error(&err, KV_ERR_ARGUMENT, "gamepad", __LINE__, "Invalid controller mapping: %s", error);
        kv_raise_error(err);
    }
    // Three outcomes: a negative result has raised above, 1 gives true and any other result gives
    // false.
    return rc == 1 ? Qtrue : Qfalse;
}

// --- Virtual controllers ---------------------------------------------------------

PadRef* virtual_of(VALUE self) { return static_cast<PadRef*>(rb_check_typeddata(self, &virtual_type)); }

// The instance of an attached virtual controller; RuntimeError after detach.
int32_t attached_instance(VALUE self) {
    PadRef* ref = virtual_of(self);
    refuse_in_forked_copy();
    if (ref->instance < 0) {
        VALUE name = rb_inspect(rb_ivar_get(self, id_name));
        KvError err;
        kv_format_error(&err, KV_ERR_RUNTIME, "gamepad", __LINE__, "the virtual controller %s was detached",
                        StringValueCStr(name));
        kv_raise_error(err);
    }
    return ref->instance;
}

// Waits until the polling thread has seen the change: the script reads the
// controller through the same slots as a device's.
void wait_polled() {
    // One more round is not enough: it may have begun before the change and passed this controller
    // already. If the count is 7, round 8 may be under way, so the wait is for 9, which starts
    // after the change.
    uint32_t target = gamepad_polls() + 2;
    for (int i = 0; i < 2000 && gamepad_polls() < target; ++i) rb_thread_wait_for(rb_time_interval(DBL2NUM(0.001)));
}

VALUE virtual_create(int argc, VALUE* argv, VALUE) {
    VALUE name = Qnil;
    rb_scan_args(argc, argv, "01", &name);
    if (NIL_P(name)) name = rb_utf8_str_new_cstr("Virtual pad");
    // A frozen copy, so a script that later edits its own string does not alter the controller's
    // name.
    name = rb_str_new_frozen(name);
    const char* text = StringValueCStr(name);
    start_gamepads();
    char error[256] = "";
    int32_t instance = gamepad_virtual_attach(text, error, sizeof error);
    if (instance < 0) {
        KvError err;
        kv_format_error(&err, KV_ERR_RUNTIME, "gamepad", __LINE__, "cannot attach a virtual controller: %s", error);
        kv_raise_error(err);
    }
    auto* ref = ALLOC(PadRef);
    *ref = PadRef{-1, instance};
    // The record is handed to a Ruby object before the wait below. If that wait is broken off by
    // an exception, the garbage collector frees the record.
    VALUE pad = TypedData_Wrap_Struct(virtual_class, &virtual_type, ref);
    rb_ivar_set(pad, id_name, name);
    // Attaching gives an instance at once, but the slot appears only when polling has found the
    // controller. If that does not happen before the wait runs out, the slot stays negative and
    // the object is returned all the same.
    for (int i = 0; i < 2000 && gamepad_slot_of(instance) < 0; ++i) rb_thread_wait_for(rb_time_interval(DBL2NUM(0.001)));
    ref->slot = gamepad_slot_of(instance);
    return pad;
}

VALUE virtual_press(VALUE self, VALUE button) {
    // The button is checked before the attached state, so a wrong name is an ArgumentError even on
    // a detached controller. Returning self allows chains such as pad.press(:a).release(:a).
    int32_t b = button_of(button, "press");
    (void)gamepad_virtual_button(attached_instance(self), b, true);
    wait_polled();
    return self;
}

VALUE virtual_release(VALUE self, VALUE button) {
    int32_t b = button_of(button, "release");
    (void)gamepad_virtual_button(attached_instance(self), b, false);
    wait_polled();
    return self;
}

VALUE virtual_move(VALUE self, VALUE axis, VALUE value) {
    int32_t a = axis_of(axis, "move");
    double v = rb_num2dbl(value);
    // Relies on the triggers having the highest axis numbers. -0.5 is fine for :left_x, where the
    // low end is -1.0, but raises for :trigger_left, where it is 0.0. NaN needs its own test
    // because every comparison with it is false.
    const double low = a >= GAMEPAD_TRIGGER_LEFT ? 0.0 : -1.0;
    if (std::isnan(v) || v < low || v > 1.0) {
        char why[64];
        (void)snprintf(why, sizeof why, "%s", a >= GAMEPAD_TRIGGER_LEFT ? "0.0 to 1.0 for a trigger" : "-1.0 to 1.0");
        raise_argument(__LINE__, "value", value, "move", why);
    }
    (void)gamepad_virtual_axis(attached_instance(self), a, static_cast<float>(v));
    wait_polled();
    return self;
}

VALUE virtual_detach(VALUE self) {
    PadRef* ref = virtual_of(self);
    // Detaching twice is harmless and returns nil, in a forked copy as well, since this comes
    // before the refusal.
    if (ref->instance < 0) return Qnil;
    refuse_in_forked_copy();
    (void)gamepad_virtual_detach(ref->instance);
    const int32_t instance = ref->instance;
    // Marked as detached before the wait, so the object is already in its final state if the wait
    // is interrupted. The local copy keeps the number that the loop still has to look for.
    ref->instance = -1;
    for (int i = 0; i < 2000 && gamepad_slot_of(instance) >= 0; ++i) rb_thread_wait_for(rb_time_interval(DBL2NUM(0.001)));
    return Qnil;
}

VALUE virtual_name(VALUE self) { return rb_ivar_get(self, id_name); }
VALUE virtual_attached(VALUE self) { return virtual_of(self)->instance >= 0 ? Qtrue : Qfalse; }

// The Gamepad the virtual controller shows as (nil once detached).
VALUE virtual_gamepad(VALUE self) {
    PadRef* ref = virtual_of(self);
    // The slot is asked for anew at each call. While attached, the result is the same object that
    // Kelvane.gamepads lists, because both come from pad_object.
    int32_t slot = gamepad_slot_of(ref->instance);
    return ref->instance < 0 || slot < 0 ? Qnil : pad_object(slot, ref->instance);
}
}  // namespace

void kv_init_gamepads(VALUE module) {
    id_name = rb_intern("@name");
    pad_objects = rb_ary_new_capa(GAMEPAD_SLOTS);
    // The collector does not look into C++ statics by itself; without this the array and the
    // objects in it could be freed while still in use.
    rb_global_variable(&pad_objects);

    rb_define_module_function(module, "gamepads", RUBY_METHOD_FUNC(gamepads), 0);
    rb_define_module_function(module, "gamepad_events=", RUBY_METHOD_FUNC(set_gamepad_events), 1);
    rb_define_module_function(module, "gamepad_events?", RUBY_METHOD_FUNC(gamepad_events_on), 0);

    gamepad_class = rb_define_class_under(module, "Gamepad", rb_cObject);
    rb_global_variable(&gamepad_class);
    // Takes away Gamepad.new, which would make an object with no PadRef behind it. Objects come
    // only from pad_object, and virtual ones from Gamepad.virtual.
    rb_undef_alloc_func(gamepad_class);
    rb_define_singleton_method(gamepad_class, "virtual", RUBY_METHOD_FUNC(virtual_create), -1);
    rb_define_singleton_method(gamepad_class, "add_mapping", RUBY_METHOD_FUNC(add_mapping), 1);
    rb_define_method(gamepad_class, "name", RUBY_METHOD_FUNC(pad_name), 0);
    rb_define_method(gamepad_class, "index", RUBY_METHOD_FUNC(pad_index), 0);
    rb_define_method(gamepad_class, "connected?", RUBY_METHOD_FUNC(pad_connected), 0);
    rb_define_method(gamepad_class, "down?", RUBY_METHOD_FUNC(pad_down), 1);
    rb_define_method(gamepad_class, "axis", RUBY_METHOD_FUNC(pad_axis), 1);

    // Buttons and axes, in the pad layer's numbering.
    static const KvConstant pad_constants[] = {
        {"A", 0},           {"B", 1},              {"X", 2},          {"Y", 3},
        {"BACK", 4},        {"GUIDE", 5},          {"START", 6},      {"LEFT_STICK", 7},
        {"RIGHT_STICK", 8}, {"LEFT_SHOULDER", 9},  {"RIGHT_SHOULDER", 10},
        {"DPAD_UP", 11},    {"DPAD_DOWN", 12},     {"DPAD_LEFT", 13}, {"DPAD_RIGHT", 14},
        {"LEFT_X", 0},      {"LEFT_Y", 1},         {"RIGHT_X", 2},    {"RIGHT_Y", 3},
        {"TRIGGER_LEFT", 4}, {"TRIGGER_RIGHT", 5},
    };
    // Catches a missing or extra entry (15 buttons and 6 axes make 21), but not a wrong order.
    // Buttons and axes are numbered separately, so A and LEFT_X are both 0, and down? given LEFT_X
    // reads button a.
    static_assert(sizeof pad_constants / sizeof pad_constants[0] == GAMEPAD_BUTTONS + GAMEPAD_AXES);
    kv_define_constants(gamepad_class, pad_constants);

    virtual_class = rb_define_class_under(module, "VirtualGamepad", rb_cObject);
    rb_global_variable(&virtual_class);
    rb_undef_alloc_func(virtual_class);
    rb_define_method(virtual_class, "press", RUBY_METHOD_FUNC(virtual_press), 1);
    rb_define_method(virtual_class, "release", RUBY_METHOD_FUNC(virtual_release), 1);
    rb_define_method(virtual_class, "move", RUBY_METHOD_FUNC(virtual_move), 2);
    rb_define_method(virtual_class, "detach", RUBY_METHOD_FUNC(virtual_detach), 0);
    rb_define_method(virtual_class, "name", RUBY_METHOD_FUNC(virtual_name), 0);
    rb_define_method(virtual_class, "attached?", RUBY_METHOD_FUNC(virtual_attached), 0);
    rb_define_method(virtual_class, "gamepad", RUBY_METHOD_FUNC(virtual_gamepad), 0);

    // These go on the Kelvane module and not on Gamepad, beside the other EVENT_ constants.
    static const KvConstant events[] = {
        {"EVENT_GAMEPAD_DOWN", EVENT_GAMEPAD_DOWN},
        {"EVENT_GAMEPAD_UP", EVENT_GAMEPAD_UP},
        {"EVENT_GAMEPAD_ADDED", EVENT_GAMEPAD_ADDED},
        {"EVENT_GAMEPAD_REMOVED", EVENT_GAMEPAD_REMOVED},
    };
    kv_define_constants(module, events);
}
