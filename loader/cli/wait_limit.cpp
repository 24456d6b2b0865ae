#include "cli/wait_limit.h"

#include <QDeadlineTimer>
#include <algorithm>

#include "link/loader_state.h"

namespace vrx::cli {

namespace {

qint64 steadyMilliseconds() {
    return QDeadlineTimer::current().deadline();
}

}  // namespace

WaitLimit::WaitLimit(std::optional<int> seconds, Clock clock, std::chrono::milliseconds tick)
    : seconds_(seconds), clock_(clock ? std::move(clock) : Clock(steadyMilliseconds)), tick_(tick) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { check(); });
}

void WaitLimit::arm() {
    expired_ = false;
    if (!seconds_) return;
    start_ = clock_();
    poll_.setInterval(std::clamp(std::chrono::milliseconds(*seconds_ * 1000LL),
                                 std::chrono::milliseconds(0), tick_));
    poll_.start();
}

bool WaitLimit::disarm() {
    poll_.stop();
    return expired_;
}

void WaitLimit::check() {
    if (!seconds_ || clock_() - start_ < qint64(*seconds_) * 1000) return;
    poll_.stop();
    expired_ = true;
    loaderState().bCancel = true;
}

}  // namespace vrx::cli
