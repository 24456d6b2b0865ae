// The time the link's waits and deadlines are measured on, and the simulated
// board's delays are scheduled on. The real clock is the monotonic one Qt's
// timers run on; tests give a virtual clock, so a sequence that waits out a
// response time-out, or a board that waits out its reset delay, finishes in
// CPU time.
//
// Every wait sleeps in the event loop until the next event (data, timer,
// input) or its deadline, whichever comes first: never a spin, never a
// blocking call that would freeze the window.
//
// A process that was stopped (Ctrl-Z, SIGSTOP) and continued has lost that
// time to nobody's fault: the clock keeps how long it was stopped, and every
// Deadline leaves that time out, so a wait never blames the line for it.
//
// Work at a later time goes through a ClockTimer: a single-shot timer on one
// clock that cancels itself when it goes, so nothing runs on behalf of an
// object that is gone. The clock must outlive its timers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vrx {

class Clock {
  public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    // One pending call of a clock; what a ClockTimer holds.
    class Alarm {
      public:
        virtual ~Alarm() = default;
        // Runs the alarm's call once `at` has come; a pending call is replaced.
        virtual void set(TimePoint at) = 0;
        virtual void cancel() = 0;
        virtual bool pending() const = 0;
    };

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // One turn of the event loop that sleeps until an event comes or `until`
    // has passed. Returns at once when `until` has already passed.
    virtual void waitForEvents(std::optional<TimePoint> until) = 0;
    // An alarm that runs `call` from the event loop, on this clock's time.
    virtual std::unique_ptr<Alarm> makeAlarm(std::function<void()> call) = 0;
    // How long the process has been stopped in all, while time went on and
    // nothing could look at anything. It grows with each stop; a part that
    // was counted on suspicion may lapse again (see StopLedger).
    virtual Duration stopped() const { return {}; }
};

// A single-shot timer on a Clock, stopped when it goes out of scope.
class ClockTimer {
  public:
    ClockTimer(Clock& clock, std::function<void()> call)
        : clock_(&clock), alarm_(clock.makeAlarm(std::move(call))) {}

    // Runs the call once `after` has passed from now (restarting a pending one).
    void start(Clock::Duration after) { alarm_->set(clock_->now() + after); }
    void stop() { alarm_->cancel(); }
    bool isActive() const { return alarm_->pending(); }

  private:
    Clock* clock_;
    std::unique_ptr<Clock::Alarm> alarm_;
};

// std::chrono::steady_clock, which is CLOCK_MONOTONIC as Qt's timers are; its
// alarms are precise QTimers. Its stopped time is the process's StopLedger.
class SteadyClock : public Clock {
  public:
    // Keeps the process's stopped time from here on.
    SteadyClock();
    TimePoint now() const override;
    void waitForEvents(std::optional<TimePoint> until) override;
    std::unique_ptr<Alarm> makeAlarm(std::function<void()> call) override;
    Duration stopped() const override;
};

// The one real clock of the program.
Clock& steadyClock();

}  // namespace vrx
