// vrxload terminal at the edges of its own terminal and output: stopped with
// SIGTSTP it gives the user's terminal settings back until SIGCONT, and a
// standard output that cannot be written fails the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "port/port_error_hint.h"
#include "tests/core_application.h"
#include "tests/link_pty.h"

namespace vrx::test {
namespace {

constexpr int kPatienceMs = 10000;

// Whether `condition` came true within kPatienceMs, looking every few
// milliseconds (a terminal's settings change without any event to wait for).
bool eventually(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > kPatienceMs) return false;
        ::usleep(5000);
    }
    return true;
}

// 'T' while the process is stopped, per /proc.
char processState(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return '?';
    const QByteArray text = stat.readAll();
    const qsizetype afterName = text.lastIndexOf(')');
    return afterName >= 0 && afterName + 2 < text.size() ? text[afterName + 2] : '?';
}

// Ends the process by its id however the test ends (even stopped).
class ProcessGuard {
  public:
    explicit ProcessGuard(QProcess& process) : process_(process) {}
    ~ProcessGuard() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process_.processId()), SIGKILL);
        process_.waitForFinished(kPatienceMs);
    }
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;

  private:
    QProcess& process_;
};

class TerminalEdgeTest : public ::testing::Test {
  protected:
    TerminalEdgeTest() {
        ensureCoreApplication();
        QFile ini(dir.filePath("loader.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
    }
    QStringList args(const QStringList& more) const {
        return QStringList{"--port", board.slavePath(), "--ini", dir.filePath("loader.ini")} + more;
    }
    QTemporaryDir dir;
    PtyMaster board;  // the line; nobody answers on it unless the test does
};

bool isRaw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

TEST_F(TerminalEdgeTest, StoppedItGivesTheUsersTerminalBackAndRawModeOnContinue) {
    // vrxload's standard input, a terminal in the cooked mode a shell leaves it in.
    PtyMaster keyboard;
    termios cooked{};
    ASSERT_EQ(::tcgetattr(keyboard.fd(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(::tcsetattr(keyboard.fd(), TCSANOW, &cooked), 0);
    ASSERT_EQ(::tcgetattr(keyboard.fd(), &cooked), 0);
    auto settings = [&] {
        termios now{};
        ::tcgetattr(keyboard.fd(), &now);
        return now;
    };
    auto sameAsCooked = [&] {
        const termios now = settings();
        return now.c_lflag == cooked.c_lflag && now.c_iflag == cooked.c_iflag &&
               now.c_oflag == cooked.c_oflag;
    };

    QProcess p;
    p.setStandardInputFile(keyboard.slavePath());
    // A process group of its own whose parent, this test, is in the same
    // session: a stop signal to an orphaned group would be discarded.
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.start(VRXLOAD_PROGRAM, args({"terminal"}));
    ASSERT_TRUE(p.waitForStarted(kPatienceMs));
    const ProcessGuard guard(p);
    const auto pid = pid_t(p.processId());

    ASSERT_TRUE(eventually([&] { return isRaw(settings()); })) << "the session never went raw";
    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(eventually([&] { return processState(pid) == 'T'; })) << "vrxload did not stop";
    EXPECT_TRUE(sameAsCooked()) << "stopped with the terminal still raw";

    ::kill(pid, SIGCONT);
    EXPECT_TRUE(eventually([&] { return isRaw(settings()); })) << "raw mode not back after SIGCONT";
    EXPECT_NE(processState(pid), 'T');

    ::kill(pid, SIGTERM);
    ASSERT_TRUE(p.waitForFinished(kPatienceMs));
    EXPECT_TRUE(sameAsCooked()) << "the way out left the terminal raw";
}

// Typed on a terminal, Ctrl-] ends the session and is never sent, nor is what
// follows it. (From a pipe it is data: see the process tests.)
TEST_F(TerminalEdgeTest, CtrlRightBracketTypedOnATerminalQuitsWithoutSendingIt) {
    PtyMaster keyboard;
    QProcess p;
    p.setStandardInputFile(keyboard.slavePath());
    p.start(VRXLOAD_PROGRAM, args({"terminal"}));
    ASSERT_TRUE(p.waitForStarted(kPatienceMs));
    const ProcessGuard guard(p);
    auto raw = [&] {
        termios now{};
        ::tcgetattr(keyboard.fd(), &now);
        return isRaw(now);
    };
    ASSERT_TRUE(eventually(raw)) << "the session never went raw";
    keyboard.write(
        "ab\x1d"
        "cd\r");
    ASSERT_TRUE(p.waitForFinished(kPatienceMs)) << "Ctrl-] did not end the session";
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(board.readAvailable(100), QByteArray("ab"));
}

// A second signal while the first is handled ends the program from its
// handler with 128 + its number, as the man page says; the port is released
// on that way out too: its lock file gone and, since the board's side of the
// line still lives, no exclusive mode left that would keep the next program
// (or anyone but root) out.
TEST_F(TerminalEdgeTest, ASecondSignalReleasesThePortOnItsWayOut) {
    QProcess p;
    p.start(VRXLOAD_PROGRAM, args({"--wait", "600", "terminal"}));
    ASSERT_TRUE(p.waitForStarted(kPatienceMs));
    const ProcessGuard guard(p);
    const auto pid = pid_t(p.processId());
    // The board's word on standard output: the session runs, its port open.
    // (Said again until it shows: an open discards what came before it.)
    QByteArray shown;
    ASSERT_TRUE(eventually([&] {
        board.write("ready");
        p.waitForReadyRead(50);
        shown += p.readAll();
        return shown.contains("ready");
    }));
    // Both signals arrive at once when the process goes on.
    ::kill(pid, SIGSTOP);
    ASSERT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
    ::kill(pid, SIGINT);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(p.waitForFinished(kPatienceMs));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(p.exitCode() == 128 + SIGINT || p.exitCode() == 128 + SIGTERM) << p.exitCode();
    EXPECT_TRUE(SerialLockFile(board.slavePath()).isEmpty());
    const int line = ::open(QFile::encodeName(board.slavePath()).constData(),
                            O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    int exclusive = -1;
    EXPECT_EQ(::ioctl(line, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(line);
}

// The board's words cannot be written anywhere: the run says so and fails, as
// a --log file that cannot be written does.
TEST_F(TerminalEdgeTest, AStandardOutputThatCannotBeWrittenFailsTheRun) {
    QProcess p;
    p.setStandardOutputFile("/dev/full");
    p.start(VRXLOAD_PROGRAM, args({"--wait", "3", "terminal"}));
    ASSERT_TRUE(p.waitForStarted(kPatienceMs));
    const ProcessGuard guard(p);
    // The board speaks once the port is open: its lock file is there then.
    ASSERT_TRUE(eventually([&] { return !SerialLockFile(board.slavePath()).isEmpty(); }));
    board.write("U-Boot 2010.06 => ");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(kPatienceMs));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(
        err.contains("vrxload: warning: cannot write standard output: No space left on "
                     "device\n"))
        << err.toStdString();
    EXPECT_TRUE(
        err.endsWith("vrxload: standard output could not be written: No space left on "
                     "device\n"))
        << err.toStdString();
}

}  // namespace
}  // namespace vrx::test
