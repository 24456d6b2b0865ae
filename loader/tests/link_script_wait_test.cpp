// Scripts on the link's line, on virtual time: a ">" line goes out in pieces
// as the line takes them (a long line is no stall, and the writer stays no
// more than the line's buffer ahead of the wire); a "<" line sees what came
// while the ">" lines before it waited for room; and a "<" or a stalled ">"
// ends at --wait with the front end's words.
#include <QTemporaryDir>

#include "app/script_runner.h"
#include "tests/link_fake_front.h"
#include "tests/link_test_peer.h"

namespace vrx::test {
namespace {

using namespace std::chrono_literals;

// How far the loader may run ahead of the wire: the line's buffer.
constexpr qint64 kAhead = 4096;
// 115200 baud: 11,520 bytes a second, taken every 10 ms.
constexpr qint64 kBytesPerTick = 115;
constexpr auto kTick = 10ms;
// The receive timer's interval, run on the virtual clock.
constexpr auto kReceiveTick = 200ms;

class ScriptWaitTest : public LinkFixture {
  protected:
    ScriptWaitTest() {
        peer(*link).OpenPort();
        loaderEnd().setCapacity(kAhead);
    }
    ~ScriptWaitTest() override { running = false; }

    // The board end takes bytes at the line's rate while `taking` holds.
    void takeAtLineRate() {
        if (!running) return;
        if (taking) {
            received += boardEnd().read(kBytesPerTick);
            if (onReceived) onReceived();
        }
        clock.callAfter(kTick, [this] { takeAtLineRate(); });
    }

    // The window's receive timer, every 200 ms of the link's clock.
    void receiveTimer() {
        if (!running) return;
        peer(*link).timCommReceive_Timer();
        clock.callAfter(kReceiveTick, [this] { receiveTimer(); });
    }

    ScriptRun runScript(const QByteArray& text, ScriptWaitNames names = {}) {
        const QString path = dir.filePath("test.scr");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        const ScriptHooks hooks = LineScriptHooks(
            *link, loaderEnd(), [](const QString&) {}, std::move(names));
        // The most the loader ran ahead of the wire, looked at every write.
        QObject::connect(pair.boardEnd.get(), &SerialLine::dataArrived,
                         [this] { mostAhead = std::max(mostAhead, boardEnd().bytesWaiting()); });
        return RunScript(path, hooks);
    }

    QTemporaryDir dir;
    bool running = true;
    bool taking = true;
    QByteArray received;
    qint64 mostAhead = 0;
    std::function<void()> onReceived;
};

TEST_F(ScriptWaitTest, ALongLineIsPacedNotAStall) {
    link->setWaitBound(5s);
    takeAtLineRate();
    const QByteArray line(100 * 1024, 'x');
    const Clock::TimePoint start = clock.now();
    const ScriptRun run = runScript(">" + line + "\r\n");
    EXPECT_EQ(run.end, ScriptEnd::Completed);
    EXPECT_FALSE(link->stopCause());
    EXPECT_GT(clock.now() - start, 8s) << "the line took the bytes at its rate";
    for (int turn = 0; turn < 100 && received.size() < line.size(); ++turn)
        clock.waitForEvents(clock.now() + 1s);
    EXPECT_EQ(received.size(), line.size());
    EXPECT_TRUE(received == line) << "bytes lost or changed";
    EXPECT_LE(mostAhead, kAhead) << "the script ran ahead of the wire";
}

TEST_F(ScriptWaitTest, WaitsThatRunPastTheBoundNameTheLineAndSendNothingMore) {
    struct Case {
        const char* name;
        QByteArray script;
        Clock::Duration stopTakingAfter;  // the line stalls then
        QString cause;
    };
    const Case cases[] = {
        {"a \"<\" text that never comes", ">hello/n\r\n<never\r\n>after\r\n", 24h,
         "line 2: \"never\" did not come within 3 s"},
        {"a \">\" line the line stops taking", ">" + QByteArray(20000, 'y') + "\r\n>after\r\n",
         500ms, "line 1: stalled within 3 s"},
    };
    ScriptWaitNames names;
    names.text = [](int line, const QString& text) {
        return QString("line %1: \"%2\" did not come within 3 s").arg(line).arg(text);
    };
    names.stall = [](int line) { return QString("line %1: stalled within 3 s").arg(line); };
    link->setWaitBound(3s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link->clearStopCause();
        taking = true;
        takeAtLineRate();
        clock.callAfter(c.stopTakingAfter, [this] { taking = false; });
        loaderEnd().clearWritten();
        const ScriptRun run = runScript(c.script, names);
        EXPECT_EQ(run.end, ScriptEnd::Cancelled);
        ASSERT_TRUE(link->stopCause());
        EXPECT_EQ(link->stopCause()->kind, Outcome::TimedOut);
        EXPECT_EQ(link->stopCause()->cause, c.cause);
        EXPECT_FALSE(loaderEnd().written().contains("after"));
        running = false;
        clock.advance(1s);  // lets the old ticks end
        running = true;
        loaderEnd().discardInput();
        boardEnd().read(0);
    }
}

// The board answers the first of six long lines at once; the ">" lines after
// it wait for room, in which turns the receive timer takes the answer. The
// "<" that follows still sees it.
TEST_F(ScriptWaitTest, AWaitSeesWhatCameWhileTheLinesBeforeItWentOut) {
    link->setWaitBound(10s);
    takeAtLineRate();
    receiveTimer();
    const QByteArray piece(3000, 'z');
    bool answered = false;
    onReceived = [&] {
        if (!answered && received.size() >= piece.size()) {
            answered = true;
            boardEnd().write("UNIQUE\r\n");
        }
    };
    QByteArray script;
    for (int i = 0; i < 6; ++i) script += ">" + piece + "\r\n";
    script += "<UNIQUE\r\n>done\r\n";
    const ScriptRun run = runScript(script);
    EXPECT_EQ(run.end, ScriptEnd::Completed)
        << (link->stopCause() ? link->stopCause()->cause.toStdString() : "");
    EXPECT_EQ(run.lines, 8);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(front.log.contains("UNIQUE")) << "the receive timer took the answer first";
    EXPECT_TRUE(loaderEnd().written().endsWith("done"));
}

// Only what came after the script started counts, and a chunk is searched
// on its own, as the receive timer searches it.
TEST_F(ScriptWaitTest, WhatCameBeforeTheScriptOrSplitInTwoIsNoAnswer) {
    link->setWaitBound(2s);
    loaderEnd().inject("READY\r\n");
    peer(*link).timCommReceive_Timer();
    ScriptRun run = runScript("<READY\r\n");
    EXPECT_EQ(run.end, ScriptEnd::Cancelled);
    ASSERT_TRUE(link->stopCause());
    EXPECT_FALSE(link->stopCause()->cause.contains("split"));

    link->clearStopCause();
    takeAtLineRate();
    onReceived = [&] {
        if (received.size() == kBytesPerTick) {
            loaderEnd().inject("RE");
            peer(*link).timCommReceive_Timer();
            loaderEnd().inject("ADY");
            peer(*link).timCommReceive_Timer();
        }
    };
    run = runScript(">" + QByteArray(6000, 'q') + "\r\n<READY\r\n");
    EXPECT_EQ(run.end, ScriptEnd::Cancelled);
    ASSERT_TRUE(link->stopCause());
    EXPECT_EQ(link->stopCause()->kind, Outcome::TimedOut);
    EXPECT_TRUE(link->stopCause()->cause.contains("came split across two"))
        << link->stopCause()->cause.toStdString();
}

// Two awaited texts that came in one piece: the "<" that matched the first
// leaves the rest of the piece to the next "<", whether the piece came while
// that "<" waited or while ">" lines before it went out. What the match
// consumed is not seen again.
TEST_F(ScriptWaitTest, TheRestOfAMatchedPieceIsTheNextWaitsToSee) {
    const struct {
        const char* name;
        QByteArray between;  // ">" lines between the ping and the waits
        QByteArray waits;
        ScriptEnd end;
    } cases[] = {
        {"answer while waiting", "", "<first\r\n<second\r\n", ScriptEnd::Completed},
        {"answer while sending", ">" + QByteArray(6000, 'q') + "\r\n", "<first\r\n<second\r\n",
         ScriptEnd::Completed},
        {"the same text twice", "", "<first\r\n<first\r\n", ScriptEnd::Cancelled},
        {"twice, while sending", ">" + QByteArray(6000, 'q') + "\r\n", "<first\r\n<first\r\n",
         ScriptEnd::Cancelled},
    };
    takeAtLineRate();
    receiveTimer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link->clearStopCause();
        link->setWaitBound(3s);
        received.clear();
        bool answered = false;
        onReceived = [&] {
            if (!answered && received.contains("ping")) {
                answered = true;
                boardEnd().write("first second\r\n");
            }
        };
        const ScriptRun run = runScript(">ping\r\n" + c.between + c.waits);
        EXPECT_TRUE(answered);
        EXPECT_EQ(run.end, c.end) << (link->stopCause() ? link->stopCause()->cause.toStdString()
                                                        : "");
    }
}

// A board that prints its prompt twice: the second copy came before the
// next ">" went out, so it answers nothing after it. The "<" after that ">"
// waits for the board's answer to it, and times out without one.
TEST_F(ScriptWaitTest, APromptFromBeforeTheLastSendIsNoAnswer) {
    const struct {
        const char* name;
        QByteArray answerToA;
        QByteArray answerToB;
        ScriptEnd end;
    } cases[] = {
        {"prompt twice in one piece, no answer to b", "=> => ", "", ScriptEnd::Cancelled},
        {"prompt twice in one piece, b answered", "=> => ", "=> ", ScriptEnd::Completed},
        {"prompt once, b answered", "=> ", "=> ", ScriptEnd::Completed},
    };
    takeAtLineRate();
    receiveTimer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link->clearStopCause();
        link->setWaitBound(2s);
        received.clear();
        bool answeredA = false;
        bool answeredB = false;
        onReceived = [&] {
            if (!answeredA && received.contains("a\r")) {
                answeredA = true;
                boardEnd().write(c.answerToA);
            }
            if (!answeredB && received.contains("b\r")) {
                answeredB = true;
                if (!c.answerToB.isEmpty()) boardEnd().write(c.answerToB);
            }
        };
        const ScriptRun run = runScript(">a/n\r\n<=> \r\n>b/n\r\n<=> \r\n");
        EXPECT_TRUE(answeredB);
        EXPECT_EQ(run.end, c.end) << (link->stopCause() ? link->stopCause()->cause.toStdString()
                                                        : "");
        EXPECT_EQ(run.lines, 4);
    }
}

}  // namespace
}  // namespace vrx::test
