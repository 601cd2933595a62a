// Game controllers through SDL's game-controller support: a polling thread,
// started the first time the script asks for controllers, opens every
// controller SDL can map as it appears, publishes each one's buttons and axes
// in lock-free words, and posts the gamepad events (when the script turned
// them on) into the engine's event queue. The script thread starts it and
// drives virtual controllers; the state readers are safe on either thread.
// No interpreter headers, no SDL types in this header.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t GAMEPAD_SLOTS = 8;
// The buttons and axes in SDL's order of its controller buttons and axes.
constexpr int32_t GAMEPAD_BUTTONS = 15;
constexpr int32_t GAMEPAD_AXES = 6;
constexpr int32_t GAMEPAD_TRIGGER_LEFT = 4;
// Stick values nearer rest than this read as rest.
constexpr float GAMEPAD_DEAD_ZONE = 0.1f;
constexpr size_t GAMEPAD_NAME_SIZE = 128;

// Script thread. Starts SDL's controllers and the polling thread once; throws
// KvError (RuntimeError) when SDL cannot. Later calls return at once.
void gamepad_start();
bool gamepad_started();
// True in a process copied by fork after the start: no controller is its own
// (every slot reads empty) and SDL must not be called.
bool gamepad_in_forked_copy();
void gamepad_set_events(bool on);
bool gamepad_events();

// Either thread. The controller in a slot: its SDL instance id, or -1 when
// the slot is empty. The values of a slot whose instance is not `instance`
// (unplugged, or another controller since) read as rest.
int32_t gamepad_instance(int32_t slot);
bool gamepad_button(int32_t slot, int32_t instance, int32_t button);
float gamepad_axis(int32_t slot, int32_t instance, int32_t axis);
// Copies the slot's name; false when the slot no longer holds `instance`.
bool gamepad_name(int32_t slot, int32_t instance, char* out, size_t size);
// The slot holding a controller instance, or -1.
int32_t gamepad_slot_of(int32_t instance);
// Rounds of polling done so far (a waiter sees a change reach the slots).
uint32_t gamepad_polls();

// Script thread: virtual controllers. attach returns the new controller's
// instance id, or -1 with SDL's reason in `error`.
int32_t gamepad_virtual_attach(const char* name, char* error, size_t error_size);
bool gamepad_virtual_button(int32_t instance, int32_t button, bool down);
bool gamepad_virtual_axis(int32_t instance, int32_t axis, float value);
bool gamepad_virtual_detach(int32_t instance);
// A mapping line in SDL's controller-database format: 1 added, 0 updated,
// -1 refused (SDL's reason in `error`).
int gamepad_add_mapping(const char* line, char* error, size_t error_size);
