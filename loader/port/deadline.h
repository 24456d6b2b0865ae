// The one way a wait is bounded: a time on a Clock by which it ends. Every
// wait of the loader holds one: an answer, room on the line, the drain, a
// network port's opening, the response time-out, the DTR pulse, a console
// question, the last words after a session, an output's stalled reader.
//
// Started, a deadline ends its length from then; stopped, it never passes
// and a wait on it sleeps until its condition holds. Given a call, its alarm
// runs the call from the event loop once the end has come, so a wait that
// sleeps for nothing else still wakes in time and a watcher hears of it
// without looking. The alarm goes with the deadline.
//
// A process that was stopped (Ctrl-Z, SIGSTOP) and resumed has lost that
// time to nobody's fault: restartAfterResume() gives a deadline that was
// started before the stop its whole length again, so the line is looked at
// before anything counts as late.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "port/clock.h"

namespace vrx {

class Deadline {
  public:
    explicit Deadline(Clock& clock, std::function<void()> passed = {});
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // Ends `length` from now (a running one starts again).
    void start(Clock::Duration length);
    void stop();
    bool running() const { return end_.has_value(); }
    // When it ends; nothing while stopped.
    std::optional<Clock::TimePoint> end() const { return end_; }
    // The length it was last started with.
    Clock::Duration length() const { return length_; }
    // True once a running deadline's end has come.
    bool passed() const { return end_ && clock_.now() >= *end_; }
    // Starts a running deadline again with its length when the process was
    // resumed since it started; true when it did.
    bool restartAfterResume();

    // Sleeps in the event loop until `done` holds (true) or the deadline has
    // passed (false); `done` is asked first, and again after every turn.
    // `lookAgain`: a condition that no event announces is asked at least
    // that often.
    bool waitUntil(const std::function<bool()>& done,
                   std::optional<Clock::Duration> lookAgain = std::nullopt);
    // Sleeps in the event loop until the deadline has passed.
    void waitOut() {
        waitUntil([] { return false; });
    }

  private:
    Clock& clock_;
    std::unique_ptr<Clock::Alarm> alarm_;
    std::optional<Clock::TimePoint> end_;
    Clock::Duration length_{};
    unsigned resumptions_ = 0;
};

}  // namespace vrx
