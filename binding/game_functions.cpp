// Calls a game needs beside the scene itself: held keys, buttons and the
// pointer, key releases and modifiers, cancelling timers and animations,
// removing shapes, the engine clock and frame rate, the window's size and a
// scene scaled to it, where log lines go, and what Shape#inspect, #pos and
// #vel (lib/kelvane.rb) read.
// Script thread only.
#include <ruby.h>
#include <ruby/encoding.h>
#include <ruby/thread.h>

#include <cstring>

#include "binding/functions.h"
#include "binding/ruby_util.h"
#include "core/atomic_word.h"
#include "core/log.h"
#include "render/mainthread.h"
#include "render/view_commands.h"
#include "scene/animation.h"
#include "scene/event.h"
#include "scene/input_state.h"
#include "scene/shape.h"
#include "scene/timer.h"

// Exported by the interpreter, though not in its public headers: log lines
// may come from code running with the interpreter lock released.
extern "C" int ruby_thread_has_gvl_p(void);

namespace {
// The sink and the script share these two statics. The flag keeps the answer of respond_to from
// when the logger was set, so writing a line needs no new query, and it has a meaning only while a
// receiver is held.
VALUE log_receiver = Qnil;  // a logger (answers info) or an IO-like (answers write)
bool log_receiver_answers_info = false;
ID id_info;
ID id_write;

// ArgumentError "<what> <shown value> <why>", shown through inspect.
[[noreturn]] void raise_argument(int line, const char* what, VALUE value, const char* why) {
    // inspect gives nil, strings and numbers a readable form, for example "ab" with its quotes. It
    // is kept in a named variable because StringValueCStr takes the address of its argument.
    VALUE shown = rb_inspect(value);
    KvError err;
    kv_format_error(&err, KV_ERR_ARGUMENT, "kelvane", line, "%s %s %s", what, StringValueCStr(shown), why);
    kv_raise_error(err);
}

VALUE int_pair(int32_t a, int32_t b) { return rb_assoc_new(INT2NUM(a), INT2NUM(b)); }

// --- Held input -------------------------------------------------------------

VALUE key_down(VALUE, VALUE key) {
    // A String, or an object that converts to one through to_str, takes the character path.
    // Everything else gets nil here and falls through to the Integer path below.
    VALUE text = rb_check_string_type(key);
    if (!NIL_P(text)) {
        // UTF-16 and UTF-32 are no ASCII supersets: their character is
        // read through UTF-8 (a string that does not convert is no key).
        rb_encoding* given = rb_enc_get(text);
        if (rb_enc_unicode_p(given) && !rb_enc_asciicompat(given)) {
            VALUE utf8 = rb_enc_from_encoding(rb_utf8_encoding());
            // rb_rescue2 hands its body a single VALUE, so the text and the target encoding travel
            // as a two-element array. Only EncodingError turns into nil; other exceptions pass
            // through. The class list is variadic and ends at a zero, which must be as wide as a
            // VALUE, hence the cast.
            VALUE converted = rb_rescue2(
                [](VALUE pair) { return rb_str_encode(rb_ary_entry(pair, 0), rb_ary_entry(pair, 1), 0, Qnil); },
                rb_assoc_new(text, utf8), [](VALUE, VALUE) { return Qnil; }, Qnil, rb_eEncodingError,
                static_cast<VALUE>(0));
            if (NIL_P(converted))
                raise_argument(__LINE__, "Invalid key", text, "for key_down? (not a character of its encoding)");
            text = converted;
        }
        // The count is in characters, not bytes: a two-byte UTF-8 "é" passes, while "" and "ab"
        // are refused. This also means the code point read below never starts at the end of the
        // string.
        if (rb_str_strlen(text) != 1) raise_argument(__LINE__, "Invalid key", text, "for key_down? (one character)");
        rb_encoding* enc = rb_enc_get(text);
        int length = 0;
        // Bytes that form no valid character make this call raise ArgumentError itself.
        unsigned int cp = rb_enc_codepoint_len(RSTRING_PTR(text), RSTRING_END(text), &length, enc);
        // Characters are Latin-1 codes: Unicode code points up to 255, or the
        // byte itself in a Latin-1 or binary string.
        const bool same_codes = rb_enc_unicode_p(enc) || enc == rb_ascii8bit_encoding() ||
                                rb_enc_to_index(enc) == rb_enc_find_index("ISO-8859-1");
        // ASCII means the same in each ASCII superset, so codes up to 127 pass whatever the
        // encoding. Above that the number must be a Latin-1 or Unicode code: byte 0xA4 in
        // ISO-8859-15 is the euro sign, but 164 is another character in Latin-1, so it is refused.
        if (!rb_enc_asciicompat(enc) || (cp > 127 && !same_codes))
            raise_argument(__LINE__, "Invalid key", text, "for key_down? (use UTF-8 text or an Integer code)");
        // Two lookups share the work: "é" (233) goes to the character state below, "€" (8364) to
        // the code point state.
        if (cp > 255) return input_code_point_down(cp) ? Qtrue : Qfalse;
        return input_char_down(cp) ? Qtrue : Qfalse;
    }
    // Tested before NUM2LONG, which would accept a Float and cut it to a whole number.
    if (!RB_INTEGER_TYPE_P(key))
        raise_argument(__LINE__, "Invalid key", key,
                       "for key_down? (an Integer code, a KEY_ constant or a one-character String)");
    // The code is held as a long and must survive the cast to 32 bits unchanged to count as a
    // special key. Otherwise 4294967396 would be cut to 100 and could match a key; instead it
    // reaches the range check and raises.
    long code = NUM2LONG(key);
    // The arrow constants come before the character codes they share.
    if (input_special_slot(static_cast<int32_t>(code)) >= 0 && code == static_cast<int32_t>(code))
        return input_special_down(static_cast<int32_t>(code)) ? Qtrue : Qfalse;
    if (code < 0 || code > 255)
        raise_argument(__LINE__, "Invalid key", key, "for key_down? (0..255 or a KEY_ constant)");
    return input_char_down(static_cast<uint32_t>(code)) ? Qtrue : Qfalse;
}

VALUE mouse_down(VALUE, VALUE button) {
    long b = NUM2LONG(button);
    // The range is tested before the cast to 32 bits, so a number outside 0..31 answers false and
    // does not raise. An argument that is no number still raises in NUM2LONG.
    return b >= 0 && b <= 31 && input_mouse_down(static_cast<int32_t>(b)) ? Qtrue : Qfalse;
}

VALUE mouse_pos(VALUE) {
    int32_t x = 0, y = 0;
    input_pointer(&x, &y);
    return int_pair(x, y);
}

VALUE modifiers(VALUE) { return INT2FIX(input_modifiers()); }

VALUE set_key_release_events(VALUE, VALUE on) {
    // RTEST follows Ruby's truth: only nil and false switch the events off, so 0 switches them on.
    // The other on/off setters here work alike.
    input_set_release_events(RTEST(on));
    return on;
}

VALUE key_release_events(VALUE) { return input_release_events() ? Qtrue : Qfalse; }

VALUE set_text_input(VALUE, VALUE on) {
    input_set_text_events(RTEST(on));
    return on;
}

VALUE text_input(VALUE) { return input_text_events() ? Qtrue : Qfalse; }

// --- Cancelling ---------------------------------------------------------------

VALUE cancel_timer(VALUE, VALUE id) { return timer_cancel(NUM2INT(id)) ? Qtrue : Qfalse; }

VALUE cancel_animation(VALUE, VALUE id) { return anim_cancel(NUM2INT(id)) ? Qtrue : Qfalse; }

VALUE shape_stop(VALUE self) {
    anim_stop_target(kv_shape_for_write(self));
    return Qnil;
}

VALUE remove_shape(VALUE self) {
    // A removed shape gives null here, so a second remove returns nil, and does so before the
    // frozen check: only a live frozen shape can be refused.
    Shape* shape = kv_shape_of(self, true);
    if (shape == nullptr) return Qnil;
    kv_check_frozen(self);
    // The object lets go of the record before the record may be freed.
    DATA_PTR(self) = nullptr;
    // This call is handed the record itself, so it has to come before shape_remove.
    kv_forget_shape_bytes(shape);
    shape_remove(shape);
    return Qnil;
}

VALUE shape_is_removed(VALUE self) { return kv_shape_of(self, true) == nullptr ? Qtrue : Qfalse; }

// --- Clock, frames, window --------------------------------------------------

VALUE engine_time(VALUE) { return DBL2NUM(mainthread_engine_time()); }

VALUE frame_count(VALUE) { return ULL2NUM(mainthread_frames_made()); }

VALUE fps(VALUE) { return DBL2NUM(mainthread_fps()); }

VALUE frame_time(VALUE) { return DBL2NUM(mainthread_frame_time()); }

VALUE window_size(VALUE) {
    // The check for a started engine runs before the size is read, so the zeros below are not
    // handed out as the size of a window that does not exist yet.
    kv_guard([] {
        kv_require_started("Kelvane.window_size");
        return Qnil;
    });
    int32_t w = 0, h = 0;
    input_window_size(&w, &h);
    return int_pair(w, h);
}

VALUE set_scale_to_window(VALUE, VALUE on) {
    // The setting is stored before the command is posted, so that whoever carries out the command
    // finds the new value.
    input_set_scale_to_window(RTEST(on));
    gfx_post_command(CMD_APPLY_VIEW);
    return on;
}

VALUE scale_to_window(VALUE) { return input_scale_to_window() ? Qtrue : Qfalse; }

// --- Logging ------------------------------------------------------------------

struct LogLine {
    const char* text;
    size_t length;
};

// Runs under rb_protect with the interpreter lock held, because it creates a string and calls
// script code. With no receiver set the line is dropped.
VALUE deliver_log_line(VALUE arg) {
    auto* line = reinterpret_cast<LogLine*>(arg);
    VALUE receiver = log_receiver;
    if (NIL_P(receiver)) return Qnil;
    if (log_receiver_answers_info) {
        // A logger ends each entry itself: the text goes without its newline.
        size_t n = line->length;
        // Takes off one newline at most: "ready\n" has 6 bytes and goes out as 5. The test for n >
        // 0 keeps an empty line from reading before its start.
        if (n > 0 && line->text[n - 1] == '\n') --n;
        rb_funcall(receiver, id_info, 1, rb_str_new(line->text, static_cast<long>(n)));
    } else {
        // An IO-like receiver adds nothing of its own on write, so the newline stays in the text.
        rb_funcall(receiver, id_write, 1, rb_str_new(line->text, static_cast<long>(line->length)));
    }
    return Qnil;
}

// A receiver that raises loses its line: the log call sits in engine code
// that the exception must not cross.
void* deliver_with_lock(void* arg) {
    int state = 0;
    // rb_protect stops any non-local exit, a throw as well as an exception. The pending error is
    // then cleared, or it would stay behind as the thread's current error.
    rb_protect(deliver_log_line, reinterpret_cast<VALUE>(arg), &state);
    if (state != 0) rb_set_errinfo(Qnil);
    return nullptr;
}

void log_to_receiver(const char* text, size_t length) {
    LogLine line{text, length};
    // Both branches are needed: rb_thread_call_with_gvl is only for a thread that has released the
    // lock and aborts the process if the caller still holds it, while calling Ruby without the
    // lock is not allowed.
    if (ruby_thread_has_gvl_p()) {
        deliver_with_lock(&line);
    } else {
        rb_thread_call_with_gvl(deliver_with_lock, &line);
    }
}

void use_log_receiver(VALUE receiver) {
    if (NIL_P(receiver)) {
        log_receiver = Qnil;
        log_set_target(LOG_SILENT);
        return;
    }
    // info wins when a receiver answers both. Both questions are asked before anything is stored,
    // so a refused receiver leaves the former logger and target in place.
    bool answers_info = rb_respond_to(receiver, id_info) != 0;
    if (!answers_info && rb_respond_to(receiver, id_write) == 0)
        raise_argument(__LINE__, "Invalid logger", receiver,
                       "(it must answer info, like a Logger, or write, like an IO; nil silences)");
    // The receiver and its flag are set before the target is switched, so the sink finds both
    // ready at its first line.
    log_receiver = receiver;
    log_receiver_answers_info = answers_info;
    log_set_target(LOG_TO_SINK, log_to_receiver);
}

VALUE set_logger(VALUE, VALUE receiver) {
    use_log_receiver(receiver);
    return receiver;
}

VALUE logger(VALUE) {
    // The target decides, not log_receiver: that is nil both after logger = nil and before any
    // logger was set. The first case answers nil, the second the current $stdout.
    switch (log_target()) {
        case LOG_SILENT: return Qnil;
        case LOG_TO_SINK: return log_receiver;
        default: return rb_stdout;
    }
}

// --- Shape conveniences ---------------------------------------------------------

const char* kind_name(const Shape* shape) {
    switch (shape->kind) {
        case SHAPE_KIND_CUSTOM: return "custom";
        case SHAPE_KIND_RECT: return "rect";
        case SHAPE_KIND_CIRCLE: return "circle";
        case SHAPE_KIND_LINE: return "line";
        case SHAPE_KIND_LINE_STRIP: return "line_strip";
        case SHAPE_KIND_TEXT: return "text";
        default: return "empty";
    }
}

VALUE float_triple(const float v[3]) {
    // The components are loaded one by one through ld and widened to double, the type of a Ruby
    // Float.
    return rb_ary_new_from_args(3, DBL2NUM(static_cast<double>(ld(v[0]))), DBL2NUM(static_cast<double>(ld(v[1]))),
                                DBL2NUM(static_cast<double>(ld(v[2]))));
}

// What Shape#inspect (lib/kelvane.rb) shows: nil for a removed shape, else
// [kind, position, hidden].
VALUE shape_inspect_parts(VALUE self) {
    Shape* shape = kv_shape_of(self, true);
    if (shape == nullptr) return Qnil;
    // A sprite is called "sprite" only while it has no kind of its own; with a rect kind, for
    // example, it shows as "rect". A plain shape without a kind shows as "empty".
    const char* kind = shape->is_sprite == 1 && shape->kind == SHAPE_KIND_NONE ? "sprite" : kind_name(shape);
    return rb_ary_new_from_args(3, rb_str_new_cstr(kind), float_triple(shape->pos),
                                bits_test(shape->flags, SHAPE_HIDDEN) ? Qtrue : Qfalse);
}

// Shape#pos and #vel (lib/kelvane.rb) read the three components; a removed
// shape raises naming the method the script called.
VALUE shape_check_live(VALUE self, VALUE method) {
    // Returning nil means the shape is live and the Ruby side may go on reading. The method name
    // comes in as a Symbol, so it is turned into a String for the message.
    if (kv_shape_of(self, true) != nullptr) return Qnil;
    VALUE method_name = rb_sym2str(method);
    kv_raise_removed(self, StringValueCStr(method_name));
}

void define_game_constants(VALUE module) {
    // The MOUSE_ values are the plain button numbers that mouse_down? passes on, and the MOD_
    // values are there to compare with what modifiers returns.
    static const KvConstant constants[] = {
        {"KEY_LEFT", KEY_LEFT},
        {"KEY_RIGHT", KEY_RIGHT},
        {"KEY_UP", KEY_UP},
        {"KEY_DOWN", KEY_DOWN},
        {"KEY_F1", KEY_F1},
        {"KEY_F2", KEY_F2},
        {"KEY_F3", KEY_F3},
        {"KEY_F4", KEY_F4},
        {"KEY_F5", KEY_F5},
        {"KEY_F6", KEY_F6},
        {"KEY_F7", KEY_F7},
        {"KEY_F8", KEY_F8},
        {"KEY_F9", KEY_F9},
        {"KEY_F10", KEY_F10},
        {"KEY_F11", KEY_F11},
        {"KEY_F12", KEY_F12},
        {"KEY_PAGE_UP", KEY_PAGE_UP},
        {"KEY_PAGE_DOWN", KEY_PAGE_DOWN},
        {"KEY_HOME", KEY_HOME},
        {"KEY_END", KEY_END},
        {"KEY_INSERT", KEY_INSERT},
        {"KEY_SHIFT", KEY_SHIFT},
        {"KEY_CONTROL", KEY_CONTROL},
        {"KEY_ALT", KEY_ALT},
        {"MOD_SHIFT", MOD_SHIFT},
        {"MOD_CONTROL", MOD_CONTROL},
        {"MOD_ALT", MOD_ALT},
        {"MOUSE_LEFT", 0},
        {"MOUSE_MIDDLE", 1},
        {"MOUSE_RIGHT", 2},
        {"EVENT_KEY_RELEASE", EVENT_KEY_RELEASE},
        {"EVENT_TEXT_INPUT", EVENT_TEXT_INPUT},
    };
    kv_define_constants(module, constants);
}
}  // namespace

void kv_init_game_functions(VALUE module) {
    id_info = rb_intern("info");
    id_write = rb_intern("write");
    // Registers the variable's address with the garbage collector, which covers every later logger
    // too. Without it a logger that the script no longer refers to could be collected while log
    // lines still go to it.
    rb_global_variable(&log_receiver);

    VALUE m = module;
    rb_define_module_function(m, "key_down?", RUBY_METHOD_FUNC(key_down), 1);
    rb_define_module_function(m, "mouse_down?", RUBY_METHOD_FUNC(mouse_down), 1);
    rb_define_module_function(m, "mouse_pos", RUBY_METHOD_FUNC(mouse_pos), 0);
    rb_define_module_function(m, "modifiers", RUBY_METHOD_FUNC(modifiers), 0);
    rb_define_module_function(m, "key_release_events=", RUBY_METHOD_FUNC(set_key_release_events), 1);
    rb_define_module_function(m, "key_release_events?", RUBY_METHOD_FUNC(key_release_events), 0);
    rb_define_module_function(m, "text_input=", RUBY_METHOD_FUNC(set_text_input), 1);
    rb_define_module_function(m, "text_input?", RUBY_METHOD_FUNC(text_input), 0);
    rb_define_module_function(m, "cancel_timer", RUBY_METHOD_FUNC(cancel_timer), 1);
    rb_define_module_function(m, "cancel_animation", RUBY_METHOD_FUNC(cancel_animation), 1);
    rb_define_module_function(m, "time", RUBY_METHOD_FUNC(engine_time), 0);
    rb_define_module_function(m, "frame_count", RUBY_METHOD_FUNC(frame_count), 0);
    rb_define_module_function(m, "fps", RUBY_METHOD_FUNC(fps), 0);
    rb_define_module_function(m, "frame_time", RUBY_METHOD_FUNC(frame_time), 0);
    rb_define_module_function(m, "window_size", RUBY_METHOD_FUNC(window_size), 0);
    rb_define_module_function(m, "scale_to_window=", RUBY_METHOD_FUNC(set_scale_to_window), 1);
    rb_define_module_function(m, "scale_to_window?", RUBY_METHOD_FUNC(scale_to_window), 0);
    rb_define_module_function(m, "logger=", RUBY_METHOD_FUNC(set_logger), 1);
    rb_define_module_function(m, "logger", RUBY_METHOD_FUNC(logger), 0);

    VALUE s = kv_shape_class;
    rb_define_method(s, "stop", RUBY_METHOD_FUNC(shape_stop), 0);
    rb_define_method(s, "remove", RUBY_METHOD_FUNC(remove_shape), 0);
    rb_define_method(s, "removed?", RUBY_METHOD_FUNC(shape_is_removed), 0);
    // Private and prefixed because only the Ruby half of the class is meant to call these two;
    // scripts see inspect, pos and vel.
    rb_define_private_method(s, "__kelvane_inspect_parts", RUBY_METHOD_FUNC(shape_inspect_parts), 0);
    rb_define_private_method(s, "__kelvane_check_live", RUBY_METHOD_FUNC(shape_check_live), 1);

    define_game_constants(module);
}
