// vrxload's --wait as the link keeps it: one deadline per wait, on the link's
// clock. A wait is one thing the sequence waits for, from its first byte to
// its last: an answer (a character, an acknowledgement, a whole frame, the
// boot ID), a script's "<" text, or room on the line (a stall). The bytes of a
// frame are part of its wait, not waits of their own, so a frame that
// trickles in cannot keep a run alive.
//
// The outermost Scope of a wait arms the deadline; scopes opened inside it
// join it. Once the deadline has passed (its alarm goes off in the event
// loop, or a check finds it passed first) the owner is told, once per wait,
// and turns it into the link's one stop. Without a bound nothing is armed.
// The time the process was stopped is not part of a wait (see Deadline).
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "port/clock.h"
#include "port/deadline.h"

namespace vrx {

class WaitDeadline {
  public:
    enum class Kind {
        Answer,  // bytes from the target
        Text,    // a script's "<" text
        Room,    // the line taking more bytes
        Drain,   // what was written going out (the drain says what stayed behind)
    };

    // What ran out: the kind of wait and, when whoever opened it named it,
    // the failure text; empty: the owner names it.
    using Expired = std::function<void(Kind kind, const QString& cause)>;

    WaitDeadline(Clock& clock, Expired expired);

    void setBound(std::optional<Clock::Duration> bound) { bound_ = bound; }
    std::optional<Clock::Duration> bound() const { return bound_; }

    // Ends the wait it opened (or leaves the one it joined) when it goes.
    class Scope {
      public:
        Scope(Scope&& other) noexcept : deadline_(std::exchange(other.deadline_, nullptr)) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope() {
            if (deadline_) deadline_->leave();
        }

      private:
        friend class WaitDeadline;
        explicit Scope(WaitDeadline* deadline) : deadline_(deadline) {}
        WaitDeadline* deadline_;
    };

    // A wait begins, or, inside one, is part of it.
    [[nodiscard]] Scope begin(Kind kind, const QString& cause = {});

    // When the running wait runs out; nothing without a wait or a bound.
    std::optional<Clock::TimePoint> end() const { return deadline_.end(); }
    // True once the running wait's deadline has passed; the owner hears of
    // it the first time.
    bool check();

  private:
    void leave();
    void expire();

    Expired expired_;
    std::optional<Clock::Duration> bound_;
    int depth_ = 0;
    Kind kind_ = Kind::Answer;
    QString cause_;
    bool told_ = false;
    // Its alarm wakes a wait that sleeps for nothing else (a script's "<"
    // wait, the terminal's), so the stop lands without anyone looking.
    Deadline deadline_;
};

}  // namespace vrx
