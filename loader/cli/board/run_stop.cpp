#include "cli/board/run_stop.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>

#include "cli/board/command_runner.h"

namespace vrx::cli {

void RunStop::signal(int signal) {
    latch({signal, {}});
}

void RunStop::stall(const QString& cause) {
    latch({0, cause});
}

void RunStop::withdraw() {
    const std::lock_guard lock(mutex_);
    stop_.reset();
}

bool RunStop::stopped() const {
    const std::lock_guard lock(mutex_);
    return stop_.has_value();
}

// Every stop reaches the boards (a stall after a Ctrl-C still takes back its
// question); a board that joins later gets the first. A board on this thread
// is stopped at once, inside the wait the stop came in (its port may be
// opening); it cannot go away meanwhile, as only this thread ends it.
void RunStop::latch(const Stop& stop) {
    std::vector<CommandRunner*> here;
    {
        const std::lock_guard lock(mutex_);
        if (!stop_) stop_ = stop;
        for (CommandRunner* runner : runners_) {
            if (runner->thread() == QThread::currentThread())
                here.push_back(runner);
            else
                hand(*runner, stop);
        }
    }
    for (CommandRunner* runner : here) apply(*runner, stop);
}

void RunStop::apply(CommandRunner& runner, const Stop& stop) {
    if (stop.signal != 0)
        runner.onSignal(stop.signal);
    else
        runner.onOutputStalled(stop.cause);
}

void RunStop::hand(CommandRunner& runner, const Stop& stop) {
    QMetaObject::invokeMethod(
        &runner, [&runner, stop] { apply(runner, stop); }, Qt::QueuedConnection);
}

// A board that joins after the stop is stopped before its first command.
RunStop::Member::Member(RunStop& stop, CommandRunner& runner) : stop_(stop), runner_(runner) {
    std::optional<Stop> standing;
    {
        const std::lock_guard lock(stop.mutex_);
        stop.runners_.push_back(&runner);
        standing = stop.stop_;
    }
    if (standing) apply(runner, *standing);
}

// Under the lock: once a board left, no stop is handed to it, and one handed
// before dies with the runner, unrun.
RunStop::Member::~Member() {
    const std::lock_guard lock(stop_.mutex_);
    auto& runners = stop_.runners_;
    runners.erase(std::remove(runners.begin(), runners.end(), &runner_), runners.end());
}

}  // namespace vrx::cli
