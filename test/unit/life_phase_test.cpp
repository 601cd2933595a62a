// The engine's life phases: the whole table of moves, the paths a process
// takes through it, and a stop racing the loop's own end.
#include "core/life_phase.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr LifePhase X = LIFE_PHASES;  // the move does not apply

// One row per phase, one column per move:
// LAUNCH, UNLAUNCH, READY, FAIL, PARK, STOP, LEAVE, FORK.
const LifePhase expected_table[LIFE_PHASES][LIFE_MOVES] = {
    /* NONE */ {LIFE_STARTING, X, X, X, X, X, X, LIFE_FORKED},
    /* STARTING */ {X, LIFE_NONE, LIFE_RUNNING, LIFE_FAILED, LIFE_START_LOST, LIFE_CANCELLED, X, LIFE_FORKED},
    /* CANCELLED */ {X, X, LIFE_STOPPING, LIFE_FAILED, LIFE_START_LOST, X, X, LIFE_FORKED},
    /* RUNNING */ {X, X, X, X, LIFE_LOST, LIFE_STOPPING, LIFE_CLOSED, LIFE_FORKED},
    /* STOPPING */ {X, X, X, X, LIFE_LOST, X, LIFE_STOPPED, LIFE_FORKED},
    /* CLOSED */ {X, X, X, X, X, X, X, LIFE_FORKED},
    /* STOPPED */ {X, X, X, X, X, X, X, LIFE_FORKED},
    /* FAILED */ {X, X, X, X, X, X, X, LIFE_FORKED},
    /* START_LOST */ {X, X, X, X, X, X, X, LIFE_FORKED},
    /* LOST */ {X, X, X, X, X, X, X, LIFE_FORKED},
    /* FORKED */ {X, X, X, X, X, X, X, LIFE_FORKED},
};

TEST(LifePhase, EveryPhaseAndMoveFollowsTheTable) {
    for (uint32_t p = 0; p < LIFE_PHASES; ++p) {
        for (uint32_t m = 0; m < LIFE_MOVES; ++m) {
            const LifePhase from = static_cast<LifePhase>(p);
            const LifeMove move = static_cast<LifeMove>(m);
            EXPECT_EQ(expected_table[p][m], life_next(from, move)) << "phase " << p << " move " << m;
            // A refused move leaves the word as it was.
            uint32_t word = p;
            LifePhase seen = X;
            EXPECT_EQ(expected_table[p][m] != X, life_move(word, move, &seen));
            EXPECT_EQ(from, seen);
            EXPECT_EQ(expected_table[p][m] != X ? expected_table[p][m] : from, static_cast<LifePhase>(word));
        }
    }
}

struct PathCase {
    const char* name;
    std::vector<LifeMove> moves;  // refused moves included: they change nothing
    LifePhase end;
    bool window_made, loop_left, lost, start_failed, ticks_over;
};

TEST(LifePhase, PathsEndWhereTheirCallersExpect) {
    const PathCase cases[] = {
        {"script ends", {LIFE_LAUNCH, LIFE_READY, LIFE_STOP, LIFE_LEAVE, LIFE_STOP}, LIFE_STOPPED, true, true, false,
         false, true},
        {"window closed", {LIFE_LAUNCH, LIFE_READY, LIFE_LEAVE, LIFE_STOP}, LIFE_CLOSED, true, true, false, false, true},
        {"stop while the window is made", {LIFE_LAUNCH, LIFE_STOP, LIFE_READY, LIFE_LEAVE}, LIFE_STOPPED, true, true,
         false, false, true},
        {"stop that gave up", {LIFE_LAUNCH, LIFE_READY, LIFE_STOP, LIFE_STOP}, LIFE_STOPPING, true, false, false, false,
         false},
        {"set-up failed", {LIFE_LAUNCH, LIFE_FAIL, LIFE_STOP, LIFE_READY}, LIFE_FAILED, false, false, false, true, true},
        {"display lost while starting", {LIFE_LAUNCH, LIFE_PARK, LIFE_READY}, LIFE_START_LOST, false, false, true, true,
         true},
        {"display lost while stopping", {LIFE_LAUNCH, LIFE_READY, LIFE_STOP, LIFE_PARK, LIFE_LEAVE}, LIFE_LOST, false,
         false, true, false, true},
        {"thread not created", {LIFE_LAUNCH, LIFE_UNLAUNCH, LIFE_STOP}, LIFE_NONE, false, false, false, false, false},
        {"second start", {LIFE_LAUNCH, LIFE_READY, LIFE_LAUNCH}, LIFE_RUNNING, true, false, false, false, false},
        {"fork of a running engine", {LIFE_LAUNCH, LIFE_READY, LIFE_FORK, LIFE_STOP, LIFE_LEAVE}, LIFE_FORKED, false,
         false, false, false, false},
    };
    for (const PathCase& c : cases) {
        uint32_t word = LIFE_NONE;
        for (LifeMove m : c.moves) (void)life_move(word, m);
        const LifePhase p = life_phase(word);
        EXPECT_EQ(c.end, p) << c.name;
        EXPECT_EQ(c.window_made, life_window_made(p)) << c.name;
        EXPECT_EQ(c.loop_left, life_loop_left(p)) << c.name;
        EXPECT_EQ(c.lost, life_lost(p)) << c.name;
        EXPECT_EQ(c.start_failed, life_start_failed(p)) << c.name;
        EXPECT_EQ(c.ticks_over, life_ticks_over(p)) << c.name;
    }
}

// The script's stop and the loop's return on a window close race: exactly
// one wins, and the end says which.
TEST(LifePhase, StopRacingTheLoopsEndTakesOneOutcome) {
    for (int round = 0; round < 2000; ++round) {
        uint32_t word = LIFE_RUNNING;
        bool stop_took = false, leave_took = false;
        std::thread script([&] { stop_took = life_move(word, LIFE_STOP); });
        std::thread render([&] { leave_took = life_move(word, LIFE_LEAVE); });
        script.join();
        render.join();
        ASSERT_TRUE(leave_took) << round;
        const LifePhase end = life_phase(word);
        if (stop_took) {
            ASSERT_EQ(LIFE_STOPPED, end) << round;
        } else {
            ASSERT_EQ(LIFE_CLOSED, end) << round;
        }
    }
}

}  // namespace
