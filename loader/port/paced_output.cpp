/*
 * Keeps a backlog of bytes the device took, drained at the line's rate by the time passed since
 * backlog() was last read. writeRoom() closes the gap at kWriteHighWater and reopens it only at
 * kWriteLowWater, with a timer that calls roomCame at that point. capHandOver() adds a second
 * timer that feeds a queue again once the wire has carried half the cap.
 */
#include "port/paced_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "port/serial_line.h"

namespace vrx {

PacedOutput::PacedOutput(Clock& clock, std::function<void()> roomCame)
    : clock_(clock), bytesPerSecond_(kDefaultLineRate), roomTimer_(clock, std::move(roomCame)) {}

void PacedOutput::reset() {
    backlog_ = 0;
    backlogAt_.reset();
    refilling_ = false;
    roomTimer_.stop();
    if (feedTimer_) feedTimer_->stop();
}

double PacedOutput::backlog() {
    const Clock::TimePoint now = clock_.now();
    if (backlogAt_) {
        const double carried = std::chrono::duration<double>(now - *backlogAt_).count();
        // Never below zero; for example 1000 bytes at 11520 bytes per second, read again after 50
        // ms, leaves 424.
        backlog_ = std::max(0.0, backlog_ - carried * bytesPerSecond_);
    }
    backlogAt_ = now;
    return backlog_;
}

qint64 PacedOutput::writeRoom(qint64 held) {
    const double ahead = double(held) + backlog();
    if (ahead <= double(kWriteLowWater)) refilling_ = false;
    const qint64 room = refilling_ ? 0 : kWriteHighWater - qint64(std::ceil(ahead));
    if (room > 0) return room;
    refilling_ = true;
    // A device that holds everything (XOFF) costs one wake-up per wait.
    if (!roomTimer_.isActive()) roomTimer_.start(carryTime(ahead - double(kWriteLowWater)));
    return 0;
}

void PacedOutput::capHandOver(qint64 limit, std::function<void()> feed) {
    handOverLimit_ = limit;
    feedTimer_ = std::make_unique<ClockTimer>(clock_, std::move(feed));
}

qint64 PacedOutput::handOverRoom(qint64 untaken) {
    return handOverLimit_ - qint64(std::ceil(double(untaken) + backlog()));
}

void PacedOutput::feedLater(qint64 untaken) {
    if (!feedTimer_ || feedTimer_->isActive()) return;
    const double inFlight = double(untaken) + backlog();
    // With a cap of 512 and 400 in flight, feed again after 144 bytes are carried.
    feedTimer_->start(carryTime(inFlight - double(handOverLimit_) / 2));
}

Clock::Duration PacedOutput::carryTime(double bytes) const {
    const auto time = std::chrono::duration<double>(bytes / bytesPerSecond_);
    return std::max<Clock::Duration>(std::chrono::milliseconds(1),
                                     std::chrono::duration_cast<Clock::Duration>(time));
}

}  // namespace vrx
