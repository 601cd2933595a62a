// Script functions of sound: Kelvane::Sound (effects held in memory),
// Kelvane::Voice (one playing instance), Kelvane::Music (the streamed
// track), Kelvane.audio?, Kelvane.sound_events= and Kelvane.pause_sound=.
// Files are read and decoded with the interpreter lock released. Script
// thread only (a Sound's free function runs inside the collector).
#include <ruby.h>

#include <cmath>
#include <new>

#include "audio/audio.h"
#include "binding/functions.h"
#include "binding/ruby_util.h"
#include "binding/without_lock.h"
#include "core/error.h"
#include "scene/event.h"

namespace {
// Ties script objects to the mixer: a Sound owns one reference to a clip, a Voice holds a copied
// handle, and Music keeps no object at all. A load goes from path_argument into a LoadCall, is run
// by load_file without the interpreter lock, and comes back as a clip, a track or an error
// rethrown inside the caller's kv_guard. Calls that start, stop, pause or resume playback first
// check that this process owns the mixer, whereas playing? just answers false in a forked one.
// kv_init_sound fills these class handles, and sound_play needs voice_class.
VALUE sound_class = Qnil;
VALUE voice_class = Qnil;
VALUE music_module = Qnil;

// Each Sound object reports its clip's samples (a copy made by dup shares
// them and reports them too), added when it takes the clip and given back
// when it lets go, so that the collector counts dropped sounds.
void account_clip(const AudioClip* clip, int sign) {
    // sign is 1 on taking a clip and -1 on letting go; both must happen for each object, or the
    // collector's count drifts.
    if (clip != nullptr) kv_gc_adjust(sign * static_cast<int64_t>(audio_clip_bytes(clip)));
}

// Runs during collection. The size is read before the release, which may free the clip; an object
// that never loaded a sound has no bytes to give back.
void sound_free(void* record) {
    auto* clip = static_cast<AudioClip*>(record);
    if (clip != nullptr) rb_gc_adjust_memory_usage(-static_cast<ssize_t>(audio_clip_bytes(clip)));
    audio_clip_release(clip);
}
size_t sound_size(const void* record) {
    return record == nullptr ? 0 : audio_clip_bytes(static_cast<const AudioClip*>(record));
}

const rb_data_type_t sound_type = {
    "Kelvane::Sound", {nullptr, sound_free, sound_size, nullptr, {nullptr}}, nullptr, nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY};

size_t voice_size(const void*) { return sizeof(AudioVoice); }
// The default free function just frees the record, so dropping a Voice object does not stop what
// it started.
const rb_data_type_t voice_type = {
    "Kelvane::Voice", {nullptr, RUBY_TYPED_DEFAULT_FREE, voice_size, nullptr, {nullptr}}, nullptr, nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY};

// The object starts with a null clip, and keeps it when a subclass's initialize never calls super;
// clip_of reports that state.
VALUE sound_alloc(VALUE klass) { return TypedData_Wrap_Struct(klass, &sound_type, nullptr); }

// Call inside kv_guard, as a null clip is reported by a KvError. The pointer is borrowed: self has
// to stay alive while it is used.
AudioClip* clip_of(VALUE self) {
    auto* clip = static_cast<AudioClip*>(rb_check_typeddata(self, &sound_type));
    if (clip == nullptr) KV_THROW(KV_ERR_RUNTIME, "audio", "Kelvane::Sound has no sound loaded");
    return clip;
}

AudioVoice voice_of(VALUE self) { return *static_cast<AudioVoice*>(rb_check_typeddata(self, &voice_type)); }

// A path argument (String or Pathname) as a frozen copy that no other
// thread can change while the lock is released.
VALUE path_argument(VALUE value) { return rb_str_new_frozen(rb_get_path(value)); }

// One load's input and outcome, shared with the thread that cancels it. path is borrowed from a
// string the caller keeps alive, for_music decides whether clip or track gets filled, and error
// means something only when failed is set.
struct LoadCall {
    const char* path;
    int32_t cancel;
    bool for_music;
    AudioClip* clip;
    AudioTrack* track;
    bool failed;
    KvError error;
};

// Without the interpreter lock. Returns false when the read was cancelled.
bool load_without_lock(LoadCall* call) {
    // No interpreter exception may be raised without the lock, so a failure is stored in the call
    // for load_file to throw later.
    try {
        if (call->for_music)
            call->track = audio_track_open(call->path);
        else
            call->clip = audio_clip_load(call->path, &call->cancel);
    } catch (const KvError& e) {
        call->error = e;
        call->failed = true;
    } catch (const std::bad_alloc&) {
        kv_format_error(&call->error, KV_ERR_NO_MEMORY, "audio", __LINE__, "out of memory");
        call->failed = true;
    }
    // A failure counts as finished, since it has an error to report. False is left for the case of
    // no clip, no track and no error, and makes the load start over.
    return call->failed || call->clip != nullptr || call->track != nullptr;
}

// Called while the read is running on another thread, hence the atomic store.
void cancel_load(void* arg) { st(static_cast<LoadCall*>(arg)->cancel, 1); }

// Loads without the interpreter lock. An interrupt (a signal, Thread#raise)
// stops the read; it is handled here with nothing held, then the load starts
// over should the interrupt not end the call.
void load_file(LoadCall* call) {
    KvError unexpected;
    kv_without_lock_until_done(
        KvInterrupts::before_only, {cancel_load, call}, &unexpected,
        [call] {
            // Runs before each attempt: a cancel flag left set by the last interrupt would stop
            // the new read as well.
            call->cancel = 0;
            call->failed = false;
        },
        [call] { return load_without_lock(call); });
    // The lock is held again here, and the kv_guard of sound_initialize or music_play turns this
    // into the interpreter's exception.
    if (call->failed) throw call->error;
}

float unit_argument(VALUE value, float low, float high, const char* what) {
    double v = rb_num2dbl(value);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. Testing the double before narrowing also refuses 1.00000001, which would round
    // to 1.0 as a float.
    if (!(v >= low && v <= high))
        KV_THROW(KV_ERR_ARGUMENT, "audio", "Invalid %s %g (from %g to %g)", what, v, static_cast<double>(low),
                 static_cast<double>(high));
    return static_cast<float>(v);
}

VALUE sound_initialize(VALUE self, VALUE path) {
    VALUE str = path_argument(path);
    return kv_guard([&] {
        audio_check_owner("Kelvane::Sound.new");
        audio_collect_clips();
        LoadCall call{RSTRING_PTR(str), 0, false, nullptr, nullptr, false, {}};
        load_file(&call);
        // Read only after the load: a failed load leaves the object's clip in place, and another
        // thread may have changed it while the lock was released. The new clip's reference passes
        // to the object without a retain.
        AudioClip* old = static_cast<AudioClip*>(DATA_PTR(self));
        DATA_PTR(self) = call.clip;
        account_clip(call.clip, 1);
        account_clip(old, -1);
        audio_clip_release(old);
        RB_GC_GUARD(str);
        return self;
    });
}

VALUE sound_initialize_copy(VALUE self, VALUE other) {
    if (self == other) return self;
    auto* clip = static_cast<AudioClip*>(rb_check_typeddata(other, &sound_type));
    rb_check_typeddata(self, &sound_type);
    // Retained before the old clip is released, because both objects may already share it: with
    // two references the count goes to 3 and back to 2.
    if (clip != nullptr) audio_clip_retain(clip);
    AudioClip* old = static_cast<AudioClip*>(DATA_PTR(self));
    DATA_PTR(self) = clip;
    account_clip(clip, 1);
    account_clip(old, -1);
    audio_clip_release(old);
    return self;
}

VALUE sound_play(int argc, VALUE* argv, VALUE self) {
    VALUE options = Qnil;
    rb_scan_args(argc, argv, "0:", &options);
    ID keys[3] = {rb_intern("volume"), rb_intern("pan"), rb_intern("loop")};
    // Qundef marks a keyword that was not given, which differs from nil: volume: nil goes to the
    // float conversion and raises, while loop: nil means no loop. Unknown keywords are refused by
    // rb_get_kwargs.
    VALUE values[3] = {Qundef, Qundef, Qundef};
    if (!NIL_P(options)) rb_get_kwargs(options, keys, 0, 3, values);
    return kv_guard([&] {
        AudioClip* clip = clip_of(self);
        audio_check_owner("Kelvane::Sound#play");
        // Says once, in the log, that the output file stopped taking data.
        (void)audio_has_output();
        float volume = values[0] == Qundef ? 1.0f : unit_argument(values[0], 0.0f, 1.0f, "volume");
        float pan = values[1] == Qundef ? 0.0f : unit_argument(values[1], -1.0f, 1.0f, "pan");
        bool loop = values[2] != Qundef && RTEST(values[2]);
        audio_collect_clips();
        AudioVoice voice = audio_play(clip, volume, pan, loop);
        AudioVoice* record = nullptr;
        VALUE object = TypedData_Make_Struct(voice_class, AudioVoice, &voice_type, record);
        *record = voice;
        // clip is borrowed from self, so the Sound must not be collected before audio_play has
        // been handed it.
        RB_GC_GUARD(self);
        return object;
    });
}

VALUE sound_duration(VALUE self) {
    return kv_guard([&] { return DBL2NUM(audio_clip_seconds(clip_of(self))); });
}

// Raises in a process made by fork, which has no mixer of its own.
void check_owner(const char* what) {
    // Has a guard of its own, so the voice and music functions below can call it without one; it
    // returns only when the check passes.
    kv_guard([what] {
        audio_check_owner(what);
        return Qnil;
    });
}

VALUE voice_stop(VALUE self) {
    AudioVoice voice = voice_of(self);
    check_owner("Kelvane::Voice#stop");
    audio_voice_stop(voice);
    return Qnil;
}
VALUE voice_pause(VALUE self) {
    AudioVoice voice = voice_of(self);
    check_owner("Kelvane::Voice#pause");
    audio_voice_pause(voice);
    return Qnil;
}
VALUE voice_resume(VALUE self) {
    AudioVoice voice = voice_of(self);
    check_owner("Kelvane::Voice#resume");
    audio_voice_resume(voice);
    return Qnil;
}
VALUE voice_playing(VALUE self) {
    AudioVoice voice = voice_of(self);
    // The fork test comes first, so a forked process gets false without the mixer being asked.
    return !audio_forked_copy() && audio_voice_playing(voice) ? Qtrue : Qfalse;
}
VALUE voice_id(VALUE self) { return INT2FIX(voice_of(self).id); }

VALUE music_play(int argc, VALUE* argv, VALUE) {
    VALUE path, options = Qnil;
    rb_scan_args(argc, argv, "1:", &path, &options);
    ID keys[1] = {rb_intern("loop")};
    VALUE values[1] = {Qundef};
    if (!NIL_P(options)) rb_get_kwargs(options, keys, 0, 1, values);
    // Music loops unless told otherwise, the opposite of Sound#play; loop: false and loop: nil
    // both turn it off.
    bool loop = values[0] == Qundef || RTEST(values[0]);
    VALUE str = path_argument(path);
    return kv_guard([&] {
        audio_check_owner("Kelvane::Music.play");
        (void)audio_has_output();
        LoadCall call{RSTRING_PTR(str), 0, true, nullptr, nullptr, false, {}};
        load_file(&call);
        RB_GC_GUARD(str);
        // The track is handed over here, and nothing in this function releases it. The script gets
        // the returned number as an Integer.
        return INT2FIX(audio_music_play(call.track, loop));
    });
}

VALUE music_stop(VALUE) {
    check_owner("Kelvane::Music.stop");
    audio_music_stop();
    return Qnil;
}
VALUE music_pause(VALUE) {
    check_owner("Kelvane::Music.pause");
    audio_music_pause();
    return Qnil;
}
VALUE music_resume(VALUE) {
    check_owner("Kelvane::Music.resume");
    audio_music_resume();
    return Qnil;
}
VALUE music_playing(VALUE) { return !audio_forked_copy() && audio_music_playing() ? Qtrue : Qfalse; }
VALUE music_volume(VALUE) { return DBL2NUM(audio_music_volume()); }
VALUE music_set_volume(VALUE, VALUE volume) {
    return kv_guard([&] {
        float level = unit_argument(volume, 0.0f, 1.0f, "volume");
        audio_check_owner("Kelvane::Music.volume=");
        audio_music_set_volume(level);
        return volume;
    });
}

VALUE module_audio_p(VALUE) {
    // Connecting to a sound server may take a while.
    KvError unexpected;
    kv_without_lock(KvInterrupts::around, {nullptr, nullptr}, &unexpected, [] { audio_open(); });
    // Raised only now, with the lock held again. An opening that ends without an error may still
    // leave no output, so the answer comes from audio_has_output.
    if (unexpected.cls != KV_ERR_NONE) kv_raise_error(unexpected);
    return audio_has_output() ? Qtrue : Qfalse;
}
VALUE module_set_sound_events(VALUE, VALUE on) {
    // Ruby truthiness applies: nil and false switch the events off, while 0 switches them on.
    audio_set_end_events(RTEST(on));
    return on;
}
VALUE module_sound_events_p(VALUE) { return audio_end_events() ? Qtrue : Qfalse; }
VALUE module_set_pause_sound(VALUE, VALUE on) {
    audio_set_follows_scene(RTEST(on));
    return on;
}
VALUE module_pause_sound_p(VALUE) { return audio_follows_scene() ? Qtrue : Qfalse; }
}  // namespace

void kv_init_sound(VALUE module) {
    // Read through ENV, which the interpreter lock guards.
    VALUE wav_file = rb_funcall(rb_const_get(rb_cObject, rb_intern("ENV")), rb_intern("[]"), 1,
                                rb_str_new_cstr("KELVANE_AUDIO_WAV"));
    if (!NIL_P(wav_file)) audio_configure(StringValueCStr(wav_file));
    rb_define_module_function(module, "audio?", RUBY_METHOD_FUNC(module_audio_p), 0);
    rb_define_module_function(module, "sound_events=", RUBY_METHOD_FUNC(module_set_sound_events), 1);
    rb_define_module_function(module, "sound_events?", RUBY_METHOD_FUNC(module_sound_events_p), 0);
    rb_define_module_function(module, "pause_sound=", RUBY_METHOD_FUNC(module_set_pause_sound), 1);
    rb_define_module_function(module, "pause_sound?", RUBY_METHOD_FUNC(module_pause_sound_p), 0);
    static const KvConstant constants[] = {
        {"EVENT_SOUND_END", EVENT_SOUND_END},
    };
    kv_define_constants(module, constants);

    sound_class = rb_define_class_under(module, "Sound", rb_cObject);
    rb_define_alloc_func(sound_class, sound_alloc);
    rb_define_method(sound_class, "initialize", RUBY_METHOD_FUNC(sound_initialize), 1);
    rb_define_method(sound_class, "initialize_copy", RUBY_METHOD_FUNC(sound_initialize_copy), 1);
    rb_define_method(sound_class, "play", RUBY_METHOD_FUNC(sound_play), -1);
    rb_define_method(sound_class, "duration", RUBY_METHOD_FUNC(sound_duration), 0);
    static const KvConstant sound_constants[] = {
        {"VOICES", AUDIO_VOICES},
    };
    kv_define_constants(sound_class, sound_constants);

    voice_class = rb_define_class_under(module, "Voice", rb_cObject);
    // Voice.new and dup raise without an allocator, so Voice objects come from sound_play, which
    // fills their record.
    rb_undef_alloc_func(voice_class);
    rb_define_method(voice_class, "stop", RUBY_METHOD_FUNC(voice_stop), 0);
    rb_define_method(voice_class, "pause", RUBY_METHOD_FUNC(voice_pause), 0);
    rb_define_method(voice_class, "resume", RUBY_METHOD_FUNC(voice_resume), 0);
    rb_define_method(voice_class, "playing?", RUBY_METHOD_FUNC(voice_playing), 0);
    rb_define_method(voice_class, "id", RUBY_METHOD_FUNC(voice_id), 0);

    music_module = rb_define_module_under(module, "Music");
    rb_define_module_function(music_module, "play", RUBY_METHOD_FUNC(music_play), -1);
    rb_define_module_function(music_module, "stop", RUBY_METHOD_FUNC(music_stop), 0);
    rb_define_module_function(music_module, "pause", RUBY_METHOD_FUNC(music_pause), 0);
    rb_define_module_function(music_module, "resume", RUBY_METHOD_FUNC(music_resume), 0);
    rb_define_module_function(music_module, "playing?", RUBY_METHOD_FUNC(music_playing), 0);
    rb_define_module_function(music_module, "volume", RUBY_METHOD_FUNC(music_volume), 0);
    rb_define_module_function(music_module, "volume=", RUBY_METHOD_FUNC(music_set_volume), 1);
    // Registering the variables keeps the classes alive and the handles valid even if a script
    // removes the constants from the module.
    rb_gc_register_address(&sound_class);
    rb_gc_register_address(&voice_class);
    rb_gc_register_address(&music_module);
}
