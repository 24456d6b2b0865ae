/*
 * Real clock: now reads std::chrono::steady_clock, and waitForEvents runs one blocking event-loop
 * turn, ended by a single-shot precise timer when a deadline is given.
 */
#include "link/clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace vrx {

Clock::TimePoint SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

void SteadyClock::waitForEvents(std::optional<TimePoint> until) {
    if (!until) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    // Rounded up, so 0.3 ms left becomes 1 ms rather than 0, which would return before the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now());
    if (left.count() <= 0) return;
    // Wakes the sleep at the deadline should nothing else come first.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(left);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

Clock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace vrx
