// One device under two names is one port: a link to a pseudo-terminal and the
// pseudo-terminal itself meet the same lock file, and a port that a lock file
// holds is refused with that file named. A lock file of another program, in
// whatever form it writes one, holds the port while that program lives; a
// flock on the device holds it too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "port/port_error_hint.h"
#include "port/port_lock_file.h"
#include "port/qserialport_line.h"
#include "port/serial_line.h"
#include "tests/core_application.h"
#include "tests/link_pty.h"

namespace vrx::test {
namespace {

constexpr const char* kSettings = "115200,n,8,1";

// Removes the pseudo-terminal's lock file however the test ends: the
// pseudo-terminal is this test's, so no other program's lock can be taken.
class LockFileGuard {
  public:
    explicit LockFileGuard(QString device) : device_(std::move(device)) {}
    ~LockFileGuard() {
        const QString lock = SerialLockFile(device_);
        if (!lock.isEmpty()) QFile::remove(lock);
    }
    LockFileGuard(const LockFileGuard&) = delete;
    LockFileGuard& operator=(const LockFileGuard&) = delete;

  private:
    QString device_;
};

// A child process that stands for another program holding the port: it
// lives until the test ends, optionally holding a flock on `device`.
class HolderProcess {
  public:
    explicit HolderProcess(const QString& flockDevice = QString()) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("no pipe");
        const QByteArray device = flockDevice.toLocal8Bit();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char answer = 'y';
            if (!device.isEmpty()) {
                const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) answer = 'n';
            }
            (void)!::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        (void)!::read(ready[0], &answer, 1);
        ::close(ready[0]);
        ready_ = answer == 'y';
    }
    ~HolderProcess() { end(); }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool ready() const { return ready_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

std::string openFailure(SerialLine& line, const QString& device) {
    try {
        line.open(device, kSettings);
    } catch (const SerialError& e) {
        return e.what();
    }
    return {};
}

class PortLockTest : public ::testing::Test {
  protected:
    PortLockTest() {
        ensureCoreApplication();
        link = dir.filePath("usb-FTDI_FT232R_A1-if00-port0");
        QFile::link(pty.slavePath(), link);
    }
    PtyMaster pty;
    LockFileGuard guard{pty.slavePath()};
    QTemporaryDir dir;
    QString link;
};

TEST_F(PortLockTest, ALinkAndItsDeviceMeetOneLock) {
    ASSERT_EQ(ResolvedDevice(link), pty.slavePath());
    struct Case {
        const char* first;
        QString firstName, secondName;
    };
    const Case cases[] = {{"link first", link, pty.slavePath()},
                          {"device first", pty.slavePath(), link}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        QSerialPortLine a;
        QSerialPortLine b;
        a.open(c.firstName, kSettings);
        const QString lock = SerialLockFile(c.secondName);
        ASSERT_FALSE(lock.isEmpty()) << "no lock file for the open port";
        const std::string refused = openFailure(b, c.secondName);
        EXPECT_FALSE(b.isOpen());
        EXPECT_NE(refused.find(lock.toStdString()), std::string::npos) << refused;
        EXPECT_NE(
            refused.find("held by process " + std::to_string(::getpid()) + ", this program itself"),
            std::string::npos)
            << refused;
        EXPECT_EQ(refused.find("close that program"), std::string::npos) << refused;
        a.close();
        EXPECT_FALSE(QFileInfo::exists(lock)) << "closing left the lock file";
        b.open(c.secondName, kSettings);
        EXPECT_TRUE(b.isOpen());
    }
}

// A fresh lock file that names no process (empty, or not a lock file at all)
// holds the port until it is 30 s old: the refusal says which file it is.
TEST_F(PortLockTest, AFreshLockFileThatNamesNoProcessIsNamed) {
    QString name = pty.slavePath();
    name.remove(0, 5).replace('/', '_');
    const QString lock = "/var/lock/LCK.." + name;
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) {
        GTEST_SKIP() << "/var/lock is not writable here";
    }
    for (const QByteArray& content : {QByteArray(), QByteArray("\x01garbage\xff\n")}) {
        SCOPED_TRACE(content.toStdString());
        {
            QFile file(lock);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        QSerialPortLine line;
        const std::string refused = openFailure(line, link);
        QFile::remove(lock);
        EXPECT_NE(refused.find("is locked by " + lock.toStdString() + ", which names no process"),
                  std::string::npos)
            << refused;
        EXPECT_EQ(refused.find("minicom"), std::string::npos) << refused;
    }
}

TEST(LockFileFormTest, EveryProgramsFormNamesItsProcess) {
    qint32 binaryPid = 4242;
    const struct {
        const char* form;
        QByteArray content;
        qint64 pid;
        const char* program;
    } cases[] = {
        {"UUCP text", "      4242\n", 4242, ""},
        {"minicom", "      4242 minicom root\n", 4242, "minicom"},
        {"QLockFile", "4242\npicocom\nbench\n", 4242, "picocom"},
        {"binary", QByteArray(reinterpret_cast<const char*>(&binaryPid), 4), 4242, ""},
        // Four bytes, as the binary form, yet text: a three-digit pid and its line end.
        {"UUCP text of a 3-digit pid", "302\n", 302, ""},
        {"text of a 2-digit pid", " 42\n", 42, ""},
        {"empty", QByteArray(), 0, ""},
        {"no number", "\x01garbage\xff\n", 0, ""},
        {"negative", "     -1\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const LockFileHolder holder = ParseLockFile(c.content);
        EXPECT_EQ(holder.pid, c.pid);
        EXPECT_EQ(holder.program, QString(c.program));
    }
}

class ForeignLockTest : public PortLockTest {
  protected:
    ForeignLockTest() {
        QString name = pty.slavePath();
        name.remove(0, 5).replace('/', '_');
        lock = "/var/lock/LCK.." + name;
    }
    ~ForeignLockTest() override { QFile::remove(lock); }
    void writeLock(const QByteArray& content) {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QString lock;
};

// cu and picocom write the pid alone, minicom adds its name and user: while
// that process lives the port is refused, naming the file and the process,
// and the lock is left where it is.
TEST_F(ForeignLockTest, ALiveProgramsLockIsNeverTaken) {
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) {
        GTEST_SKIP() << "/var/lock is not writable here";
    }
    HolderProcess holder;
    const QByteArray pid = QByteArray::number(holder.pid());
    const QByteArray forms[] = {pid.rightJustified(10) + "\n",
                                pid.rightJustified(10) + " minicom root\n",
                                pid + "\nsome-terminal\nthis-host\n"};
    for (const QByteArray& content : forms) {
        SCOPED_TRACE(content.toStdString());
        writeLock(content);
        QSerialPortLine line;
        const std::string refused = openFailure(line, link);
        EXPECT_FALSE(line.isOpen());
        EXPECT_NE(refused.find("is locked by " + lock.toStdString()), std::string::npos) << refused;
        EXPECT_NE(refused.find("held by process " + pid.toStdString()), std::string::npos)
            << refused;
        QFile kept(lock);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the live program's lock was removed";
        EXPECT_EQ(kept.readAll(), content);
    }
}

// pid 1 lives as long as the machine: its lock in the text form of four
// bytes ("  1\n"), the size of a binary pid, holds the port.
TEST_F(ForeignLockTest, AFourByteTextLockIsReadAsText) {
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) {
        GTEST_SKIP() << "/var/lock is not writable here";
    }
    writeLock("  1\n");
    QSerialPortLine line;
    const std::string refused = openFailure(line, link);
    EXPECT_FALSE(line.isOpen());
    EXPECT_NE(refused.find("held by process 1"), std::string::npos) << refused;
    QFile kept(lock);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the live program's lock was removed";
    EXPECT_EQ(kept.readAll(), "  1\n");
}

// A left-over lock in the first folder does not hide a live program's lock
// in another: every folder counts.
TEST_F(ForeignLockTest, EveryLockFolderCounts) {
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) {
        GTEST_SKIP() << "/var/lock is not writable here";
    }
    HolderProcess gone;
    const QByteArray deadPid = QByteArray::number(gone.pid());
    gone.end();
    HolderProcess holder;
    const QByteArray livePid = QByteArray::number(holder.pid()).rightJustified(10) + "\n";
    writeLock(deadPid.rightJustified(10) + "\n");
    const QString other = "/tmp/" + QFileInfo(lock).fileName();
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(livePid);
    }
    QSerialPortLine line;
    const std::string refused = openFailure(line, link);
    QFile kept(other);
    const bool keptOpen = kept.open(QIODevice::ReadOnly);
    const QByteArray keptBytes = kept.readAll();
    QFile::remove(other);
    EXPECT_FALSE(line.isOpen());
    EXPECT_NE(refused.find("is locked by " + other.toStdString()), std::string::npos) << refused;
    EXPECT_NE(refused.find("held by process " + std::to_string(holder.pid())), std::string::npos)
        << refused;
    ASSERT_TRUE(keptOpen) << "the live program's lock was removed";
    EXPECT_EQ(keptBytes, livePid);
}

// A dead program's lock that this user may not remove (another user's, in
// the sticky lock folder) holds the port, and the refusal says how to free it.
TEST_F(ForeignLockTest, ALeftOverLockThatCannotBeRemovedIsNamedAsSuch) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the lock is root's, the opener another user";
    HolderProcess gone;
    const QByteArray deadPid = QByteArray::number(gone.pid());
    gone.end();
    writeLock(deadPid.rightJustified(10) + "\n");
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        // nobody: not the lock's owner, so the sticky folder keeps the lock.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        const QByteArray refused = HeldPortRefusal(pty.slavePath()).toLocal8Bit();
        (void)!::write(answer[1], refused.constData(), size_t(refused.size()));
        ::_exit(0);
    }
    ::close(answer[1]);
    QByteArray refused;
    char buffer[1024];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) refused.append(buffer, n);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(refused.contains("left over by process " + deadPid + ", which has ended"))
        << refused.toStdString();
    EXPECT_TRUE(QFileInfo::exists(lock));
}

// A take-over removes the file it read and nothing else: a lock that took
// the name since (a new file, or the same one written again) stays.
TEST(LockTakeOverTest, OnlyTheLockThatWasReadIsRemoved) {
    HolderProcess gone;
    const pid_t deadPid = gone.pid();
    const QByteArray deadLock = QByteArray::number(deadPid).rightJustified(10) + "\n";
    gone.end();
    HolderProcess holder;
    const QByteArray liveLock = QByteArray::number(holder.pid()).rightJustified(10) + "\n";
    QTemporaryDir dir;
    const QString lock = dir.filePath("LCK..ttyUSB0");
    const auto write = [&](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    const struct {
        const char* meanwhile;
        std::function<void()> act;
        bool takenOver;
    } cases[] = {
        {"nothing", [] {}, true},
        {"a new lock renamed over it",
         [&] {
             write(lock + ".new", liveLock);
             ASSERT_TRUE(::rename(QFile::encodeName(lock + ".new"), QFile::encodeName(lock)) == 0);
         },
         false},
        {"the same file written again", [&] { write(lock, liveLock); }, false},
        {"removed", [&] { QFile::remove(lock); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        write(lock, deadLock);
        const LockFileHolder read = ReadLockFile(lock);
        ASSERT_EQ(read.pid, deadPid);
        c.act();
        EXPECT_EQ(TakeOverStaleLock(lock, read), c.takenOver);
        QFile left(lock);
        if (c.takenOver) {
            EXPECT_FALSE(left.exists());
        } else {
            ASSERT_TRUE(left.open(QIODevice::ReadOnly)) << "the new lock was removed";
            EXPECT_EQ(left.readAll(), liveLock);
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
                  c.takenOver ? 0 : 1)
            << "a file was left aside";
        QFile::remove(lock);
    }
}

// Once the process a lock names has gone, the lock is left over: the port
// opens and the lock is ours.
TEST_F(ForeignLockTest, ADeadProgramsLockIsTakenOver) {
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) {
        GTEST_SKIP() << "/var/lock is not writable here";
    }
    HolderProcess holder;
    const QByteArray pid = QByteArray::number(holder.pid());
    holder.end();
    for (const QByteArray& content :
         {pid.rightJustified(10) + "\n", pid.rightJustified(10) + " minicom root\n"}) {
        SCOPED_TRACE(content.toStdString());
        writeLock(content);
        QSerialPortLine line;
        EXPECT_EQ(openFailure(line, link), "");
        EXPECT_TRUE(line.isOpen());
        line.close();
    }
}

// A program that holds the device with flock(2) and writes no lock file.
TEST_F(PortLockTest, AFlockOnTheDeviceHoldsThePort) {
    HolderProcess holder(pty.slavePath());
    ASSERT_TRUE(holder.ready()) << "the holder could not flock the device";
    QSerialPortLine line;
    const std::string refused = openFailure(line, link);
    EXPECT_FALSE(line.isOpen());
    EXPECT_NE(refused.find("is locked (flock) by process " + std::to_string(holder.pid())),
              std::string::npos)
        << refused;
    holder.end();
    EXPECT_EQ(openFailure(line, link), "");
    EXPECT_TRUE(line.isOpen());
}

}  // namespace
}  // namespace vrx::test
