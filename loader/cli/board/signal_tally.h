// How the signals that reach vrxload count. GNU timeout sends its TERM to its
// child and then to the child's process group, and a CI runner or systemd
// that signals a whole group adds one more: a single request to stop can
// arrive two or three times within a millisecond. The same signal again
// within kSignalEcho of the one before counts once; any other signal, or the
// same one later, while a first stands, is a second signal. Used from the
// signal handler (which runs with the other watched signals blocked): no
// allocation, no lock, only lock-free atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace vrx::cli {

// How close behind the one before a repeat of the same signal is its echo.
inline constexpr std::int64_t kSignalEchoNs = 100'000'000;

enum class SignalCount { First, Echo, Second };

class SignalTally {
  public:
    // `signal` arrived at `nowNs` (a monotonic clock).
    SignalCount count(int signal, std::int64_t nowNs) {
        // An echo is measured from the signal it repeats, so a stream of
        // repeats does not stay an echo for ever.
        const bool echo = signal == last_.load() && nowNs - at_.load() < kSignalEchoNs;
        const bool standing = standing_.exchange(true);
        if (standing && echo) return SignalCount::Echo;
        last_.store(signal);
        at_.store(nowNs);
        return standing ? SignalCount::Second : SignalCount::First;
    }
    // The standing signal was answered (a cancel withdrawn): the next one is a first again.
    void withdraw() { standing_.store(false); }

  private:
    std::atomic<bool> standing_{false};
    std::atomic<int> last_{0};
    std::atomic<std::int64_t> at_{0};
};

}  // namespace vrx::cli
