// vrxload loading a rack of eight simulated boards from one command: one
// board that fails holds up none of the others, the table and the JSON lines
// name it, the exit status is the worst board's, a signal stops every board,
// and the same rack runs through ser2net. A refused run, from the command
// line or from its plan, tells its boards as JSON all the same; a board's
// cause of two lines keeps the display and the table one line a board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "port/port_error_hint.h"
#include "tests/core_application.h"
#include "tests/link_pty.h"
#include "tests/link_sequence_fixture.h"
#include "tests/ser2net_fixture.h"
#include "tests/vrxload_process.h"

namespace vrx::test {
namespace {

constexpr int kBoards = 8;

// Every line of `out` as a JSON object; a line that is none fails the test.
std::vector<QJsonObject> jsonLines(const QString& out) {
    std::vector<QJsonObject> lines;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_TRUE(error.error == QJsonParseError::NoError && doc.isObject())
            << line.toStdString();
        lines.push_back(doc.object());
    }
    return lines;
}

// The outcome event of each port.
std::map<QString, QJsonObject> outcomes(const std::vector<QJsonObject>& lines) {
    std::map<QString, QJsonObject> byPort;
    for (const QJsonObject& line : lines)
        if (line["event"] == "outcome") byPort[line["port"].toString()] = line;
    return byPort;
}

// The rows a terminal `width` columns wide shows after `bytes`: a line feed
// starts a new row (the terminal's own output processing adds the carriage
// return), as does a character past the last column; "ESC[nA" goes up n
// rows, "ESC[K" and "ESC[J" clear to the end of the row and the screen.
QStringList screenOf(const QByteArray& bytes, int width) {
    QStringList rows{QString()};
    qsizetype row = 0;
    qsizetype column = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            column = 0;
            if (++row == rows.size()) rows << QString();
        } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            qsizetype end = i + 2;
            while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
                ++end;
            if (end == bytes.size()) break;
            const int n = std::max(1, bytes.mid(i + 2, end - i - 2).toInt());
            if (bytes[end] == 'A') row = std::max<qsizetype>(0, row - n);
            if (bytes[end] == 'K' || bytes[end] == 'J') rows[row].truncate(column);
            if (bytes[end] == 'J') rows.resize(row + 1);
            i = end;
        } else {
            if (column == width) {
                column = 0;
                if (++row == rows.size()) rows << QString();
            }
            QString& line = rows[row];
            if (line.size() <= column) line.resize(column + 1, QLatin1Char(' '));
            line[column++] = QChar::fromLatin1(c);
        }
    }
    return rows;
}

class VrxloadRackTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    VrxloadRackTest() {
        write("primary.bin", pattern(2000, 1));
        write("loader.ini",
              "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n");
    }
    ~VrxloadRackTest() override {
        for (QProcess& sim : sims) endProcess(sim);
    }

    void write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString ini() const { return dir.filePath("loader.ini"); }

    // Eight boards; board `odd` (when one) runs with `oddArgs`.
    void startSims(int odd = -1, const QStringList& oddArgs = {}) {
        for (int i = 0; i < kBoards; ++i)
            devices << startSimOn(sims[size_t(i)],
                                  QStringList{"--verbose"} + (i == odd ? oddArgs : QStringList()));
    }
    QStringList portArgs(const QStringList& ports) const {
        QStringList args;
        for (const QString& port : ports) args << "--port" << port;
        return args;
    }
    // What a simulator logged, once it has ended.
    QString simLog(int board) {
        QProcess& sim = sims[size_t(board)];
        endProcess(sim);
        return QString::fromLocal8Bit(sim.readAllStandardError());
    }

    // A run of the eight boards in which each board either loaded or failed
    // alone, untouched, with a cause that begins with `cause`; the run told
    // its end and left no lock file. How many loaded.
    int loadedOrFailedAlone(const ProcessRun& run, const QString& cause) {
        const std::vector<QJsonObject> lines = jsonLines(run.out);
        const auto byPort = outcomes(lines);
        EXPECT_EQ(byPort.size(), size_t(kBoards)) << run.out.toStdString();
        int loaded = 0;
        for (const QString& port : devices) {
            const QJsonObject o = byPort.count(port) ? byPort.at(port) : QJsonObject();
            if (o["kind"] == "done") {
                ++loaded;
            } else {
                EXPECT_EQ(o["kind"], "port-unavailable") << port.toStdString();
                EXPECT_TRUE(o["cause"].toString().startsWith(cause))
                    << o["cause"].toString().toStdString();
            }
            EXPECT_EQ(SerialLockFile(port), QString()) << port.toStdString();
        }
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            EXPECT_EQ(lines.back()["event"], "end");
            EXPECT_EQ(lines.back()["exit"], run.exitCode);
        }
        return loaded;
    }

    // Waits until each of `boards` boards has sent part of its 60000-byte
    // secondary image, gathering the JSON lines into `shown`.
    static bool everyBoardTransferring(QProcess& p, int boards, QString& shown) {
        QSet<QString> seen;
        auto all = [&] {
            for (const QJsonObject& line : jsonLines(shown))
                if (line["event"] == "progress" && line["total"] == 60000)
                    seen.insert(line["port"].toString());
            return seen.size() == boards;
        };
        QElapsedTimer patience;
        patience.start();
        while (!all() && p.state() == QProcess::Running && patience.elapsed() < kOutputPatienceMs) {
            p.waitForReadyRead(100);
            shown += QString::fromUtf8(p.readAllStandardOutput());
        }
        return all();
    }

    QTemporaryDir dir;
    std::array<QProcess, kBoards> sims;
    QStringList devices;
};

// One board that answers nothing, or refuses the load: the seven others load,
// the outcome and the table name the failing one, the status is 1.
TEST_F(VrxloadRackTest, OneFailingBoardStopsNoOtherAndIsNamed) {
    struct Case {
        const char* what;
        QStringList simArgs;
        const char* kind;
    };
    const Case cases[] = {{"silent", {"--silent-at", "boot-id"}, "timed-out"},
                          {"refusing", {"--refuse", "p"}, "protocol"}};
    write("secondary.bin", pattern(3000, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (QProcess& sim : sims) endProcess(sim);
        devices.clear();
        constexpr int kOdd = 5;
        startSims(kOdd, c.simArgs);
        QProcess p;
        startVrxload(p, QStringList{"--json", "--ini", ini(), "--wait", "3"} + portArgs(devices) +
                            QStringList{"primary"});
        const ProcessRun run = finishVrxload(p);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();

        const std::vector<QJsonObject> lines = jsonLines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front()["event"], "start");
        EXPECT_EQ(lines.front()["boards"].toVariant().toStringList(), devices);
        EXPECT_EQ(lines.back()["event"], "end");
        EXPECT_EQ(lines.back()["exit"], 1);
        for (const QJsonObject& line : lines) EXPECT_EQ(line["schema"], 1);
        const auto byPort = outcomes(lines);
        ASSERT_EQ(byPort.size(), size_t(kBoards)) << run.out.toStdString();
        for (int i = 0; i < kBoards; ++i) {
            const QJsonObject& o = byPort.at(devices[i]);
            EXPECT_EQ(o["ok"], i != kOdd) << devices[i].toStdString();
            EXPECT_EQ(o["kind"], i == kOdd ? c.kind : "done")
                << o["cause"].toString().toStdString();
            EXPECT_EQ(o["exit"], i == kOdd ? 1 : 0);
            if (i != kOdd) {
                EXPECT_GE(o["bytes"].toInteger(), 5000);
                EXPECT_TRUE(simLog(i).contains("primary loader: 'p' code complete"));
            }
        }
        // The table on standard error: a row per board, the failing one with its cause.
        const QStringList err = run.err.split('\n');
        const QString failing = byPort.at(devices[kOdd])["cause"].toString();
        EXPECT_FALSE(failing.isEmpty());
        EXPECT_EQ(err.filter(QRegularExpression(
                                 "^ +6  " + QRegularExpression::escape(devices[kOdd]) + " .*  " +
                                 c.kind + " \\(primary[^)]*\\): " + QRegularExpression::escape(failing) +
                                 "$"))
                      .size(),
                  1)
            << run.err.toStdString();
        EXPECT_EQ(err.filter(QRegularExpression("^ +\\d+  .*  done$")).size(), kBoards - 1)
            << run.err.toStdString();
    }
}

// --json for one board: standard output holds the events alone, the status
// log goes to standard error, and the outcome and end carry the run's status.
TEST_F(VrxloadRackTest, OneBoardTellsItsRunAsJson) {
    struct Case {
        const char* what;
        QStringList simArgs;
        bool ok;
        const char* kind;
        int exit;
    };
    const Case cases[] = {{"loads", {}, true, "done", 0},
                          {"silent", {"--silent-at", "boot-id"}, false, "timed-out", 1}};
    write("secondary.bin", pattern(3000, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess sim;
        const QString device = startSimOn(sim, c.simArgs);
        QProcess p;
        startVrxload(p, {"--json", "--ini", ini(), "--wait", "2", "--port", device, "primary"});
        const ProcessRun run = finishVrxload(p);
        endProcess(sim);
        EXPECT_EQ(run.exitCode, c.exit) << run.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(run.out);
        ASSERT_GE(lines.size(), 4u) << run.out.toStdString();
        QStringList events;
        for (const QJsonObject& line : lines) events << line["event"].toString();
        EXPECT_EQ(events.first(), "start");
        EXPECT_EQ(events.mid(1, 2), QStringList({"step-begun", "opened"}));
        EXPECT_EQ(events.mid(events.size() - 3), QStringList({"step-ended", "outcome", "end"}));
        EXPECT_EQ(events.contains("progress"), c.ok);
        const QJsonObject& outcome = lines[lines.size() - 2];
        EXPECT_EQ(outcome["port"], device);
        EXPECT_EQ(outcome["ok"], c.ok);
        EXPECT_EQ(outcome["kind"], c.kind);
        EXPECT_EQ(outcome["cause"].toString().isEmpty(), c.ok);
        EXPECT_EQ(lines.back()["exit"], c.exit);
        // The status log is the person's, on standard error.
        EXPECT_TRUE(run.err.contains("Waiting for Boot_ID")) << run.err.toStdString();
    }
}

// A run refused before any port opens still tells each board's outcome and
// ends with "end", one board or a rack.
TEST_F(VrxloadRackTest, ARefusedRunStillEndsItsJson) {
    const QStringList racks[] = {{"/dev/null"}, {"/dev/null", "socket://127.0.0.1:9"}};
    for (const QStringList& ports : racks) {
        QProcess p;
        startVrxload(p, QStringList{"--json", "--ini", ini()} + portArgs(ports) +
                            QStringList{"--slot", "0=" + dir.filePath("missing.bin"), "primary"});
        const ProcessRun run = finishVrxload(p);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(run.out);
        ASSERT_EQ(lines.size(), size_t(ports.size() + 2)) << run.out.toStdString();
        EXPECT_EQ(lines.front()["event"], "start");
        const auto byPort = outcomes(lines);
        for (const QString& port : ports) {
            EXPECT_EQ(byPort.at(port)["kind"], "refused");
            EXPECT_TRUE(byPort.at(port)["cause"].toString().contains("missing.bin"));
        }
        EXPECT_EQ(lines.back()["event"], "end");
        EXPECT_EQ(lines.back()["exit"], 2);
    }
}

// Ctrl-C while every board is in its transfer stops all eight: each ends
// cancelled, none takes its image whole, and the run ends at once.
TEST_F(VrxloadRackTest, ASignalStopsEveryBoard) {
    write("secondary.bin", pattern(60000, 2));  // about 5 s at 115200 baud
    startSims();
    QProcess p;
    startVrxload(
        p, QStringList{"--json", "--ini", ini()} + portArgs(devices) + QStringList{"primary"});
    QString shown;
    ASSERT_TRUE(everyBoardTransferring(p, kBoards, shown)) << shown.toStdString();
    ::kill(pid_t(p.processId()), SIGINT);
    const ProcessRun run = finishVrxload(p, 10000);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const auto byPort = outcomes(jsonLines(shown + run.out));
    ASSERT_EQ(byPort.size(), size_t(kBoards)) << run.out.toStdString();
    for (int i = 0; i < kBoards; ++i) {
        const QJsonObject& o = byPort.at(devices[i]);
        EXPECT_EQ(o["kind"], "cancelled") << o["cause"].toString().toStdString();
        EXPECT_EQ(o["cause"], "interrupted (Ctrl-C)");
        EXPECT_LT(o["bytes"].toInteger(), 62000);
        EXPECT_FALSE(simLog(i).contains("primary loader: 'p' code complete"))
            << devices[i].toStdString();
    }
}

// One stop from outside, delivered two or three times at once: GNU timeout
// passes its TERM to vrxload and then to vrxload's whole process group, and
// the test signals that group as CI runners and systemd do. It counts once:
// every board ends cancelled through its cancel path, the run tells its end
// and no lock file stays.
TEST_F(VrxloadRackTest, ASignalToTheWholeGroupCountsOnce) {
    write("secondary.bin", pattern(60000, 2));
    startSims();
    const QStringList ports = devices.mid(0, 3);
    QProcess p;
    p.setWorkingDirectory(QDir::rootPath());
    // setsid: timeout leads a process group of its own, which the test may signal whole.
    p.start("setsid", QStringList{"timeout", "60", VRXLOAD_PROGRAM, "--json", "--ini", ini()} +
                          portArgs(ports) + QStringList{"primary"});
    ASSERT_TRUE(p.waitForStarted(5000));
    const auto group = pid_t(p.processId());
    QString shown;
    const bool transferring = everyBoardTransferring(p, int(ports.size()), shown);
    for (const QString& port : ports)
        EXPECT_FALSE(SerialLockFile(port).isEmpty())
            << "not locked while loading: " << port.toStdString();
    ::kill(-group, SIGTERM);
    const ProcessRun run = finishVrxload(p, 10000);
    ::kill(-group, SIGKILL);  // whatever of the group is left, should vrxload have hung
    ASSERT_TRUE(transferring) << shown.toStdString();
    EXPECT_EQ(run.exitCode, 1) << "the cancel path's status, not a second signal's\n"
                               << run.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(shown + run.out);
    const auto byPort = outcomes(lines);
    ASSERT_EQ(byPort.size(), size_t(ports.size())) << run.out.toStdString();
    for (const QString& port : ports) {
        EXPECT_EQ(byPort.at(port)["kind"], "cancelled");
        EXPECT_EQ(byPort.at(port)["cause"], "terminated (SIGTERM)");
        EXPECT_EQ(SerialLockFile(port), QString()) << port.toStdString();
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "end");
    EXPECT_EQ(lines.back()["exit"], 1);
}

// A real second signal (another one, while the first stands) ends the run at
// once, as that signal ends a program, but not before every port and its
// lock file are released, each board's outcome and the run's end are told and
// its failed rack is written.
TEST_F(VrxloadRackTest, ASecondSignalEndsAtOnceYetTellsEveryBoardAndReleasesItsPort) {
    write("secondary.bin", pattern(60000, 2));
    startSims();
    QProcess p;
    const QString failed = dir.filePath("failed.txt");
    startVrxload(p, QStringList{"--json", "--ini", ini(), "--failed-rack", failed} +
                        portArgs(devices) + QStringList{"primary"});
    QString shown;
    const bool transferring = everyBoardTransferring(p, kBoards, shown);
    const auto pid = pid_t(p.processId());
    // Both at once: the second cannot be the first's echo, being another signal.
    ::kill(pid, SIGSTOP);
    ::kill(pid, SIGINT);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    const ProcessRun run = finishVrxload(p, 10000);
    ASSERT_TRUE(transferring) << shown.toStdString();
    // Which of the two the process takes first is the kernel's choice.
    const bool termSecond = run.exitCode == 128 + SIGTERM;
    EXPECT_TRUE(termSecond || run.exitCode == 128 + SIGINT) << run.err.toStdString();
    const QString cause = termSecond ? "terminated (SIGTERM)" : "interrupted (Ctrl-C)";
    EXPECT_TRUE(run.err.contains("vrxload: a second signal ended the run at once: " + cause))
        << run.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(shown + run.out);
    const auto byPort = outcomes(lines);
    ASSERT_EQ(byPort.size(), size_t(kBoards)) << run.out.toStdString();
    for (const QString& port : devices) {
        EXPECT_NE(byPort.at(port)["kind"], "done");
        EXPECT_EQ(byPort.at(port)["kind"], "cancelled");
        EXPECT_EQ(SerialLockFile(port), QString()) << port.toStdString();
        // Not held exclusive either: another program opens it at once.
        const int fd = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << port.toStdString() << ": " << std::strerror(errno);
        if (fd >= 0) ::close(fd);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "end");
    EXPECT_EQ(lines.back()["exit"], run.exitCode);
    // Its failed rack, written on the way out, names every board.
    QFile file(failed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList rack = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rack.size(), kBoards + 1) << rack.join('\n').toStdString();
    // A board that ended through its own cancel path first names where it
    // was; one the second signal cut short names nothing more.
    const QRegularExpression cancelled("^  # cancelled( \\([^)]*\\))?: ");
    for (int i = 0; i < kBoards; ++i)
        EXPECT_TRUE(rack[i + 1].startsWith(devices[i]) &&
                    cancelled.match(rack[i + 1].mid(devices[i].size())).hasMatch())
            << rack[i + 1].toStdString();
}

// A pids cgroup of the test's own (cgroup v1's pids hierarchy), removed
// again once the processes in it have ended. Needs root.
class PidsCgroup {
  public:
    explicit PidsCgroup(int max) {
        const QString path = QString("/sys/fs/cgroup/pids/vrx-rack-test-%1").arg(::getpid());
        if (::mkdir(path.toLocal8Bit().constData(), 0755) != 0) return;
        path_ = path;
        QFile limit(path_ + "/pids.max");
        if (!limit.open(QIODevice::WriteOnly) || limit.write(QByteArray::number(max)) < 0) {
            path_.clear();
            ::rmdir(path.toLocal8Bit().constData());
        }
    }
    ~PidsCgroup() {
        if (!path_.isEmpty()) ::rmdir(path_.toLocal8Bit().constData());
    }
    PidsCgroup(const PidsCgroup&) = delete;
    PidsCgroup& operator=(const PidsCgroup&) = delete;

    bool made() const { return !path_.isEmpty(); }
    // A shell line that moves the shell into the group, then runs `program` there.
    QStringList inside(const QString& program, const QStringList& args) const {
        QStringList quoted;
        for (const QString& arg : QStringList{program} + args) quoted << "'" + arg + "'";
        return {"-c", "echo $$ > " + path_ + "/cgroup.procs && exec " + quoted.join(' ')};
    }

  private:
    QString path_;
};

// Threads run out: in a pids cgroup of four tasks most of eight boards get no
// thread. Each of them fails alone, naming why, untouched (exit 3); the boards
// that got one load; the run ends with an outcome for every board and its
// end, and leaves no lock file.
TEST_F(VrxloadRackTest, ABoardWhoseThreadCannotStartFailsAloneAndTheRunEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, for a pids cgroup of its own";
    PidsCgroup group(4);
    if (!group.made()) GTEST_SKIP() << "no pids cgroup could be made here (cgroup v1 pids)";
    write("secondary.bin", pattern(3000, 2));
    startSims();
    QProcess p;
    p.setWorkingDirectory(QDir::rootPath());
    p.start("sh", group.inside(VRXLOAD_PROGRAM, QStringList{"--json", "--ini", ini()} +
                                                    portArgs(devices) + QStringList{"primary"}));
    ASSERT_TRUE(p.waitForStarted(5000));
    const ProcessRun run = finishVrxload(p, 20000);
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_LT(loadedOrFailedAlone(run, "its thread could not be started: "), kBoards)
        << "the limit stopped no thread: the test shows nothing";
}

// Descriptors or address space run out: under a limit of open files that
// holds three of the eight boards, or an address space of 64 MiB that holds
// few threads if any, the boards that do not fit fail at once, naming the
// limit, and the others load; nothing ends the whole program mid-load. A soft
// limit of open files below a higher hard one is raised first: all eight load.
TEST_F(VrxloadRackTest, BoardsPastAProcessLimitFailAloneNamingIt) {
    if (QStandardPaths::findExecutable("prlimit").isEmpty()) GTEST_SKIP() << "no prlimit here";
    struct Case {
        const char* limit;  // prlimit's option
        const char* cause;  // how a board that does not fit fails
        int exit;
        bool allLoad;
    };
    std::vector<Case> cases = {
        {"--nofile=32:32",
         "no descriptors left for it: the limit of open files (32, ulimit -n) allows ", 3, false},
        {"--nofile=32:4096", "", 0, true},
    };
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer reserves terabytes of address space for itself.
    cases.push_back({"--as=67108864",
                     "no address space left for its thread: the limit of virtual memory (64 MiB, "
                     "ulimit -v) allows ",
                     3, false});
#endif
    write("secondary.bin", pattern(3000, 2));
    startSims();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        QProcess p;
        p.setWorkingDirectory(QDir::rootPath());
        p.start("prlimit", QStringList{c.limit, "--", VRXLOAD_PROGRAM, "--json", "--ini", ini()} +
                               portArgs(devices) + QStringList{"primary"});
        ASSERT_TRUE(p.waitForStarted(5000));
        const ProcessRun run = finishVrxload(p, 20000);
        EXPECT_EQ(run.exitCode, c.exit) << run.err.toStdString();
        const int loaded = loadedOrFailedAlone(run, c.cause);
        EXPECT_EQ(loaded == kBoards, c.allLoad) << loaded;
    }
}

// Memory runs out while the run is settled, before any port opens (an image
// larger than the address space left): the run is refused as a whole and
// still tells each board and its end, instead of aborting with nothing said.
TEST_F(VrxloadRackTest, MemoryThatRunsOutBeforeTheStartStillTellsTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves terabytes of address space for itself";
#endif
    if (QStandardPaths::findExecutable("prlimit").isEmpty()) GTEST_SKIP() << "no prlimit here";
    write("secondary.bin", QByteArray(48 << 20, '\0'));
    const QStringList ports{"socket://127.0.0.1:9", "socket://127.0.0.1:10"};
    QProcess p;
    p.setWorkingDirectory(QDir::rootPath());
    p.start("prlimit",
            QStringList{"--as=67108864", "--", VRXLOAD_PROGRAM, "--json", "--ini", ini()} +
                portArgs(ports) + QStringList{"primary"});
    ASSERT_TRUE(p.waitForStarted(5000));
    const ProcessRun run = finishVrxload(p, 20000);
    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), size_t(ports.size() + 2)) << run.out.toStdString();
    EXPECT_EQ(lines.front()["event"], "start");
    for (const QString& port : ports) {
        EXPECT_EQ(outcomes(lines).at(port)["cause"],
                  "not enough memory for the run's plan and images");
    }
    EXPECT_EQ(lines.back()["event"], "end");
}

// The peak resident memory, in KiB, of one vrxload run of `args` (its
// output thrown away), from the kernel's account of that process alone.
long peakKiBOf(const QStringList& args) {
    std::vector<QByteArray> words{QByteArray(VRXLOAD_PROGRAM)};
    for (const QString& arg : args) words.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, VRXLOAD_PROGRAM, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return -1;
    return usage.ru_maxrss;
}

// A rack's memory is one copy of each image, not one a board: eight boards
// that send a 16 MiB image take about what one board takes. (Each board's
// port is refused at once: the images are read, as for any run, before the
// first port opens.)
TEST_F(VrxloadRackTest, EveryBoardSendsFromOneCopyOfItsImage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory hides what the boards take";
#endif
    constexpr long kImageKiB = 16 * 1024;
    write("secondary.bin", pattern(int(kImageKiB * 1024), 2));
    const auto run = [&](int boards) {
        QStringList ports;
        for (int i = 0; i < boards; ++i) ports << QString("socket://127.0.0.1:%1").arg(9 + i);
        return peakKiBOf(QStringList{"--json", "--wait", "1", "--ini", ini()} + portArgs(ports) +
                         QStringList{"primary"});
    };
    const long one = run(1);
    const long eight = run(kBoards);
    ASSERT_GT(one, kImageKiB) << "the image was not read";
    EXPECT_LT(eight - one, kImageKiB / 2) << "one board: " << one << " KiB, eight: " << eight;
}

// The same rack through one ser2net on 127.0.0.1, the boards as rfc2217://
// and socket:// ports and one local device, given in a rack file.
TEST_F(VrxloadRackTest, EightBoardsThroughSer2net) {
    write("secondary.bin", pattern(3000, 2));
    startSims();
    Ser2net ser2net;
    ASSERT_TRUE(ser2net.start(devices));
    QStringList ports;
    QString rack = "# eight boards behind one ser2net\n";
    for (int i = 0; i < kBoards; ++i) {
        // The first board stays a local device: the kinds of port mix.
        if (i == 0)
            ports << devices[0];
        else
            ports << (i % 2 ? ser2net.served[size_t(i)].socket : ser2net.served[size_t(i)].rfc2217);
        rack += ports.last() + "\n";
    }
    write("rack.txt", rack.toUtf8());
    QProcess p;
    startVrxload(p, {"--json", "--ini", ini(), "--wait", "10", "--rack", dir.filePath("rack.txt"),
                     "primary"});
    const ProcessRun run = finishVrxload(p);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const auto byPort = outcomes(jsonLines(run.out));
    ASSERT_EQ(byPort.size(), size_t(kBoards)) << run.out.toStdString();
    for (const QString& port : ports)
        EXPECT_EQ(byPort.at(port)["kind"], "done") << port.toStdString();
}

// A command line refused before anything runs still tells the run with
// --json: its start, a refused outcome for each board it names and its end,
// wherever --json stands on the line.
TEST_F(VrxloadRackTest, ACommandLineRefusalStillTellsItsRunAsJson) {
    const QString a = "/dev/null";
    const QString b = "socket://127.0.0.1:9";
    struct Case {
        const char* what;
        QStringList args;
        QStringList boards;
        const char* cause;
    };
    const Case cases[] = {
        {"a port twice", {"--port", a, "--port", a, "primary"}, {a}, "given twice"},
        {"terminal in a rack", {"--port", a, "--port", b, "terminal"}, {a, b}, "one board"},
        {"ports in a rack", {"--port", a, "--port", b, "ports"}, {a, b}, "give no rack"},
        {"trace in a rack",
         {"--port", a, "--port", b, "--trace", dir.filePath("t"), "primary"},
         {a, b},
         "--trace records one board"},
        {"an unknown option", {"--port", a, "--bogus", "primary"}, {a}, "unknown option --bogus"},
        {"no port at all", {"--bogus", "primary"}, {"COM1"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess p;
        startVrxload(p, c.args + QStringList{"--json"});
        const ProcessRun run = finishVrxload(p);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.cause)) << run.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(run.out);
        ASSERT_EQ(lines.size(), size_t(c.boards.size() + 2)) << run.out.toStdString();
        EXPECT_EQ(lines.front()["event"], "start");
        EXPECT_EQ(lines.front()["boards"].toVariant().toStringList(), c.boards);
        EXPECT_EQ(lines.front()["commands"].toVariant().toStringList(), QStringList{c.args.last()});
        const auto byPort = outcomes(lines);
        for (const QString& port : c.boards) {
            ASSERT_EQ(byPort.count(port), 1u) << port.toStdString();
            EXPECT_EQ(byPort.at(port)["kind"], "refused");
            EXPECT_EQ(byPort.at(port)["exit"], 2);
            EXPECT_TRUE(byPort.at(port)["cause"].toString().contains(c.cause));
        }
        EXPECT_EQ(lines.back()["event"], "end");
        EXPECT_EQ(lines.back()["exit"], 2);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("t")));
}

// Two rack files: the boards of both run, the first file's first.
TEST_F(VrxloadRackTest, EveryRackFileGivenRunsItsBoards) {
    write("secondary.bin", pattern(3000, 2));
    for (int i = 0; i < 2; ++i) devices << startSimOn(sims[size_t(i)], {});
    write("a.txt", devices[0].toUtf8() + "\n");
    write("b.txt", devices[1].toUtf8() + "\n");
    QProcess p;
    startVrxload(p, {"--json", "--ini", ini(), "--wait", "10", "--rack", dir.filePath("a.txt"),
                     "--rack", dir.filePath("b.txt"), "primary"});
    const ProcessRun run = finishVrxload(p);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["boards"].toVariant().toStringList(), devices);
    const auto byPort = outcomes(lines);
    ASSERT_EQ(byPort.size(), 2u) << run.out.toStdString();
    for (const QString& device : devices) EXPECT_EQ(byPort.at(device)["kind"], "done");
}

// A rack file kept beside its INI file and images runs from any folder: the
// relative paths of its lines (a port by a bare name or a relative path,
// --ini, --slot) are in its own folder, not in the current one (vrxload runs
// in the root folder here).
TEST_F(VrxloadRackTest, ARackFileBesideItsImagesRunsFromAnyFolder) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("boards/img"));
    for (int i = 0; i < 2; ++i) devices << startSimOn(sims[size_t(i)], {});
    ASSERT_TRUE(QFile::link(devices[0], dir.filePath("boards/board1")));
    ASSERT_TRUE(QFile::link(devices[1], dir.filePath("boards/img/board2")));
    write("boards/line.ini", "[BINFILES]\nPRIMARY=img/p.bin,0x0\nSECONDARY=img/s.bin,0x80000004\n");
    write("boards/img/p.bin", pattern(2000, 1));
    write("boards/img/s.bin", pattern(3000, 2));
    write("boards/img/other p.bin", pattern(2500, 3));
    write("boards/rack.txt",
          "board1 --ini line.ini\nimg/board2 --ini ./line.ini --slot \"0=img/other p.bin\"\n");
    QProcess p;
    startVrxload(p,
                 {"--json", "--wait", "10", "--rack", dir.filePath("boards/rack.txt"), "primary"});
    const ProcessRun run = finishVrxload(p);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    const QStringList ports{dir.filePath("boards/board1"), dir.filePath("boards/img/board2")};
    EXPECT_EQ(lines.front()["boards"].toVariant().toStringList(), ports);
    const auto byPort = outcomes(lines);
    for (const QString& port : ports)
        EXPECT_EQ(byPort.count(port) ? byPort.at(port)["kind"].toString() : QString(), "done")
            << port.toStdString() << run.out.toStdString();
}

// --failed-rack: of a rack of three, one board loads, one's device is held by
// another program and one's does not exist. The file names the two that
// failed, with their own options, every path absolute and quoted where it
// must be, and their outcomes; the same line with --rack FILE runs just those
// two again. The file is replaced whole: a link to the one before keeps its text.
TEST_F(VrxloadRackTest, AFailedRackRunsJustItsFailedBoardsAgain) {
    write("secondary.bin", pattern(3000, 2));
    ASSERT_TRUE(QDir(dir.path()).mkpath("img dir"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("out #1"));
    write("img dir/p #1.bin", pattern(2000, 3));
    for (int i = 0; i < 2; ++i) devices << startSimOn(sims[size_t(i)], {});
    const int held = ::open(devices[1].toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    write("rack.txt",
          (devices[0] + "\n" + devices[1] + " --slot \"0=img dir/p #1.bin\"\n./absent\n").toUtf8());
    const QString failed = dir.filePath("out #1/failed rack.txt");
    write("out #1/failed rack.txt", "old\n");
    ASSERT_EQ(::link(QFile::encodeName(failed).constData(),
                     QFile::encodeName(dir.filePath("before")).constData()),
              0);
    const QStringList common{"--json", "--ini", ini(), "--wait", "10", "--failed-rack", failed};
    const QString absent = dir.filePath("absent");
    {
        QProcess p;
        startVrxload(p, common + QStringList{"--rack", dir.filePath("rack.txt"), "primary"});
        const ProcessRun run = finishVrxload(p);
        ::close(held);
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        QFile file(failed);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(
            "# The boards that did not end done in the run of: vrxload --json --ini "))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(" --failed-rack \"" + failed + "\" --rack "));
        EXPECT_TRUE(lines[1].startsWith(devices[1] + " --slot \"0=" + dir.path() +
                                        "/img dir/p #1.bin\"  # port-unavailable (primary): "))
            << lines[1].toStdString();
        EXPECT_TRUE(lines[1].contains("(flock)")) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith(absent + "  # port-unavailable (primary): "))
            << lines[2].toStdString();
        QFile before(dir.filePath("before"));
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        EXPECT_EQ(before.readAll(), "old\n");
    }
    {
        QProcess p;
        startVrxload(p, common + QStringList{"--rack", failed, "primary"});
        const ProcessRun run = finishVrxload(p);
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front()["boards"].toVariant().toStringList(),
                  QStringList({devices[1], absent}));
        const auto byPort = outcomes(lines);
        ASSERT_EQ(byPort.count(devices[1]), 1u) << run.out.toStdString();
        EXPECT_EQ(byPort.at(devices[1])["kind"], "done");
        QFile file(failed);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList again = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(again.size(), 2) << again.join('\n').toStdString();
        EXPECT_TRUE(again[1].startsWith(absent + "  # port-unavailable (primary): "));
    }
}

// A failed rack that cannot be written at the end (a full disk, a folder that
// takes no file) is said, naming the file and why, and fails a run that went
// well (exit status 1); one whose folder is missing, or that is a folder, is
// refused before the run starts (exit status 2). A device is written into,
// never replaced.
TEST_F(VrxloadRackTest, AFailedRackThatCannotBeWrittenIsSaid) {
    write("secondary.bin", pattern(3000, 2));
    struct Case {
        QString file;
        int exit;
        QString said;
    };
    const QString missing = dir.filePath("missing");
    const Case cases[] = {
        {"/dev/full", 1,
         "vrxload: the failed rack /dev/full could not be written: No space left on device\n"},
        {"/proc/vrxload-failed-rack", 1,
         "vrxload: the failed rack /proc/vrxload-failed-rack could not be written: "},
        {missing + "/f.txt", 2,
         "vrxload: --failed-rack " + missing + "/f.txt: no folder " + missing},
        {dir.path(), 2, "vrxload: --failed-rack " + dir.path() + " is a folder"},
    };
    for (const Case& c : cases) {
        QProcess p;
        startVrxload(p, {"--ini", ini(), "--failed-rack", c.file, "validate"});
        const ProcessRun run = finishVrxload(p);
        EXPECT_EQ(run.exitCode, c.exit) << c.file.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
    }
    struct stat full {};
    ASSERT_EQ(::stat("/dev/full", &full), 0);
    EXPECT_TRUE(S_ISCHR(full.st_mode));
}

// A port another program holds has a cause of two lines. Its board keeps one
// row in the table and one line in the display, in a log and on a terminal,
// where the cursor goes back over every line the display drew: no board's
// line is left behind twice.
TEST_F(VrxloadRackTest, ATwoLineCauseKeepsOneLineABoard) {
    write("secondary.bin", pattern(6000, 2));
    for (int i = 0; i < 2; ++i) devices << startSimOn(sims[size_t(i)], {});
    // The test holds the second board's device, as a terminal program would.
    const int held = ::open(devices[1].toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const QStringList args =
        QStringList{"--ini", ini(), "--wait", "10"} + portArgs(devices) + QStringList{"primary"};
    const QString row2 = "^ +2  " + QRegularExpression::escape(devices[1]) +
                         " .*  port-unavailable \\(primary\\): .*\\(flock\\).*";
    {
        SCOPED_TRACE("in a log");
        QProcess p;
        startVrxload(p, args);
        const ProcessRun run = finishVrxload(p);
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        const QStringList lines = run.err.split('\n');
        EXPECT_EQ(lines.filter(QRegularExpression(row2 + "try again\\.$")).size(), 1)
            << run.err.toStdString();
        for (const QString& line : lines.filter("(flock)"))
            EXPECT_TRUE(line.contains(QRegularExpression("^ *2 "))) << line.toStdString();
    }
    {
        SCOPED_TRACE("on a terminal");
        PtyMaster screen;
        // Narrower than the held board's line, which must not wrap.
        constexpr int kWidth = 80;
        const winsize size{24, kWidth, 0, 0};
        ASSERT_EQ(::ioctl(screen.fd(), TIOCSWINSZ, &size), 0);
        QProcess p;
        p.setStandardErrorFile(screen.slavePath());
        startVrxload(p, args);
        QByteArray shown;
        QElapsedTimer patience;
        patience.start();
        while (!p.waitForFinished(50) && patience.elapsed() < kVrxloadRunLimitMs)
            shown += screen.readAvailable();
        const ProcessRun run = finishVrxload(p);
        shown += screen.readAvailable();
        EXPECT_EQ(run.exitCode, 3);
        const QStringList rows = screenOf(shown, kWidth);
        for (int i = 0; i < 2; ++i) {
            const QString line =
                "^" + QString::number(i + 1) + " " + QRegularExpression::escape(devices[i]) + "  ";
            EXPECT_EQ(rows.filter(QRegularExpression(line)).size(), 1)
                << rows.join('\n').toStdString();
        }
        // The table's row wraps as any long line does, and starts once.
        EXPECT_EQ(rows.filter(QRegularExpression("^ +2  " + QRegularExpression::escape(devices[1]) +
                                                 " .*  port-unavailable \\(primary\\): "))
                      .size(),
                  1)
            << rows.join('\n').toStdString();
    }
    ::close(held);
}

// A board whose device goes away during its root FS image names the step,
// the slot and the file on its outcome and in the table; a silent board
// shows its wait with its bound and says once what to do. Each failure is
// told once, in the program's words: none of the window's boxes, no failure
// line besides the board's own line and its row.
TEST_F(VrxloadRackTest, AFailedBoardNamesItsStepAndImageAndASilentOneItsWait) {
    write("secondary.bin", pattern(3000, 2));
    write("uboot.ubt", pattern(2000, 3));
    write("rootfs.ubt", pattern(60000, 4));  // about 5 s at 115200 baud
    write("kernel.bin", pattern(2000, 5));
    write("images.ini",
          "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n"
          "[IMGFILES]\nUBOOT=uboot.ubt,0x80100000\nROOTFS=rootfs.ubt,0x80800000\n"
          "KERNEL=kernel.bin,0x83000000\n");
    devices << startSimOn(sims[0], {});
    devices << startSimOn(sims[1], {"--silent-at", "boot-id"});
    QProcess p;
    startVrxload(p, QStringList{"--json", "--ini", dir.filePath("images.ini"), "--wait", "4"} +
                        portArgs(devices) + QStringList{"primary", "urk"});
    // The first board's device goes away once its root FS image is on its way.
    QString shown;
    const auto rootFsGoes = [&] {
        for (const QJsonObject& line : jsonLines(shown))
            if (line["event"] == "progress" && line["port"] == devices[0] &&
                line["slot"] == "ROOTFS")
                return true;
        return false;
    };
    QElapsedTimer patience;
    patience.start();
    while (!rootFsGoes() && p.state() == QProcess::Running &&
           patience.elapsed() < kOutputPatienceMs) {
        p.waitForReadyRead(100);
        shown += QString::fromUtf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(rootFsGoes()) << shown.toStdString();
    sims[0].kill();
    const ProcessRun run = finishVrxload(p);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();

    const std::vector<QJsonObject> lines = jsonLines(shown + run.out);
    const auto byPort = outcomes(lines);
    ASSERT_EQ(byPort.size(), 2u) << run.out.toStdString();
    const QJsonObject& gone = byPort.at(devices[0]);
    EXPECT_EQ(gone["kind"], "device-gone") << gone["cause"].toString().toStdString();
    EXPECT_EQ(gone["step"], "urk");
    EXPECT_EQ(gone["slot"], "ROOTFS");
    EXPECT_EQ(gone["file"], dir.filePath("rootfs.ubt"));
    const QJsonObject& silent = byPort.at(devices[1]);
    EXPECT_EQ(silent["kind"], "timed-out");
    EXPECT_EQ(silent["step"], "primary");
    EXPECT_FALSE(silent.contains("slot"));
    bool waited = false;
    for (const QJsonObject& line : lines)
        waited = waited || (line["event"] == "waiting" && line["port"] == devices[1] &&
                            line["for"] == "boot ID" && line["bound"] == 4);
    EXPECT_TRUE(waited) << run.out.toStdString();

    const QStringList err = run.err.split('\n');
    const auto rows = [&](const QString& pattern) {
        return err.filter(QRegularExpression(pattern)).size();
    };
    EXPECT_EQ(rows("^ +1  " + QRegularExpression::escape(devices[0]) +
                   " .*  device-gone \\(urk, ROOTFS rootfs\\.ubt\\): \\d+ bytes did not go out"),
              1)
        << run.err.toStdString();
    EXPECT_EQ(rows("^ +2  " + QRegularExpression::escape(devices[1]) +
                   " .*  timed-out \\(primary\\): no boot ID within 4 s$"),
              1)
        << run.err.toStdString();
    EXPECT_EQ(rows("^2 " + QRegularExpression::escape(devices[1]) +
                   ": no boot ID yet: cycle power off/on .* service jumper is installed$"),
              1)
        << run.err.toStdString();
    EXPECT_GE(rows("^2 " + QRegularExpression::escape(devices[1]) + "  waiting for boot ID \\d/4 s$"),
              1)
        << run.err.toStdString();
    EXPECT_EQ(rows("no boot ID yet"), 1) << run.err.toStdString();
    for (const char* said : {"Error communicating", "download problem", "failed:"})
        EXPECT_FALSE(run.err.contains(said)) << said << "\n" << run.err.toStdString();
}

// A rack's rate counts from its transfer's start, as one board's does: after
// a boot ID that took 2 s, the step's average could show no more than the
// bytes sent in 2 s.
TEST_F(VrxloadRackTest, ARacksRateCountsFromTheTransfer) {
    constexpr int kPrimary = 20000;
    write("primary.bin", pattern(kPrimary, 1));
    write("secondary.bin", pattern(3000, 2));
    for (int i = 0; i < 2; ++i)
        devices << startSimOn(sims[size_t(i)], {"--slow-at", "boot-id=0,2000"});
    QProcess p;
    startVrxload(p, QStringList{"--ini", ini(), "--wait", "10"} + portArgs(devices) +
                        QStringList{"primary"});
    const ProcessRun run = finishVrxload(p);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (int i = 0; i < 2; ++i) {
        const QRegularExpression line("^" + QString::number(i + 1) + " " +
                                      QRegularExpression::escape(devices[i]) +
                                      "  primary, PRIMARY primary\\.bin  \\[.*\\]  (\\d+)/" +
                                      QString::number(kPrimary) +
                                      " bytes +\\d+%  ([0-9.]+) (B|KiB|MiB)/s  \\d+:\\d\\d left$");
        bool seen = false;
        for (const QString& text : run.err.split('\n')) {
            const auto match = line.match(text);
            const qint64 sent = match.captured(1).toLongLong();
            if (!match.hasMatch() || sent < kPrimary / 10) continue;
            const double unit = match.captured(3) == "B"     ? 1
                                : match.captured(3) == "KiB" ? 1024
                                                             : 1048576;
            EXPECT_GT(match.captured(2).toDouble() * unit, double(sent) / 2.0)
                << text.toStdString();
            seen = true;
            break;
        }
        EXPECT_TRUE(seen) << run.err.toStdString();
    }
}

}  // namespace
}  // namespace vrx::test
