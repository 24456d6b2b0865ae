/*
 * Meters a UART's byte rate as a bucket. accrue() adds baud/10 bytes per elapsed second of the
 * board's clock, capped at kPaceBurst, and available(), spend() and timeUntil() each accrue before
 * they read or change the allowance.
 */
#include "sim/line_pace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vrx::sim {

LinePace::LinePace(const Clock& clock, int baud)
    : clock_(&clock), baud_(std::max(baud, 0)), bytesPerSecond_(baud_ / 10.0), last_(clock.now()) {}

void LinePace::accrue() {
    const Clock::TimePoint now = clock_->now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    allowance_ = std::min(double(kPaceBurst), allowance_ + seconds * bytesPerSecond_);
    last_ = now;
}

qint64 LinePace::available() {
    if (unlimited()) return std::numeric_limits<qint64>::max();
    accrue();
    return qint64(allowance_);
}

void LinePace::spend(qint64 bytes) {
    if (unlimited()) return;
    accrue();
    allowance_ -= double(bytes);
}

std::chrono::milliseconds LinePace::timeUntil(qint64 bytes) {
    if (unlimited()) return std::chrono::milliseconds(0);
    accrue();
    // The request is capped at the burst, which is all the allowance can ever hold; e.g. at 115200
    // baud (11520 bytes/s) 32 missing bytes give ceil(2.78) = 3 ms.
    const double missing = double(std::min(bytes, kPaceBurst)) - allowance_;
    return std::chrono::milliseconds(
        std::max(1, int(std::ceil(missing / bytesPerSecond_ * 1000.0))));
}

}  // namespace vrx::sim
