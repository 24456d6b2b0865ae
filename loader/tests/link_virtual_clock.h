// A clock for tests that only moves when a wait for a deadline would
// otherwise idle. Such a wait first runs whatever is ready (bytes queued on the
// in-memory line, posted calls, due timers); only a turn that finds nothing
// ready lets time jump, to the earliest of the deadline and the test's own
// scheduled calls (callAfter). A response time-out thus runs out at once when
// the target stays silent, and never while it still answers. A wait without a
// deadline has no time to run out: it sleeps until a real event comes.
//
// Real timers (QTimer) do not move this clock: whatever a test wants to
// happen while a sequence waits on virtual time, it schedules with callAfter.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <functional>
#include <map>

#include "link/clock.h"

namespace vrx::test {

class VirtualClock : public Clock {
  public:
    TimePoint now() const override { return now_; }

    // Runs `call` once `after` has passed on this clock.
    void callAfter(Duration after, std::function<void()> call) {
        calls_.emplace(now_ + after, std::move(call));
    }

    void waitForEvents(std::optional<TimePoint> until) override {
        if (until && *until <= now_) return;
        // The dispatcher's own processEvents() says whether anything ran.
        if (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) return;
        if (!until) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            return;
        }
        TimePoint next = *until;
        if (!calls_.empty() && calls_.begin()->first < next) next = calls_.begin()->first;
        now_ = std::max(now_, next);
        runDueCalls();
    }

  private:
    void runDueCalls() {
        while (!calls_.empty() && calls_.begin()->first <= now_) {
            auto call = std::move(calls_.begin()->second);
            calls_.erase(calls_.begin());
            call();
        }
    }

    TimePoint now_{std::chrono::hours(1)};
    std::multimap<TimePoint, std::function<void()>> calls_;
};

}  // namespace vrx::test
