// The run's stop reaches every board of a rack, each on its own thread,
// whenever the board joined: one waiting for its boot ID when the stop comes
// is cancelled at once, one that joins after it never opens its port, and
// boards joining while the stop is being given miss it neither way.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

#include "cli/board/board_run.h"
#include "cli/board/run_stop.h"
#include "cli/plan/run_plan.h"
#include "tests/core_application.h"
#include "tests/link_pty.h"

namespace vrx::cli {
namespace {

// Counts the boards whose port opened.
class Opened : public RunEvents {
  public:
    void runStarted(const std::vector<Command>&, const QStringList&) override {}
    void opened(int) override {
        const std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    void stepBegun(int, const Command&) override {}
    void stepEnded(int, const Command&, const SequenceOutcome&) override {}
    void progress(int, qint64, qint64, const BoardPlace&) override {}
    void finished(int, const BoardResult&) override {}
    void runEnded(int) override {}

    // True once `n` boards opened, within a bound.
    bool waitFor(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

class RunStopTest : public ::testing::Test {
  protected:
    static constexpr int kBoards = 6;

    RunStopTest() {
        test::ensureCoreApplication();
        QFile image(dir.filePath("p.bin"));
        EXPECT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(QByteArray(2000, 'p'));
    }

    // Board `i` on a thread of its own: a silent board (nobody answers on
    // the pseudo-terminal), so only the stop ends its wait before --wait.
    void start(int i) {
        threads[size_t(i)].reset(QThread::create([this, i] {
            ConsoleOutput out([](const QString&) {});
            const CliOptions options =
                *ParseCommandLine({"--port", boards[size_t(i)].slavePath(), "--wait", "10",
                                   "--slot", "0=" + dir.filePath("p.bin"), "primary"})
                     .options;
            PreparedRun prepared = PrepareRun(options, dir.path(), out);
            ASSERT_TRUE(prepared.plan) << prepared.refusal.toStdString();
            BoardRun run(*prepared.plan, out, stop, {}, nullptr);
            run.report(opened, i);
            results[size_t(i)] = run.result(run.run());
        }));
        threads[size_t(i)]->start();
    }
    void finish() {
        for (auto& thread : threads) {
            if (thread) {
                EXPECT_TRUE(thread->wait(30000));
            }
        }
    }
    void expectCancelled(int i) {
        const BoardResult& r = results[size_t(i)];
        EXPECT_EQ(r.outcome.kind, Outcome::Cancelled) << i << ": " << r.outcome.cause.toStdString();
        EXPECT_EQ(r.outcome.cause.toStdString(), "interrupted (Ctrl-C)") << i;
    }

    QTemporaryDir dir;
    std::array<test::PtyMaster, kBoards> boards;
    std::array<std::unique_ptr<QThread>, kBoards> threads;
    std::array<BoardResult, kBoards> results;
    RunStop stop;
    Opened opened;
};

TEST_F(RunStopTest, ABoardThatJoinsBeforeOrAfterTheStopIsStopped) {
    for (int i = 0; i < kBoards / 2; ++i) start(i);
    ASSERT_TRUE(opened.waitFor(kBoards / 2));
    stop.signal(SIGINT);
    EXPECT_TRUE(stop.stopped());
    for (int i = kBoards / 2; i < kBoards; ++i) start(i);
    finish();
    for (int i = 0; i < kBoards; ++i) expectCancelled(i);
    for (int i = kBoards / 2; i < kBoards; ++i)
        EXPECT_EQ(results[size_t(i)].bytes, 0) << "a board that joined after the stop";
}

// The stop given while the boards are starting: each sees it by one way or
// the other.
TEST_F(RunStopTest, BoardsJoiningWhileTheStopIsGivenMissItNeitherWay) {
    for (int i = 0; i < kBoards; ++i) start(i);
    stop.signal(SIGINT);
    finish();
    for (int i = 0; i < kBoards; ++i) expectCancelled(i);
}

}  // namespace
}  // namespace vrx::cli
