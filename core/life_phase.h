// The engine's life as one phase word: which phase the rendering thread is
// in, and the one table of moves between phases. The script thread and the
// rendering thread both move the word, each move a compare-and-swap, so two
// moves never both apply to the same phase.
// Any thread (the fork child handler included).
#pragma once
#include <cstdint>

enum LifePhase : uint32_t {
    LIFE_NONE = 0,     // no rendering thread yet
    LIFE_STARTING,     // the thread makes its window
    LIFE_CANCELLED,    // stop asked while the window was being made
    LIFE_RUNNING,      // the loop runs
    LIFE_STOPPING,     // stop asked, the loop still runs
    LIFE_CLOSED,       // the loop returned: the user closed the window
    LIFE_STOPPED,      // the loop returned: stop asked for it
    LIFE_FAILED,       // the thread ended before its window existed
    LIFE_START_LOST,   // the window system failed before the window opened: thread parked
    LIFE_LOST,         // the window system failed under the open window: thread parked
    LIFE_FORKED,       // a copy made by fork: no rendering thread here
    LIFE_PHASES
};

enum LifeMove : uint32_t {
    LIFE_LAUNCH = 0,   // script: the thread is about to be created
    LIFE_UNLAUNCH,     // script: creating it failed
    LIFE_READY,        // render: window made, loop about to run
    LIFE_FAIL,         // render: setting up failed, the thread returns
    LIFE_PARK,         // render: the window system failed
    LIFE_STOP,         // script: asks the loop to leave
    LIFE_LEAVE,        // render: the loop returned
    LIFE_FORK,         // fork child handler
    LIFE_MOVES
};

// The phase a move leads to from `from`; LIFE_PHASES where the move does not
// apply (asking to stop a loop that ended changes nothing, for one).
LifePhase life_next(LifePhase from, LifeMove move);

// Applies move to word; returns false when it does not apply to the phase
// found. from (when given) receives the phase the move was tried on.
bool life_move(uint32_t& word, LifeMove move, LifePhase* from = nullptr);

LifePhase life_phase(const uint32_t& word);

// What the phases mean to callers.
inline bool life_window_made(LifePhase p) {
    return p == LIFE_RUNNING || p == LIFE_STOPPING || p == LIFE_CLOSED || p == LIFE_STOPPED;
}
inline bool life_loop_left(LifePhase p) { return p == LIFE_CLOSED || p == LIFE_STOPPED; }
inline bool life_lost(LifePhase p) { return p == LIFE_START_LOST || p == LIFE_LOST; }
inline bool life_start_failed(LifePhase p) { return p == LIFE_FAILED || p == LIFE_START_LOST; }
// No more ticks will run: the loop returned, or the thread ended or parked.
inline bool life_ticks_over(LifePhase p) { return life_loop_left(p) || life_start_failed(p) || p == LIFE_LOST; }
