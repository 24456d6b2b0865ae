// A transfer's progress where no bar can be drawn (standard error is a log
// file or a pipe): a line at every tenth of the transfer and at least every
// 10 seconds, so a long load never leaves a log silent for minutes (some CI
// systems end a job that prints nothing for a while).
#pragma once

#include <QString>
#include <optional>

#include "port/clock.h"

namespace vrx::cli {

class ProgressLog {
  public:
    static constexpr int kSteps = 10;
    static constexpr std::chrono::seconds kQuietest{10};

    // The line to log for this report of a transfer `seconds` after it began,
    // or nothing yet. A report with fewer bytes than the last, or of another
    // total, starts a new transfer; the transfer's end gives no line (the log
    // says "done" then).
    std::optional<QString> report(qint64 sent, qint64 total, double seconds, Clock::TimePoint now);
    void reset() { started_ = false; }

  private:
    bool started_ = false;
    qint64 lastSent_ = 0;
    qint64 total_ = 0;
    int step_ = 0;  // tenths logged so far
    Clock::TimePoint lastLine_{};
};

}  // namespace vrx::cli
