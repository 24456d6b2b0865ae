#include "cli/rack_run.h"

#include <unistd.h>

#include <QThread>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>

#include "app/slot_rules.h"
#include "cli/board_run.h"
#include "cli/interrupt_watch.h"
#include "cli/json_events.h"
#include "cli/output/console_output.h"
#include "cli/rack_boards.h"
#include "cli/rack_display.h"
#include "link/loader_state.h"

namespace vrx::cli {

namespace {

struct Rack {
    std::vector<std::unique_ptr<RunPlan>> plans;
    QStringList ports;
    QString refusal;
};

// Every board's plan, settled before any port opens: a rack with one board
// it cannot run is refused whole, naming the board.
Rack settle(const CliOptions& options, ConsoleOutput& out) {
    const RackBoards boards = BoardsOf(options);
    if (!boards.error.isEmpty()) return {{}, options.ports, boards.error};
    Rack rack;
    for (const CliOptions& board : boards.boards) rack.ports << board.port;
    for (const CliOptions& board : boards.boards) {
        PreparedRun prepared = PrepareRun(board, QCoreApplication::applicationDirPath(), out);
        if (!prepared.plan) return {{}, rack.ports, board.port + ": " + prepared.refusal};
        rack.plans.push_back(std::move(prepared.plan));
    }
    return rack;
}

// One board on the thread this runs on, start to end.
BoardResult runBoard(RunPlan& plan, int board, RunEvents& events, RackDisplay& display,
                     InterruptWatch& interrupts, const std::atomic<int>& stoppedBy) {
    LoaderState& state = loaderState();
    state.sSlotName = SlotNames();
    state.sIniFile = plan.ini.file;
    // The board's own messages (boxes, its failure line) go to the display
    // under its port; its status log is left out, as with --quiet.
    ConsoleOutput out([&display, board](const QString& line) { display.boardLine(board, line); });
    BoardRun run(plan, out, &interrupts, {}, true);
    // A signal before this board listened stops it all the same.
    if (const int signal = stoppedBy.load()) run.stop(signal);
    run.report(events, board);
    return run.result(run.run());
}

}  // namespace

int RunRack(QCoreApplication& app, const CliOptions& options, ConsoleOutput& out) {
    Rack rack = settle(options, out);
    if (!rack.refusal.isEmpty()) {
        out.diagnostic(rack.refusal);
        if (options.json)
            WriteRefusedRun(stdout, options.commands, rack.ports, rack.refusal,
                            StallBound(options));
        return kExitUsage;
    }
    InterruptWatch interrupts;
    if (!interrupts.installed())
        out.diagnostic("Ctrl-C cannot be caught here; it ends the program");
    const QString note = UnboundedWaitNote(options, ::isatty(STDIN_FILENO) == 1);
    if (!note.isEmpty()) out.diagnostic(note);
    // The display and the JSON lines go out from this thread's event loop,
    // without blocking it or a board.
    const auto displayOut = OutputSink::forStream(stderr, steadyClock());
    std::unique_ptr<OutputSink> jsonOut;
    if (options.json) jsonOut = OutputSink::forStream(stdout, steadyClock());
    RackDisplay display([&displayOut](const QByteArray& bytes) { displayOut->write(bytes); },
                        ::isatty(STDERR_FILENO) == 1 && !options.quiet, steadyClock());
    JsonEvents json([&jsonOut](const QByteArray& line) { jsonOut->write(line); }, steadyClock());
    // --quiet leaves the boards' progress out; their messages and the table stay.
    std::vector<RunEvents*> receivers;
    if (!options.quiet) receivers.push_back(&display);
    if (options.json) receivers.push_back(&json);
    EventFan events(receivers);
    events.runStarted(options.commands, rack.ports);
    if (options.quiet)
        display.runStarted(options.commands, rack.ports);  // for the messages and table

    std::atomic<int> stoppedBy{0};
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &app,
                     [&stoppedBy](int signal) { stoppedBy = signal; });
    // A reader that stalls past the wait ends every board, as a stalled line
    // ends its own; a JSON reader that went away ends them as a closed
    // standard output does.
    const auto stallBound = StallBound(options);
    bool stalled = false;
    const auto watch = [&](OutputSink& output, const char* what) {
        output.setStallBound(stallBound);
        output.stalled = [&, what] {
            stalled = true;
            interrupts.outputStalled(StalledOutputCause(what, stallBound));
        };
        output.failed = [&interrupts](int error, const QString&) {
            if (error == EPIPE) interrupts.outputClosed();
        };
    };
    watch(*displayOut, "standard error");
    if (jsonOut) watch(*jsonOut, "standard output");
    const size_t count = rack.plans.size();
    std::vector<BoardResult> results(count);
    std::vector<std::unique_ptr<QThread>> threads;
    size_t finished = 0;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            results[i] = runBoard(*rack.plans[i], int(i), events, display, interrupts, stoppedBy);
            events.finished(int(i), results[i]);
        }));
        QObject::connect(threads.back().get(), &QThread::finished, &app, [&] {
            if (++finished == count) app.quit();
        });
    }
    for (const auto& thread : threads) thread->start();
    app.exec();
    for (const auto& thread : threads) thread->wait();

    int status = kExitOk;
    for (const BoardResult& r : results) status = WorseExitStatus(status, r.exit);
    display.summary(results);
    events.runEnded(status);
    const auto lastBound = stoppedBy.load() || stalled
                               ? std::optional<Clock::Duration>(kStoppedFlush)
                               : std::optional<Clock::Duration>(stallBound);
    const bool displayWhole = displayOut->finish(lastBound, interrupts.fd());
    if (jsonOut && !jsonOut->finish(lastBound, interrupts.fd()) && status == kExitOk) {
        status = kExitFailed;
        out.diagnostic(JsonCutShort(jsonOut->failure()));
    }
    if (!displayWhole && status == kExitOk) status = kExitFailed;
    return status;
}

}  // namespace vrx::cli
