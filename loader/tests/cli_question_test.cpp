// vrxload's "Yes or No?" on a terminal the test plays (a pseudo-terminal):
// the answer is read while the event loop goes on, and a question nobody
// answers, within the bound or at all (a hang-up), lets the cancel stand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "cli/board/console_dialogs.h"
#include "cli/output/console_output.h"
#include "tests/core_application.h"
#include "tests/link_pty.h"
#include "tests/link_virtual_clock.h"
#include "tests/temp_stream.h"

namespace vrx::cli {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleQuestion, AnAnswerOrItsAbsenceDecidesTheCancel) {
    test::ensureCoreApplication();
    struct Case {
        const char* name;
        std::function<void(test::PtyMaster&, test::VirtualClock&)> user;
        bool cancelStands;
        const char* said;  // the diagnostic, "" for none
    };
    const Case cases[] = {
        {"yes", [](test::PtyMaster& t, test::VirtualClock&) { t.write("y\r"); }, true, ""},
        {"Yes", [](test::PtyMaster& t, test::VirtualClock&) { t.write(" Yes\n"); }, true, ""},
        {"no", [](test::PtyMaster& t, test::VirtualClock&) { t.write("n\r"); }, false, ""},
        {"Enter alone", [](test::PtyMaster& t, test::VirtualClock&) { t.write("\r"); }, false, ""},
        {"no answer", [](test::PtyMaster&, test::VirtualClock&) {}, true,
         "vrxload: no answer within 5 s: the cancel stands\n"},
        {"a hang-up",
         [](test::PtyMaster& t, test::VirtualClock& clock) {
             clock.callAfter(1s, [&t] { t.close(); });
         },
         true, "vrxload: the terminal closed unanswered: the cancel stands\n"},
        {"no terminal", [](test::PtyMaster& t, test::VirtualClock&) { t.close(); }, true,
         "vrxload: no terminal to ask on: the cancel stands\n"},
    };
    for (const Case& c : cases) {
        test::PtyMaster terminal;
        test::VirtualClock clock;
        const test::TempStream out(std::tmpfile(), &std::fclose);
        const test::TempStream err(std::tmpfile(), &std::fclose);
        ConsoleOutput console(out.get(), err.get(), false, false, false);
        ConsoleDialogs dialogs(console, false);
        dialogs.setQuestionBound(clock, 5s);
        dialogs.setTerminalPath(terminal.slavePath().toLocal8Bit());
        // The event loop goes on while the question waits.
        bool timerRan = false;
        ClockTimer timer(clock, [&timerRan] { timerRan = true; });
        timer.start(1s);
        c.user(terminal, clock);
        EXPECT_EQ(dialogs.askYesNo("VRX5520 Loader", "Are you sure?"), c.cancelStands) << c.name;
        const QByteArray said = test::StreamContents(err.get());
        EXPECT_TRUE(said.startsWith("VRX5520 Loader: Are you sure?\n")) << c.name;
        EXPECT_TRUE(said.endsWith("?\n" + QByteArray(c.said))) << c.name << ": " << said.data();
        if (QByteArray(c.said).contains("within")) {
            EXPECT_TRUE(timerRan) << c.name;
        }
    }
}

// Ctrl-Z at the question and fg long after the bound: nobody could answer
// while the process was stopped, so the user still has the rest of the
// bound once it goes on.
TEST(ConsoleQuestion, TheTimeStoppedIsNoPartOfTheBound) {
    test::ensureCoreApplication();
    test::PtyMaster terminal;
    test::VirtualClock clock;
    const test::TempStream out(std::tmpfile(), &std::fclose);
    const test::TempStream err(std::tmpfile(), &std::fclose);
    ConsoleOutput console(out.get(), err.get(), false, false, false);
    ConsoleDialogs dialogs(console, false);
    dialogs.setQuestionBound(clock, 5s);
    dialogs.setTerminalPath(terminal.slavePath().toLocal8Bit());
    clock.callAfter(1s, [&clock] { clock.stopFor(60s); });
    const Clock::TimePoint asked = clock.now();
    EXPECT_TRUE(dialogs.askYesNo("VRX5520 Loader", "Are you sure?"));
    EXPECT_EQ(clock.now() - asked, 65s) << "the bound counted the time stopped";
    EXPECT_TRUE(
        test::StreamContents(err.get()).endsWith("no answer within 5 s: the cancel stands\n"));
}

}  // namespace
}  // namespace vrx::cli
