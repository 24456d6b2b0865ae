/*
 * Decides when a progress report earns a log line: on reaching a new tenth of the total, or after
 * ten quiet seconds.
 */
#include "cli/output/progress_log.h"

#include "cli/output/console_output.h"

namespace vrx::cli {

std::optional<QString> ProgressLog::report(qint64 sent, qint64 total, double seconds,
                                           Clock::TimePoint now) {
    if (!started_ || sent < lastSent_ || total != total_) {
        started_ = true;
        total_ = total;
        step_ = 0;
        lastLine_ = now;
    }
    lastSent_ = sent;
    if (total <= 0 || sent >= total) return std::nullopt;
    // With total 32768, sent 12288 gives step 3.
    const int step = int(sent * kSteps / total);
    if (step <= step_ && now - lastLine_ < kQuietest) return std::nullopt;
    step_ = std::max(step, step_);
    lastLine_ = now;
    return ProgressCounts(sent, total, seconds);
}

}  // namespace vrx::cli
