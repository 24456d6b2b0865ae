// The loader on a 115200-baud line that pushes back: a 1 MiB secondary
// executable to the simulated board (paced at 11,520 bytes/s on a pseudo-
// terminal, in a thread of its own), once through the window's code (Link on
// the QSerialPort line, in this process), once through vrxload and once
// through vrxload on rfc2217:// with ser2net serving the board. Printed:
//   line utilisation   bytes / (last - first arrival at the board) / 11,520
//   loader CPU         CPU seconds of the loader per second of transfer
//   event-loop gap     the longest time between two turns (window's code)
//   cancel latency     Cancel (window) or SIGINT (vrxload --yes) to the end
// Goals: >= 0.98, <= 0.02, <= 50 ms, <= 200 ms. A full run takes about four
// minutes; X9_LINE_RATE_BENCH_KIB sets a smaller image for a quick look.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "link/link.h"
#include "loader_bench_front.h"
#include "paced_board.h"
#include "port/qserialport_line.h"

namespace {

using vrx::loaderState;
using vrx::bench::BoardThread;
using vrx::bench::cpuOf;
using vrx::bench::kLineRate;
using vrx::bench::nowNs;

// Where the benchmark's own ser2net listens on 127.0.0.1.
constexpr int kSer2netPort = 47321;

struct Figures {
    double utilisation = 0;
    double cpuPerSecond = 0;
    double longestGapMs = -1;  // not measured
    double cancelMs = -1;      // not measured: the transfer ended before the cancel
};

void print(const char* path, const Figures& f, qint64 bytes) {
    std::printf("%-14s %8lld B  utilisation %.3f (goal >= 0.98)  CPU %.4f s/s (goal <= 0.02)", path,
                static_cast<long long>(bytes), f.utilisation, f.cpuPerSecond);
    if (f.longestGapMs >= 0) std::printf("  longest gap %.1f ms (goal <= 50)", f.longestGapMs);
    if (f.cancelMs >= 0)
        std::printf("  cancel %.1f ms (goal <= 200)\n", f.cancelMs);
    else
        std::printf("  cancel not measured (the transfer ended within 2 s)\n");
}

Figures windowPath(BoardThread& board, const QTemporaryDir& dir, int imageSize) {
    vrx::bench::BenchFront front;
    front.device = board.device();
    front.slotData[0] = {true, vrx::bench::writeImage(dir, "primary.bin", 1024), "0x0000", "0x400"};
    front.slotData[1] = {true, vrx::bench::writeImage(dir, "secondary.bin", imageSize),
                         "0x80000004", "0x" + QString::number(imageSize, 16)};
    vrx::QSerialPortLine line;
    vrx::Link link(line, front);
    Figures f;

    // Turns of the event loop: a 10 ms timer, late by however long a turn took.
    qint64 lastTurn = 0;
    qint64 longestGap = 0;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 t = nowNs();
        if (lastTurn > 0 && loaderState().lBytesSent > 2048) {
            longestGap = std::max(longestGap, t - lastTurn - 10'000'000);
        }
        lastTurn = t;
    });
    turns.start(10);

    board.reset();
    const double cpuBefore = cpuOf(RUSAGE_THREAD);
    const qint64 start = nowNs();
    link.cmdStartPrimary_Click();
    const double seconds = double(nowNs() - start) / 1e9;
    f.cpuPerSecond = (cpuOf(RUSAGE_THREAD) - cpuBefore) / seconds;
    f.utilisation = board.utilisation();
    f.longestGapMs = double(longestGap) / 1e6;
    turns.stop();
    link.ClosePort();

    // Cancel two seconds into a transfer, answered Yes.
    front.boxes.yesNoAnswers = {true};
    // A timer of this scope: one left pending after a short transfer would
    // press Cancel on a link that is gone.
    qint64 cancelAt = 0;
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        cancelAt = nowNs();
        link.cmdCancel_Click();
    });
    cancel.start(2000);
    link.cmdStartPrimary_Click();
    if (cancelAt != 0) f.cancelMs = double(nowNs() - cancelAt) / 1e6;
    return f;
}

// vrxload on COM1, which [PORTS] maps to `port`: the board's device, or a
// network port that serves it.
Figures vrxloadPath(BoardThread& board, const QTemporaryDir& dir, int imageSize,
                    const QString& vrxload, const QString& port) {
    QFile ini(dir.filePath("VRX5520_Loader.INI"));
    if (!ini.open(QIODevice::WriteOnly)) std::abort();
    vrx::bench::writeImage(dir, "secondary.bin", imageSize);
    ini.write(QString("[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n"
                      "[PORTS]\nCOM1=%1\n")
                  .arg(port)
                  .toLocal8Bit());
    ini.close();
    Figures f;
    const auto run = [&](bool interrupt) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.setProgram(vrxload);
        process.setArguments({"--ini", ini.fileName(), "--yes", "--quiet", "primary"});
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        const double cpuBefore = cpuOf(RUSAGE_CHILDREN);
        const qint64 start = nowNs();
        process.start();
        if (!process.waitForStarted()) std::abort();
        qint64 interruptAt = 0;
        if (interrupt) {
            // A finished process has no id left: kill(0) would hit this program.
            if (process.waitForFinished(2000)) return;
            interruptAt = nowNs();
            ::kill(pid_t(process.processId()), SIGINT);
        }
        process.waitForFinished(-1);
        const qint64 end = nowNs();
        if (interrupt) {
            f.cancelMs = double(end - interruptAt) / 1e6;
        } else {
            f.cpuPerSecond = (cpuOf(RUSAGE_CHILDREN) - cpuBefore) / (double(end - start) / 1e9);
            if (process.exitCode() != 0) std::printf("vrxload failed: %d\n", process.exitCode());
        }
    };
    board.reset();
    run(false);
    f.utilisation = board.utilisation();
    run(true);
    return f;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const char* kib = std::getenv("X9_LINE_RATE_BENCH_KIB");
    const int imageSize = (kib ? std::atoi(kib) : 1024) * 1024;
    QTemporaryDir dir;
    BoardThread board;
    std::printf("1 MiB-class transfer at 115200 baud (%d bytes), board paced at %.0f B/s\n",
                imageSize, kLineRate);
    const Figures window = windowPath(board, dir, imageSize);
    print("window code", window, imageSize);
    QThread::msleep(300);  // let the board's reset after the last close pass
    const QString vrxload = QCoreApplication::applicationDirPath() + "/../loader/cli/vrxload";
    const Figures cli = vrxloadPath(board, dir, imageSize, vrxload, board.device());
    print("vrxload", cli, imageSize);

    // The same through ser2net on 127.0.0.1, the board's device as its serialdev.
    QProcess ser2net;
    ser2net.start("/usr/sbin/ser2net",
                  {"-n", "-u", "-P", dir.filePath("ser2net.pid"), "-Y",
                   QString("connection: &board# accepter: telnet(rfc2217),tcp,127.0.0.1,%1# "
                           "connector: serialdev,%2,115200n81,local")
                       .arg(kSer2netPort)
                       .arg(board.device())});
    if (!ser2net.waitForStarted()) {
        std::printf("ser2net did not start (scripts/install-deps.sh installs it)\n");
        return 1;
    }
    QThread::msleep(500);  // ser2net starts listening
    const Figures remote = vrxloadPath(board, dir, imageSize, vrxload,
                                       QString("rfc2217://127.0.0.1:%1").arg(kSer2netPort));
    print("vrxload ser2net", remote, imageSize);
    std::printf("ser2net utilisation against the local device: %.3f\n",
                cli.utilisation > 0 ? remote.utilisation / cli.utilisation : 0.0);
    ser2net.terminate();
    ser2net.waitForFinished();
    return 0;
}
