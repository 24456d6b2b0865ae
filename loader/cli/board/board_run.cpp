#include "cli/board/board_run.h"

#include <unistd.h>

#include "app/ini_file.h"
#include "app/slot_rules.h"
#include "app/wait_for_comm_text.h"
#include "cli/board/port_listing.h"
#include "link/loader_state.h"

namespace vrx::cli {

BoardRun::BoardRun(RunPlan& plan, ConsoleOutput& out, RunStop& stop, BoardFiles files,
                   InterruptWatch* asker)
    : plan_(plan),
      dialogs_(out, plan.options.yes || asker == nullptr, asker),
      front_(plan.slotModel, out, dialogs_, plan.port.number,
             [&port = plan.port](int n) { return port.deviceFor(n); }),
      link_(line_, front_),
      runner_(link_, front_, out, line_) {
    // The loader's state is this thread's: each board of a rack has its own.
    LoaderState& state = loaderState();
    state.sSlotName = SlotNames();
    state.sIniFile = plan.ini.file;
    const CliOptions& options = plan.options;
    const RunPort& port = plan.port;
    front_.setExplicitDevice(port.device);
    front_.describeDevice = [&port] { return port.description(); };
    if (options.waitSeconds) line_.setOpenLimit(std::chrono::seconds(*options.waitSeconds));
    line_.setTrace(files.trace);
    if (const auto bound = WaitBoundSeconds(options, ::isatty(STDIN_FILENO) == 1)) {
        link_.setWaitBound(std::chrono::seconds(*bound));
        // A cancel's question is one more wait of the run.
        dialogs_.setQuestionBound(link_.clock(), std::chrono::seconds(*bound));
    }
    link_.SetResponseTimeout(false);
    // A port that would not open is told once, by the run's summary line
    // (with the hint that goes with it), not again as the window's box. A
    // board of a rack tells every failure once, in its failure line and the
    // table: the window's boxes about it (the communication error, the
    // time-out) would say it again in the window's words.
    const bool rackBoard = asker == nullptr;
    dialogs_.holdBack = [this, rackBoard](vrx::MessageIcon) {
        const vrx::SequenceOutcome& outcome = link_.outcome();
        if (outcome.kind == vrx::Outcome::PortUnavailable) return true;
        return rackBoard && (!outcome.done() || link_.stopRequested());
    };
    runner_.sayFailure = !rackBoard;
    runner_.dialogs = &dialogs_;
    runner_.trace = files.trace;
    runner_.receivedLog = files.log;
    runner_.portListing = [&plan] { return CurrentPortListing(plan.ini.file); };
    stopMember_.emplace(stop, runner_);
}

int BoardRun::run() {
    Clock& clock = steadyClock();
    const Clock::TimePoint begun = clock.now();
    const int exit = runner_.run(plan_.options.commands);
    seconds_ = std::chrono::duration<double>(clock.now() - begun).count();
    return exit;
}

BoardPlace BoardRun::placeOf(int slot) const {
    if (slot < 0 || slot >= kSlotCount) return {step_, {}, {}};
    return {step_, kIniSlotKeys[slot].key, front_.slotPath(slot)};
}

BoardResult BoardRun::result(int exit) const {
    const SequenceOutcome& outcome = runner_.result();
    BoardResult result{outcome, exit, seconds_, line_.bytesSent(), {}};
    if (!outcome.done()) result.place = placeOf(outcome.slot);
    return result;
}

void BoardRun::report(RunEvents& events, int board) {
    front_.portStateChanged = [this, &events, board] {
        if (front_.portState() == QLatin1String("Open...")) events.opened(board);
    };
    front_.progressed = [this, &events, board](qint64 sent, qint64 total) {
        events.progress(board, sent, total, placeOf(link_.imageSlot()));
    };
    front_.bootIdWaiting = [this, &events, board](bool waiting) {
        BoardWait wait;
        if (waiting) wait = {"boot ID", link_.waitBound(), WaitForCommHint()};
        events.waiting(board, wait);
    };
    runner_.commandBegun = [this, &events, board](const Command& c) {
        step_ = CommandName(c.kind);
        events.stepBegun(board, c);
    };
    runner_.commandEnded = [&events, board](const Command& c, const SequenceOutcome& o) {
        events.stepEnded(board, c, o);
    };
}

}  // namespace vrx::cli
