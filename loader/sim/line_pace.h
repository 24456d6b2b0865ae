// The pace of a UART: at `baud` with a start and a stop bit a byte takes ten
// bit times, so no more than baud / 10 bytes cross per second. LinePace hands
// out that allowance as it accrues, holding at most a FIFO's worth for an idle
// line, so a burst after a pause is no longer than a real UART would send.
//
// Time comes from the clock the board runs on, so a test's virtual clock
// paces the line as well.
#pragma once

#include <QtGlobal>
#include <chrono>

#include "port/clock.h"

namespace vrx::sim {

inline constexpr int kDefaultBaud = 115200;
// What an idle UART lets through at once: its FIFO.
inline constexpr qint64 kPaceBurst = 64;

class LinePace {
  public:
    // baud <= 0: no pace at all (as fast as the line goes).
    explicit LinePace(const Clock& clock, int baud = 0);

    bool unlimited() const { return bytesPerSecond_ <= 0; }
    int baud() const { return baud_; }
    // Bytes that may cross now.
    qint64 available();
    void spend(qint64 bytes);
    // Time until `bytes` may cross, in whole milliseconds (at least 1; none
    // when unlimited): waking sooner would only find a byte or two.
    std::chrono::milliseconds timeUntil(qint64 bytes);

  private:
    void accrue();

    const Clock* clock_;
    int baud_ = 0;
    double bytesPerSecond_ = 0;
    double allowance_ = 0;
    Clock::TimePoint last_;
};

}  // namespace vrx::sim
