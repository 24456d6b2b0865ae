// vrxload as a process at the unlucky moments of a run: an image rebuilt
// while the loader waits, a signal while the port is still opening, and a
// device that goes away with bytes still queued. Each case says what reached
// the line (the trace, the simulator's log or the test's own server) and how
// the run ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "sim/wire_bytes.h"
#include "tests/core_application.h"
#include "tests/link_sequence_fixture.h"
#include "tests/telnet_server_fixture.h"
#include "tests/vrxload_process.h"

namespace vrx::test {
namespace {

// The bytes sent (TX) in a --trace file, in order.
QByteArray sentInTrace(const QString& trace) {
    QByteArray sent;
    for (const QString& line : trace.split('\n')) {
        const qsizetype tx = line.indexOf(" TX ");
        if (tx < 0) continue;
        const qsizetype bar = line.indexOf("  |", tx);
        const QString hex = line.mid(tx + 4, bar < 0 ? -1 : bar - tx - 4);
        sent += QByteArray::fromHex(hex.simplified().remove(' ').toLatin1());
    }
    return sent;
}

class VrxloadStopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    VrxloadStopTest() {
        writeFile("primary.bin", pattern(300, 1));
        writeFile("secondary.bin", pattern(8192, 2));
        writeFile("uboot.ubt", pattern(700, 4));
        writeFile("loader.ini",
                  "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n"
                  "[IMGFILES]\nUBOOT=uboot.ubt,0x80100000\n");
    }
    ~VrxloadStopTest() override { endProcess(sim); }

    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QString ini() const { return dir.filePath("loader.ini"); }

    void startSim(const QStringList& args) {
        simLog.clear();
        pty = startSimOn(sim, QStringList{"--verbose"} + args);
    }
    // The simulator's log (its standard error) once it holds `text`.
    QString simLogWith(const QString& text) {
        QElapsedTimer clock;
        clock.start();
        while (!simLog.contains(text) && clock.elapsed() < kOutputPatienceMs &&
               sim.state() == QProcess::Running) {
            sim.waitForReadyRead(100);
            simLog += QString::fromLocal8Bit(sim.readAllStandardError());
        }
        return simLog;
    }
    void stopSim() {
        endProcess(sim);
        simLog += QString::fromLocal8Bit(sim.readAllStandardError());
    }

    ProcessRun vrxload(const QStringList& args) {
        QProcess p;
        startVrxload(p, args);
        p.closeWriteChannel();
        return finishVrxload(p);
    }

    QTemporaryDir dir;
    QProcess sim;
    QString pty;
    QString simLog;
};

// The secondary image is rebuilt, larger or smaller, while the loader waits
// for the boot ID (the board rewrites it as it sends its boot ID). The load
// is refused naming the image, and not one byte of it (neither its command
// letter, its address nor its size) goes out.
TEST_F(VrxloadStopTest, AnImageRebuiltDuringTheBootIdWaitIsRefusedBeforeAnyByteOfIt) {
    const QString image = dir.filePath("secondary.bin");
    for (const int rebuilt : {16384, 4096}) {
        SCOPED_TRACE(rebuilt);
        startSim({"--rewrite-at", QString("boot-id=%1,%2").arg(rebuilt).arg(image)});
        // The board's first boot ID, at its power-on, rewrote the file once
        // already; the loader checks the image as the build left it.
        ASSERT_TRUE(simLogWith("rewrote " + image).contains("rewrote " + image));
        writeFile("secondary.bin", pattern(8192, 2));
        simLog.clear();

        const QString trace = dir.filePath("line.trace");
        const ProcessRun run =
            vrxload({"--port", pty, "--ini", ini(), "--trace", trace, "primary"});
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_EQ(lastLine(run.err),
                  "vrxload: primary failed: the image changed since it was checked: " + image)
            << run.err.toStdString();
        EXPECT_FALSE(run.out.contains("Secondary Executable loaded")) << run.out.toStdString();
        EXPECT_EQ(QFileInfo(image).size(), rebuilt) << "the board rebuilt it during the run";

        QFile traceFile(trace);
        ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
        const QByteArray primary = pattern(300, 1);
        const QByteArray expected =
            "AU3" + sim::le32Bytes(0) + sim::le32Bytes(quint32(primary.size())) + primary;
        EXPECT_EQ(sentInTrace(QString::fromLatin1(traceFile.readAll())).toHex(' '),
                  expected.toHex(' '))
            << "the handshake, the primary executable and nothing more";
        stopSim();
        EXPECT_FALSE(simLog.contains("primary loader: command 'p'")) << simLog.toStdString();
    }
}

// An image rebuilt at each step of the loads, larger, smaller or the same
// size with other bytes: the run succeeds only with the bytes it checked
// whole on the line, or is refused; no byte of the new file ever goes out.
TEST_F(VrxloadStopTest, AnImageRebuiltAtAnyStepNeverPutsItsNewBytesOnTheLine) {
    writeFile("flash.img", pattern(8192, 8));
    writeFile("fl_burn.bin", "fl_burn (test)\n" + pattern(600, 9));
    writeFile("flash.ini",
              "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n"
              "FLASH=flash.img,0x00040000\nFL_BURN=fl_burn.bin,0x0\n");
    struct Case {
        const char* command;
        const char* file;
        QByteArray checked;
        QStringList steps;
    };
    const Case cases[] = {
        {"primary",
         "secondary.bin",
         pattern(8192, 2),
         {"boot-id", "second-boot-id", "ready", "primary-ready", "accept", "done"}},
        {"flash",
         "flash.img",
         pattern(8192, 8),
         {"boot-id", "ready", "flash-wake", "version-info", "header-ack", "data-ack"}},
    };
    // What the board writes into the file (sim/board.cpp).
    QByteArray rebuilt(64, '\0');
    for (int i = 0; i < rebuilt.size(); ++i) rebuilt[i] = char(0xA5 ^ (i * 13));
    for (const Case& c : cases) {
        const QString image = dir.filePath(c.file);
        for (const QString& step : c.steps) {
            for (const int size : {16384, 4096, 8192}) {
                SCOPED_TRACE(QString("%1, %2 rebuilt at %3 with %4 bytes")
                                 .arg(c.command, c.file, step)
                                 .arg(size)
                                 .toStdString());
                writeFile(c.file, c.checked);
                startSim({"--rewrite-at", QString("%1=%2,%3").arg(step).arg(size).arg(image)});
                if (step == "boot-id") {
                    // The power-on boot ID rewrote it already: back to the build's.
                    ASSERT_TRUE(simLogWith("rewrote " + image).contains("rewrote " + image));
                    writeFile(c.file, c.checked);
                }
                const QString trace = dir.filePath("line.trace");
                QFile::remove(trace);
                const ProcessRun run = vrxload({"--port", pty, "--ini", dir.filePath("flash.ini"),
                                                "--trace", trace, c.command});
                QFile traceFile(trace);
                ASSERT_TRUE(traceFile.open(QIODevice::ReadOnly));
                const QByteArray sent = sentInTrace(QString::fromLatin1(traceFile.readAll()));
                EXPECT_FALSE(sent.contains(rebuilt.left(32))) << "bytes of the new file went out";
                if (run.exitCode == 0) {
                    EXPECT_TRUE(sent.contains(c.checked)) << "the checked image, whole, in order";
                    // Rebuilt after the read and before the transfer's end: the log says so.
                    if (step == "accept" || step == "header-ack") {
                        EXPECT_TRUE(run.out.contains(image + " changed after it was read"))
                            << run.out.toStdString();
                    }
                } else {
                    EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
                    EXPECT_TRUE(
                        lastLine(run.err).contains("the image changed since it was checked"))
                        << run.err.toStdString();
                }
                stopSim();
            }
        }
    }
}

// A SIGTERM while the port is still opening (a network port whose server has
// not answered the line settings yet) is not lost when the opening ends: the
// server then answers and a board behind it sends its boot ID at once, and
// still nothing of the load goes out. The run ends as the stop ends it,
// without a communication error.
TEST_F(VrxloadStopTest, ASignalWhileThePortOpensEndsTheRunBeforeAnythingIsSent) {
    TelnetServer server(TelnetServer::Play::Held);
    QProcess p;
    startVrxload(p, {"--port", server.url(), "--ini", ini(), "primary"});
    // vrxload asked for serial port control: it is inside the opening.
    ASSERT_TRUE(turnEventLoopUntil([&] { return !server.negotiations.empty(); }))
        << "vrxload never connected";
    ::kill(pid_t(p.processId()), SIGTERM);
    server.release();
    server.sendData("5");
    EXPECT_TRUE(
        turnEventLoopUntil([&] { return p.state() == QProcess::NotRunning; }, kVrxloadRunLimitMs))
        << "the run went on after the signal";
    const ProcessRun run = finishVrxload(p);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_EQ(lastLine(run.err), "vrxload: primary failed: terminated (SIGTERM)")
        << run.err.toStdString();
    // A stop is no communication error, and a port that never opened is not closed.
    EXPECT_FALSE(run.err.contains("Error communicating")) << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith("\n--- Cancel download ---\n")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("found!")) << run.out.toStdString();
    EXPECT_EQ(server.data.toHex(' '), QByteArray()) << "bytes of the load went out";
}

// The board goes away (its simulator is killed) while a transfer has pieces
// queued that the line has not carried yet: the run fails saying how many
// bytes did not go out and that the device went away, never with success.
TEST_F(VrxloadStopTest, ADeviceGoneWithBytesQueuedFailsTheRunSayingHowMany) {
    // About 5 s on the line: the loss comes long before its end.
    writeFile("big.bin", pattern(60000, 3));
    startSim({});
    QProcess p;
    startVrxload(p, {"--port", pty, "--ini", ini(), "--slot", "0=" + dir.filePath("big.bin"),
                     "--untick", "1", "primary"});
    QString shown;
    ASSERT_TRUE(readStdoutUntil(p, "Sending code .. ", shown).contains("Sending code .. "))
        << shown.toStdString();
    sim.kill();
    sim.waitForFinished(5000);
    const ProcessRun run = finishVrxload(p);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QRegularExpression summary(
        "^vrxload: primary failed: [1-9][0-9]* bytes did not go out \\(the device went away\\)$");
    EXPECT_TRUE(summary.match(lastLine(run.err)).hasMatch()) << run.err.toStdString();
    EXPECT_FALSE((shown + run.out).contains("Sending code .. done!")) << run.out.toStdString();
}

// A later command of the line that cannot run, or has nothing to send, never
// cuts the transfer of an earlier one: either the run is refused before the
// port opens, or the board gets the whole primary image (20 KB, still on its
// way when the first command ends) before the port closes.
TEST_F(VrxloadStopTest, ALaterCommandNeverCutsAnEarlierTransfer) {
    writeFile("primary20k.bin", pattern(20000, 5));
    const QString primary = "0=" + dir.filePath("primary20k.bin");
    struct Case {
        const char* name;
        QStringList args;
    };
    const Case cases[] = {
        {"urk with no U/R/K slot ticked", {"--untick", "2", "primary", "urk"}},
        {"urk without the secondary", {"--untick", "1", "primary", "urk"}},
        {"start without the secondary", {"--untick", "1", "primary", "start"}},
        {"urk with nothing, primary alone", {"--untick", "1", "--untick", "2", "primary", "urk"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startSim({});
        const ProcessRun run =
            vrxload(QStringList{"--port", pty, "--ini", ini(), "--slot", primary} + c.args);
        stopSim();
        if (run.exitCode == 2) {
            EXPECT_FALSE(simLog.contains("device opened"))
                << "refused only after the port opened:\n"
                << run.err.toStdString();
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(simLog.contains("boot ROM: IRAM code complete (20000 bytes)"))
            << "the primary image was cut:\n"
            << simLog.toStdString();
    }
}

}  // namespace
}  // namespace vrx::test
