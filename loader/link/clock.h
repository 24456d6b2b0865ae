// The time the link's waits and deadlines are measured on. The real clock is
// the monotonic one Qt's timers run on; tests give a virtual clock, so a
// sequence that waits out a response time-out finishes in CPU time.
//
// Every wait sleeps in the event loop until the next event (data, timer,
// input) or its deadline, whichever comes first: never a spin, never a
// blocking call that would freeze the window.
#pragma once

#include <chrono>
#include <optional>

namespace vrx {

class Clock {
  public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // One turn of the event loop that sleeps until an event comes or `until`
    // has passed. Returns at once when `until` has already passed.
    virtual void waitForEvents(std::optional<TimePoint> until) = 0;
};

// std::chrono::steady_clock, which is CLOCK_MONOTONIC as Qt's timers are.
class SteadyClock : public Clock {
  public:
    TimePoint now() const override;
    void waitForEvents(std::optional<TimePoint> until) override;
};

// The one real clock of the program.
Clock& steadyClock();

}  // namespace vrx
