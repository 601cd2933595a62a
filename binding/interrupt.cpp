// Ctrl-C for a script that runs the engine. The interpreter's own answer to
// an uncaught SIGINT is an Interrupt whose backtrace it prints on stderr as the
// process ends; for a game window that is noise, not news. Kelvane.start
// therefore traps SIGINT, but only while the script has left it at the
// interpreter's default: the trap raises SignalException "SIGINT" in the main
// thread, which runs ensure blocks and at_exit handlers like any other
// exception, and which the interpreter ends quietly by re-raising the signal
// (status 130 as a shell reports it). A trap the script sets, before or after
// start, is its own and stays untouched. Script thread only.
#include <ruby.h>

#include <csignal>
#include <cstring>

#include "binding/ruby_util.h"

namespace {
VALUE on_interrupt(RB_BLOCK_CALL_FUNC_ARGLIST(, )) {
    VALUE signo = INT2FIX(SIGINT);
    rb_exc_raise(rb_class_new_instance(1, &signo, rb_eSignal));
}

bool is_default(VALUE handler) {
    return RB_TYPE_P(handler, T_STRING) && RSTRING_LEN(handler) == 7 && memcmp(RSTRING_PTR(handler), "DEFAULT", 7) == 0;
}
}  // namespace

void kv_install_interrupt_trap() {
    VALUE signal_module = rb_const_get(rb_cObject, rb_intern("Signal"));
    ID trap = rb_intern("trap");
    VALUE name = rb_str_new_cstr("INT");
    VALUE handler = rb_proc_new(on_interrupt, Qnil);
    VALUE previous = rb_funcall(signal_module, trap, 2, name, handler);
    if (!is_default(previous)) rb_funcall(signal_module, trap, 2, name, previous);
}
