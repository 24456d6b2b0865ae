#include "port/deadline.h"

#include <algorithm>

namespace vrx {

Deadline::Deadline(Clock& clock, std::function<void()> passed) : clock_(clock) {
    if (!passed) return;
    alarm_ = clock.makeAlarm([this, call = std::move(passed)] {
        // A real timer and the clock read the time apart, and a stop of the
        // process moves the end on after the alarm was set: one that went
        // before the end goes again at the end, so the call only ever sees a
        // passed deadline.
        if (!running()) return;
        if (this->passed())
            call();
        else
            alarm_->set(*end());
    });
}

void Deadline::start(Clock::Duration length) {
    length_ = length;
    started_ = clock_.now();
    stoppedBefore_ = clock_.stopped();
    if (alarm_) alarm_->set(*end());
}

void Deadline::stop() {
    started_.reset();
    if (alarm_) alarm_->cancel();
}

std::optional<Clock::TimePoint> Deadline::end() const {
    if (!started_) return std::nullopt;
    // Never shorter than its length, should a stop counted on suspicion
    // before it started lapse.
    return *started_ + length_ + std::max(Clock::Duration{}, clock_.stopped() - stoppedBefore_);
}

bool Deadline::passed() const {
    const std::optional<Clock::TimePoint> at = end();
    return at && clock_.now() >= *at;
}

bool Deadline::waitUntil(const std::function<bool()>& done,
                         std::optional<Clock::Duration> lookAgain) {
    for (;;) {
        if (done()) return true;
        if (passed()) return false;
        std::optional<Clock::TimePoint> wake = end();
        if (lookAgain) {
            const Clock::TimePoint look = clock_.now() + *lookAgain;
            wake = wake ? std::min(*wake, look) : look;
        }
        clock_.waitForEvents(wake);
    }
}

}  // namespace vrx
