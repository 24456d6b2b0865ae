// vrxload running scripts against vrx-board-sim's terminal at the real line
// rate (115200 baud): a `>` line far longer than --wait's worth of the line
// goes out paced, and a `<` sees an answer the board gave while the `>` lines
// before it were still going out. The --trace file tells what went over the
// line and when.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "tests/core_application.h"
#include "tests/vrxload_process.h"

namespace vrx::test {
namespace {

// The simulator's default line rate: 115200 baud, ten bits a byte.
constexpr double kLineBytesPerMs = 11.52;
// How far the loader may be ahead of the wire.
constexpr qint64 kAheadOfWire = 4096;
// What the trace's time stamps may lag behind the writes they record (the
// loader may lose the processor between the two): about a third of a second
// of the line. A writer that ignores the wire is tens of KiB ahead at once.
constexpr qint64 kStampSlack = 4096;

// One chunk of a --trace file: its time, direction and bytes.
struct TraceChunk {
    qint64 ms = 0;
    bool sent = false;
    QByteArray bytes;
};

// The chunks of a --trace file, a line (up to 16 bytes) each, in order.
std::vector<TraceChunk> readTrace(const QString& path) {
    std::vector<TraceChunk> chunks;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no trace at " << path.toStdString();
        return chunks;
    }
    const QString text = QString::fromLatin1(file.readAll());
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList words = line.simplified().split(' ');
        if (words.size() < 2 || (words[1] != "TX" && words[1] != "RX")) continue;
        const qsizetype lead = line.indexOf(words[1]) + 3;
        const qsizetype bar = line.indexOf("  |", lead);
        TraceChunk chunk;
        chunk.ms = qint64(words[0].toDouble() * 1000.0 + 0.5);
        chunk.sent = words[1] == "TX";
        chunk.bytes = QByteArray::fromHex(
            line.mid(lead, bar < 0 ? -1 : bar - lead).simplified().remove(' ').toLatin1());
        chunks.push_back(chunk);
    }
    return chunks;
}

class VrxloadScriptTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    VrxloadScriptTest() {
        writeFile("primary.bin", QByteArray(300, '\x01'));
        writeFile("loader.ini", "[BINFILES]\nPRIMARY=primary.bin,0x0\n");
    }
    ~VrxloadScriptTest() override { endProcess(sim); }

    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A terminal board at the default line rate that does not echo: what
    // comes back is its prompts and answers. It resets when the port opens
    // and drops what comes before its prompt, so scripts begin with `<=> `.
    void startBoard(const QStringList& args = {}) {
        pty = startSimOn(sim, QStringList{"--verbose", "--mode", "terminal", "--no-echo"} + args);
    }

    // The simulator's log (its standard error) once it holds `text` `count` times.
    QString simLogWith(const QString& text, int count = 1) {
        QElapsedTimer clock;
        clock.start();
        while (simLog.count(text) < count && clock.elapsed() < kOutputPatienceMs &&
               sim.state() == QProcess::Running) {
            sim.waitForReadyRead(100);
            simLog += QString::fromLocal8Bit(sim.readAllStandardError());
        }
        simLog += QString::fromLocal8Bit(sim.readAllStandardError());
        return simLog;
    }

    ProcessRun runScript(const QByteArray& script, const QString& wait) {
        writeFile("test.scr", script);
        QProcess p;
        startVrxload(p, {"--port", pty, "--ini", dir.filePath("loader.ini"), "--trace", trace(),
                         "--wait", wait, "script", dir.filePath("test.scr")});
        p.closeWriteChannel();
        // The event loop's turns read both programs' pipes: a simulator whose
        // log nobody reads blocks on its full pipe and stops taking bytes.
        EXPECT_TRUE(turnEventLoopUntil([&p] { return p.state() == QProcess::NotRunning; },
                                       kVrxloadRunLimitMs))
            << "vrxload did not end";
        return finishVrxload(p);
    }

    QString trace() const { return dir.filePath("line.trace"); }

    QTemporaryDir dir;
    QProcess sim;
    QString pty;
    QString simLog;
};

// The board speaks UTF-8: its text reaches a UTF-8 terminal as the board
// sent it (not each byte as a Latin-1 character), and a `<` written in the
// script's UTF-8 finds it.
TEST_F(VrxloadScriptTest, TheBoardsUtf8ShowsAsItsCharacters) {
    startBoard({"--answer", QString::fromUtf8("greet=Gr\u00fc\u00dfe, 1\u00b0C\\r\\n")});
    const ProcessRun run =
        runScript(QString::fromUtf8("<=> \r\n>greet/n\r\n<Gr\u00fc\u00dfe\r\n").toUtf8(), "5");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QString::fromUtf8("Gr\u00fc\u00dfe, 1\u00b0C\n")))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QChar(0xC3))) << run.out.toStdString();
}

// A 100 KiB `>` line takes about 9 s of the line, --wait allows 5: the line
// goes out in pieces as the board takes them, every byte of it arrives, and
// the loader is never more than its 4 KiB ahead of the wire.
TEST_F(VrxloadScriptTest, ALongSendLineGoesOutPacedWithinAShortWait) {
    startBoard();
    // 1024 board lines of 100 bytes (CR included) in one script line, so the
    // board's log shows that all of it came.
    constexpr int kBoardLines = 1024;
    QByteArray line = ">";
    for (int i = 0; i < kBoardLines; ++i)
        line += "L" + QByteArray::number(i).rightJustified(4, '0') + QByteArray(94, 'x') + "/n";
    const ProcessRun run = runScript("<=> \r\n" + line + "\r\n", "5");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("vrxload: 2 script lines executed.")) << run.err.toStdString();

    EXPECT_EQ(simLogWith("terminal: line \"L", kBoardLines).count("terminal: line \"L"),
              kBoardLines)
        << "lines lost on the way:\n"
        << simLog.right(2000).toStdString();
    EXPECT_TRUE(simLog.contains("terminal: line \"L1023" + QString(94, 'x') + "\""));
    EXPECT_FALSE(simLog.contains("VIOLATION")) << simLog.toStdString();

    // The wire carries no more than the line rate since the first byte; the
    // loader's bytes beyond that are what it ran ahead.
    const std::vector<TraceChunk> chunks = readTrace(trace());
    qint64 sent = 0;
    qint64 firstMs = -1;
    qint64 mostAhead = 0;
    for (const TraceChunk& chunk : chunks) {
        if (!chunk.sent) continue;
        if (firstMs < 0) firstMs = chunk.ms;
        sent += chunk.bytes.size();
        const qint64 carried = qint64(double(chunk.ms - firstMs) * kLineBytesPerMs);
        mostAhead = std::max(mostAhead, sent - carried);
    }
    EXPECT_EQ(sent, kBoardLines * 100) << "the trace holds every byte sent";
    EXPECT_LE(mostAhead, kAheadOfWire + kStampSlack)
        << "the loader ran " << mostAhead << " bytes ahead of the wire";
}

// The board answers the first of six 3 KB lines at once; the lines after it
// are still waiting for room when the answer arrives. The `<` after them
// finds it, and the script goes on to its end.
TEST_F(VrxloadScriptTest, AWaitSeesAnAnswerThatCameWhileTheLinesBeforeItWentOut) {
    const QByteArray first(3000, 'a');
    startBoard({"--answer", QString::fromLatin1(first) + "=UNIQUE\\r\\n"});
    QByteArray script = "<=> \r\n";
    for (int i = 0; i < 6; ++i) script += ">" + QByteArray(3000, char('a' + i)) + "/n\r\n";
    script += "<UNIQUE\r\n>done/n\r\n";
    const ProcessRun run = runScript(script, "10");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("vrxload: 9 script lines executed.")) << run.err.toStdString();
    EXPECT_TRUE(simLogWith("terminal: line \"done\"").contains("terminal: line \"done\""))
        << "the script stopped at its wait:\n"
        << simLog.right(2000).toStdString();

    // The answer really came before the `<` began: before the last byte of
    // the sixth line went out.
    qint64 sent = 0;
    qint64 sentAtAnswer = -1;
    QByteArray received;
    for (const TraceChunk& chunk : readTrace(trace())) {
        if (chunk.sent) {
            sent += chunk.bytes.size();
            continue;
        }
        received += chunk.bytes;
        if (sentAtAnswer < 0 && received.contains("UNIQUE")) sentAtAnswer = sent;
    }
    ASSERT_GE(sentAtAnswer, 0) << "the board never answered";
    EXPECT_LT(sentAtAnswer, 6 * 3001) << "the answer came only after the lines went out";
}

}  // namespace
}  // namespace vrx::test
