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
// A deadline runs on the process's own time: the time it was stopped
// (Ctrl-Z, SIGSTOP) while the deadline ran moves its end on by as much, so a
// wait never blames the line, the user or a reader for a time when nothing
// could look at them. A caller has nothing to do for it.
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
    bool running() const { return started_.has_value(); }
    // When it ends as far as is known now (a later stop of the process moves
    // it on); nothing while stopped.
    std::optional<Clock::TimePoint> end() const;
    // The length it was last started with.
    Clock::Duration length() const { return length_; }
    // True once a running deadline's end has come.
    bool passed() const;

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
    std::optional<Clock::TimePoint> started_;
    Clock::Duration length_{};
    // The clock's stopped time when it started.
    Clock::Duration stoppedBefore_{};
};

}  // namespace vrx
