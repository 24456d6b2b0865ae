// The one pace every line keeps its writer to, on virtual time: the backlog
// the wire has not carried, the high and low marks with their wake-up, and
// the cap on what a queueing line hands its device.
#include <gtest/gtest.h>

#include <chrono>

#include "port/paced_output.h"
#include "tests/link_virtual_clock.h"

namespace vrx::test {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = 11520;  // 115200 baud, ten bits a byte

// The time the wire needs for `bytes` at kRate, in whole microseconds.
Clock::Duration carry(double bytes) {
    return std::chrono::microseconds(qint64(bytes * 1e6 / kRate));
}

class PacedOutputTest : public ::testing::Test {
  protected:
    PacedOutputTest() { pace.setRate(kRate); }

    VirtualClock clock;
    int wakes = 0;
    PacedOutput pace{clock, [this] { ++wakes; }};
};

TEST_F(PacedOutputTest, TheBacklogIsWhatTheWireCannotHaveCarriedYet) {
    struct Step {
        Clock::Duration after;
        qint64 taken;
        double backlog;
    };
    const Step steps[] = {
        {0ms, 1152, 1152},  // taken now: none of it carried
        {50ms, 0, 576},     // half of it carried
        {25ms, 288, 576},   // a quarter more carried, as many taken again
        {1s, 0, 0},         // all carried: never below nothing
        {0ms, 100, 100},
    };
    for (const Step& s : steps) {
        clock.advance(s.after);
        pace.taken(s.taken);
        EXPECT_NEAR(pace.backlog(), s.backlog, 1e-6) << "after " << s.after.count();
    }
    pace.reset();
    EXPECT_EQ(pace.backlog(), 0);
}

// Held bytes (the line's own queue) and the backlog both count as ahead.
TEST_F(PacedOutputTest, AWriterHasRoomUpToTheHighMark) {
    EXPECT_EQ(pace.writeRoom(0), kWriteHighWater);
    EXPECT_EQ(pace.writeRoom(1000), kWriteHighWater - 1000);
    pace.taken(1000);
    EXPECT_EQ(pace.writeRoom(1000), kWriteHighWater - 2000);
    EXPECT_EQ(pace.writeRoom(kWriteHighWater), 0);
    EXPECT_EQ(wakes, 0);
}

// A writer that found no room waits until the wire has carried the backlog
// down to the low mark; the pace wakes it then, once, and not before.
TEST_F(PacedOutputTest, AWaitingWriterIsWokenAtTheLowMarkOnly) {
    pace.taken(kWriteHighWater);
    EXPECT_EQ(pace.writeRoom(0), 0);
    EXPECT_EQ(pace.writeRoom(0), 0) << "asked again: one wake-up stays armed";
    const Clock::Duration toLow = carry(kWriteHighWater - kWriteLowWater);

    clock.advance(toLow / 2);
    EXPECT_EQ(pace.writeRoom(0), 0) << "some room, but not yet down to the low mark";
    clock.advance(toLow / 2 - 1ms);
    EXPECT_EQ(wakes, 0);
    clock.advance(2ms);
    EXPECT_EQ(wakes, 1);
    const qint64 room = pace.writeRoom(0);
    EXPECT_GE(room, kWriteHighWater - kWriteLowWater);
    EXPECT_LE(room, kWriteHighWater - kWriteLowWater + 24) << "2 ms carry 23 bytes";
    clock.advance(1s);
    EXPECT_EQ(wakes, 1);
}

// However fast the line, a wake-up comes no sooner than a millisecond, so a
// writer is never woken over and over within one turn.
TEST_F(PacedOutputTest, AWakeUpComesAtLeastAMillisecondLater) {
    pace.setRate(1e9);
    pace.taken(kWriteHighWater);
    EXPECT_EQ(pace.writeRoom(0), 0);
    clock.advance(999us);
    EXPECT_EQ(wakes, 0);
    clock.advance(1us);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(pace.writeRoom(0), kWriteHighWater);
}

TEST_F(PacedOutputTest, AResetForgetsTheBacklogAndTheWaitingWriter) {
    pace.taken(kWriteHighWater);
    EXPECT_EQ(pace.writeRoom(0), 0);
    pace.reset();
    clock.advance(1s);
    EXPECT_EQ(wakes, 0) << "nobody to wake on a closed line";
    pace.taken(kWriteLowWater + 1);
    EXPECT_EQ(pace.writeRoom(0), kWriteHighWater - kWriteLowWater - 1)
        << "a fresh writer is not held to the low mark";
}

// A queueing line hands its device no more than the cap ahead of the wire,
// and is fed again once the wire has carried half the cap.
TEST_F(PacedOutputTest, TheHandOverCapFeedsAgainAtHalfOfIt) {
    constexpr qint64 kCap = 512;
    int feeds = 0;
    pace.capHandOver(kCap, [&] { ++feeds; });
    EXPECT_EQ(pace.handOverRoom(0), kCap);
    EXPECT_EQ(pace.handOverRoom(100), kCap - 100) << "handed over, not taken yet";
    pace.taken(kCap);
    EXPECT_EQ(pace.handOverRoom(0), 0);

    pace.feedLater(0);
    clock.advance(carry(kCap / 2) - 1ms);
    pace.feedLater(0);  // armed already: the first time stands
    EXPECT_EQ(feeds, 0);
    clock.advance(2ms);
    EXPECT_EQ(feeds, 1);
    EXPECT_GE(pace.handOverRoom(0), kCap / 2);
    clock.advance(1s);
    EXPECT_EQ(feeds, 1);

    pace.taken(kCap);
    pace.feedLater(0);
    pace.reset();
    clock.advance(1s);
    EXPECT_EQ(feeds, 1) << "a reset drops the pending feed";
}

}  // namespace
}  // namespace vrx::test
