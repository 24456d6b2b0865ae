// The clock the simulated board schedules on: ClockTimer on the virtual clock
// (the order and time calls run in, restarting, stopping, a timer that goes
// away) and on the steady clock (its alarms are real timers), and the virtual
// clock's waits moving time only when nothing else is ready.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <optional>
#include <vector>

#include "port/clock.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"

namespace vrx {
namespace {

using std::chrono::milliseconds;

class ClockTimerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::ensureCoreApplication(); }

    // A timer that notes the virtual time it ran at, under `name`.
    ClockTimer noting(const char* name) {
        return ClockTimer(clock, [this, name] { ran.push_back({name, clock.now() - start}); });
    }

    struct Run {
        const char* name;
        Clock::Duration at;
        bool operator==(const Run&) const = default;
    };
    test::VirtualClock clock;
    const Clock::TimePoint start = clock.now();
    std::vector<Run> ran;
};

TEST_F(ClockTimerTest, CallsRunAtTheirTimeInTimeOrderAndOnlyOnce) {
    ClockTimer late = noting("late");
    ClockTimer early = noting("early");
    ClockTimer sameAsEarly = noting("same");
    late.start(milliseconds(30));
    early.start(milliseconds(10));
    sameAsEarly.start(milliseconds(10));
    EXPECT_TRUE(late.isActive());
    clock.advance(milliseconds(9));
    EXPECT_TRUE(ran.empty());
    clock.advance(milliseconds(100));
    const std::vector<Run> expected = {
        {"early", milliseconds(10)}, {"same", milliseconds(10)}, {"late", milliseconds(30)}};
    EXPECT_EQ(ran, expected) << "the same time: in the order they were started";
    EXPECT_FALSE(late.isActive());
}

TEST_F(ClockTimerTest, RestartReplacesStopCancelsAndAGoneTimerNeverRuns) {
    ClockTimer restarted = noting("restarted");
    ClockTimer stopped = noting("stopped");
    restarted.start(milliseconds(10));
    stopped.start(milliseconds(10));
    {
        ClockTimer gone = noting("gone");
        gone.start(milliseconds(5));
    }
    clock.advance(milliseconds(5));
    restarted.start(milliseconds(10));
    stopped.stop();
    EXPECT_FALSE(stopped.isActive());
    clock.advance(milliseconds(100));
    EXPECT_EQ(ran, (std::vector<Run>{{"restarted", milliseconds(15)}}));
}

// A wait that finds nothing ready moves time to the next scheduled call, even
// without a deadline of its own; anything ready (a posted call) runs first.
TEST_F(ClockTimerTest, AVirtualWaitJumpsOnlyWhenNothingIsReady) {
    ClockTimer delay = noting("delay");
    delay.start(milliseconds(50));
    bool posted = false;
    QTimer::singleShot(0, [&] { posted = true; });
    while (!posted) clock.waitForEvents(std::nullopt);
    EXPECT_TRUE(ran.empty()) << "time moved while a posted call was ready";
    EXPECT_EQ(clock.now(), start);
    for (int turn = 0; turn < 10 && ran.empty(); ++turn) clock.waitForEvents(std::nullopt);
    EXPECT_EQ(ran, (std::vector<Run>{{"delay", milliseconds(50)}}));

    delay.start(milliseconds(50));
    const Clock::TimePoint deadline = clock.now() + milliseconds(20);
    for (int turn = 0; turn < 10 && clock.now() < deadline; ++turn) clock.waitForEvents(deadline);
    EXPECT_EQ(clock.now() - start, milliseconds(70)) << "to the deadline, before the call";
    EXPECT_EQ(ran.size(), 1u);
}

// On the steady clock an alarm is a real timer: it runs from the event loop,
// and a stopped one does not.
TEST_F(ClockTimerTest, SteadyClockTimersRunFromTheEventLoop) {
    Clock& steady = steadyClock();
    int runs = 0;
    ClockTimer soon(steady, [&] { ++runs; });
    ClockTimer stopped(steady, [&] { runs += 100; });
    soon.start(Clock::Duration::zero());
    stopped.start(Clock::Duration::zero());
    stopped.stop();
    EXPECT_TRUE(soon.isActive());
    const Clock::TimePoint end = steady.now() + std::chrono::seconds(5);
    while (soon.isActive() && steady.now() < end) steady.waitForEvents(end);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(soon.isActive());
}

}  // namespace
}  // namespace vrx
