// One board's run: the console front end, the line and the link the window
// uses too, and the runner of the commands, wired together as vrxload runs
// them, and joined to the run's stop. The run driver builds one per board, on
// the thread the board runs on.
#pragma once

#include <functional>
#include <optional>

#include "cli/board/command_runner.h"
#include "cli/board/console_dialogs.h"
#include "cli/board/console_front.h"
#include "cli/board/counting_port_line.h"
#include "cli/board/run_events.h"
#include "cli/board/run_stop.h"
#include "cli/plan/run_plan.h"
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
    // `asker`: the console's interrupt watch when a person may be asked (a
    // cancel's question, whose No withdraws the Ctrl-C); nullptr when nobody
    // is (a board of a rack): every question is answered Yes, as with --yes.
    BoardRun(RunPlan& plan, ConsoleOutput& out, RunStop& stop, BoardFiles files,
             InterruptWatch* asker);
    BoardRun(const BoardRun&) = delete;
    BoardRun& operator=(const BoardRun&) = delete;

    // Tells `events` what this board, number `board` of the run, does.
    void report(RunEvents& events, int board);
    // Told the open port's lock file ("" once gone) and descriptor (-1 once
    // closed), for whoever must release them when the program ends abruptly.
    void tellPort(std::function<void(const QString&)> lockFile,
                  std::function<void(int)> descriptor) {
        line_.lockFileChanged = std::move(lockFile);
        line_.descriptorChanged = std::move(descriptor);
    }
    // Runs the commands (inside the event loop of this thread); the exit status.
    int run();
    // How the run ended, once run() returned `exit`.
    BoardResult result(int exit) const;

  private:
    // The running step and the image slot `slot` (-1: none) as events name them.
    BoardPlace placeOf(int slot) const;

    RunPlan& plan_;
    ConsoleDialogs dialogs_;
    ConsoleFront front_;
    CountingPortLine line_;
    Link link_;
    CommandRunner runner_;
    std::optional<RunStop::Member> stopMember_;  // joined once all is wired
    double seconds_ = 0.0;                       // how long run() took
    QString step_;                               // the command begun last
};

}  // namespace vrx::cli
