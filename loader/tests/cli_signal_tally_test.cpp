// How signals count, at virtual times: the same signal again within a moment
// is its echo (GNU timeout's TERM to its child and then to the group), any
// other signal, or the same one later, is a second signal.
#include <gtest/gtest.h>

#include <csignal>

#include "cli/board/signal_tally.h"

namespace vrx::cli {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(SignalTally, TheSameSignalWithinAMomentCountsOnce) {
    struct Case {
        const char* why;
        std::vector<std::pair<int, std::int64_t>> arrivals;  // signal, at
        std::vector<SignalCount> counted;
    };
    using C = SignalCount;
    const Case cases[] = {
        {"timeout: to the child, then to the group",
         {{SIGTERM, 0}, {SIGTERM, 1 * kMs}},
         {C::First, C::Echo}},
        {"and the runner to the group as well",
         {{SIGTERM, 0}, {SIGTERM, 0}, {SIGTERM, 99 * kMs}},
         {C::First, C::Echo, C::Echo}},
        {"the same signal a moment later",
         {{SIGINT, 0}, {SIGINT, 100 * kMs}},
         {C::First, C::Second}},
        {"another signal at once", {{SIGINT, 0}, {SIGTERM, 0}}, {C::First, C::Second}},
        {"echoes do not stretch the moment",
         {{SIGTERM, 0}, {SIGTERM, 60 * kMs}, {SIGTERM, 120 * kMs}},
         {C::First, C::Echo, C::Second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SignalTally tally;
        std::vector<SignalCount> counted;
        for (const auto& [signal, at] : c.arrivals) counted.push_back(tally.count(signal, at));
        EXPECT_EQ(counted, c.counted);
    }
}

// A Ctrl-C answered No: the next one is a first again, even at once.
TEST(SignalTally, AWithdrawnSignalLeavesNoneStanding) {
    SignalTally tally;
    EXPECT_EQ(tally.count(SIGINT, 0), SignalCount::First);
    tally.withdraw();
    EXPECT_EQ(tally.count(SIGINT, 10 * kMs), SignalCount::First);
    EXPECT_EQ(tally.count(SIGINT, 500 * kMs), SignalCount::Second);
}

}  // namespace
}  // namespace vrx::cli
