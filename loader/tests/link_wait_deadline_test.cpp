// --wait as one deadline per wait, on virtual time: the deadline itself (it
// runs out at its bound and not a tick before, once per wait, and the bytes
// of a wait share it), and the link that turns it into its one stop, for
// each kind of wait: an answer, room on the line, a front end's own wait.

#include <QCoreApplication>

#include "link/wait_deadline.h"
#include "tests/link_fake_front.h"
#include "tests/link_test_peer.h"

namespace vrx::test {
namespace {

using namespace std::chrono_literals;
using Kind = WaitDeadline::Kind;

class WaitDeadlineTest : public ::testing::Test {
  protected:
    WaitDeadlineTest()
        : deadline(clock, [this](Kind kind, const QString& cause) {
              told.push_back({kind, cause, clock.now()});
          }) {
        ensureCoreApplication();
    }

    // Sleeps on the clock as a wait does until the deadline is told, or a day
    // of virtual time has passed.
    void sleepUntilTold() {
        const Clock::TimePoint end = clock.now() + 24h;
        while (told.empty() && clock.now() < end) clock.waitForEvents(end);
    }

    struct Told {
        Kind kind;
        QString cause;
        Clock::TimePoint at;
    };

    VirtualClock clock;
    std::vector<Told> told;
    WaitDeadline deadline;
};

TEST_F(WaitDeadlineTest, RunsOutAtItsBoundNotATickEarlierAndOnce) {
    deadline.setBound(30s);
    const Clock::TimePoint start = clock.now();
    const WaitDeadline::Scope wait = deadline.begin(Kind::Text, "no prompt");
    EXPECT_EQ(deadline.end(), start + 30s);
    clock.advance(30s - 1ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(deadline.check()) << "one millisecond early";
    EXPECT_TRUE(told.empty());
    sleepUntilTold();
    ASSERT_EQ(told.size(), 1u) << "a sleep without a deadline of its own was woken";
    EXPECT_EQ(told[0].at - start, 30s);
    EXPECT_EQ(told[0].kind, Kind::Text);
    EXPECT_EQ(told[0].cause, "no prompt");
    EXPECT_TRUE(deadline.check()) << "still passed";
    clock.advance(1h);
    EXPECT_EQ(told.size(), 1u) << "told once per wait";
}

// Stopped (Ctrl-Z, SIGSTOP) 1 s into a 5 s wait and continued 8 s later: the
// time passed, but nothing could look at the line. The wait has its other
// 4 s once the process goes on; neither the alarm that fell due meanwhile
// nor a check blames the line.
TEST_F(WaitDeadlineTest, TheTimeStoppedIsNoPartOfAWait) {
    deadline.setBound(5s);
    const Clock::TimePoint start = clock.now();
    const WaitDeadline::Scope wait = deadline.begin(Kind::Room);
    clock.advance(1s);
    clock.stopFor(8s);
    EXPECT_FALSE(deadline.check());
    EXPECT_TRUE(told.empty()) << "blamed the line for the time the process was stopped";
    sleepUntilTold();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].at - start, 13s) << "the 5 s the process ran, and the 8 s stopped";
    EXPECT_TRUE(deadline.check());
}

TEST_F(WaitDeadlineTest, TheBytesOfAWaitShareItsDeadlineAndEachWaitHasItsOwn) {
    deadline.setBound(5s);
    {
        const WaitDeadline::Scope frame = deadline.begin(Kind::Answer);
        for (int byte = 0; byte < 4; ++byte) {
            const WaitDeadline::Scope read = deadline.begin(Kind::Answer);
            clock.advance(1s);
        }
        clock.advance(999ms);
        EXPECT_TRUE(told.empty());
        clock.advance(1ms);
        ASSERT_EQ(told.size(), 1u) << "a byte's read restarted the frame's deadline";
    }
    EXPECT_EQ(deadline.end(), std::nullopt);
    told.clear();
    {
        const WaitDeadline::Scope next = deadline.begin(Kind::Room);
        clock.advance(4s);
        EXPECT_TRUE(told.empty()) << "the first wait's time counted against the second";
    }
    clock.advance(10s);
    EXPECT_TRUE(told.empty()) << "a deadline outlived its wait";
}

TEST_F(WaitDeadlineTest, WithoutABoundNothingRunsOut) {
    const WaitDeadline::Scope wait = deadline.begin(Kind::Answer);
    EXPECT_EQ(deadline.end(), std::nullopt);
    clock.advance(48h);
    EXPECT_FALSE(deadline.check());
    EXPECT_TRUE(told.empty());
}

// The link's side: each kind of wait ends at --wait with the time-out as the
// link's stop (bCancel raised, the cause a person reads), and once the stop
// stands nothing goes on the line.
class LinkDeadlineTest : public LinkFixture {
  protected:
    LinkDeadlineTest() {
        peer(*link).OpenPort();
        link->setWaitBound(3s);
    }
};

TEST_F(LinkDeadlineTest, EveryKindOfWaitEndsInTheLinksStop) {
    struct Case {
        const char* name;
        std::function<void()> wait;  // runs until the wait ends
        QString cause;
    };
    const Case cases[] = {
        {"an answer", [this] { EXPECT_FALSE(peer(*link).ExpectChar("R")); },
         "no answer 'R' within 3 s"},
        {"room on a held line",
         [this] {
             loaderEnd().setCapacity(16);
             loaderEnd().setHeld(true);
             peer(*link).SendText(QByteArray(16, 'a'));
             peer(*link).SendText("b");
         },
         "the device took no more bytes within 3 s (held XOFF or a stalled line); 16 bytes "
         "written did not go out"},
        {"a front end's own wait",
         [this] {
             const WaitDeadline::Scope wait =
                 link->beginWait(Kind::Text, "\"=>\" did not come within 3 s");
             // As a script's "<" sleeps: for nothing but events.
             while (!loaderState().bCancel) clock.waitForEvents(std::nullopt);
         },
         "\"=>\" did not come within 3 s"},
        {"a stalled script line",
         [this] {
             loaderEnd().setCapacity(16);
             loaderEnd().setHeld(true);
             link->sendScriptText(QByteArray(100, 'c'), "line 1: ttyFAKE took no more bytes");
         },
         "line 1: ttyFAKE took no more bytes; 16 bytes written did not go out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link->clearStopCause();
        loaderEnd().setHeld(false);
        loaderEnd().setCapacity(0);
        boardReceived();
        loaderEnd().clearWritten();
        const Clock::TimePoint start = clock.now();
        c.wait();
        EXPECT_EQ(clock.now() - start, 3s);
        ASSERT_TRUE(link->stopCause());
        EXPECT_EQ(link->stopCause()->kind, Outcome::TimedOut);
        EXPECT_EQ(link->stopCause()->cause, c.cause);
        EXPECT_TRUE(loaderState().bCancel);
        const QByteArray before = loaderEnd().written();
        peer(*link).SendText("after");
        link->sendScriptText("after");
        EXPECT_EQ(loaderEnd().written(), before) << "bytes went on the line after the stop";
    }
}

}  // namespace
}  // namespace vrx::test
