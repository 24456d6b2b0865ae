#include "port/clock.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <system_error>
#include <thread>

#include "port/stop_ledger.h"

namespace vrx {

namespace {

// How often the heartbeat beats: the most of a stop that is not given back,
// against a thread that wakes this often for the life of the process.
constexpr std::chrono::nanoseconds kBeat = std::chrono::milliseconds(50);

// Never destroyed, so a SIGCONT during the program's exit, or a heartbeat
// that outlives main(), finds it whole.
constinit StopLedger processStops{kBeat.count()};

// What std::chrono::steady_clock reads, in a form a signal handler may call.
StopLedger::Nanos monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return StopLedger::Nanos(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void onContinued(int) {
    const int savedErrno = errno;
    processStops.continued(monotonicNow());
    errno = savedErrno;
}

// The handler adds to SIGCONT's own action (the process goes on regardless);
// one that someone else installed stays.
void hearContinues() {
    struct sigaction old {};
    if (::sigaction(SIGCONT, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = onContinued;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCONT, &action, nullptr);
}

// The ledger's heartbeat. Its thread takes no signal: the program's handlers
// run where they always did, and the SIGCONT handler never interrupts the
// heartbeat halfway through writing a hole it would then read. It is never
// joined: it holds nothing, and a child of fork() that exits has no thread
// to join.
void startHeartbeat() {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread([] {
            const timespec pause{0, long(kBeat.count())};
            for (;;) {
                processStops.beat(monotonicNow());
                ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no beats: no stop is ever given back, as before.
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
    static const bool started = [] {
        hearContinues();
        startHeartbeat();
        return true;
    }();
    (void)started;
}

Clock::Duration SteadyClock::stopped() const {
    return std::chrono::duration_cast<Duration>(
        std::chrono::nanoseconds(processStops.stoppedBy(monotonicNow())));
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
