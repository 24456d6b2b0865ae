// vrxload loading a rack: N simulated boards paced at 115200 baud (8 by
// default), first one board alone (the baseline), then all N from one
// vrxload on their pseudo-terminals, then all N through one ser2net
// (rfc2217://). Printed for each run: the line utilisation of every board
// (worst and mean), vrxload's CPU seconds per second of transfer per board,
// its peak resident memory, and each figure's ratio to the baseline.
// Goals: utilisation >= 0.98 for every board, CPU per board and memory no
// more than the baseline's (memory: a thread stack and a link per board).
// X9_RACK_BENCH_KIB sets the secondary image's size (default 128 KiB, about
// 11 s a run).
//   build/default/bench/loader_rack_bench [BOARDS]
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "loader_bench_front.h"
#include "paced_board.h"

namespace {

using vrx::bench::BoardThread;
using vrx::bench::cpuOf;
using vrx::bench::nowNs;

struct Figures {
    double worstUtilisation = 0;
    double meanUtilisation = 0;
    double cpuPerBoard = 0;  // CPU s per s of transfer, per board
    double peakMiB = 0;
    int exit = -1;
};

// Resident memory of a running process, in MiB (VmHWM: its peak so far).
double peakMiBOf(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024.0;
    return 0;
}

Figures runVrxload(const QString& vrxload, const QString& ini, const QStringList& ports,
                   const std::vector<BoardThread*>& boards) {
    for (BoardThread* b : boards) b->reset();
    QStringList args{"--ini", ini, "--yes", "--quiet"};
    for (const QString& port : ports) args << "--port" << port;
    args << "primary";
    QProcess process;
    process.setProgram(vrxload);
    process.setArguments(args);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    Figures f;
    const double cpuBefore = cpuOf(RUSAGE_CHILDREN);
    const qint64 start = nowNs();
    process.start();
    if (!process.waitForStarted()) std::abort();
    // VmHWM is gone once the process has ended: read it while it runs.
    while (!process.waitForFinished(200))
        f.peakMiB = std::max(f.peakMiB, peakMiBOf(process.processId()));
    const double seconds = double(nowNs() - start) / 1e9;
    f.exit = process.exitCode();
    f.cpuPerBoard = (cpuOf(RUSAGE_CHILDREN) - cpuBefore) / seconds / double(boards.size());
    f.worstUtilisation = 2;
    for (BoardThread* b : boards) {
        f.worstUtilisation = std::min(f.worstUtilisation, b->utilisation());
        f.meanUtilisation += b->utilisation() / double(boards.size());
    }
    return f;
}

void print(const char* what, const Figures& f, const Figures* base) {
    std::printf(
        "%-22s utilisation worst %.3f mean %.3f (goal >= 0.98)  CPU/board %.4f s/s  peak %.1f MiB",
        what, f.worstUtilisation, f.meanUtilisation, f.cpuPerBoard, f.peakMiB);
    if (base && base->cpuPerBoard > 0 && base->peakMiB > 0)
        std::printf("  CPU/board x%.2f  memory x%.2f of one board",
                    f.cpuPerBoard / base->cpuPerBoard, f.peakMiB / base->peakMiB);
    if (f.exit != 0) std::printf("  (vrxload exit %d)", f.exit);
    std::printf("\n");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const char* kib = std::getenv("X9_RACK_BENCH_KIB");
    const int imageSize = (kib ? std::atoi(kib) : 128) * 1024;
    QTemporaryDir dir;
    vrx::bench::writeImage(dir, "primary.bin", 1024);
    vrx::bench::writeImage(dir, "secondary.bin", imageSize);
    QFile ini(dir.filePath("rack.ini"));
    if (!ini.open(QIODevice::WriteOnly)) std::abort();
    ini.write("[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n");
    ini.close();
    std::vector<std::unique_ptr<BoardThread>> owned;
    std::vector<BoardThread*> boards;
    QStringList devices;
    for (int i = 0; i < count; ++i) {
        owned.push_back(std::make_unique<BoardThread>());
        boards.push_back(owned.back().get());
        devices << owned.back()->device();
    }
    const QString vrxload = QCoreApplication::applicationDirPath() + "/../loader/cli/vrxload";
    std::printf("%d boards, a %d-byte secondary image each at 115200 baud\n", count, imageSize);

    const Figures one = runVrxload(vrxload, ini.fileName(), {devices[0]}, {boards[0]});
    print("one board", one, nullptr);
    QThread::msleep(300);  // the boards' reset after the last close passes
    const Figures rack = runVrxload(vrxload, ini.fileName(), devices, boards);
    print(qPrintable(QString("%1 boards, local").arg(count)), rack, &one);

    // The same rack through one ser2net on 127.0.0.1, a telnet port per board.
    QString yaml;
    QStringList urls;
    for (int i = 0; i < count; ++i) {
        const int port = 47400 + i;
        yaml += QString(
                    "connection: &b%1\n    accepter: telnet(rfc2217),tcp,127.0.0.1,%2\n"
                    "    connector: serialdev,%3,115200n81,local\n")
                    .arg(i)
                    .arg(port)
                    .arg(devices[i]);
        urls << QString("rfc2217://127.0.0.1:%1").arg(port);
    }
    QFile config(dir.filePath("ser2net.yaml"));
    if (!config.open(QIODevice::WriteOnly)) std::abort();
    config.write(yaml.toUtf8());
    config.close();
    QProcess ser2net;
    ser2net.start("/usr/sbin/ser2net",
                  {"-n", "-u", "-c", config.fileName(), "-P", dir.filePath("ser2net.pid")});
    if (!ser2net.waitForStarted()) {
        std::printf("ser2net did not start (scripts/install-deps.sh installs it)\n");
        return 1;
    }
    QThread::msleep(500);  // ser2net starts listening
    const Figures remote = runVrxload(vrxload, ini.fileName(), urls, boards);
    print(qPrintable(QString("%1 boards, ser2net").arg(count)), remote, &one);
    ser2net.terminate();
    ser2net.waitForFinished();
    return 0;
}
