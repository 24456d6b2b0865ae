// A hook (a std::function member another object calls) set for as long as a
// scope runs: the guard puts back what was there before when it goes, so a
// hook never outlives the frame its function captured, even when that frame
// is left by an exception.
#pragma once

#include <utility>

namespace vrx::cli {

template <typename Hook>
class ScopedHook {
  public:
    ScopedHook(Hook& hook, Hook value)
        : hook_(hook), saved_(std::exchange(hook, std::move(value))) {}
    ~ScopedHook() { hook_ = std::move(saved_); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

  private:
    Hook& hook_;
    Hook saved_;
};

}  // namespace vrx::cli
