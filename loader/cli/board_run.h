// One board's run: the console front end, the line and the link the window
// uses too, and the runner of the commands, wired together as vrxload runs
// them. A rack builds one per board on the board's own thread.
#pragma once

#include "cli/command_runner.h"
#include "cli/console_dialogs.h"
#include "cli/console_front.h"
#include "cli/counting_port_line.h"
#include "cli/run_events.h"
#include "cli/run_plan.h"
#include "link/link.h"

namespace vrx::cli {

class LineTrace;
class OutputSink;

struct BoardFiles {
    LineTrace* trace = nullptr;
    OutputSink* log = nullptr;
};

class BoardRun {
  public:
    // `unattended`: nobody is asked anything (a rack): a cancel's question
    // is answered Yes, as with --yes, and the lock file is left to the close.
    BoardRun(RunPlan& plan, ConsoleOutput& out, InterruptWatch* interrupts, BoardFiles files,
             bool unattended);
    BoardRun(const BoardRun&) = delete;
    BoardRun& operator=(const BoardRun&) = delete;

    // Tells `events` what this board, number `board` of the run, does.
    void report(RunEvents& events, int board);
    // Stops the run as `signal` stops it.
    void stop(int signal) { runner_.onSignal(signal); }
    // Stops the run for an output whose reader stalled.
    void stopForStalledOutput(const QString& cause) { runner_.onOutputStalled(cause); }
    // Runs the commands (inside the event loop of this thread); the exit status.
    int run();
    // How the run ended, once run() returned `exit`.
    BoardResult result(int exit) const {
        return {runner_.result(), exit, seconds_, line_.bytesSent()};
    }

  private:
    RunPlan& plan_;
    ConsoleDialogs dialogs_;
    ConsoleFront front_;
    CountingPortLine line_;
    Link link_;
    CommandRunner runner_;
    double seconds_ = 0.0;  // how long run() took
};

}  // namespace vrx::cli
