// vrxload and the identity of a port. A lock file that is no lock file: any
// local user may put a FIFO, a link to /dev/zero, a folder or a huge sparse
// file in the lock folder; the run neither waits on it nor reads it without
// end: it refuses the port (exit status 3), says what the file is, and
// leaves it alone; in a rack that board fails alone and the run ends. One
// device under two names is one port of a rack: refused before any port
// opens (exit status 2), never opened from two boards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "tests/core_application.h"
#include "tests/link_pty.h"
#include "tests/vrxload_process.h"

namespace vrx::test {
namespace {

// A run that refuses a port at once ends well within this; one that hangs
// on the lock file is killed when it runs out.
constexpr int kRefusalLimitMs = 20000;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An INI file and the images of `primary` it names, in `dir`.
void writeRunInputs(const QTemporaryDir& dir) {
    writeFile(dir.filePath("loader.ini"),
              "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n");
    writeFile(dir.filePath("primary.bin"), QByteArray(300, 'p'));
    writeFile(dir.filePath("secondary.bin"), QByteArray(1000, 's'));
}

// The lock file QSerialPort takes for the pseudo-terminal `device` in /var/lock.
QString varLockFile(const QString& device) {
    QString name = device;
    name.remove(0, 5).replace('/', '_');
    return "/var/lock/LCK.." + name;
}

TEST(LockFileKindTest, ALockThatIsNoRegularFileIsRefusedForWhatItIs) {
    ensureCoreApplication();
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) {
        GTEST_SKIP() << "needs a writable /var/lock (root)";
    }
    PtyMaster board;
    const QString lock = varLockFile(board.slavePath());
    const QByteArray path = QFile::encodeName(lock);
    QTemporaryDir dir;
    writeRunInputs(dir);
    const struct {
        const char* kind;
        std::function<bool()> make;
        QString said;
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(path.constData(), 0666) == 0; }, "which is a FIFO"},
        {"link to /dev/zero", [&] { return ::symlink("/dev/zero", path.constData()) == 0; },
         "which is a symbolic link to /dev/zero"},
        {"dangling link", [&] { return ::symlink("/nonexistent/lock", path.constData()) == 0; },
         "which is a symbolic link to /nonexistent/lock, which leads nowhere"},
        {"folder", [&] { return ::mkdir(path.constData(), 0755) == 0; }, "which is a folder"},
        {"sparse 1 GiB file",
         [&] {
             QFile file(lock);
             return file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30);
         },
         "which is a file of 1073741824 bytes, too long for a lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(c.make()) << "cannot make " << c.kind << " at " << lock.toStdString();
        QProcess p;
        startVrxload(p,
                     {"--port", board.slavePath(), "--ini", dir.filePath("loader.ini"), "primary"});
        p.closeWriteChannel();
        const ProcessRun run = finishVrxload(p, kRefusalLimitMs);
        struct stat left {};
        const bool kept = ::lstat(path.constData(), &left) == 0;
        if (::unlink(path.constData()) != 0) ::rmdir(path.constData());
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("is locked by " + lock + ", " + c.said))
            << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("in use by another program")) << run.err.toStdString();
        EXPECT_TRUE(kept) << "a file that is no lock was removed";
    }
}

// In a rack, the board whose lock file is a FIFO fails alone, at once; the
// other board loads, and the run ends with an outcome for each.
TEST(LockFileKindTest, ARackWithAFifoLockEndsWithAnOutcomeForEveryBoard) {
    ensureCoreApplication();
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) {
        GTEST_SKIP() << "needs a writable /var/lock (root)";
    }
    PtyMaster held;
    const QByteArray fifo = QFile::encodeName(varLockFile(held.slavePath()));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0666), 0);
    QProcess sim;
    const QString simulated = startSimOn(sim, {});
    QTemporaryDir dir;
    writeRunInputs(dir);
    QProcess p;
    startVrxload(p, {"--json", "--wait", "10", "--ini", dir.filePath("loader.ini"), "--port",
                     held.slavePath(), "--port", simulated, "primary"});
    p.closeWriteChannel();
    const ProcessRun run = finishVrxload(p, kRefusalLimitMs);
    ::unlink(fifo.constData());
    endProcess(sim);
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_EQ(run.out.count("\"event\":\"outcome\""), 2) << run.out.toStdString();
    EXPECT_EQ(run.out.count("\"event\":\"end\""), 1) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("which is a FIFO")) << run.err.toStdString();
}

// Our lock file changed under the run: removed by hand, or replaced by
// another program's lock. The close removes our lock only, never the other
// program's, and Qt's complaint about a lock that is gone does not reach the
// user; the run itself is not disturbed.
TEST(OwnLockTest, ALockChangedUnderTheRunIsNeitherTakenNorComplainedOf) {
    ensureCoreApplication();
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) {
        GTEST_SKIP() << "needs a writable /var/lock (root)";
    }
    // This test's own process stands for the other program: it lives, and is
    // not the vrxload that took the lock.
    const QByteArray othersLock = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + "\n";
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by another program's lock" : "removed");
        QProcess sim;
        const QString device = startSimOn(sim, {});
        const QString lock = varLockFile(device);
        QTemporaryDir dir;
        writeRunInputs(dir);
        writeFile(dir.filePath("secondary.bin"), QByteArray(20000, 's'));  // about 2 s
        QProcess p;
        startVrxload(p, {"--json", "--wait", "10", "--ini", dir.filePath("loader.ini"), "--port",
                         device, "primary"});
        QString shown;
        readStdoutUntil(p, "\"total\":20000", shown);
        ASSERT_TRUE(shown.contains("\"total\":20000")) << shown.toStdString();
        ASSERT_TRUE(QFile::remove(lock));
        if (replaced) writeFile(lock, othersLock);
        const ProcessRun run = finishVrxload(p);
        endProcess(sim);
        QFile left(lock);
        const bool kept = left.open(QIODevice::ReadOnly);
        const QByteArray content = kept ? left.readAll() : QByteArray();
        QFile::remove(lock);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("lock file")) << run.err.toStdString();
        EXPECT_EQ(kept, replaced);
        if (replaced) {
            EXPECT_EQ(content, othersLock);
        }
        EXPECT_TRUE(QDir(QStringLiteral("/var/lock"))
                        .entryList({QFileInfo(lock).fileName() + ".aside-*"}, QDir::Files)
                        .isEmpty());
    }
}

TEST(PortIdentityTest, OneDeviceUnderTwoNamesIsRefusedAsOnePortGivenTwice) {
    ensureCoreApplication();
    PtyMaster board;
    QTemporaryDir dir;
    const QString link = dir.filePath("usb-FTDI_FT232R_A1-if00-port0");
    ASSERT_TRUE(QFile::link(board.slavePath(), link));
    const QString dotted = "/dev/../dev/" + board.slavePath().mid(5);
    writeRunInputs(dir);
    writeFile(dir.filePath("rack.txt"),
              QFile::encodeName(board.slavePath()) + "\n" + QFile::encodeName(link) + "\n");
    const QStringList common = {"--wait", "5", "--ini", dir.filePath("loader.ini")};
    const struct {
        const char* names;
        QStringList args;
        QString said;
    } cases[] = {
        {"a link, then its device",
         {"--port", link, "--port", board.slavePath()},
         "--port " + board.slavePath() + " is given twice"},
        {"the device, then another spelling of it",
         {"--port", board.slavePath(), "--port", dotted},
         "--port " + dotted + " is given twice"},
        {"a rack file",
         {"--rack", dir.filePath("rack.txt")},
         "line 2: the port " + link + " is given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        QProcess p;
        startVrxload(p, common + c.args + QStringList{"primary"});
        p.closeWriteChannel();
        const ProcessRun run = finishVrxload(p, kRefusalLimitMs);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("held by process")) << run.err.toStdString();
        EXPECT_TRUE(board.readAvailable().isEmpty()) << "a byte went to the board";
    }
}

}  // namespace
}  // namespace vrx::test
