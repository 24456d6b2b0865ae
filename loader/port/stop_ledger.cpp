#include "port/stop_ledger.h"

#include <algorithm>

namespace vrx {

namespace {

// A beat later than this after the last one missed at least one: a hole.
// Beats that are merely late (a busy machine) stay under it.
constexpr int kHoleBeats = 2;
// A SIGCONT this soon after a hole closed is the one that ended it: once the
// process goes on, the heartbeat may run before the handler does.
constexpr int kRecentBeats = 4;
// A writer cannot sit between its two counts for long; a handler that keeps
// meeting it gives nothing rather than spin.
constexpr int kReadTries = 8;

}  // namespace

void StopLedger::beat(Nanos at) {
    const Nanos last = lastBeat_.load(std::memory_order_relaxed);
    if (last != kNone && at - last > kHoleBeats * beat_) {
        const std::uint64_t sequence = holeSequence_.load(std::memory_order_relaxed);
        holeSequence_.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        holeFrom_.store(last, std::memory_order_relaxed);
        holeTo_.store(at, std::memory_order_relaxed);
        holeSequence_.store(sequence + 2, std::memory_order_release);
    }
    lastBeat_.store(at, std::memory_order_release);
}

void StopLedger::continued(Nanos at) {
    const Nanos last = lastBeat_.load(std::memory_order_acquire);
    if (last == kNone) return;
    // The heartbeat has not run since the stop: the hole is still open.
    if (at - last > kHoleBeats * beat_) {
        giveBack({last, at});
        return;
    }
    Hole hole{};
    if (lastHole(hole) && at - hole.to <= kRecentBeats * beat_) giveBack(hole);
}

bool StopLedger::lastHole(Hole& hole) const {
    for (int tries = 0; tries < kReadTries; ++tries) {
        const std::uint64_t before = holeSequence_.load(std::memory_order_acquire);
        hole.from = holeFrom_.load(std::memory_order_relaxed);
        hole.to = holeTo_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && holeSequence_.load(std::memory_order_relaxed) == before)
            return hole.from != kNone;
    }
    return false;
}

void StopLedger::giveBack(Hole hole) {
    // The stop began at most a beat after the last beat before the hole.
    const Nanos stoppedAt = hole.from + beat_;
    Nanos until = givenUntil_.load(std::memory_order_relaxed);
    Nanos from = 0;
    do {
        from = std::max(stoppedAt, until);
        if (hole.to <= from) return;
    } while (!givenUntil_.compare_exchange_weak(until, hole.to, std::memory_order_acq_rel,
                                                std::memory_order_relaxed));
    stopped_.fetch_add(hole.to - from, std::memory_order_release);
}

}  // namespace vrx
