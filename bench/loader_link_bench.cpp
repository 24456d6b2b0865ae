// Loader link benchmarks, printed as figures beside a baseline measured in the
// same run:
//  1. CPU time while ReadChar waits 3 s for a byte that never comes, as a
//     fraction of wall time, beside a loop that polls the event loop without
//     sleeping (what a busy wait would cost).
//  2. SendCode throughput for a 1 MiB image over the in-memory line and over a
//     pseudo-terminal (QSerialPort line, drained by a reader thread), beside
//     the 115200 baud 8N1 line rate of 11,520 bytes/s. Over the pty the port
//     line paces itself at that rate, so the figure is the line rate kept.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "link/link.h"
#include "loader_bench_front.h"
#include "port/memory_line.h"
#include "port/qserialport_line.h"
#include "tests/link_test_peer.h"

namespace {

using vrx::Link;
using vrx::loaderState;
using vrx::bench::BenchFront;

constexpr double kLineRate = 115200.0 / 10.0;  // 8N1: ten bit times per byte
constexpr int kImageSize = 1 << 20;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct CpuShare {
    double wall;
    double cpu;
    double share() const { return wall > 0 ? cpu / wall : 0; }
};

CpuShare measure(const std::function<void()>& work) {
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds();
    clock.start();
    work();
    return {clock.nsecsElapsed() / 1e9, cpuSeconds() - cpuBefore};
}

void benchReadCharWait() {
    vrx::MemoryLinePair pair;
    pair.boardEnd->open("board", vrx::kLineSettings);
    BenchFront front;
    Link link(*pair.loaderEnd, front);
    peer(link).OpenPort();
    // The program's receive and progress timers stay off here, as during a
    // boot ID wait; the cancel arrives through a timer after 3 s.
    QTimer::singleShot(3000, Qt::PreciseTimer, [&link] {
        link.stopSequence(vrx::Outcome::Cancelled, vrx::kCancelledByUser);
    });
    const CpuShare wait = measure([&] { peer(link).ReadChar(); });

    const CpuShare polling = measure([] {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) QCoreApplication::processEvents();
    });
    std::printf("ReadChar wait, no byte for %.2f s: CPU %.3f s = %.2f%% of wall (target < 5%%)\n",
                wait.wall, wait.cpu, 100 * wait.share());
    std::printf("  baseline, polling the event loop without sleeping: %.2f%% of wall\n",
                100 * polling.share());
    std::printf("  ratio wait/polling: %.4f\n",
                polling.share() > 0 ? wait.share() / polling.share() : 0.0);
}

// Wall-clock rate, and the rate per CPU second of this process: on a shared,
// loaded machine the second shows what the loader itself can sustain.
void reportRate(const char* what, const CpuShare& run) {
    const double rate = kImageSize / run.wall;
    std::printf(
        "SendCode 1 MiB over %s: %.3f s, %.0f bytes/s = %.1fx the 115200-baud line rate "
        "(11520 bytes/s)\n",
        what, run.wall, rate, rate / kLineRate);
    if (run.cpu > 0) {
        const double cpuRate = kImageSize / run.cpu;
        std::printf(
            "  per CPU second of the loader: %.0f bytes/s = %.1fx the line rate "
            "(%.0f%% of a core used)\n",
            cpuRate, cpuRate / kLineRate, 100 * run.share());
    }
}

QString writeImage(QTemporaryDir& dir) {
    QByteArray image(kImageSize, '\0');
    for (int i = 0; i < kImageSize; ++i) image[i] = char((i * 7 + (i >> 8)) & 0xFF);
    const QString path = dir.filePath("image.bin");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(image);
    return path;
}

void fillSlot5(BenchFront& front, const QString& path) {
    front.slotData[5] = {true, path, "0x00000000", "0x" + QString::number(kImageSize, 16)};
}

void benchSendCodeMemory(const QString& image) {
    vrx::MemoryLinePair pair;
    pair.boardEnd->open("board", vrx::kLineSettings);
    BenchFront front;
    fillSlot5(front, image);
    Link link(*pair.loaderEnd, front);
    peer(link).OpenPort();
    bool ok = false;
    const CpuShare run = measure([&] { peer(link).SendCode(5, ok); });
    const qint64 received = pair.boardEnd->bytesWaiting();
    if (!ok || received != kImageSize) {
        std::printf("memory line transfer failed (%lld bytes arrived)\n",
                    static_cast<long long>(received));
        return;
    }
    reportRate("the in-memory line", run);
}

void benchSendCodePty(const QString& image) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::printf("no pseudo-terminal available; pty figure skipped\n");
        return;
    }
    termios raw{};
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);

    std::atomic<qint64> drained{0};
    std::thread reader([master, &drained] {
        char buffer[65536];
        while (drained < kImageSize) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                drained += n;
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
    });

    vrx::QSerialPortLine line;
    BenchFront front;
    front.device = QString::fromLocal8Bit(ptsname(master));
    fillSlot5(front, image);
    Link link(line, front);
    peer(link).OpenPort();
    bool ok = false;
    const CpuShare run = measure([&] {
        peer(link).SendCode(5, ok);
        QElapsedTimer clock;
        clock.start();
        while (drained < kImageSize && clock.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    });
    const qint64 got = drained;
    link.ClosePort();
    ::close(master);
    reader.join();
    if (!ok || got != kImageSize) {
        std::printf("pty transfer failed (%lld bytes arrived)\n", static_cast<long long>(got));
        return;
    }
    reportRate("a pseudo-terminal", run);
    // The port line keeps no more than a few KiB ahead of the wire at the
    // line's rate, however fast the device takes bytes, so this figure shows
    // the loader keeping pace with the line, not a throughput ceiling.
    std::printf("  target: at least 0.98x the line rate over the pseudo-terminal: %s\n",
                kImageSize / run.wall >= 0.98 * kLineRate ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchReadCharWait();
    QTemporaryDir dir;
    const QString image = writeImage(dir);
    benchSendCodeMemory(image);
    benchSendCodePty(image);
    return 0;
}
