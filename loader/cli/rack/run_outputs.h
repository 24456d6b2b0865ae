// What a run writes besides its boards' own lines: the console, the trace
// and log, a rack's display, the JSON lines. A reader that stalls past the
// wait ends every board, as a stalled line ends its own; one that went away
// ends them as a closed standard output does. Each is flushed once, at the
// run's end.
#pragma once

#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "cli/board/board_run.h"
#include "cli/board/run_events.h"
#include "cli/output/output_sink.h"
#include "cli/output/run_output_files.h"
#include "cli/plan/cli_options.h"
#include "cli/rack/json_events.h"
#include "cli/rack/rack_display.h"

namespace vrx::cli {

class ConsoleOutput;
class InterruptWatch;
class RunStop;

class RunOutputs {
  public:
    // `console`: the run's one board shows on the console, without a rack's display.
    RunOutputs(const CliOptions& options, ConsoleOutput& out, bool console);
    ~RunOutputs() { unwatch(); }
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    const QString& refusal() const { return files_.refusal(); }
    BoardFiles files() const { return {files_.trace(), files_.log()}; }
    RunEvents& events() { return *events_; }
    RackDisplay* display() { return display_ ? &*display_ : nullptr; }

    // A reader that stalls stops the run through `stop`; one that went away
    // is told to `interrupts`.
    void watch(RunStop& stop, InterruptWatch& interrupts);
    void runStarted(const QStringList& ports);
    void runEnded(const std::vector<BoardResult>& results, int status);
    // The run's end: what still waits goes out, after a stop for a short
    // while only, not a whole --wait. The exit status, worse when an output
    // was cut short.
    int flush(int status, bool stopped, int wakeFd);

  private:
    // Whatever is written once the run's stop and interrupt watch are gone
    // finds no hook to call.
    void unwatch();

    const CliOptions& options_;
    ConsoleOutput& out_;
    RunOutputFiles files_;
    std::unique_ptr<OutputSink> displayOut_;
    std::unique_ptr<OutputSink> jsonOut_;
    std::optional<RackDisplay> display_;
    QTimer ticker_;
    JsonEvents json_{[this](const QByteArray& line) { jsonOut_->write(line); }, steadyClock()};
    std::optional<EventFan> events_;
};

}  // namespace vrx::cli
