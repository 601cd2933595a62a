// Game controllers over SDL (see gamepad.h). The polling thread is the only
// writer of the slots; the script thread reads them and drives the virtual
// controllers, whose state SDL's joystick lock guards.
#include "gamepad/gamepad.h"

#include <SDL2/SDL.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/atomic_word.h"
#include "core/error.h"
#include "core/platform.h"
#include "scene/event.h"

namespace {
// When a slot is opened or closed, its other fields are written first and instance last, with
// release. A reader that acquires a matching instance therefore also sees the fields stored before
// it.
struct PadSlot {
    int32_t instance;              // -1: empty
    uint32_t buttons;              // bit per button
    int32_t axes[GAMEPAD_AXES];    // SDL's values, -32768..32767
    SDL_GameController* controller;  // polling thread only
    char name[GAMEPAD_NAME_SIZE];  // under name_lock
};

PadSlot slots[GAMEPAD_SLOTS];
int32_t started = 0;
// 1 in a copy made by fork after the start: it has no polling thread, and
// SDL's locks may have been copied held.
int32_t forked_copy = 0;
int32_t events_on = 0;
uint32_t polls = 0;
KvMutex name_lock = {PTHREAD_MUTEX_INITIALIZER};

// The virtual controllers the script attached: their joysticks stay open so
// that their state can be set. Script thread only.
struct VirtualPad {
    int32_t instance;
    SDL_Joystick* joystick;
};
// An entry is free while its joystick is null; the array starts zeroed, so every entry starts
// free.
VirtualPad virtual_pads[GAMEPAD_SLOTS];

constexpr uint32_t POLL_INTERVAL_US = 4000;

// With events off the change is dropped, not kept for later. A button pressed while events are off
// and let go after they are turned on posts an up event with no down before it.
void post(int32_t type, int32_t p0, int32_t p1 = 0) {
    if (ld(events_on) != 0) event_post_values(type, p0, p1);
}

void close_slot(int32_t index) {
    PadSlot& slot = slots[index];
    SDL_GameControllerClose(slot.controller);
    slot.controller = nullptr;
    // Buttons still held get an up event before the removed event, so a script tracking presses is
    // not left with one stuck down.
    for (int32_t b = 0; b < GAMEPAD_BUTTONS; ++b)
        if ((ld(slot.buttons) & (1u << b)) != 0) post(EVENT_GAMEPAD_UP, index, b);
    st(slot.buttons, 0u);
    for (int32_t& axis : slot.axes) st(axis, 0);
    // Cleared last: a reader that still matches the old instance while the slot closes finds
    // values already going to rest.
    st_release(slot.instance, -1);
    post(EVENT_GAMEPAD_REMOVED, index);
}

void open_new_controllers() {
    const int count = SDL_NumJoysticks();
    for (int device = 0; device < count; ++device) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
        if (id < 0 || gamepad_slot_of(id) >= 0 || !SDL_IsGameController(device)) continue;
        int32_t free_slot = -1;
        // The controller pointer decides which slot is free; it belongs to this thread, so a plain
        // read is enough.
        for (int32_t i = 0; i < GAMEPAD_SLOTS && free_slot < 0; ++i)
            if (slots[i].controller == nullptr) free_slot = i;
        if (free_slot < 0) return;  // every slot taken: the rest wait
        SDL_GameController* controller = SDL_GameControllerOpen(device);
        if (controller == nullptr) continue;
        PadSlot& slot = slots[free_slot];
        slot.controller = controller;
        const char* name = SDL_GameControllerName(controller);
        kv_mutex_lock(&name_lock);
        (void)snprintf(slot.name, sizeof slot.name, "%s", name != nullptr ? name : "");
        kv_mutex_unlock(&name_lock);
        // Published only after the name is in place, so whoever sees this id can already copy the
        // right name. Buttons and axes are still at rest from the zeroed start or from close_slot.
        st_release(slot.instance, static_cast<int32_t>(id));
        post(EVENT_GAMEPAD_ADDED, free_slot);
    }
}

void read_states() {
    for (int32_t index = 0; index < GAMEPAD_SLOTS; ++index) {
        PadSlot& slot = slots[index];
        if (slot.controller == nullptr) continue;
        if (!SDL_GameControllerGetAttached(slot.controller)) {
            close_slot(index);
            continue;
        }
        uint32_t buttons = 0;
        for (int32_t b = 0; b < GAMEPAD_BUTTONS; ++b)
            if (SDL_GameControllerGetButton(slot.controller, static_cast<SDL_GameControllerButton>(b)) != 0)
                buttons |= 1u << b;
        for (int32_t a = 0; a < GAMEPAD_AXES; ++a)
            st(slot.axes[a], static_cast<int32_t>(SDL_GameControllerGetAxis(slot.controller, static_cast<SDL_GameControllerAxis>(a))));
        const uint32_t before = ld(slot.buttons);
        st(slot.buttons, buttons);
        // The XOR leaves only the buttons that differ from the last round: going from 0101 to 0110
        // gives 0011, so button 0 posts an up event and button 1 a down event.
        const uint32_t changed = before ^ buttons;
        for (int32_t b = 0; b < GAMEPAD_BUTTONS; ++b)
            if ((changed & (1u << b)) != 0) post((buttons & (1u << b)) != 0 ? EVENT_GAMEPAD_DOWN : EVENT_GAMEPAD_UP, index, b);
    }
}

// Runs in the child of a fork. It only sets a word, because taking a lock there could hang if
// another thread held it at the fork.
void on_fork_child() { st(forked_copy, 1); }

void* poll_controllers(void*) {
    for (;;) {
        // Reads the devices, and notices controllers plugged in or pulled out.
        SDL_GameControllerUpdate();
        // Reading comes before opening, so a slot freed in this round can be refilled at once, and
        // a new controller posts its added event a round before any of its button events.
        read_states();
        open_new_controllers();
        // The release makes this round's slot values visible to whoever acquires the count. A
        // change made in the middle of a round may miss it, so a waiter should let the count
        // advance by two.
        st_release(polls, ld(polls) + 1);
        kv_sleep_us(POLL_INTERVAL_US);
    }
    return nullptr;
}

int32_t find_virtual(int32_t instance) {
    // The joystick test is needed because a zeroed entry has instance 0, which is also a valid SDL
    // instance id.
    for (int32_t i = 0; i < GAMEPAD_SLOTS; ++i)
        if (virtual_pads[i].joystick != nullptr && virtual_pads[i].instance == instance) return i;
    return -1;
}

// SDL's device indices shift as controllers come and go while instance ids stay fixed, so the
// index is looked up afresh each time.
int device_of(int32_t instance) {
    const int count = SDL_NumJoysticks();
    for (int device = 0; device < count; ++device)
        if (SDL_JoystickGetDeviceInstanceID(device) == instance) return device;
    return -1;
}
}  // namespace

void gamepad_start() {
    if (ld_acquire(started) != 0) return;
    // Zeroed slots would claim to hold instance 0, so they are marked empty before the polling
    // thread exists.
    for (PadSlot& slot : slots) st(slot.instance, -1);
    // The interpreter keeps its own signal handling (Control-C raises
    // Interrupt); the events subsystem that controllers bring must not
    // take SIGINT and SIGTERM for itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        KV_THROW(KV_ERR_RUNTIME, "gamepad", "cannot start the game controllers: %s", SDL_GetError());
    // Nothing reads SDL's event queue: the state comes from polling.
    (void)SDL_JoystickEventState(SDL_IGNORE);
    (void)SDL_GameControllerEventState(SDL_IGNORE);
    (void)pthread_atfork(nullptr, nullptr, on_fork_child);
    int rc = kv_thread_start(poll_controllers, nullptr);
    if (rc != 0) KV_THROW(KV_ERR_RUNTIME, "gamepad", "cannot start the game controllers' thread (%d)", rc);
    // Set last: if a step above throws, it stays 0 and the next call tries again.
    st_release(started, 1);
}

bool gamepad_started() { return ld_acquire(started) != 0; }
bool gamepad_in_forked_copy() { return ld(forked_copy) != 0; }
void gamepad_set_events(bool on) { st(events_on, on ? 1 : 0); }
bool gamepad_events() { return ld(events_on) != 0; }
uint32_t gamepad_polls() { return ld_acquire(polls); }

int32_t gamepad_instance(int32_t slot) {
    // The readers below all pass through this check, so before the start and in a forked copy they
    // report rest or failure.
    if (slot < 0 || slot >= GAMEPAD_SLOTS || !gamepad_started() || gamepad_in_forked_copy()) return -1;
    return ld_acquire(slots[slot].instance);
}

int32_t gamepad_slot_of(int32_t instance) {
    // Without this, -1 would match the first empty slot.
    if (instance < 0) return -1;
    for (int32_t i = 0; i < GAMEPAD_SLOTS; ++i)
        if (gamepad_instance(i) == instance) return i;
    return -1;
}

bool gamepad_button(int32_t slot, int32_t instance, int32_t button) {
    if (button < 0 || button >= GAMEPAD_BUTTONS || gamepad_instance(slot) != instance || instance < 0) return false;
    return (ld(slots[slot].buttons) & (1u << button)) != 0;
}

float gamepad_axis(int32_t slot, int32_t instance, int32_t axis) {
    if (axis < 0 || axis >= GAMEPAD_AXES || gamepad_instance(slot) != instance || instance < 0) return 0.0f;
    const int32_t raw = ld(slots[slot].axes[axis]);
    // Each side has its own divisor, so both ends reach exactly -1 and 1. The dead zone cuts
    // without rescaling: 3276 gives 0.09998 and reads as 0, while 3277 gives 0.10001 and is
    // returned as is.
    float value = static_cast<float>(raw) / (raw < 0 ? 32768.0f : 32767.0f);
    value = value < -1.0f ? -1.0f : value > 1.0f ? 1.0f : value;
    return std::fabs(value) < GAMEPAD_DEAD_ZONE ? 0.0f : value;
}

bool gamepad_name(int32_t slot, int32_t instance, char* out, size_t size) {
    if (size == 0 || gamepad_instance(slot) != instance || instance < 0) return false;
    kv_mutex_lock(&name_lock);
    (void)snprintf(out, size, "%s", slots[slot].name);
    kv_mutex_unlock(&name_lock);
    // Checked again because the slot may have changed hands before the copy. close_slot stores -1
    // before another name can be written, so a newer name always fails here; on false, out may
    // hold that other name.
    return gamepad_instance(slot) == instance;
}

int32_t gamepad_virtual_attach(const char* name, char* error, size_t error_size) {
    int32_t free_index = -1;
    for (int32_t i = 0; i < GAMEPAD_SLOTS && free_index < 0; ++i)
        if (virtual_pads[i].joystick == nullptr) free_index = i;
    if (free_index < 0) {
        (void)snprintf(error, error_size, "at most %d virtual controllers at once", static_cast<int>(GAMEPAD_SLOTS));
        return -1;
    }
    SDL_VirtualJoystickDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = GAMEPAD_AXES;
    desc.nbuttons = GAMEPAD_BUTTONS;
    // Buttons and axes in SDL's controller order map to themselves.
    desc.button_mask = (1u << GAMEPAD_BUTTONS) - 1u;
    desc.axis_mask = (1u << GAMEPAD_AXES) - 1u;
    desc.name = name;
    const int device = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* joystick = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
    // The error text is copied before the detach below, which could replace it. Detaching keeps a
    // device that could not be opened from staying attached.
    if (joystick == nullptr) {
        (void)snprintf(error, error_size, "%s", SDL_GetError());
        if (device >= 0) (void)SDL_JoystickDetachVirtual(device);
        return -1;
    }
    // Triggers rest at the bottom of their range.
    for (int32_t a = GAMEPAD_TRIGGER_LEFT; a < GAMEPAD_AXES; ++a) (void)SDL_JoystickSetVirtualAxis(joystick, a, SDL_JOYSTICK_AXIS_MIN);
    virtual_pads[free_index] = VirtualPad{SDL_JoystickInstanceID(joystick), joystick};
    return virtual_pads[free_index].instance;
}

bool gamepad_virtual_button(int32_t instance, int32_t button, bool down) {
    int32_t i = find_virtual(instance);
    if (i < 0 || button < 0 || button >= GAMEPAD_BUTTONS) return false;
    // This sets only the virtual device's state; the slot shows it after the polling thread's next
    // update.
    return SDL_JoystickSetVirtualButton(virtual_pads[i].joystick, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool gamepad_virtual_axis(int32_t instance, int32_t axis, float value) {
    int32_t i = find_virtual(instance);
    if (i < 0 || axis < 0 || axis >= GAMEPAD_AXES) return false;
    // Triggers stretch 0..1 over the whole range: 0 gives -32768 and 1 gives 32767. Sticks take
    // -1..1 around zero, so -0.5 gives -16384. The clamp below keeps values outside those ranges
    // within Sint16.
    float raw = axis >= GAMEPAD_TRIGGER_LEFT ? -32768.0f + value * 65535.0f : value * (value < 0.0f ? 32768.0f : 32767.0f);
    raw = raw < -32768.0f ? -32768.0f : raw > 32767.0f ? 32767.0f : raw;
    return SDL_JoystickSetVirtualAxis(virtual_pads[i].joystick, axis, static_cast<Sint16>(std::lround(raw))) == 0;
}

bool gamepad_virtual_detach(int32_t instance) {
    int32_t i = find_virtual(instance);
    if (i < 0) return false;
    SDL_JoystickClose(virtual_pads[i].joystick);
    // The entry is freed even if the detach below fails, so the instance can no longer be driven
    // either way.
    virtual_pads[i] = VirtualPad{};
    const int device = device_of(instance);
    return device >= 0 && SDL_JoystickDetachVirtual(device) == 0;
}

int gamepad_add_mapping(const char* line, char* error, size_t error_size) {
    int rc = SDL_GameControllerAddMapping(line);
    if (rc < 0) (void)snprintf(error, error_size, "%s", SDL_GetError());
    return rc;
}
