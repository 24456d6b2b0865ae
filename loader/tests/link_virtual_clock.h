// A clock for tests that only moves when the event loop would otherwise
// idle: a wait with a deadline first runs whatever is ready (bytes queued on
// the in-memory line, posted calls, due timers); only when a turn finds
// nothing ready does time jump to the deadline. A response time-out thus runs
// out at once when the target stays silent, and never while it still answers.
//
// Real timers (a paced simulator, a board's reset delay) do not move this
// clock; tests that need them keep the real one.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "link/clock.h"

namespace vrx::test {

class VirtualClock : public Clock {
  public:
    TimePoint now() const override { return now_; }
    void advance(Duration by) { now_ += by; }

    void waitForEvents(std::optional<TimePoint> until) override {
        if (!until) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            return;
        }
        if (*until <= now_) return;
        // processEvents() of the dispatcher says whether anything ran.
        if (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) return;
        now_ = *until;
        ++jumps_;
    }

    // How often time jumped to a deadline.
    int jumps() const { return jumps_; }

  private:
    TimePoint now_{std::chrono::hours(1)};
    int jumps_ = 0;
};

}  // namespace vrx::test
