// One device under two names is one port: a link to a pseudo-terminal and the
// pseudo-terminal itself meet the same lock file, and a port that a lock file
// holds is refused with that file named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "link/port_error_hint.h"
#include "link/qserialport_line.h"
#include "link/serial_line.h"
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
        EXPECT_NE(refused.find("held by process " + std::to_string(::getpid())), std::string::npos)
            << refused;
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

}  // namespace
}  // namespace vrx::test
