// Work done with the interpreter lock released, so that other Ruby threads
// keep running while a call reads a file, decodes, or waits for another
// native thread. Every binding call that blocks goes through here. The work
// runs off the lock with exceptions caught there and carried back as a
// KvError; the interpreter's interrupts (a signal, Thread#raise and #kill,
// Timeout) are handled with the lock held, where a handler may raise.
// Script threads; the work itself runs on the same thread, without the lock.
#pragma once
#include <ruby.h>
#include <ruby/thread.h>

#include <new>
#include <type_traits>

#include "core/error.h"

// How the interpreter's interrupts meet the work.
enum class KvInterrupts {
    // As rb_thread_call_without_gvl: a pending interrupt is handled before
    // the work starts and one that came meanwhile after it ends, either of
    // which may raise. For work that leaves the caller nothing to own.
    around,
    // As rb_thread_call_without_gvl2: a pending interrupt keeps the work from
    // starting, and nothing is handled on the way out, so what finished work
    // made is never lost to a raising handler.
    before_only,
};

// What the interpreter calls, from another thread, to cut the work short when
// an interrupt comes for the waiting thread; a null function leaves the work
// to end on its own.
struct KvUnblock {
    rb_unblock_function_t* function;
    void* arg;
};

// The unblock function of work that ends on its own in a moment.
inline void kv_unblock_nothing(void*) {}

namespace kv_without_lock_detail {
template <class Work>
struct Call {
    Work* work;
    KvError* err;
    bool ran;
    bool finished;
};

// Off the lock: nothing here may call the interpreter.
template <class Work>
void* run(void* data) {
    auto* call = static_cast<Call<Work>*>(data);
    call->ran = true;
    try {
        if constexpr (std::is_void_v<decltype((*call->work)())>) {
            (*call->work)();
            call->finished = true;
        } else {
            call->finished = (*call->work)();
        }
    } catch (const KvError& e) {
        *call->err = e;
        call->finished = true;
    } catch (const std::bad_alloc&) {
        kv_format_error(call->err, KV_ERR_NO_MEMORY, "kelvane", __LINE__, "out of memory");
        call->finished = true;
    }
    return nullptr;
}
}  // namespace kv_without_lock_detail

// Runs work() once without the interpreter lock. work returns nothing, or
// whether it finished (false: the unblock function cut it short). A KvError
// or std::bad_alloc it throws comes back in *err, which is KV_ERR_NONE
// otherwise; the run then counts as finished. Returns true when work ran and
// finished. With KvInterrupts::around a handler may raise out of this call:
// the caller holds no C++ object with a destructor then, and raises *err
// itself (kv_raise_error, or a throw inside kv_guard) after its scopes end.
template <class Work>
bool kv_without_lock(KvInterrupts when, KvUnblock unblock, KvError* err, Work&& work) {
    using Bare = std::remove_reference_t<Work>;
    err->cls = KV_ERR_NONE;
    kv_without_lock_detail::Call<Bare> call{&work, err, false, false};
    void* (*entry)(void*) = kv_without_lock_detail::run<Bare>;
    if (when == KvInterrupts::around)
        rb_thread_call_without_gvl(entry, &call, unblock.function, unblock.arg);
    else
        rb_thread_call_without_gvl2(entry, &call, unblock.function, unblock.arg);
    return call.ran && call.finished;
}

// Runs work() without the lock until it finishes (or throws, into *err).
// When an interrupt cut a run short or kept it from starting, the interrupt
// is handled with the lock held (rb_thread_check_ints): a handler that raises
// ends the call there, and one that returns (a trap that only counts) lets
// prepare() and the work run again. prepare() runs with the lock held before
// every run (resetting what the unblock function raises). The same rules for
// the caller's scopes as kv_without_lock.
template <class Prepare, class Work>
void kv_without_lock_until_done(KvInterrupts when, KvUnblock unblock, KvError* err, Prepare&& prepare, Work&& work) {
    for (;;) {
        prepare();
        if (kv_without_lock(when, unblock, err, work)) return;
        rb_thread_check_ints();
    }
}

template <class Work>
void kv_without_lock_until_done(KvInterrupts when, KvUnblock unblock, KvError* err, Work&& work) {
    kv_without_lock_until_done(when, unblock, err, [] {}, work);
}
