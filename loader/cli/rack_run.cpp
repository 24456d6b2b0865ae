#include "cli/rack_run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QThread>
#include <QTimer>
#include <memory>
#include <optional>

#include "cli/board_run.h"
#include "cli/console_output.h"
#include "cli/cross_thread_output.h"
#include "cli/interrupt_watch.h"
#include "cli/json_events.h"
#include "cli/line_stream.h"
#include "cli/rack_boards.h"
#include "cli/rack_display.h"
#include "cli/run_output_files.h"
#include "cli/run_stop.h"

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
    if (!boards.error.isEmpty()) return {{}, {}, boards.error};
    Rack rack;
    for (const CliOptions& board : boards.boards) rack.ports << BoardPort(board);
    for (const CliOptions& board : boards.boards) {
        PreparedRun prepared = PrepareRun(board, QCoreApplication::applicationDirPath(), out);
        if (!prepared.plan) {
            const QString why = IsRack(options) ? board.port + ": " + prepared.refusal
                                                : prepared.refusal;
            return {{}, {}, why};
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
    // may be asked, and the signal handler releases its port should a second
    // signal end the program at once. nullptr for a board of a rack, which
    // leaves its port to the close of its cancel path.
    InterruptWatch* console = nullptr;
};

// One board on the thread this runs on, start to end.
BoardResult driveBoard(RunPlan& plan, int board, const Seat& seat, RunStop& stop,
                       RunEvents& events) {
    BoardRun run(plan, seat.out, stop, seat.files, seat.console);
    if (seat.console)
        run.tellPort(InterruptWatch::setLockFileToRemove, InterruptWatch::setPortToRelease);
    run.report(events, board);
    int exit = run.run();
    // What the board's own output could not take fails a run that went well otherwise.
    if (exit == kExitOk && !seat.out.outputFailure().isEmpty()) {
        exit = kExitFailed;
        seat.out.diagnostic("standard output could not be written: " + seat.out.outputFailure());
    }
    const BoardResult result = run.result(exit);
    events.finished(board, result);
    return result;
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
    // A pager at its first page or a stopped reader never holds up the run.
    if (console) out.writeWithoutBlocking(steadyClock());
    Rack rack = settle(options, out);
    if (!rack.refusal.isEmpty()) return RefuseRun(options, rack.refusal, out);
    RunOutputFiles files(options.trace, options.log, out);
    if (!files.refusal().isEmpty()) return RefuseRun(options, files.refusal(), out);

    InterruptWatch interrupts;
    if (!interrupts.installed())
        out.diagnostic("Ctrl-C cannot be caught here; it ends the program");
    const QString note = UnboundedWaitNote(options, ::isatty(STDIN_FILENO) == 1);
    if (!note.isEmpty()) out.diagnostic(note);
    RunStop stop;
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &app,
                     [&stop](int signal) { stop.signal(signal); });
    QObject::connect(&interrupts, &InterruptWatch::withdrawn, &app, [&stop] { stop.withdraw(); });

    // A reader that stalls past the wait ends every board, as a stalled line
    // ends its own; one that went away ends them as a closed standard output
    // does.
    const auto stallBound = StallBound(options);
    const auto stalled = [&](const QString& what) {
        stop.stall(StalledOutputCause(what, stallBound));
    };
    const auto closed = [&interrupts] { interrupts.outputClosed(); };
    out.closed = closed;
    out.watchStalls(stallBound);
    out.stalled = stalled;
    // Whatever is written after the watch and the stop are gone finds no
    // hook to call.
    const std::unique_ptr<ConsoleOutput, void (*)(ConsoleOutput*)> forgetHooks(
        &out, [](ConsoleOutput* o) {
            o->closed = nullptr;
            o->stalled = nullptr;
        });
    files.watchStalls(stallBound);
    files.stalled = stalled;
    // A rack's display and the JSON lines go out from this thread's event
    // loop, without blocking it or a board.
    std::optional<CrossThreadOutput> displayOut;
    std::optional<CrossThreadOutput> jsonOut;
    const auto watch = [&](CrossThreadOutput& output, const char* what) {
        output.watch(stallBound);
        output.stalled = [stalled, what] { stalled(what); };
        output.closed = closed;
    };
    std::optional<RackDisplay> display;
    if (!console) {
        watch(displayOut.emplace(stderr, steadyClock()), "standard error");
        display.emplace([&displayOut](const QByteArray& bytes) { displayOut->write(bytes); },
                        ::isatty(STDERR_FILENO) == 1 && !options.quiet, steadyClock());
        display->columns = [] {
            winsize size{};
            return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? int(size.ws_col) : 0;
        };
    }
    if (options.json) watch(jsonOut.emplace(stdout, steadyClock()), "standard output");
    JsonEvents json([&jsonOut](const QByteArray& line) { jsonOut->write(line); }, steadyClock());
    // --quiet leaves a rack's progress out; its boards' messages and the table stay.
    std::vector<RunEvents*> receivers;
    if (display && !options.quiet) receivers.push_back(&*display);
    if (options.json) receivers.push_back(&json);
    EventFan events(receivers);
    events.runStarted(options.commands, rack.ports);
    if (display && options.quiet) display->runStarted(options.commands, rack.ports);

    const size_t count = rack.plans.size();
    std::vector<BoardResult> results(count);
    std::vector<std::unique_ptr<QThread>> threads;
    size_t finished = 0;
    if (console) {
        // The console's board runs inside this thread's event loop.
        QTimer::singleShot(0, &app, [&] {
            results[0] = driveBoard(*rack.plans[0], 0, {out, {files.trace(), files.log()}, &interrupts},
                                    stop, events);
            app.quit();
        });
    }
    for (size_t i = 0; i < count && !console; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            // The board's own lines (boxes, its failure line) go to the display
            // under its port; its status log is left out, as with --quiet.
            const LineStream stream(
                [&display, i](const QString& line) { display->boardLine(int(i), line); });
            ConsoleOutput boardOut(stream.file(), stream.file(), true, false, false);
            results[i] = driveBoard(*rack.plans[i], int(i), {boardOut, {}, nullptr}, stop, events);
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
    if (display) display->summary(results);
    events.runEnded(status);

    // The one flush at the end: after a stop the end is near, and what still
    // waits for a reader gets a short while, not a whole --wait.
    const auto lastBound =
        stop.stopped() ? std::optional<Clock::Duration>(kStoppedFlush) : stallBound;
    const auto flushed = [&](bool whole, const QString& complaint) {
        if (whole || status != kExitOk) return;
        status = kExitFailed;
        if (!complaint.isEmpty()) out.diagnostic(complaint);
    };
    flushed(files.finish(lastBound, interrupts.fd()),
            "the trace or log could not be written to its end");
    if (displayOut) flushed(displayOut->finish(lastBound, interrupts.fd()), {});
    if (jsonOut) {
        const bool whole = jsonOut->finish(lastBound, interrupts.fd());
        flushed(whole, JsonCutShort(jsonOut->failure()));
    }
    flushed(out.finish(lastBound, interrupts.fd()), {});
    return status;
}

}  // namespace vrx::cli
