// The rate and the time left of a transfer, as both fronts show them beside
// its progress: vrxload in its progress line, the window in its progress bar.
#pragma once

#include <QString>

#include "port/clock.h"

namespace vrx {

// "11.3 KiB/s" and the like.
QString RateText(double bytesPerSecond);
// "m:ss".
QString DurationText(qint64 seconds);
// "  11.3 KiB/s  0:05 left" for `sent` of `total` bytes in `seconds`; empty
// while there is no rate yet. A transfer's first bytes fill the system's
// buffers faster than the line carries them: with `lineRate` (bytes per
// second) given, the rate shown is never above it.
QString RateAndTimeLeft(qint64 sent, qint64 total, double seconds, double lineRate = 0);

// Follows the progress reports of one transfer after another: a report with
// fewer bytes than the last, or of another total, starts a new transfer.
class TransferClock {
  public:
    // Seconds since the transfer that this report belongs to began.
    double secondsAt(qint64 sent, qint64 total, Clock::TimePoint now);
    void reset() { started_ = false; }

  private:
    bool started_ = false;
    Clock::TimePoint start_{};
    qint64 lastSent_ = 0;
    qint64 lastTotal_ = 0;
};

}  // namespace vrx
