// vrxload's terminal session in process, on virtual time, with a pipe for
// standard input: a line that takes no input ends the session at --wait with
// the link's time-out and nothing more on the line; a line that keeps taking
// input slowly is no stall, however long the input takes; and the hooks the
// session sets on the front end and the link are put back when it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "cli/board/console_dialogs.h"
#include "cli/board/console_front.h"
#include "cli/board/terminal_session.h"
#include "cli/output/console_output.h"
#include "cli/plan/slot_model.h"
#include "link/link.h"
#include "link/loader_state.h"
#include "port/memory_line.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"
#include "tests/temp_stream.h"

namespace vrx::cli {
namespace {

using namespace std::chrono_literals;

// Standard input is the read end of a pipe while the fixture lives.
class PipedStdin {
  public:
    PipedStdin() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe(fds), 0);
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        writeEnd_ = fds[1];
    }
    ~PipedStdin() {
        closeInput();
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    void write(const QByteArray& bytes) {
        EXPECT_EQ(::write(writeEnd_, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    void closeInput() {
        if (writeEnd_ >= 0) ::close(writeEnd_);
        writeEnd_ = -1;
    }

  private:
    int saved_ = -1;
    int writeEnd_ = -1;
};

class TerminalSessionTest : public ::testing::Test {
  protected:
    TerminalSessionTest()
        : console(out.get(), out.get(), true),
          dialogs(console, false),
          front(slotModel, console, dialogs, 1, [](int) { return QString("/dev/ttyFAKE"); }) {
        test::ensureCoreApplication();
        resetLoaderState();
        loaderState().bTerminalMode = true;
        pair.boardEnd->open("board", kLineSettings);
        pair.loaderEnd->open("/dev/ttyFAKE", kLineSettings);
        link = std::make_unique<Link>(*pair.loaderEnd, front, clock);
    }
    ~TerminalSessionTest() override {
        taking = false;
        link.reset();
        resetLoaderState();
    }

    // The board takes `bytes` every second while `taking` holds.
    void takeEverySecond(qint64 bytes) {
        if (!taking) return;
        received += pair.boardEnd->read(bytes);
        clock.callAfter(1s, [this, bytes] { takeEverySecond(bytes); });
    }

    test::TempStream out{std::tmpfile(), &std::fclose};
    ConsoleOutput console;
    ConsoleDialogs dialogs;
    SlotModel slotModel;
    ConsoleFront front;
    MemoryLinePair pair;
    test::VirtualClock clock;
    std::unique_ptr<Link> link;
    PipedStdin input;
    bool taking = true;
    QByteArray received;
};

TEST_F(TerminalSessionTest, ALineThatTakesNoInputEndsTheSessionAtTheWaitBound) {
    link->setWaitBound(3s);
    pair.loaderEnd->setCapacity(16);
    input.write(QByteArray(100, 'k'));
    TerminalSession session(*link, *pair.loaderEnd, front, console);
    const TerminalEnd end = session.run();
    EXPECT_EQ(end, TerminalEnd::Stalled);
    ASSERT_TRUE(link->stopCause());
    EXPECT_EQ(link->stopCause()->kind, Outcome::TimedOut);
    EXPECT_EQ(link->stopCause()->cause, "/dev/ttyFAKE took no more bytes within 3 s");
    EXPECT_EQ(pair.loaderEnd->written(), QByteArray(16, 'k')) << "input went on after the stop";
}

TEST_F(TerminalSessionTest, SlowButSteadyInputIsNoStall) {
    link->setWaitBound(3s);
    pair.loaderEnd->setCapacity(16);
    const QByteArray typed(100, 'k');
    input.write(typed);
    input.closeInput();
    takeEverySecond(16);
    const Clock::TimePoint start = clock.now();
    std::function<void()> logHook = [] {};
    front.logWritten = logHook;
    TerminalSession session(*link, *pair.loaderEnd, front, console);
    EXPECT_EQ(session.run(), TerminalEnd::UserQuit);
    EXPECT_FALSE(link->stopCause());
    EXPECT_GT(clock.now() - start, 3s) << "the input took longer than the bound";
    EXPECT_EQ(pair.loaderEnd->written(), typed);
    EXPECT_TRUE(front.logWritten) << "the session did not put back the hook it found";
    EXPECT_FALSE(link->passReceived);
    EXPECT_FALSE(front.portStateChanged);
}

// A stop (a signal's, before the cancel path closed the port) ends the
// session, and keys typed after it never reach the line.
TEST_F(TerminalSessionTest, KeysTypedAfterAStopAreNeverSent) {
    link->stopRun(Outcome::Cancelled, "interrupted (Ctrl-C)");
    input.write("reboot\r");
    input.closeInput();
    TerminalSession session(*link, *pair.loaderEnd, front, console);
    EXPECT_EQ(session.run(), TerminalEnd::PortClosed);
    EXPECT_EQ(pair.loaderEnd->written(), QByteArray());
}

}  // namespace
}  // namespace vrx::cli
