// A clock for tests that only moves when a wait would otherwise idle. Such a
// wait first runs whatever is ready (bytes queued on the in-memory line,
// posted calls, due timers); only a turn that finds nothing ready lets time
// jump, to the earliest of the deadline and the calls scheduled on this clock
// (the alarms of ClockTimers, e.g. a simulated board's delays, and the test's
// own callAfter). A response time-out thus runs out at once when the target
// stays silent, and never while it still answers. A wait without a deadline
// and with nothing scheduled has no time to run out: it sleeps until a real
// event comes.
//
// Real timers (QTimer) do not move this clock: whatever a test wants to
// happen while a sequence waits on virtual time, it schedules on the clock.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "port/clock.h"

namespace vrx::test {

class VirtualClock : public Clock {
  public:
    TimePoint now() const override { return now_; }

    // Runs `call` once `after` has passed on this clock.
    void callAfter(Duration after, std::function<void()> call) {
        schedule(now_ + after, std::move(call));
    }

    // Moves time on by `by` at once, running every call that falls due, in
    // time order: for tests that step time by hand.
    void advance(Duration by) {
        const TimePoint end = now_ + by;
        while (!calls_.empty() && calls_.begin()->first.first <= end) runNextCall();
        // A call may have moved time on further (a stop).
        now_ = std::max(now_, end);
    }

    // Runs the calls that are due by now, without moving time; true when any ran.
    bool runDueCalls() {
        bool ran = false;
        while (!calls_.empty() && calls_.begin()->first.first <= now_) {
            runNextCall();
            ran = true;
        }
        return ran;
    }

    void waitForEvents(std::optional<TimePoint> until) override {
        if (until && *until <= now_) return;
        // The dispatcher's own processEvents() says whether anything ran.
        if (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) return;
        std::optional<TimePoint> next = until;
        if (!calls_.empty() && (!next || calls_.begin()->first.first < *next))
            next = calls_.begin()->first.first;
        if (!next) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            return;
        }
        advance(std::max(*next, now_) - now_);
    }

    std::unique_ptr<Alarm> makeAlarm(std::function<void()> call) override {
        return std::make_unique<VirtualAlarm>(*this, std::move(call));
    }

    // The process is stopped for `by` (Ctrl-Z, SIGSTOP) and goes on: time
    // moves on by `by`, counted as stopped, with nothing run meanwhile; then
    // the calls that fell due run, as timers do once a process goes on.
    void stopFor(Duration by) {
        now_ += by;
        stopped_ += by;
        runDueCalls();
    }
    Duration stopped() const override { return stopped_; }

  private:
    // Calls due at the same time run in the order they were scheduled.
    using Key = std::pair<TimePoint, quint64>;

    class VirtualAlarm : public Alarm {
      public:
        VirtualAlarm(VirtualClock& clock, std::function<void()> call)
            : clock_(clock), call_(std::move(call)) {}
        ~VirtualAlarm() override { cancel(); }
        void set(TimePoint at) override {
            cancel();
            key_ = clock_.schedule(at, [this] { call_(); });
        }
        void cancel() override {
            if (key_) clock_.calls_.erase(*key_);
            key_.reset();
        }
        bool pending() const override { return key_ && clock_.calls_.contains(*key_); }

      private:
        VirtualClock& clock_;
        std::function<void()> call_;
        std::optional<Key> key_;
    };

    Key schedule(TimePoint at, std::function<void()> call) {
        const Key key{at, nextSeq_++};
        calls_.emplace(key, std::move(call));
        return key;
    }

    void runNextCall() {
        const auto first = calls_.begin();
        now_ = std::max(now_, first->first.first);
        auto call = std::move(first->second);
        calls_.erase(first);
        call();
    }

    TimePoint now_{std::chrono::hours(1)};
    quint64 nextSeq_ = 0;
    Duration stopped_{};
    std::map<Key, std::function<void()>> calls_;
};

}  // namespace vrx::test
