#include "link/wait_deadline.h"

namespace vrx {

WaitDeadline::WaitDeadline(Clock& clock, Expired expired)
    : clock_(clock), expired_(std::move(expired)), alarm_(clock, [this] { expire(); }) {}

WaitDeadline::Scope WaitDeadline::begin(Kind kind, const QString& cause) {
    if (depth_++ > 0) return Scope(this);
    kind_ = kind;
    cause_ = cause;
    told_ = false;
    end_.reset();
    arm();
    return Scope(this);
}

void WaitDeadline::arm() {
    resumptions_ = clock_.resumptions();
    if (!bound_) return;
    end_ = clock_.now() + *bound_;
    // Wakes a wait that sleeps for nothing else (a script's "<" wait, the
    // terminal's), so the stop lands without anyone looking.
    alarm_.start(*bound_);
}

bool WaitDeadline::restartAfterResume() {
    if (clock_.resumptions() == resumptions_) return false;
    arm();
    return true;
}

void WaitDeadline::leave() {
    if (--depth_ > 0) return;
    alarm_.stop();
    end_.reset();
}

bool WaitDeadline::check() {
    if (!end_ || clock_.now() < *end_) return false;
    if (!told_ && restartAfterResume()) return false;
    expire();
    return true;
}

void WaitDeadline::expire() {
    if (!end_ || told_ || restartAfterResume()) return;
    told_ = true;
    alarm_.stop();
    if (expired_) expired_(kind_, cause_);
}

}  // namespace vrx
