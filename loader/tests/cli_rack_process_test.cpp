// vrxload loading a rack of eight simulated boards from one command: one
// board that fails holds up none of the others, the table and the JSON lines
// name it, the exit status is the worst board's, a signal stops every board,
// and the same rack runs through ser2net.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <array>
#include <csignal>
#include <memory>

#include "tests/core_application.h"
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
                                 c.kind + ": " + QRegularExpression::escape(failing) + "$"))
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
    // Every board has sent part of its secondary image.
    QString shown;
    QSet<QString> seen;
    auto everyBoardTransferring = [&] {
        for (const QJsonObject& line : jsonLines(shown))
            if (line["event"] == "progress" && line["total"] == 60000)
                seen.insert(line["port"].toString());
        return seen.size() == kBoards;
    };
    QElapsedTimer patience;
    patience.start();
    while (!everyBoardTransferring() && p.state() == QProcess::Running &&
           patience.elapsed() < kOutputPatienceMs) {
        p.waitForReadyRead(100);
        shown += QString::fromUtf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(everyBoardTransferring()) << shown.toStdString();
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

}  // namespace
}  // namespace vrx::test
