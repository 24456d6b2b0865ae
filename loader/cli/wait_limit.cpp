/*
 * Each arm() clears expired_ and starts expiry_ only when a bound was given. disarm() stops the
 * timer and reports whether expire() ran in between.
 */
#include "cli/wait_limit.h"

#include <chrono>

#include "link/loader_state.h"

namespace vrx::cli {

WaitLimit::WaitLimit(std::optional<int> seconds, Clock& clock)
    : seconds_(seconds), expiry_(clock, [this] { expire(); }) {}

void WaitLimit::arm() {
    expired_ = false;
    if (!seconds_) return;
    expiry_.start(std::chrono::seconds(*seconds_));
}

bool WaitLimit::disarm() {
    expiry_.stop();
    return expired_;
}

void WaitLimit::expire() {
    expired_ = true;
    loaderState().bCancel = true;
}

}  // namespace vrx::cli
