// How long the process has been stopped (SIGSTOP, Ctrl-Z, SIGTTIN, SIGTTOU)
// in all: the time the real clock leaves out of every deadline, because
// nothing could look at the line, the terminal or a reader meanwhile.
//
// No signal says how long a stop lasted. SIGSTOP cannot be caught, and
// SIGCONT alone proves nothing: anyone may send it to a running process
// (kill -CONT, a shell's bg), and a stream of them must not keep a wait
// alive. A stop does leave a mark of its own: a hole in the process's
// progress. A heartbeat thread beats every `beat`; while the process is
// stopped no beat comes. A SIGCONT that meets such a hole (one still open,
// or one that closed just before it) gives the hole's time back; each hole
// is given back once, so a SIGCONT to a running process, which finds the
// beats on time, gives nothing.
//
// What is given back is a lower bound: the stop began at most a beat after
// the last beat before the hole, and that beat is kept. A hole can also be a
// machine so loaded that the heartbeat did not run; a SIGCONT that meets it
// gives that time back too, time the process could not have used either.
// Either way nothing beyond the holes is ever given back.
//
// Once a stopped process goes on, all its threads do, and the handler runs
// in one of them, maybe after another thread has looked at a deadline. So
// stoppedBy() counts, beside what was given back, the hole a SIGCONT would
// give back if it came now: no thread sees a deadline passed for the stop
// before the handler has run. When no SIGCONT comes (a late heartbeat) that
// part lapses a few beats after the hole closed.
//
// Times are nanoseconds of the monotonic clock. Every member is lock-free:
// continued() runs in a signal handler, beat() in the heartbeat thread, and
// the readers anywhere.
#pragma once

#include <atomic>
#include <cstdint>

namespace vrx {

class StopLedger {
  public:
    using Nanos = std::int64_t;

    explicit constexpr StopLedger(Nanos beat) : beat_(beat) {}
    StopLedger(const StopLedger&) = delete;
    StopLedger& operator=(const StopLedger&) = delete;

    // The heartbeat ran at `at`. Only one thread beats.
    void beat(Nanos at);
    // SIGCONT came at `at`. Async-signal-safe.
    void continued(Nanos at);
    // The stopped time given back so far.
    Nanos stopped() const { return stopped_.load(std::memory_order_acquire); }
    // The stopped time as a reader at `at` must count it: what was given
    // back, and what a SIGCONT at `at` would give back.
    Nanos stoppedBy(Nanos at) const;

  private:
    struct Hole {
        Nanos from;  // the last beat before it
        Nanos to;    // the first beat after it, or the time it is looked at
    };

    // The hole a SIGCONT at `at` would close, if any.
    bool holeAt(Nanos at, Hole& hole) const;
    bool lastHole(Hole& hole) const;
    // What of `hole` is not given back yet, with everything up to `givenUntil` given.
    Nanos unclaimed(Hole hole, Nanos givenUntil) const;
    void giveBack(Hole hole);

    static constexpr Nanos kNone = INT64_MIN;

    const Nanos beat_;
    std::atomic<Nanos> lastBeat_{kNone};
    // The last hole that closed, written by the heartbeat under a sequence
    // count (odd while it writes), so that a reader never mixes two holes.
    std::atomic<std::uint64_t> holeSequence_{0};
    std::atomic<Nanos> holeFrom_{kNone};
    std::atomic<Nanos> holeTo_{kNone};
    // Given back up to here: a hole is never given back twice.
    std::atomic<Nanos> givenUntil_{kNone};
    std::atomic<Nanos> stopped_{0};

    static_assert(std::atomic<Nanos>::is_always_lock_free);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace vrx
