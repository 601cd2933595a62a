// The table of the engine's life phases (see life_phase.h).
#include "core/life_phase.h"

#include <atomic>

LifePhase life_next(LifePhase from, LifeMove move) {
    switch (move) {
        case LIFE_LAUNCH: return from == LIFE_NONE ? LIFE_STARTING : LIFE_PHASES;
        case LIFE_UNLAUNCH: return from == LIFE_STARTING ? LIFE_NONE : LIFE_PHASES;
        case LIFE_READY:
            if (from == LIFE_STARTING) return LIFE_RUNNING;
            // The first tick sees the stop and leaves the loop.
            if (from == LIFE_CANCELLED) return LIFE_STOPPING;
            return LIFE_PHASES;
        case LIFE_FAIL: return from == LIFE_STARTING || from == LIFE_CANCELLED ? LIFE_FAILED : LIFE_PHASES;
        case LIFE_PARK:
            if (from == LIFE_STARTING || from == LIFE_CANCELLED) return LIFE_START_LOST;
            if (from == LIFE_RUNNING || from == LIFE_STOPPING) return LIFE_LOST;
            return LIFE_PHASES;
        case LIFE_STOP:
            if (from == LIFE_STARTING) return LIFE_CANCELLED;
            if (from == LIFE_RUNNING) return LIFE_STOPPING;
            return LIFE_PHASES;
        case LIFE_LEAVE:
            // Without a stop asked for, only a window close ends the loop.
            if (from == LIFE_RUNNING) return LIFE_CLOSED;
            if (from == LIFE_STOPPING) return LIFE_STOPPED;
            return LIFE_PHASES;
        // Once the fork handlers exist, every copy is a copy, whatever the phase.
        case LIFE_FORK: return LIFE_FORKED;
        case LIFE_MOVES: break;
    }
    return LIFE_PHASES;
}

bool life_move(uint32_t& word, LifeMove move, LifePhase* from) {
    std::atomic_ref<uint32_t> phase(word);
    uint32_t seen = phase.load(std::memory_order_acquire);
    for (;;) {
        if (from != nullptr) *from = static_cast<LifePhase>(seen);
        const LifePhase next = life_next(static_cast<LifePhase>(seen), move);
        if (next == LIFE_PHASES) return false;
        if (phase.compare_exchange_weak(seen, next, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    }
}

LifePhase life_phase(const uint32_t& word) {
    return static_cast<LifePhase>(std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire));
}
