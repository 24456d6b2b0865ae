// vrxload terminal with a chatty board and an output whose reader never
// reads (a pager at its first page, a FIFO reader that stopped): the run is
// never held in a write, also when it runs as a user who cannot open the
// output again (sudo -u, su, docker exec -u). A reader that stalls past
// --wait ends the run naming the output; a SIGTERM meanwhile ends it through
// the cancel path, port closed and lock file gone. The board is the test, on
// the other side of a pseudo-terminal; each stalled reader is a FIFO the test
// holds open and never reads.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>

#include "port/port_error_hint.h"
#include "tests/core_application.h"
#include "tests/link_pty.h"

namespace vrx::test {
namespace {

constexpr int kPatienceMs = 10000;

// A FIFO whose reader is the test, which never reads: a stalled reader.
class StalledFifo {
  public:
    explicit StalledFifo(const QString& path) : path_(path) {
        const QByteArray name = QFile::encodeName(path);
        EXPECT_EQ(::mkfifo(name.constData(), 0600), 0);
        reader_ = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        probe_ = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader_, 0);
        EXPECT_GE(probe_, 0);
    }
    ~StalledFifo() {
        for (const int fd : {reader_, probe_})
            if (fd >= 0) ::close(fd);
    }
    StalledFifo(const StalledFifo&) = delete;
    StalledFifo& operator=(const StalledFifo&) = delete;

    const QString& path() const { return path_; }
    // Fills the pipe, so that the next write of any writer finds no room.
    void fill() const {
        const QByteArray block(4096, 'f');
        while (::write(probe_, block.constData(), size_t(block.size())) > 0) {
        }
    }
    // No room for another write: a writer that blocks would be blocked now.
    bool full() const {
        pollfd room{probe_, POLLOUT, 0};
        return ::poll(&room, 1, 0) == 0;
    }

  private:
    QString path_;
    int reader_ = -1;
    int probe_ = -1;  // a writer that never writes, to ask for room
};

class OutputStallTest : public ::testing::Test {
  protected:
    OutputStallTest() {
        ensureCoreApplication();
        QFile ini(dir.filePath("loader.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    }
    ~OutputStallTest() override {
        if (p.state() == QProcess::NotRunning) return;
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(kPatienceMs);
    }
    QStringList args(const QStringList& more) const {
        return QStringList{"--port", board.slavePath(), "--ini", dir.filePath("loader.ini")} + more;
    }
    void start(const QStringList& more) {
        p.start(VRXLOAD_PROGRAM, args(more));
        ASSERT_TRUE(p.waitForStarted(kPatienceMs));
        // Standard input stays open: the session ends only by the stall or a signal.
    }
    // The board talks, as fast as the line takes it, until `enough` holds or
    // vrxload ended; never blocked by a loader that stopped reading.
    bool chatUntil(const std::function<bool()>& enough) {
        const QByteArray chatter = QByteArray(4096, 'x') + "\r\n";
        QElapsedTimer clock;
        clock.start();
        // waitForFinished(0) looks at the process without waiting for it.
        while (!enough() && !p.waitForFinished(0)) {
            if (clock.elapsed() > 4 * kPatienceMs) return false;
            if (::write(board.fd(), chatter.constData(), size_t(chatter.size())) < 0 &&
                errno == EAGAIN) {
                pollfd room{board.fd(), POLLOUT, 0};
                ::poll(&room, 1, 50);
            }
            board.readAvailable();
        }
        return true;
    }
    // True once vrxload has ended (waitForFinished says false for a process
    // that chatUntil already saw end).
    bool ended() { return p.state() == QProcess::NotRunning || p.waitForFinished(kPatienceMs); }
    QString err() { return QString::fromLocal8Bit(p.readAllStandardError()); }
    // A script that waits for words the board never says.
    QString neverSaidScript() const {
        const QString script = dir.filePath("wait.txt");
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<never said\n");
        return script;
    }

    QTemporaryDir dir;
    PtyMaster board;
    QProcess p;
};

struct StalledOutput {
    const char* name;
    const char* option;  // the option that sends the output to the FIFO; "" for stdout
    const char* what;    // how the failure names it, before the FIFO's path
};

void PrintTo(const StalledOutput& c, std::ostream* os) {
    *os << c.name;
}

class StalledOutputTest : public OutputStallTest,
                          public ::testing::WithParamInterface<StalledOutput> {};

TEST_P(StalledOutputTest, EndsTheRunOnceItsReaderTookNothingForTheWait) {
    const StalledOutput& c = GetParam();
    StalledFifo fifo(dir.filePath("stalled"));
    QStringList more{"--wait", "1"};
    if (*c.option != '\0') {
        more << c.option << fifo.path();
        p.setStandardOutputFile(QProcess::nullDevice());
    } else {
        p.setStandardOutputFile(fifo.path());
    }
    start(more << "terminal");
    ASSERT_TRUE(chatUntil([] { return false; })) << "a stalled reader held the run";
    ASSERT_TRUE(ended());
    const QString text = err();
    EXPECT_EQ(p.exitCode(), 1) << text.toStdString();
    const QString what = c.what + (*c.option != '\0' ? " " + fifo.path() : QString());
    EXPECT_TRUE(text.endsWith("vrxload: terminal failed: " + what +
                              " was not read within 1 s (its reader stalled)\n"))
        << text.toStdString();
    EXPECT_TRUE(SerialLockFile(board.slavePath()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EachOutput, StalledOutputTest,
                         ::testing::Values(StalledOutput{"StandardOutput", "", "standard output"},
                                           StalledOutput{"Trace", "--trace", "the trace file"},
                                           StalledOutput{"Log", "--log", "the log file"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output is a full FIFO of root's, mode 0600, that nobody reads,
// and vrxload runs as nobody (uid 65534): it cannot open the FIFO again, so
// the descriptor it writes on shares the blocking description it was given.
// The run still ends at --wait, one board's text or a rack's --json lines
// alike, the first naming the output.
TEST_F(OutputStallTest, AnOutputThatCannotBeOpenedAgainNeverHoldsTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vrxload as another user";
    constexpr uid_t kNobody = 65534;
    PtyMaster secondBoard;
    const QString script = neverSaidScript();
    // The other user reaches the program's files and the boards; the FIFOs
    // stay root's alone.
    for (const QString& path : {dir.path(), dir.filePath("loader.ini"), script})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    for (const PtyMaster* pty : {&board, &secondBoard})
        ASSERT_EQ(::chmod(QFile::encodeName(pty->slavePath()).constData(), 0666), 0);
    p.setChildProcessModifier([] {
        // After fork, before exec: only async-signal-safe calls.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(126);
    });
    struct Case {
        const char* name;
        QStringList more;
        const char* lastWords;  // how standard error ends; "" for anything
    };
    const Case cases[] = {
        {"one board's text",
         {"terminal"},
         "vrxload: terminal failed: standard output was not read within 1 s (its reader "
         "stalled)\n"},
        {"a rack's --json", {"--json", "--port", secondBoard.slavePath(), "script", script}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StalledFifo fifo(dir.filePath("stalled"));
        fifo.fill();
        p.setStandardOutputFile(fifo.path());
        start(QStringList{"--wait", "1"} + c.more);
        ASSERT_TRUE(chatUntil([] { return false; }))
            << "an output it could not open again held the run";
        ASSERT_TRUE(ended());
        const QString text = err();
        EXPECT_EQ(p.exitCode(), 1) << text.toStdString();
        EXPECT_TRUE(text.endsWith(c.lastWords)) << text.toStdString();
        EXPECT_TRUE(SerialLockFile(board.slavePath()).isEmpty());
        EXPECT_TRUE(SerialLockFile(secondBoard.slavePath()).isEmpty());
        QFile::remove(fifo.path());
    }
}

// A CI time-out's SIGTERM while standard output's reader is stalled: the run
// ends through the cancel path at once, not after --wait.
TEST_F(OutputStallTest, ASigtermWhileTheReaderIsStalledEndsTheRun) {
    StalledFifo fifo(dir.filePath("stalled"));
    p.setStandardOutputFile(fifo.path());
    start({"--wait", "600", "terminal"});
    // Full: a write that waits for the reader would be waiting now.
    ASSERT_TRUE(chatUntil([&] { return fifo.full(); }));
    ASSERT_TRUE(chatUntil([&] { return !SerialLockFile(board.slavePath()).isEmpty(); }));
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(ended()) << "one SIGTERM did not end the run";
    const QString text = err();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1) << text.toStdString();
    EXPECT_TRUE(text.endsWith("vrxload: terminal failed: terminated (SIGTERM)\n"))
        << text.toStdString();
    EXPECT_TRUE(SerialLockFile(board.slavePath()).isEmpty());
}

// --json's lines, of one board or of a rack, into a pipe that is full and
// never read: the boards' waits still end at --wait, and so does the run,
// with its failure; nothing is held in a write.
TEST_F(OutputStallTest, JsonLinesIntoAFullPipeNeverHoldTheRun) {
    PtyMaster secondBoard;
    const QString script = neverSaidScript();
    for (const bool rack : {false, true}) {
        SCOPED_TRACE(rack ? "a rack of two" : "one board");
        StalledFifo fifo(dir.filePath(rack ? "rack-json" : "json"));
        fifo.fill();
        p.setStandardOutputFile(fifo.path());
        QStringList more{"--json", "--wait", "1"};
        if (rack) more << "--port" << secondBoard.slavePath();
        p.start(VRXLOAD_PROGRAM, args(more << "script" << script));
        ASSERT_TRUE(p.waitForStarted(kPatienceMs));
        p.closeWriteChannel();
        ASSERT_TRUE(chatUntil([] { return false; })) << "a full pipe held the run";
        ASSERT_TRUE(ended());
        const QString text = err();
        EXPECT_EQ(p.exitCode(), 1) << text.toStdString();
        EXPECT_TRUE(SerialLockFile(board.slavePath()).isEmpty());
        EXPECT_TRUE(SerialLockFile(secondBoard.slavePath()).isEmpty());
    }
}

}  // namespace
}  // namespace vrx::test
