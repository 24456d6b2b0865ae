#include "cli/rack/rack_run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QThread>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <optional>

#include "cli/board/board_run.h"
#include "cli/board/interrupt_watch.h"
#include "cli/board/run_stop.h"
#include "cli/output/console_output.h"
#include "cli/output/output_sink.h"
#include "cli/output/run_output_files.h"
#include "cli/plan/rack_boards.h"
#include "cli/rack/json_events.h"
#include "cli/rack/rack_display.h"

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
            const QString why =
                IsRack(options) ? board.port + ": " + prepared.refusal : prepared.refusal;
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

// What a run writes besides its boards' own lines: the console, the trace
// and log, a rack's display, the JSON lines. A reader that stalls past the
// wait ends every board, as a stalled line ends its own; one that went away
// ends them as a closed standard output does. Each is flushed once, at the
// run's end.
class RunOutputs {
  public:
    RunOutputs(const CliOptions& options, ConsoleOutput& out, bool console)
        : options_(options), out_(out), files_(options.trace, options.log, out) {
        // A rack's display and the JSON lines go out from this thread's
        // event loop, without blocking it or a board.
        if (!console) {
            display_.emplace([this](const QByteArray& bytes) { displayOut_->write(bytes); },
                             ::isatty(STDERR_FILENO) == 1 && !options.quiet, steadyClock());
            display_->columns = [] {
                winsize size{};
                return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? int(size.ws_col) : 0;
            };
            displayOut_ = OutputSink::forStream(stderr, steadyClock());
        }
        if (options.json) jsonOut_ = OutputSink::forStream(stdout, steadyClock());
        // --quiet leaves a rack's progress out; its boards' messages and the table stay.
        std::vector<RunEvents*> receivers;
        if (display_ && !options.quiet) receivers.push_back(&*display_);
        if (options.json) receivers.push_back(&json_);
        events_.emplace(std::move(receivers));
    }
    ~RunOutputs() { unwatch(); }
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    const QString& refusal() const { return files_.refusal(); }
    BoardFiles files() const { return {files_.trace(), files_.log()}; }
    RunEvents& events() { return *events_; }
    RackDisplay* display() { return display_ ? &*display_ : nullptr; }

    void watch(RunStop& stop, InterruptWatch& interrupts) {
        const auto bound = StallBound(options_);
        const auto stalled = [&stop, bound](const QString& what) {
            stop.stall(StalledOutputCause(what, bound));
        };
        const auto closed = [&interrupts] { interrupts.outputClosed(); };
        out_.closed = closed;
        out_.watchStalls(bound);
        out_.stalled = stalled;
        files_.watchStalls(bound);
        files_.stalled = stalled;
        const auto watch = [&](OutputSink& output, const char* what) {
            output.setStallBound(bound);
            output.stalled = [stalled, what] { stalled(what); };
            output.failed = [closed](int error, const QString&) {
                if (error == EPIPE) closed();
            };
        };
        if (displayOut_) watch(*displayOut_, "standard error");
        if (jsonOut_) watch(*jsonOut_, "standard output");
    }

    void runStarted(const QStringList& ports) {
        events_->runStarted(options_.commands, ports);
        if (display_ && options_.quiet) display_->runStarted(options_.commands, ports);
    }
    void runEnded(const std::vector<BoardResult>& results, int status) {
        if (display_) display_->summary(results);
        events_->runEnded(status);
    }

    // The run's end: what still waits goes out, after a stop for a short
    // while only, not a whole --wait. The exit status, worse when an output
    // was cut short.
    int flush(int status, bool stopped, int wakeFd) {
        const auto bound = stopped ? std::optional<Clock::Duration>(kStoppedFlush)
                                   : std::optional<Clock::Duration>(StallBound(options_));
        const auto flushed = [&](bool whole, const QString& complaint) {
            if (whole || status != kExitOk) return;
            status = kExitFailed;
            if (!complaint.isEmpty()) out_.diagnostic(complaint);
        };
        flushed(files_.finish(bound, wakeFd), "the trace or log could not be written to its end");
        if (displayOut_) flushed(displayOut_->finish(bound, wakeFd), {});
        if (jsonOut_) {
            const bool whole = jsonOut_->finish(bound, wakeFd);
            flushed(whole, JsonCutShort(jsonOut_->failure()));
        }
        flushed(out_.finish(bound, wakeFd), {});
        unwatch();
        return status;
    }

  private:
    // Whatever is written once the run's stop and interrupt watch are gone
    // finds no hook to call.
    void unwatch() {
        out_.closed = nullptr;
        out_.stalled = nullptr;
        files_.stalled = nullptr;
        for (auto* output : {&displayOut_, &jsonOut_}) {
            if (*output) {
                (*output)->stalled = nullptr;
                (*output)->failed = nullptr;
            }
        }
    }

    const CliOptions& options_;
    ConsoleOutput& out_;
    RunOutputFiles files_;
    std::unique_ptr<OutputSink> displayOut_;
    std::unique_ptr<OutputSink> jsonOut_;
    std::optional<RackDisplay> display_;
    JsonEvents json_{[this](const QByteArray& line) { jsonOut_->write(line); }, steadyClock()};
    std::optional<EventFan> events_;
};

// The board the console shows, inside this thread's event loop.
std::vector<BoardResult> runOnConsole(QCoreApplication& app, RunPlan& plan, ConsoleOutput& out,
                                      RunOutputs& outputs, InterruptWatch& interrupts,
                                      RunStop& stop) {
    std::vector<BoardResult> results(1);
    QTimer::singleShot(0, &app, [&] {
        results[0] =
            driveBoard(plan, 0, {out, outputs.files(), &interrupts}, stop, outputs.events());
        app.quit();
    });
    app.exec();
    return results;
}

// The boards of a rack, each on a thread of its own.
std::vector<BoardResult> runOnThreads(QCoreApplication& app, Rack& rack, RunOutputs& outputs,
                                      RunStop& stop) {
    const size_t count = rack.plans.size();
    std::vector<BoardResult> results(count);
    std::vector<std::unique_ptr<QThread>> threads;
    size_t finished = 0;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back(QThread::create([&, i] {
            // The board's own lines (boxes, its failure line) go to the display
            // under its port; its status log is left out, as with --quiet.
            ConsoleOutput boardOut(
                [&outputs, i](const QString& line) { outputs.display()->boardLine(int(i), line); });
            results[i] =
                driveBoard(*rack.plans[i], int(i), {boardOut, {}, nullptr}, stop, outputs.events());
        }));
        QObject::connect(threads.back().get(), &QThread::finished, &app, [&] {
            if (++finished == count) app.quit();
        });
    }
    for (const auto& thread : threads) thread->start();
    app.exec();
    for (const auto& thread : threads) thread->wait();
    return results;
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
    Rack rack = settle(options, out);
    if (!rack.refusal.isEmpty()) return RefuseRun(options, rack.refusal, out);
    RunOutputs outputs(options, out, console);
    if (!outputs.refusal().isEmpty()) return RefuseRun(options, outputs.refusal(), out);

    InterruptWatch interrupts;
    if (!interrupts.installed())
        out.diagnostic("Ctrl-C cannot be caught here; it ends the program");
    const QString note = UnboundedWaitNote(options, ::isatty(STDIN_FILENO) == 1);
    if (!note.isEmpty()) out.diagnostic(note);
    RunStop stop;
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &app,
                     [&stop](int signal) { stop.signal(signal); });
    QObject::connect(&interrupts, &InterruptWatch::withdrawn, &app, [&stop] { stop.withdraw(); });
    outputs.watch(stop, interrupts);

    outputs.runStarted(rack.ports);
    const std::vector<BoardResult> results =
        console ? runOnConsole(app, *rack.plans[0], out, outputs, interrupts, stop)
                : runOnThreads(app, rack, outputs, stop);
    int status = kExitOk;
    for (const BoardResult& r : results) status = WorseExitStatus(status, r.exit);
    outputs.runEnded(results, status);
    return outputs.flush(status, stop.stopped(), interrupts.fd());
}

}  // namespace vrx::cli
