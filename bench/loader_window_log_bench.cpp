// The window's status log under a flood: received chunks go through the
// window's own receive path (Link::ShowReceived into LoaderWindow::writeLog
// and the text box), offscreen, with the event loop turned after each chunk
// as the receive timer would. Each scenario runs in a process of its own so
// its peak RSS is its own; the baseline is the same feed into a log that is
// counted, not kept.
//
//   loader_window_log_bench [MIB [ONLY]]
//
// MIB per scenario (default 16); ONLY picks scenarios whose names contain it.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "link/dialogs.h"
#include "link/link.h"
#include "loader_bench_front.h"
#include "port/memory_line.h"
#include "tests/link_test_peer.h"
#include "ui/loader_window.h"

namespace {

constexpr qsizetype kChunk = 4096;

struct Scenario {
    const char* name;
    QByteArray pattern;  // repeated to fill each chunk
};

QByteArray noisePattern() {
    QByteArray noise;
    for (int i = 0; i < 251; ++i) {
        const char c = char((i * 37) % 256);
        if (c != '\r' && c != '\n' && c != '\b') noise += c;
    }
    return noise;
}

const Scenario kScenarios[] = {
    {"lines", QByteArray(78, 'x') + "\r\n"},
    {"noise, no line ends", noisePattern()},
    {"CRs", "ab\r"},
};

double statusMb(const QByteArray& name) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ":"))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

QByteArray chunkOf(const QByteArray& pattern) {
    QByteArray chunk;
    while (chunk.size() < kChunk) chunk += pattern;
    return chunk.left(kChunk);
}

// Feeds `mib` MiB through `link`'s receive path; prints "seconds peakMb stored".
int feed(vrx::Link& link, const QByteArray& pattern, int mib,
         const std::function<qsizetype()>& stored) {
    const QByteArray chunk = chunkOf(pattern);
    const qsizetype chunks = qsizetype(mib) * 1024 * 1024 / kChunk;
    QElapsedTimer clock;
    clock.start();
    for (qsizetype i = 0; i < chunks; ++i) {
        QString text = QString::fromLatin1(chunk);
        peer(link).ShowReceived(text);
        QCoreApplication::processEvents();
    }
    std::printf("%.3f %.1f %lld\n", double(clock.nsecsElapsed()) / 1e9, statusMb("VmHWM"),
                static_cast<long long>(stored()));
    return 0;
}

int runChild(int argc, char** argv) {
    const QByteArray which = argv[2];
    const int mib = std::atoi(argv[3]);
    const QByteArray pattern = kScenarios[std::atoi(argv[4])].pattern;
    vrx::MemoryLinePair pair;
    vrx::loaderState().bTerminalMode = true;
    if (which == "counted") {
        QCoreApplication app(argc, argv);
        vrx::bench::BenchFront front;
        vrx::Link link(*pair.loaderEnd, front);
        return feed(link, pattern, mib, [&front] { return front.logChars; });
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    vrx::ScriptedDialogs dialogs;
    vrx::WindowSetup setup;
    setup.programPath = folder.path() + "/VRX5520_Loader";
    vrx::LoaderWindow window(*pair.loaderEnd, dialogs, setup);
    window.show();
    return feed(window.link(), pattern, mib, [&window] { return window.logText().size(); });
}

struct Figures {
    double seconds = 0;
    double peakMb = 0;
    long long stored = 0;
};

Figures runScenario(const char* self, const char* which, int mib, int index) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {"--child", which, QString::number(mib), QString::number(index)});
    child.waitForFinished(-1);
    Figures f;
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() == 3) {
        f.seconds = parts[0].toDouble();
        f.peakMb = parts[1].toDouble();
        f.stored = parts[2].toLongLong();
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && QByteArray(argv[1]) == "--child") return runChild(argc, argv);
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    std::printf("window status log, %d MiB per scenario in %lld-byte chunks\n", mib,
                static_cast<long long>(kChunk));
    std::printf("%-22s %10s %8s %12s %12s %14s\n", "scenario", "MiB/s", "ratio", "peak RSS MB",
                "baseline MB", "stored chars");
    for (int i = 0; i < int(std::size(kScenarios)); ++i) {
        if (!only.isEmpty() && !QString(kScenarios[i].name).contains(only)) continue;
        const Figures base = runScenario(argv[0], "counted", mib, i);
        const Figures window = runScenario(argv[0], "window", mib, i);
        const double rate = window.seconds > 0 ? mib / window.seconds : 0;
        const double baseRate = base.seconds > 0 ? mib / base.seconds : 0;
        std::printf("%-22s %10.2f %8.3f %12.1f %12.1f %14lld\n", kScenarios[i].name, rate,
                    baseRate > 0 ? rate / baseRate : 0, window.peakMb, base.peakMb, window.stored);
        std::fflush(stdout);
    }
    std::printf(
        "(ratio: the window's rate over a log that is only counted; peak RSS is the\n"
        " whole process, its baseline the counted log's process)\n");
    return 0;
}
