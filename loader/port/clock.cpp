#include "port/clock.h"

#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>

namespace vrx {

namespace {

// Bumped by the SIGCONT handler, which runs before anything else once the
// process goes on: a timer that fell due while it was stopped sees it.
std::atomic<unsigned> resumeCount{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

void onResumed(int) {
    resumeCount.fetch_add(1, std::memory_order_relaxed);
}

// The handler adds to SIGCONT's own action (the process goes on regardless);
// one that someone else installed stays.
void countResumptions() {
    struct sigaction old {};
    if (::sigaction(SIGCONT, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = onResumed;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCONT, &action, nullptr);
}

std::chrono::milliseconds msUntil(Clock::TimePoint at, Clock::TimePoint now) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(at - now));
}

class SteadyAlarm : public Clock::Alarm {
  public:
    SteadyAlarm(const Clock& clock, std::function<void()> call) : clock_(clock) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(call));
    }
    void set(Clock::TimePoint at) override { timer_.start(msUntil(at, clock_.now())); }
    void cancel() override { timer_.stop(); }
    bool pending() const override { return timer_.isActive(); }

  private:
    const Clock& clock_;
    QTimer timer_;
};

}  // namespace

SteadyClock::SteadyClock() {
    countResumptions();
}

unsigned SteadyClock::resumptions() const {
    return resumeCount.load(std::memory_order_relaxed);
}

Clock::TimePoint SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

void SteadyClock::waitForEvents(std::optional<TimePoint> until) {
    if (!until) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    const auto left = msUntil(*until, now());
    if (left.count() <= 0) return;
    // Wakes the sleep at the deadline should nothing else come first.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(left);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<Clock::Alarm> SteadyClock::makeAlarm(std::function<void()> call) {
    return std::make_unique<SteadyAlarm>(*this, std::move(call));
}

Clock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace vrx
