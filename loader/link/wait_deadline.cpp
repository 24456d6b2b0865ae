/*
 * Counts nested begin() calls, so only the outermost arms the deadline and only the matching last
 * leave() stops it. expire() reports the run-out at most once per wait.
 */
#include "link/wait_deadline.h"

namespace vrx {

WaitDeadline::WaitDeadline(Clock& clock, Expired expired)
    : expired_(std::move(expired)), deadline_(clock, [this] { expire(); }) {}

WaitDeadline::Scope WaitDeadline::begin(Kind kind, const QString& cause) {
    // An inner begin joins the running wait, and its kind and cause are ignored.
    if (depth_++ > 0) return Scope(this);
    kind_ = kind;
    cause_ = cause;
    told_ = false;
    // Without a bound nothing is armed, so check() stays false.
    if (bound_)
        deadline_.start(*bound_);
    else
        deadline_.stop();
    return Scope(this);
}

void WaitDeadline::leave() {
    if (--depth_ > 0) return;
    deadline_.stop();
}

bool WaitDeadline::check() {
    if (!deadline_.passed()) return false;
    expire();
    return true;
}

void WaitDeadline::expire() {
    if (!deadline_.running() || told_) return;
    // Stays passed for check() until the wait ends; told once.
    told_ = true;
    if (expired_) expired_(kind_, cause_);
}

}  // namespace vrx
