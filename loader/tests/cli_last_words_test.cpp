// The target's last words, as the terminal session and the script both
// listen to them, on virtual time: the line must stay quiet for the whole
// period after the last output, and a target that never falls quiet is cut
// off at the limit.
#include <gtest/gtest.h>

#include <vector>

#include "cli/board/last_words.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"

namespace vrx::cli {
namespace {

using namespace std::chrono_literals;
using test::ensureCoreApplication;
using test::VirtualClock;

TEST(LastWordsTest, OverOnceTheLineFellQuietOrAtTheLimit) {
    struct Case {
        const char* name;
        std::vector<Clock::Duration> output;  // when the target speaks, from the start
        Clock::Duration over;                 // when listening ends
    };
    std::vector<Clock::Duration> chatter;
    for (auto at = 500ms; at < 60s; at += 500ms) chatter.push_back(at);
    const Case cases[] = {
        {"a silent target", {}, kLastWordsQuiet},
        {"one more line", {500ms}, 500ms + kLastWordsQuiet},
        {"lines just inside the quiet period", {600ms, 1200ms, 1800ms}, 1800ms + kLastWordsQuiet},
        {"a target that never falls quiet", chatter, kLastWordsLimit},
    };
    ensureCoreApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        int told = 0;
        LastWords words(clock, [&told] { ++told; });
        for (Clock::Duration at : c.output) clock.callAfter(at, [&words] { words.heard(); });
        const Clock::TimePoint start = clock.now();
        words.listen();
        words.waitOver([] { return false; });
        EXPECT_TRUE(words.over());
        EXPECT_EQ(clock.now() - start, c.over);
        clock.advance(1min);
        EXPECT_EQ(told, 1) << "told once";
    }
}

// The process stopped (Ctrl-Z) while it listened: the target's quiet and its
// limit are of the process's own time, so words that come right after fg
// are still heard.
TEST(LastWordsTest, TheTimeStoppedIsNoPartOfTheQuietOrTheLimit) {
    ensureCoreApplication();
    struct Case {
        const char* name;
        std::vector<Clock::Duration> output;
        Clock::Duration over;
    };
    std::vector<Clock::Duration> chatter;
    for (auto at = 500ms; at < 60s; at += 500ms) chatter.push_back(at);
    const Case cases[] = {
        {"a silent target", {}, 10s + kLastWordsQuiet},
        {"a target that never falls quiet", chatter, 10s + kLastWordsLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        LastWords words(clock);
        clock.callAfter(300ms, [&clock] { clock.stopFor(10s); });
        for (Clock::Duration at : c.output) clock.callAfter(at, [&words] { words.heard(); });
        const Clock::TimePoint start = clock.now();
        words.listen();
        words.waitOver([] { return false; });
        EXPECT_TRUE(words.over());
        EXPECT_EQ(clock.now() - start, c.over);
    }
}

TEST(LastWordsTest, AStoppedListenerIsNeverOverAndOutputCannotRestartIt) {
    ensureCoreApplication();
    VirtualClock clock;
    bool told = false;
    LastWords words(clock, [&told] { told = true; });
    words.listen();
    clock.advance(300ms);
    words.stop();
    words.heard();
    clock.advance(1min);
    EXPECT_FALSE(told);
    EXPECT_FALSE(words.over());
}

TEST(LastWordsTest, TheWaitEndsWhenItIsCutShort) {
    ensureCoreApplication();
    VirtualClock clock;
    LastWords words(clock);
    bool closed = false;
    clock.callAfter(200ms, [&closed] { closed = true; });
    const Clock::TimePoint start = clock.now();
    words.listen();
    words.waitOver([&closed] { return closed; });
    EXPECT_EQ(clock.now() - start, 200ms);
    EXPECT_FALSE(words.over());
}

}  // namespace
}  // namespace vrx::cli
