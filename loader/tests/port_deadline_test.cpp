// A deadline on virtual time leaves out the time the process was stopped
// while it ran, and only that: a stop before it started or after it passed
// changes nothing, and its alarm goes once, at the end the stops moved.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "port/deadline.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"

namespace vrx {
namespace {

using namespace std::chrono_literals;

TEST(DeadlineTest, TheTimeStoppedWhileItRunsIsNoPartOfIt) {
    test::ensureCoreApplication();
    struct Stop {
        Clock::Duration at;  // from the start; negative: before it started
        Clock::Duration for_;
    };
    struct Case {
        const char* name;
        std::vector<Stop> stops;
        Clock::Duration passesAt;  // from the start
    };
    const Case cases[] = {
        {"no stop", {}, 5s},
        {"Ctrl-Z for longer than the deadline", {{1s, 60s}}, 65s},
        {"stopped at once", {{0s, 8s}}, 13s},
        {"stopped twice", {{1s, 8s}, {2s, 30s}}, 43s},
        {"stopped before it started", {{-10s, 8s}}, 5s},
        {"stopped after it passed", {{6s, 8s}}, 5s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::VirtualClock clock;
        std::vector<Clock::Duration> called;
        Clock::TimePoint start{};
        Deadline deadline(clock, [&] { called.push_back(clock.now() - start); });
        std::optional<Clock::Duration> passedAt;
        for (const Stop& s : c.stops) {
            if (s.at < 0s) clock.stopFor(s.for_);
        }
        start = clock.now();
        deadline.start(5s);
        for (const Stop& s : c.stops) {
            if (s.at >= 0s) clock.callAfter(s.at, [&clock, s] { clock.stopFor(s.for_); });
        }
        // Looks at it every 100 ms of the clock's time.
        for (int look = 0; look < 2000 && !passedAt; ++look) {
            clock.advance(100ms);
            if (deadline.passed()) passedAt = clock.now() - start;
        }
        ASSERT_TRUE(passedAt);
        EXPECT_GE(*passedAt, c.passesAt);
        EXPECT_LT(*passedAt, c.passesAt + 100ms);
        clock.advance(1min);
        EXPECT_TRUE(deadline.passed()) << "a later stop gave time back to a passed deadline";
        EXPECT_EQ(called, std::vector<Clock::Duration>{c.passesAt}) << "its alarm";
    }
}

}  // namespace
}  // namespace vrx
