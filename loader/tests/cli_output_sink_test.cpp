// vrxload's outputs against a real pipe whose reader the test plays: a reader
// that does not read never blocks a write, the shell's shared descriptor keeps
// its flags, writers on other threads keep their order, a reader that takes nothing past the bound
// is told once (on virtual time), and each way an output ends is told with its cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "cli/output/output_sink.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"

namespace vrx::cli {
namespace {

using namespace std::chrono_literals;

// A pipe whose read end the test holds.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Everything the reader can take now.
    QByteArray drain() {
        QByteArray all;
        char buffer[65536];
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, n);
        return all;
    }
    int fds[2] = {-1, -1};
};

class OutputSinkTest : public ::testing::Test {
  protected:
    OutputSinkTest() { test::ensureCoreApplication(); }

    // An output with a 5 s stall bound whose reader has not read yet: more
    // than the pipe holds waits. Its stalls are counted in `stalls`.
    std::unique_ptr<OutputSink> waitingOutput() {
        auto out = OutputSink::forStream(pipe.fds[1], clock);
        if (!out) return out;
        out->setStallBound(5s);
        out->stalled = [this] { ++stalls; };
        out->write(QByteArray(256 * 1024, 'x'));
        return out;
    }

    test::VirtualClock clock;
    Pipe pipe;
    int stalls = 0;
};

// More than the pipe holds goes in without blocking, leaves the shared
// descriptor's flags alone, and reaches the reader whole, in order, once it
// reads.
TEST_F(OutputSinkTest, AReaderThatDoesNotReadNeverBlocksAWrite) {
    const int flagsBefore = ::fcntl(pipe.fds[1], F_GETFL);
    const auto out = OutputSink::forStream(pipe.fds[1], clock);
    ASSERT_TRUE(out);
    QByteArray sent;
    for (int i = 0; i < 64; ++i) {
        const QByteArray piece = QByteArray(4096, char('a' + i % 26));
        out->write(piece);
        sent += piece;
    }
    EXPECT_GT(out->pending(), 0);
    EXPECT_EQ(::fcntl(pipe.fds[1], F_GETFL), flagsBefore);
    QByteArray read;
    for (int turn = 0; turn < 1000 && read.size() < sent.size(); ++turn) {
        read += pipe.drain();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(read, sent);
    EXPECT_EQ(out->pending(), 0);
    EXPECT_EQ(out->error(), 0);
}

// Boards write from threads of their own: each piece arrives whole, each
// writer's in its order, and what the sink's own thread writes next comes
// after all that was handed over before.
TEST_F(OutputSinkTest, WritersOnOtherThreadsKeepTheirOrder) {
    const auto out = OutputSink::forStream(pipe.fds[1], clock);
    constexpr int kWriters = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&out, w] {
            for (int i = 0; i < kLines; ++i)
                out->write(QByteArray::number(w) + ' ' + QByteArray::number(i) + '\n');
        });
    }
    for (std::thread& writer : writers) writer.join();
    out->write("end\n");
    QByteArray read = pipe.drain();
    QList<QByteArray> lines = read.split('\n');
    ASSERT_EQ(lines.size(), kWriters * kLines + 2) << read.right(200).toStdString();
    EXPECT_EQ(lines[lines.size() - 2], "end");
    std::vector<int> next(kWriters, 0);
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        ASSERT_EQ(fields.size(), 2) << lines[i].toStdString();
        const int w = fields[0].toInt();
        ASSERT_TRUE(w >= 0 && w < kWriters) << lines[i].toStdString();
        EXPECT_EQ(fields[1].toInt(), next[size_t(w)]++) << lines[i].toStdString();
    }
    // The calls queued for the pieces handed over find nothing more to send.
    QCoreApplication::processEvents();
    EXPECT_TRUE(pipe.drain().isEmpty());
}

// The bound counts from the reader's last byte taken: told once, after it.
TEST_F(OutputSinkTest, AStallIsToldOnceTheReaderTookNothingForTheBound) {
    const auto out = waitingOutput();
    ASSERT_TRUE(out);
    clock.advance(4s);
    pipe.drain();
    QCoreApplication::processEvents();  // the reader took some: the bound starts again
    ASSERT_GT(out->pending(), 0);
    clock.advance(4s);
    EXPECT_EQ(stalls, 0);
    clock.advance(2s);
    EXPECT_EQ(stalls, 1);
    clock.advance(20s);
    EXPECT_EQ(stalls, 1);
}

// Stopped (Ctrl-Z) while bytes waited: the reader had no chance meanwhile,
// so the bound leaves that time out.
TEST_F(OutputSinkTest, AReaderWithNoChanceWhileTheProcessWasStoppedIsNoStall) {
    const auto out = waitingOutput();
    ASSERT_TRUE(out);
    clock.advance(1s);
    clock.stopFor(8s);
    EXPECT_EQ(stalls, 0) << "blamed the reader for the time the process was stopped";
    clock.advance(4s - 1ms);
    EXPECT_EQ(stalls, 0);
    clock.advance(1ms);
    EXPECT_EQ(stalls, 1) << "the 5 s bound of the process's own time";
}

TEST_F(OutputSinkTest, EachEndIsToldOnceWithItsCause) {
    // As in vrxload: a closed reader is an EPIPE, not the end of the program.
    const auto pipeSignal = ::signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* name;
        std::function<void(Pipe&, OutputSink&)> act;
        int error;
    };
    const Case cases[] = {
        {"reader gone",
         [](Pipe& p, OutputSink& out) {
             ::close(p.fds[0]);
             p.fds[0] = -1;
             out.write("x");
         },
         EPIPE},
        {"a whole queue behind",
         [](Pipe&, OutputSink& out) {
             for (int i = 0; i < 8; ++i) out.write(QByteArray(OutputSink::kQueueLimit / 4, 'x'));
         },
         ENOBUFS},
    };
    for (const Case& c : cases) {
        Pipe p;
        const auto out = OutputSink::forStream(p.fds[1], clock);
        ASSERT_TRUE(out) << c.name;
        std::vector<int> told;
        out->failed = [&told](int error, const QString&) { told.push_back(error); };
        c.act(p, *out);
        out->write("more");
        EXPECT_EQ(told, std::vector<int>{c.error}) << c.name;
        EXPECT_EQ(out->pending(), 0) << c.name;
    }
    ::signal(SIGPIPE, pipeSignal);
}

TEST_F(OutputSinkTest, AFullDiskIsAnErrorNeverAStall) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const auto out = OutputSink::forStream(full, clock);
    ::close(full);
    ASSERT_TRUE(out);
    int error = 0;
    out->failed = [&error](int e, const QString&) { error = e; };
    out->write("x");
    EXPECT_EQ(error, ENOSPC);
}

// At the end, a reader that stalls or a signal (the wake descriptor) ends the
// wait, and what was left is dropped.
TEST_F(OutputSinkTest, TheLastFlushEndsAtAWakeUp) {
    const auto out = OutputSink::forStream(pipe.fds[1], clock);
    ASSERT_TRUE(out);
    out->write(QByteArray(256 * 1024, 'x'));
    Pipe wake;
    ASSERT_EQ(::write(wake.fds[1], "s", 1), 1);
    EXPECT_FALSE(out->finish(std::nullopt, wake.fds[0]));
    EXPECT_EQ(out->pending(), 0);
    out->write("more");
    EXPECT_FALSE(out->finish(0s, -1));
    EXPECT_EQ(out->pending(), 0);
}

}  // namespace
}  // namespace vrx::cli
