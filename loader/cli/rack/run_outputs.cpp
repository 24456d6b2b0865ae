/*
 * Builds and ends what a run writes besides its boards' own lines. The constructor makes, for a
 * rack only, the display with its sink to standard error and its one-second ticker; with --json it
 * also makes the JSON sink, and it builds the fan that hands events to the receivers. watch then
 * ties each output's stall and closed-pipe hooks to the run's stop and interrupt watch. runStarted
 * and runEnded bracket the boards, and flush finishes each output once before unwatch clears the
 * hooks, so calls go in that order.
 */
#include "cli/rack/run_outputs.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "cli/board/interrupt_watch.h"
#include "cli/board/run_stop.h"
#include "cli/output/console_output.h"

namespace vrx::cli {

RunOutputs::RunOutputs(const CliOptions& options, ConsoleOutput& out, bool console)
    : options_(options), out_(out), files_(options.trace, options.log, out) {
    // A rack's display and the JSON lines go out from this thread's
    // event loop, without blocking it or a board.
    if (!console) {
        // The sink reads displayOut_ only when it is called, and displayOut_ is set below, before
        // any event reaches the display; lines are kept in place only when standard error is a
        // terminal and --quiet is not given.
        display_.emplace([this](const QByteArray& bytes) { displayOut_->write(bytes); },
                         ::isatty(STDERR_FILENO) == 1 && !options.quiet, steadyClock());
        display_->columns = [] {
            winsize size{};
            // 0 when standard error is no terminal, as when it goes to a file; the display then
            // treats the width as unknown.
            return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? int(size.ws_col) : 0;
        };
        displayOut_ = OutputSink::forStream(stderr, steadyClock());
    }
    if (display_) {
        // A long wait's seconds go on on the boards' lines while nothing else happens.
        ticker_.setInterval(std::chrono::seconds(1));
        QObject::connect(&ticker_, &QTimer::timeout, [this] { display_->tick(); });
        ticker_.start();
    }
    if (options.json) jsonOut_ = OutputSink::forStream(stdout, steadyClock());
    // --quiet leaves a rack's progress out; its boards' messages and the table stay.
    std::vector<RunEvents*> receivers;
    // With --quiet the display gets no events; runStarted below still hands it the ports, so its
    // boards' lines and the table keep their names.
    if (display_ && !options.quiet) receivers.push_back(&*display_);
    if (options.json) receivers.push_back(&json_);
    events_.emplace(std::move(receivers));
}

void RunOutputs::watch(RunStop& stop, InterruptWatch& interrupts) {
    const auto bound = StallBound(options_);
    // The hooks hold `stop` and `interrupts` by reference; unwatch must clear them before either
    // goes away.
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
        // Only EPIPE counts as a reader gone; any other error stays in the sink's failure for
        // flush to find.
        output.failed = [closed](int error, const QString&) {
            if (error == EPIPE) closed();
        };
    };
    if (displayOut_) watch(*displayOut_, "standard error");
    if (jsonOut_) watch(*jsonOut_, "standard output");
}

void RunOutputs::runStarted(const QStringList& ports) {
    events_->runStarted(options_.commands, ports);
    if (display_ && options_.quiet) display_->runStarted(options_.commands, ports);
}

void RunOutputs::runEnded(const std::vector<BoardResult>& results, int status) {
    if (display_) display_->summary(results);
    events_->runEnded(status);
}

int RunOutputs::flush(int status, bool stopped, int wakeFd) {
    const auto bound = stopped ? std::optional<Clock::Duration>(kStoppedFlush)
                               : std::optional<Clock::Duration>(StallBound(options_));
    // Only an OK status turns to kExitFailed, with its complaint; a status already failing, say
    // kExitPort, keeps its value and no complaint is printed.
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
    // The console is finished last, so the complaints above still go out through it.
    flushed(out_.finish(bound, wakeFd), {});
    unwatch();
    return status;
}

void RunOutputs::unwatch() {
    out_.closed = nullptr;
    out_.stalled = nullptr;
    files_.stalled = nullptr;
    // A console run has no display sink and a run without --json no JSON sink; their hooks are
    // skipped.
    for (auto* output : {&displayOut_, &jsonOut_}) {
        if (*output) {
            (*output)->stalled = nullptr;
            (*output)->failed = nullptr;
        }
    }
}

}  // namespace vrx::cli
