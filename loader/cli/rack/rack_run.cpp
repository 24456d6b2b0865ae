#include "cli/rack/rack_run.h"

#include <unistd.h>

#include <QDateTime>
#include <QThread>
#include <QTimer>
#include <memory>
#include <new>
#include <optional>

#include "cli/board/board_run.h"
#include "cli/board/interrupt_watch.h"
#include "cli/board/run_stop.h"
#include "cli/output/console_output.h"
#include "cli/plan/image_shelf.h"
#include "cli/plan/rack_boards.h"
#include "cli/plan/run_plan.h"
#include "cli/rack/board_budget.h"
#include "cli/rack/board_outcomes.h"
#include "cli/rack/failed_rack.h"
#include "cli/rack/json_events.h"
#include "cli/rack/rack_display.h"
#include "cli/rack/run_outputs.h"

namespace vrx::cli {

namespace {

struct Rack {
    std::vector<std::unique_ptr<RunPlan>> plans;
    QStringList ports;
    QString refusal;
    std::vector<QStringList> lines;  // each board as a rack line, for --failed-rack
};

// Every board's plan, settled before any port opens: a rack with one board
// it cannot run is refused whole, naming the board.
Rack settle(const CliOptions& options, ConsoleOutput& out) {
    const RackBoards boards = BoardsOf(options);
    Rack rack;
    if (!boards.error.isEmpty()) {
        rack.refusal = boards.error;
        return rack;
    }
    rack.lines = boards.lines;
    for (const CliOptions& board : boards.boards) rack.ports << BoardPort(board);
    // Each image once, whichever boards send it; the plans keep the bytes.
    ImageShelf shelf;
    for (const CliOptions& board : boards.boards) {
        PreparedRun prepared =
            PrepareRun(board, QCoreApplication::applicationDirPath(), out, &shelf);
        if (!prepared.plan) {
            const QString why =
                IsRack(options) ? board.port + ": " + prepared.refusal : prepared.refusal;
            rack.plans.clear();
            rack.refusal = why;
            return rack;
        }
        rack.plans.push_back(std::move(prepared.plan));
    }
    return rack;
}

// Where a board's run shows.
struct Seat {
    ConsoleOutput& out;  // its status log, boxes and failure line
    BoardFiles files;
    // The console's interrupt watch for the board the console shows: a person
    // may be asked. nullptr for a board of a rack: nobody is.
    InterruptWatch* console = nullptr;
};

// One board on the thread this runs on, start to end.
void driveBoard(RunPlan& plan, int board, const Seat& seat, RunStop& stop, RunEvents& events,
                BoardOutcomes& outcomes) {
    BoardRun run(plan, seat.out, stop, seat.files, seat.console);
    // The signal handler releases the port should a second signal end the program at once.
    run.tellPort([board](const QString& path) { InterruptWatch::setLockFileToRemove(board, path); },
                 [board](int fd) { InterruptWatch::setPortToRelease(board, fd); });
    run.report(events, board);
    int exit = run.run();
    // What the board's own output could not take fails a run that went well otherwise.
    if (exit == kExitOk && !seat.out.outputFailure().isEmpty()) {
        exit = kExitFailed;
        seat.out.diagnostic("standard output could not be written: " + seat.out.outputFailure());
    }
    outcomes.finished(board, run.result(exit), events);
}

// The board the console shows, inside this thread's event loop.
void runOnConsole(QCoreApplication& app, RunPlan& plan, ConsoleOutput& out, RunOutputs& outputs,
                  InterruptWatch& interrupts, RunStop& stop, BoardOutcomes& outcomes) {
    QTimer::singleShot(0, &app, [&] {
        driveBoard(plan, 0, {out, outputs.files(), &interrupts}, stop, outputs.events(), outcomes);
        app.quit();
    });
    app.exec();
}

// What a board that could not have what it needs tells: one whose thread
// could not be made never touched its port; one that ran out of memory on
// its way may have written part of an image.
BoardResult withoutResource(bool touched, const QString& cause) {
    BoardResult result;
    result.outcome = {touched ? Outcome::PortFailure : Outcome::PortUnavailable, cause};
    result.exit = touched ? kExitFailed : kExitPort;
    return result;
}

const char* const kNoThread =
    "its thread could not be started: a limit of processes, threads or memory was reached";
const char* const kNoMemory = "out of memory";

// The boards of a rack, each on a thread of its own. A board that cannot
// have its share of descriptors or address space, whose thread cannot be
// made, or that runs out of memory, fails alone with that cause; the others
// run on, and the run ends when the last one has.
void runOnThreads(QCoreApplication& app, Rack& rack, RunOutputs& outputs, RunStop& stop,
                  BoardOutcomes& outcomes) {
    const size_t count = rack.plans.size();
    std::vector<std::unique_ptr<QThread>> threads(count);
    size_t finished = 0;
    const auto boardEnded = [&] {
        if (++finished == count) app.quit();
    };
    const auto failUntouched = [&](int board, const QString& cause) {
        outcomes.finished(board, withoutResource(false, cause), outputs.events());
        boardEnded();
    };
    BoardBudget budget;
    for (size_t i = 0; i < count; ++i) {
        const auto board = int(i);
        if (!budget.take()) {
            failUntouched(board, budget.refusal());
            continue;
        }
        try {
            threads[i].reset(QThread::create([&, board] {
                try {
                    // The board's own lines (boxes, its failure line) go to the display
                    // under its port; its status log is left out, as with --quiet.
                    ConsoleOutput boardOut([&outputs, board](const QString& line) {
                        outputs.display()->boardLine(board, line);
                    });
                    driveBoard(*rack.plans[size_t(board)], board, {boardOut, {}, nullptr}, stop,
                               outputs.events(), outcomes);
                } catch (const std::bad_alloc&) {
                    outcomes.finished(board, withoutResource(true, kNoMemory), outputs.events());
                }
            }));
            QObject::connect(threads[i].get(), &QThread::finished, &app, boardEnded);
            const InterruptWatch::HeldBack heldBack;
            threads[i]->start();
        } catch (const std::bad_alloc&) {
            // No memory for the thread's making: told below, as a thread not made.
        }
        // QThread::start says nothing when the thread could not be made: the
        // thread neither runs nor has finished.
        const QThread* thread = threads[i].get();
        if (thread == nullptr || (!thread->isRunning() && !thread->isFinished()))
            failUntouched(board, kNoThread);
    }
    if (finished < count) app.exec();
    for (const auto& thread : threads)
        if (thread) thread->wait();
}

}  // namespace

int RefuseRun(const CliOptions& options, const QString& why, ConsoleOutput& out,
              const QString& said) {
    out.diagnostic(said.isEmpty() ? why : said);
    const auto bound = StallBound(options);
    if (options.json) WriteRefusedRun(stdout, options.commands, PortsNamed(options), why, bound);
    // What the refusal said still reaches its reader.
    out.finish(bound, -1);
    return kExitUsage;
}

int RunRack(QCoreApplication& app, const CliOptions& options, ConsoleOutput& out) {
    const bool console = !IsRack(options);
    const QString started = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd HH:mm:ss 'UTC'");
    // Its folder is checked now: a long run does not lose its result at the end.
    const QString failedRack = WithHomeFolder(options.failedRack);
    if (!failedRack.isEmpty()) {
        if (QString why = FailedRackRefusal(failedRack); !why.isEmpty())
            return RefuseRun(options, why, out);
    }
    RaiseDescriptorLimit();
    Rack rack;
    try {
        rack = settle(options, out);
    } catch (const std::bad_alloc&) {
        // What the plan held is freed by now: the refusal has room to be told.
        rack = {};
        return RefuseRun(options, "not enough memory for the run's plan and images", out);
    }
    if (!rack.refusal.isEmpty()) return RefuseRun(options, rack.refusal, out);
    RunOutputs outputs(options, out, console);
    if (!outputs.refusal().isEmpty()) return RefuseRun(options, outputs.refusal(), out);

    InterruptWatch interrupts;
    if (!interrupts.installed())
        out.diagnostic("Ctrl-C cannot be caught here; it ends the program");
    const QString note = UnboundedWaitNote(options, ::isatty(STDIN_FILENO) == 1);
    if (!note.isEmpty()) out.diagnostic(note);
    RunStop stop;
    // The boards to run again, once every board has its result. A file that
    // cannot be written fails a run that went well otherwise.
    const auto writeFailedRack = [&](const std::vector<BoardResult>& results, int status) {
        if (failedRack.isEmpty()) return status;
        const QString text = FailedRackText(QStringList{"vrxload"} + app.arguments().mid(1),
                                            started, rack.lines, results);
        const QString error = WriteFailedRack(failedRack, text);
        if (error.isEmpty()) return status;
        out.diagnostic(error);
        return status == kExitOk ? kExitFailed : status;
    };
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &app,
                     [&stop](int signal) { stop.signal(signal); });
    QObject::connect(&interrupts, &InterruptWatch::withdrawn, &app, [&stop] { stop.withdraw(); });
    outputs.watch(stop, interrupts);
    InterruptWatch::reserveBoards(int(rack.plans.size()));
    BoardOutcomes outcomes(rack.plans.size());
    // A second signal: every board still running ends cancelled by it; the
    // run tells its end, releases every port and its lock file, and exits
    // without waiting for the boards.
    QObject::connect(&interrupts, &InterruptWatch::ended, &app, [&](int signal) {
        const int status = 128 + signal;
        BoardResult cut;
        cut.outcome = {Outcome::Cancelled, InterruptWatch::causeText(signal)};
        cut.exit = status;
        const std::vector<BoardResult> results = outcomes.cutShort(cut, outputs.events());
        writeFailedRack(results, status);
        outputs.runEnded(results, status);
        out.diagnostic("a second signal ended the run at once: " + cut.outcome.cause);
        outputs.flush(status, true, -1);
        InterruptWatch::releasePorts();
        ::_exit(status);
    });

    outputs.runStarted(rack.ports);
    if (console)
        runOnConsole(app, *rack.plans[0], out, outputs, interrupts, stop, outcomes);
    else
        runOnThreads(app, rack, outputs, stop, outcomes);
    const std::vector<BoardResult>& results = outcomes.results();
    int status = kExitOk;
    for (const BoardResult& r : results) status = WorseExitStatus(status, r.exit);
    status = writeFailedRack(results, status);
    outputs.runEnded(results, status);
    status = outputs.flush(status, stop.stopped(), interrupts.fd());
    // A second signal while the run told its end: it ends as that signal ends it.
    if (const int signal = InterruptWatch::endingSignal()) return 128 + signal;
    return status;
}

}  // namespace vrx::cli
