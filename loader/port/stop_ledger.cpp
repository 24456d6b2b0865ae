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
    Hole hole{};
    if (holeAt(at, hole)) giveBack(hole);
}

StopLedger::Nanos StopLedger::stoppedBy(Nanos at) const {
    // Read in this order, a giveBack() in between is counted twice for the
    // moment, never not at all: it adds before it claims.
    const Nanos givenUntil = givenUntil_.load(std::memory_order_acquire);
    const Nanos given = stopped_.load(std::memory_order_acquire);
    Hole hole{};
    return holeAt(at, hole) ? given + unclaimed(hole, givenUntil) : given;
}

bool StopLedger::holeAt(Nanos at, Hole& hole) const {
    const Nanos last = lastBeat_.load(std::memory_order_acquire);
    if (last == kNone) return false;
    // The heartbeat has not run since the stop: the hole is still open.
    if (at - last > kHoleBeats * beat_) {
        hole = {last, at};
        return true;
    }
    return lastHole(hole) && at - hole.to <= kRecentBeats * beat_;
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

StopLedger::Nanos StopLedger::unclaimed(Hole hole, Nanos givenUntil) const {
    // The stop began at most a beat after the last beat before the hole.
    return std::max<Nanos>(0, hole.to - std::max(hole.from + beat_, givenUntil));
}

void StopLedger::giveBack(Hole hole) {
    Nanos until = givenUntil_.load(std::memory_order_acquire);
    for (;;) {
        const Nanos more = unclaimed(hole, until);
        if (more == 0) return;
        // Added before it is claimed, so that a reader never misses it; a
        // handler that lost the claim to another takes it back.
        stopped_.fetch_add(more, std::memory_order_acq_rel);
        if (givenUntil_.compare_exchange_strong(until, hole.to, std::memory_order_acq_rel,
                                                std::memory_order_acquire))
            return;
        stopped_.fetch_sub(more, std::memory_order_acq_rel);
    }
}

}  // namespace vrx
