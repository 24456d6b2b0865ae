#include "port/deadline.h"

#include <algorithm>

namespace vrx {

Deadline::Deadline(Clock& clock, std::function<void()> passed) : clock_(clock) {
    if (!passed) return;
    alarm_ = clock.makeAlarm([this, call = std::move(passed)] {
        // A real timer and the clock read the time apart: one that woke
        // before the clock says the end has come goes again at the end, so
        // the call only ever sees a passed deadline.
        if (end_ && !this->passed())
            alarm_->set(*end_);
        else if (end_)
            call();
    });
}

void Deadline::start(Clock::Duration length) {
    length_ = length;
    end_ = clock_.now() + length;
    resumptions_ = clock_.resumptions();
    if (alarm_) alarm_->set(*end_);
}

void Deadline::stop() {
    end_.reset();
    if (alarm_) alarm_->cancel();
}

bool Deadline::restartAfterResume() {
    if (!end_ || clock_.resumptions() == resumptions_) return false;
    start(length_);
    return true;
}

bool Deadline::waitUntil(const std::function<bool()>& done,
                         std::optional<Clock::Duration> lookAgain) {
    for (;;) {
        if (done()) return true;
        if (passed()) return false;
        std::optional<Clock::TimePoint> wake = end_;
        if (lookAgain) {
            const Clock::TimePoint look = clock_.now() + *lookAgain;
            wake = wake ? std::min(*wake, look) : look;
        }
        clock_.waitForEvents(wake);
    }
}

}  // namespace vrx
