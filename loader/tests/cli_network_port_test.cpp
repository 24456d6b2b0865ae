// vrxload as a process on network ports: ser2net serving vrx-board-sim's
// pseudo-terminals, a port that nothing serves, a server that never answers,
// and eight boards behind one ser2net loaded at once.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <array>
#include <memory>

#include "tests/core_application.h"
#include "tests/link_sequence_fixture.h"
#include "tests/ser2net_fixture.h"
#include "tests/vrxload_process.h"

namespace vrx::test {
namespace {

class VrxloadNetworkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    VrxloadNetworkTest() {
        write("primary.bin", pattern(300, 1));
        write("secondary.bin", pattern(1000, 2));
        write("uboot.ubt", pattern(700, 3));
        write("rootfs.ubt", pattern(1500, 6));
        write("kernel.bin", pattern(1200, 7));
        write("loader.ini",
              "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n"
              "[IMGFILES]\nUBOOT=uboot.ubt,0x80100000\nROOTFS=rootfs.ubt,0x80800000\n"
              "KERNEL=kernel.bin,0x83000000\n");
    }
    ~VrxloadNetworkTest() override { stopBoards(); }

    void stopBoards() {
        server.reset();
        for (QProcess& sim : sims) endProcess(sim);
    }

    void write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString ini() const { return dir.filePath("loader.ini"); }

    // Starts `count` simulated boards (`args` each) and ser2net serving them,
    // after ending those of an earlier call.
    bool serveBoards(int count, const QStringList& args = {}) {
        stopBoards();
        server = std::make_unique<Ser2net>();
        QStringList devices;
        for (int i = 0; i < count; ++i) {
            const QString device = startSimOn(sims[size_t(i)], args);
            if (device.isEmpty()) return false;
            devices << device;
        }
        return server->start(devices);
    }

    static void start(QProcess& p, const QStringList& args) { startVrxload(p, args); }
    static ProcessRun finish(QProcess& p) { return finishVrxload(p); }
    ProcessRun vrxload(const QStringList& args) {
        QProcess p;
        start(p, args);
        p.closeWriteChannel();
        return finish(p);
    }
    static QString readUntil(QProcess& p, const QString& text, QString& shown) {
        return readStdoutUntil(p, text, shown);
    }

    QTemporaryDir dir;
    std::array<QProcess, 8> sims;
    std::unique_ptr<Ser2net> server;
};

TEST_F(VrxloadNetworkTest, APortNothingServesExitsWith3AndAsksForSer2net) {
    const quint16 port = Ser2net::freePort();
    const QString url = QString("rfc2217://127.0.0.1:%1").arg(port);
    write("ports.ini", "[BINFILES]\nPRIMARY=primary.bin,0x0\n[PORTS]\nCOM4=" + url.toUtf8() + "\n");
    struct Case {
        const char* name;
        QStringList args;
        QString command;
    };
    const Case cases[] = {
        {"--port URL", {"--port", url, "--ini", ini(), "primary"}, "primary"},
        {"COM4 mapped to the URL",
         {"--port", "COM4", "--ini", dir.filePath("ports.ini"), "terminal"},
         "terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRun run = vrxload(c.args);
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        // Said once, in the summary line, with the hint.
        EXPECT_TRUE(run.err.startsWith("vrxload: " + c.command + " failed: cannot open " + url))
            << run.err.toStdString();
        EXPECT_EQ(run.err.count(
                      QString("Nothing answers on port %1 of 127.0.0.1: is ser2net running there?")
                          .arg(port)),
                  1)
            << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("Error")) << run.err.toStdString();
    }
}

// A server that takes the connection and never says a word: --wait bounds the opening.
TEST_F(VrxloadNetworkTest, AServerThatNeverAnswersEndsTheOpeningAtTheWaitBound) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString url = QString("rfc2217://127.0.0.1:%1").arg(silent.serverPort());
    QElapsedTimer took;
    took.start();
    const ProcessRun run = vrxload({"--port", url, "--ini", ini(), "--wait", "1", "primary"});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("does not take serial port control (RFC 2217)"))
        << run.err.toStdString();
    EXPECT_LT(took.elapsed(), 10000);
}

TEST_F(VrxloadNetworkTest, PortsListsTheMappedUrls) {
    write("ports.ini", "[PORTS]\nCOM3=rfc2217://lab-host:4001\nCOM5=socket://lab-host:4005\n");
    const ProcessRun run = vrxload({"--ini", dir.filePath("ports.ini"), "ports"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("\n  COM3:  rfc2217://lab-host:4001  ([PORTS])\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\n  COM5:  socket://lab-host:4005  ([PORTS])\n"))
        << run.out.toStdString();
}

TEST_F(VrxloadNetworkTest, TerminalAndScriptTalkThroughSer2net) {
    write("talk.scr", "<=> \r\n>help/n\r\n<commands:\r\n");
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "socket://" : "rfc2217://");
        ASSERT_TRUE(serveBoards(1, {"--mode", "terminal"}));
        const QString url = raw ? server->served[0].socket : server->served[0].rfc2217;
        QProcess p;
        QString shown;
        start(p, {"--port", url, "--ini", ini(), "terminal"});
        ASSERT_TRUE(readUntil(p, "=> ", shown).contains("=> ")) << shown.toStdString();
        p.write("help\r");
        p.closeWriteChannel();
        const ProcessRun run = finish(p);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE((shown + run.out).contains("help\r\ncommands: help, version\r\n"))
            << (shown + run.out).toStdString();

        // The board resets as a port opens: over rfc2217:// the purge tells it,
        // over socket:// only ser2net's opening of the device, so a fresh board.
        ASSERT_TRUE(serveBoards(1, {"--mode", "terminal"}));
        const QString again = raw ? server->served[0].socket : server->served[0].rfc2217;
        const ProcessRun script = vrxload(
            {"--port", again, "--ini", ini(), "--wait", "5", "script", dir.filePath("talk.scr")});
        EXPECT_EQ(script.exitCode, 0) << script.err.toStdString();
        EXPECT_TRUE(script.out.contains("=> help\ncommands: help, version\n"))
            << script.out.toStdString();
    }
}

// The trace records the bytes as the network takes them, and a run that ends
// normally drops none at the close.
TEST_F(VrxloadNetworkTest, TraceRecordsTheBytesTheNetworkTookAndNoneDropped) {
    ASSERT_TRUE(serveBoards(1));
    const QString trace = dir.filePath("line.trace");
    const QString url = server->served[0].rfc2217;
    const ProcessRun run = vrxload({"--port", url, "--ini", ini(), "--trace", trace, "primary"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The close says once what a network port cannot confirm.
    EXPECT_EQ(run.out, kPrimaryLog + kSecondaryLog + "\n-- " + url +
                           ": the server took the bytes sent; that its serial line carried the "
                           "last of them out to the board cannot be confirmed over the network "
                           "--\n");
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    EXPECT_TRUE(text.contains("-- open " + url)) << text.left(500).toStdString();
    EXPECT_TRUE(text.contains("TX  41 ")) << "the handshake's 'A'";
    EXPECT_TRUE(text.contains("-- close")) << text.right(500).toStdString();
    EXPECT_FALSE(text.contains("close drops")) << text.right(500).toStdString();
}

// ser2net going away under a running terminal: the device went away, at once.
// The bound is a day, so a run that ended did not wait one out; the cause
// says it was the connection that went.
TEST_F(VrxloadNetworkTest, Ser2netKilledIsTheDeviceGoingAway) {
    ASSERT_TRUE(serveBoards(1, {"--mode", "terminal"}));
    QProcess p;
    QString shown;
    start(p, {"--port", server->served[0].rfc2217, "--ini", ini(), "--wait", "86400", "terminal"});
    ASSERT_TRUE(readUntil(p, "=> ", shown).contains("=> "));
    server->kill();
    ASSERT_TRUE(p.waitForFinished(kVrxloadRunLimitMs));
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lastLine(run.err), "vrxload: terminal failed: the device went away")
        << run.err.toStdString();
}

// A board behind ser2net that holds XOFF for good: its XOFF reaches the
// loader as data and stops our sending, so the run fails at --wait as on a
// local port, saying how many written bytes did not go out, for piped
// terminal input and for a script's sends alike.
TEST_F(VrxloadNetworkTest, AHeldXoffFailsTerminalAndScriptAtTheWait) {
    QByteArray script = "<=> \r\n";
    for (int i = 0; i < 400; ++i) script += ">" + QByteArray(40, char('a' + i % 26)) + "/n\r\n";
    write("sends.scr", script);
    QByteArray input;
    for (int i = 0; i < 400; ++i) input += QByteArray(49, char('a' + i % 26)) + "\r";
    // Each mode on one kind of port: both kinds read XON/XOFF the same way
    // (the line's own tests take each kind through every case).
    for (const auto& [raw, terminal] : {std::pair{false, true}, std::pair{true, false}}) {
        SCOPED_TRACE(
            (QString(raw ? "socket:// " : "rfc2217:// ") + (terminal ? "terminal" : "script"))
                .toStdString());
        ASSERT_TRUE(serveBoards(
            1, {"--mode", "terminal", "--no-echo", "--xoff-forever", "--line-time", "50"}));
        const QString url = raw ? server->served[0].socket : server->served[0].rfc2217;
        const QStringList common = {"--port", url, "--ini", ini(), "--wait", "1"};
        QProcess p;
        ProcessRun run;
        if (terminal) {
            QString shown;
            start(p, common + QStringList{"terminal"});
            ASSERT_TRUE(readUntil(p, "=> ", shown).contains("=> ")) << shown.toStdString();
            p.write(input);
            p.closeWriteChannel();
            run = finish(p);
        } else {
            run = vrxload(common + QStringList{"script", dir.filePath("sends.scr")});
        }
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        const QString last = lastLine(run.err);
        const QString failed =
            terminal ? "vrxload: terminal failed: " : "vrxload: script failed: line ";
        EXPECT_TRUE(last.startsWith(failed)) << last.toStdString();
        EXPECT_TRUE(saysStalledWithCount(last, url + " took no more bytes within 1 s"))
            << last.toStdString();
    }
}

// A board that says XOFF while busy with a line and XON once it caught up:
// every line of a script reaches it, nothing is lost past its XOFF, and
// neither byte shows in what the board said.
TEST_F(VrxloadNetworkTest, XonAfterXoffDeliversEveryLine) {
    constexpr int kLines = 120;
    QByteArray script = "<=> \r\n";
    for (int i = 0; i < kLines; ++i)
        script += ">line " + QByteArray::number(i) + QByteArray(40, 'x') + "/n\r\n";
    write("lines.scr", script);
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "socket://" : "rfc2217://");
        ASSERT_TRUE(serveBoards(
            1, {"--verbose", "--mode", "terminal", "--no-echo", "--xoff", "--line-time", "10"}));
        const QString url = raw ? server->served[0].socket : server->served[0].rfc2217;
        const ProcessRun run = vrxload(
            {"--port", url, "--ini", ini(), "--wait", "5", "script", dir.filePath("lines.scr")});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_FALSE(run.out.contains(QChar(0x11)) || run.out.contains(QChar(0x13)));
        EXPECT_TRUE(run.out.contains("the last of them out to the board cannot be confirmed"))
            << run.out.toStdString();
        QProcess& sim = sims[0];
        QString simLog;
        turnEventLoopUntil([&] {
            simLog += QString::fromLocal8Bit(sim.readAllStandardError());
            return simLog.count("terminal: line \"line ") >= kLines;
        });
        EXPECT_EQ(simLog.count("terminal: line \"line "), kLines) << simLog.toStdString();
        EXPECT_TRUE(simLog.contains("terminal: XOFF sent")) << "the board never held the loader";
        EXPECT_FALSE(simLog.contains("overrun")) << simLog.toStdString();
    }
}

// ser2net serves a port to one client at a time: a second run is turned away
// with ser2net's own words and the way to let a new client in, and Qt says
// nothing on standard error about the closed connection.
TEST_F(VrxloadNetworkTest, APortInUseIsRefusedWithSer2netsWordsAndKickolduser) {
    ASSERT_TRUE(serveBoards(1, {"--mode", "terminal"}));
    const QString url = server->served[0].rfc2217;
    QProcess first;
    QString shown;
    start(first, {"--port", url, "--ini", ini(), "terminal"});
    ASSERT_TRUE(readUntil(first, "=> ", shown).contains("=> "));

    const ProcessRun second = vrxload({"--port", url, "--ini", ini(), "terminal"});
    EXPECT_EQ(second.exitCode, 3) << second.err.toStdString();
    // ser2net's words, unless TCP dropped them with its reset (a server that
    // closes with the client's opening unread resets the connection).
    const QString refused = "vrxload: terminal failed: cannot open " + url +
                            ": the server closed the connection";
    EXPECT_TRUE(second.err.contains(refused + ", saying \"Port already in use\"\nser2net serves "
                                              "a port to one client at a time") ||
                second.err.contains(refused + "; another client may hold the port\nser2net"))
        << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("kickolduser")) << second.err.toStdString();
    EXPECT_FALSE(second.err.contains("QIODevice")) << second.err.toStdString();

    first.closeWriteChannel();
    EXPECT_EQ(finish(first).exitCode, 0) << "the first run keeps the port";
}

TEST_F(VrxloadNetworkTest, EightBoardsBehindOneSer2netLoadAtOnce) {
    constexpr int kBoards = 8;
    ASSERT_TRUE(serveBoards(kBoards));
    std::array<QProcess, kBoards> loaders;
    for (int i = 0; i < kBoards; ++i) {
        start(loaders[size_t(i)], {"--port", server->served[size_t(i)].rfc2217, "--ini", ini(),
                                   "--yes", "primary", "urk"});
    }
    for (int i = 0; i < kBoards; ++i) {
        const ProcessRun run = finish(loaders[size_t(i)]);
        EXPECT_EQ(run.exitCode, 0) << "board " << i << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith(kPrimaryLog + kSecondaryLog)) << "board " << i;
        EXPECT_TRUE(run.out.contains("---- Kernel image loaded. ---")) << "board " << i;
    }
}

}  // namespace
}  // namespace vrx::test
