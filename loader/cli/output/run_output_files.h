// The files a vrxload run writes as it goes: --trace (every byte on the line)
// and --log (what the board sends in terminal). Opened after the run's plan
// was accepted and before the port opens, without ever blocking: a FIFO that
// no program reads is refused at once instead of hanging the run before it
// starts. They are written without blocking (OutputSink): a reader
// that takes nothing past the stall bound is told to `stalled`. A write that
// fails later is said at once and fails the run at its end.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "cli/output/line_trace.h"
#include "cli/output/output_sink.h"

namespace vrx::cli {

class ConsoleOutput;

// Opens `name` to be written from its start (a regular file is truncated),
// creating it if need be, non-blocking: the descriptor, or why not.
struct OpenedForWriting {
    int fd = -1;
    QString error;
};
OpenedForWriting OpenForWriting(const QString& name);

class RunOutputFiles {
  public:
    // `trace`, `log`: the names; "" for none. Warnings go to `out`.
    RunOutputFiles(const QString& trace, const QString& log, ConsoleOutput& out);
    RunOutputFiles(const RunOutputFiles&) = delete;
    RunOutputFiles& operator=(const RunOutputFiles&) = delete;

    // Why a file could not be opened ("cannot write the trace file T: ..."),
    // or "" when every file named is open.
    const QString& refusal() const { return refusal_; }
    LineTrace* trace() const { return trace_.get(); }
    OutputSink* log() const { return logFile_.get(); }

    // A reader that takes nothing for `bound` while bytes wait is told to
    // `stalled` with what it reads ("the trace file T"), once.
    void watchStalls(std::optional<Clock::Duration> bound);
    std::function<void(const QString& what)> stalled;
    // The program's end: as ConsoleOutput::finish. True when all went out.
    bool finish(std::optional<Clock::Duration> bound, int wakeFd);

  private:
    std::unique_ptr<OutputSink> traceFile_;
    std::unique_ptr<OutputSink> logFile_;
    QString traceName_;
    QString logName_;
    std::unique_ptr<LineTrace> trace_;
    QString refusal_;
};

}  // namespace vrx::cli
