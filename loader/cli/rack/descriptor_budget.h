// Open descriptors are a limit every board of a rack shares. A board holds
// three while it runs: its thread's event loop's wake-up (an eventfd; a pipe
// of two where there is none), its port, and the port's lock file; taking
// the lock opens one more for a moment. A board that would go past the limit
// would not fail alone: GLib ends the whole program when its thread's event
// loop finds no descriptor. So the run counts them before any board starts,
// and a board that does not fit fails at once, naming the limit, while the
// others run. The soft limit is raised to the hard one first, as servers do.
#pragma once

#include <QString>
#include <algorithm>

namespace vrx::cli {

// What one board holds at most while it runs.
inline constexpr int kDescriptorsPerBoard = 4;
// What the run holds besides its boards once they run (standard streams, the
// interrupt pipe, trace and log, their copies) and opens for a moment.
inline constexpr int kDescriptorsForTheRun = 8;

// How many boards fit under a limit of `limit` descriptors when `open` are open.
constexpr int BoardsAllowed(long long limit, long long open) {
    const long long left = limit - open - kDescriptorsForTheRun;
    return left <= 0 ? 0 : int(std::min<long long>(left / kDescriptorsPerBoard, 1 << 30));
}

// The run's share of descriptors: the soft limit raised to the hard one,
// less what is open now.
class DescriptorBudget {
  public:
    DescriptorBudget();
    // Takes a board's share; false when it does not fit.
    bool take();
    // Why a board did not fit.
    QString refusal() const;

  private:
    long long limit_ = 0;
    int allowed_ = 0;
    int taken_ = 0;
};

// Raises the soft limit of open descriptors to the hard one; the limit now.
long long RaiseDescriptorLimit();

}  // namespace vrx::cli
