// What each board of a rack takes of the process's limits, counted before
// any board starts. A board that would go past a limit does not fail alone
// once it runs: GLib ends the whole program when a thread's event loop finds
// no descriptor or no memory. So a board that does not fit fails at once,
// naming the limit, while the others run.
//
// Descriptors: a board holds three while it runs (its thread's event loop's
// wake-up, an eventfd, or a pipe of two where there is none; its port; the
// port's lock file) and one more for a moment while it takes the lock. The
// soft limit is raised to the hard one first, as servers do.
//
// Address space (ulimit -v): a board's thread reserves its stack. Threads
// share a few malloc arenas instead of reserving one of 64 MiB each.
#pragma once

#include <QString>
#include <algorithm>

namespace vrx::cli {

// What one board holds at most while it runs.
inline constexpr int kDescriptorsPerBoard = 4;
// What the run holds besides its boards once they run (standard streams, the
// interrupt pipe, trace and log, their copies) and opens for a moment.
inline constexpr int kDescriptorsForTheRun = 8;
// Address space a board takes besides its thread's stack (the stack's guard,
// its thread's own data) and what the run keeps free for itself.
inline constexpr long long kAddressSpacePerBoard = 1LL << 20;
inline constexpr long long kAddressSpaceForTheRun = 64LL << 20;

// How many boards fit when `left` of a limit is free and each takes `each`.
constexpr int BoardsAllowed(long long left, long long each) {
    return left <= 0 ? 0 : int(std::min<long long>(left / each, 1 << 30));
}

class BoardBudget {
  public:
    // Raises the soft limit of open files, caps malloc's arenas where the
    // address space is limited, and counts what is free now.
    BoardBudget();
    // Takes a board's share; false when it does not fit.
    bool take();
    // Why a board did not fit.
    QString refusal() const;

  private:
    long long fileLimit_ = 0;
    long long spaceLimit_ = -1;  // -1: none
    int byFiles_ = 0;
    int bySpace_ = 1 << 30;
    int taken_ = 0;
};

// Raises the soft limit of open descriptors to the hard one; the limit now.
long long RaiseDescriptorLimit();

}  // namespace vrx::cli
