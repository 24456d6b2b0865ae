// vrxload under a flooding board: vrx-board-sim sends noise, carriage returns
// or backspaces without end, as fast as the pseudo-terminal takes them (or at
// a given line rate), while vrxload waits for the boot ID, sends a primary
// executable, or runs the terminal. Printed per scenario, with the ratio to a
// baseline run in which the board stays silent:
//   peak RSS        the loader's high-water mark (VmHWM)         goal < 64 MB
//   CPU             loader CPU seconds per second of flood, in the first and
//                   the second half of the flood                 goal: flat
//   read            bytes per second the loader took off the line
//   Ctrl-C          SIGINT to the end of the process             goal <= 200 ms
//
// The window's code (Link on the QSerialPort line, in this process, with a log
// that is counted rather than kept) runs the same scenarios; for it the bench
// prints the longest gap between two turns of the event loop (goal at most
// 50 ms: the window repaints) and the time Cancel takes, instead of Ctrl-C.
//
// Usage: loader_flood_bench [SECONDS [BAUD [ONLY]]]: SECONDS of flood per
// scenario (default 5; 60 for the full check), BAUD the flood's line rate
// (default 0: as fast as the pseudo-terminal goes), ONLY a text that the names
// of the scenarios to run contain ("terminal, CRs"; the baselines always run).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/link.h"
#include "loader_bench_front.h"
#include "port/qserialport_line.h"

namespace {

using vrx::loaderState;

constexpr double kRssGoalMb = 64.0;
constexpr double kCancelGoalMs = 200.0;
constexpr double kGapGoalMs = 50.0;
constexpr int kTurnProbeMs = 10;
// The loader's own pace on the line: 115200 baud, ten bits a byte.
constexpr double kLineRate = 11520.0;

// Fields of /proc/PID/stat after the command name: utime and stime, in ticks.
double cpuSecondsOf(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A "Name:   value kB" line of /proc/PID/status, in MB.
double statusMbOf(qint64 pid, const QByteArray& name) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(name + ":")) continue;
        return line.mid(name.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Bytes the process has read with system calls (the line, mostly).
qint64 bytesReadBy(qint64 pid) {
    QFile io(QString("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

struct Figures {
    double peakRssMb = 0;
    double cpuFirstHalf = 0;   // CPU seconds per second
    double cpuSecondHalf = 0;  // CPU seconds per second
    double readPerSecond = 0;
    double cancelMs = 0;
    bool ranThrough = false;   // the loader was still running when the flood time was up
    double longestGapMs = -1;  // window code only
};

class Simulator {
  public:
    Simulator(const QString& program, const QStringList& args) {
        process_.setProgram(program);
        process_.setArguments(args);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start();
        if (!process_.waitForStarted() || !process_.waitForReadyRead(5000)) {
            std::fprintf(stderr, "vrx-board-sim did not start\n");
            std::exit(1);
        }
        device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~Simulator() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }
    QString device() const { return device_; }

  private:
    QProcess process_;
    QString device_;
};

Figures runLoader(const QString& vrxload, const QStringList& args, double seconds) {
    QProcess loader;
    loader.setProgram(vrxload);
    loader.setArguments(args);
    loader.setStandardOutputFile(QProcess::nullDevice());
    loader.setStandardErrorFile(QProcess::nullDevice());
    // Standard input stays an open pipe: the terminal runs until interrupted.
    loader.start();
    if (!loader.waitForStarted()) std::exit(1);
    const qint64 pid = loader.processId();
    Figures f;
    QElapsedTimer clock;
    clock.start();
    const qint64 halfMs = qint64(seconds * 500.0);
    double cpuAtHalf = 0;
    bool halfSeen = false;
    while (clock.elapsed() < 2 * halfMs && loader.state() == QProcess::Running) {
        loader.waitForFinished(20);
        if (!halfSeen && clock.elapsed() >= halfMs) {
            cpuAtHalf = cpuSecondsOf(pid);
            halfSeen = true;
        }
    }
    f.ranThrough = loader.state() == QProcess::Running;
    if (!f.ranThrough) return f;
    const double cpuAtEnd = cpuSecondsOf(pid);
    const double elapsed = double(clock.elapsed()) / 1000.0;
    f.cpuFirstHalf = cpuAtHalf / (double(halfMs) / 1000.0);
    f.cpuSecondHalf = (cpuAtEnd - cpuAtHalf) / (elapsed - double(halfMs) / 1000.0);
    f.readPerSecond = double(bytesReadBy(pid)) / elapsed;
    f.peakRssMb = statusMbOf(pid, "VmHWM");

    QElapsedTimer cancel;
    cancel.start();
    ::kill(pid_t(pid), SIGINT);
    if (!loader.waitForFinished(10000)) {
        loader.kill();
        loader.waitForFinished();
    }
    f.cancelMs = double(cancel.nsecsElapsed()) / 1e6;
    return f;
}

QString megabytesPerSecond(double bytes) {
    return QString::number(bytes / 1e6, 'f', bytes >= 1e6 ? 1 : 3);
}

void print(const char* name, const Figures& f, const Figures& base) {
    if (!f.ranThrough) {
        std::printf("%-26s the loader ended before the flood time was up\n", name);
        return;
    }
    const double flat = f.cpuFirstHalf > 0 ? f.cpuSecondHalf / f.cpuFirstHalf : 0;
    std::printf(
        "%-26s RSS %6.1f MB (x%.2f, goal < %.0f)  CPU %.3f / %.3f s/s (2nd/1st x%.2f)  "
        "read %s MB/s  ",
        name, f.peakRssMb, base.peakRssMb > 0 ? f.peakRssMb / base.peakRssMb : 0, kRssGoalMb,
        f.cpuFirstHalf, f.cpuSecondHalf, flat, megabytesPerSecond(f.readPerSecond).toUtf8().data());
    if (f.longestGapMs >= 0) {
        std::printf("longest gap %5.1f ms (goal <= %.0f)  Cancel %6.1f ms (goal <= %.0f)\n",
                    f.longestGapMs, kGapGoalMs, f.cancelMs, kCancelGoalMs);
    } else {
        std::printf("Ctrl-C %6.1f ms (goal <= %.0f)\n", f.cancelMs, kCancelGoalMs);
    }
}

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

enum class Sequence { PrimaryLoad, Terminal };

// The window's code on this thread: the sequence runs until Cancel, pressed
// when the flood time is up; a 10 ms timer notes how late each turn comes.
Figures runWindowCode(const QString& device, const QString& primary, Sequence sequence,
                      double seconds) {
    vrx::bench::BenchFront front;
    front.device = device;
    front.slotData[0] = {true, primary, "0x0000",
                         "0x" + QString::number(QFile(primary).size(), 16).toUpper()};
    front.boxes.yesNoAnswers = {true};  // cancel during the transfer: yes
    vrx::QSerialPortLine line;
    vrx::Link link(line, front);
    const qint64 self = QCoreApplication::applicationPid();

    Figures f;
    QElapsedTimer clock;
    QElapsedTimer lastTurn;
    qint64 longestGap = 0;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        if (lastTurn.isValid()) longestGap = std::max(longestGap, lastTurn.nsecsElapsed());
        lastTurn.start();
    });
    const qint64 halfMs = qint64(seconds * 500.0);
    double cpuStart = 0;
    double cpuAtHalf = 0;
    const qint64 readBefore = bytesReadBy(self);
    // Timers of this scope, so a sequence that ends early leaves none behind.
    QTimer half;
    half.setSingleShot(true);
    QObject::connect(&half, &QTimer::timeout, [&] { cpuAtHalf = ownCpuSeconds(); });
    half.start(int(halfMs));
    QElapsedTimer cancel;
    QTimer end;
    end.setSingleShot(true);
    end.start(int(2 * halfMs));
    QObject::connect(&end, &QTimer::timeout, [&] {
        const double cpuAtEnd = ownCpuSeconds();
        f.cpuFirstHalf = (cpuAtHalf - cpuStart) / (double(halfMs) / 1000.0);
        f.cpuSecondHalf = (cpuAtEnd - cpuAtHalf) / (double(halfMs) / 1000.0);
        f.readPerSecond =
            double(bytesReadBy(self) - readBefore) / (double(clock.elapsed()) / 1000.0);
        f.peakRssMb = statusMbOf(self, "VmHWM");
        f.ranThrough = loaderState().bBusy || loaderState().bTerminalMode;
        f.longestGapMs = double(std::max<qint64>(0, longestGap - kTurnProbeMs * 1'000'000)) / 1e6;
        turns.stop();
        cancel.start();
        link.cmdCancel_Click();
    });
    turns.start(kTurnProbeMs);
    clock.start();
    cpuStart = ownCpuSeconds();
    if (sequence == Sequence::PrimaryLoad) {
        link.cmdStartPrimary_Click();
    } else {
        link.cmdTerminal_Click();
        QEventLoop loop;
        QObject::connect(&line, &vrx::SerialLine::lineLost, &loop, &QEventLoop::quit);
        QTimer stop;
        QObject::connect(&stop, &QTimer::timeout, [&] {
            if (!line.isOpen()) loop.quit();
        });
        stop.start(1);
        loop.exec();
    }
    f.cancelMs = double(cancel.nsecsElapsed()) / 1e6;
    link.ClosePort();
    return f;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const QString baud = argc > 2 ? QString(argv[2]) : QString("0");
    const QString only = argc > 3 ? QString(argv[3]) : QString();
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: loader_flood_bench [SECONDS [BAUD [ONLY]]]\n");
        return 2;
    }
    QTemporaryDir dir;
    // The transfer outlasts the flood: the loader paces itself at the line rate.
    const QString primary =
        vrx::bench::writeImage(dir, "primary.bin", qsizetype(kLineRate * (seconds + 3.0)));
    QFile ini(dir.filePath("VRX5520_Loader.INI"));
    if (!ini.open(QIODevice::WriteOnly)) return 1;
    ini.write("[BINFILES]\nPRIMARY=primary.bin,0x0\n");
    ini.close();

    const QString sim = VRX_BOARD_SIM;
    const QString vrxload = VRXLOAD_PROGRAM;
    const auto loaderArgs = [&](const Simulator& board, const QStringList& command) {
        return QStringList{"--ini", ini.fileName(), "--port", board.device(), "--yes"} + command;
    };
    std::printf(
        "flood of %.0f s per scenario, board at --baud %s (0: as fast as the "
        "pseudo-terminal takes)\n",
        seconds, baud.toUtf8().data());

    Figures base;
    {
        Simulator board(sim, {"--baud", baud, "--silent-at", "boot-id"});
        base = runLoader(vrxload, loaderArgs(board, {"primary"}), seconds);
        print("baseline: silent board", base, base);
    }
    struct Kind {
        const char* option;
        const char* name;
    };
    const Kind kinds[] = {{"noise", "noise"}, {"cr", "CRs"}, {"backspace", "backspaces"}};
    struct Stage {
        const char* name;
        QStringList simArgs;
        QStringList command;
    };
    const Stage stages[] = {
        {"boot ID wait", {"--flood-from", "reset"}, {"primary"}},
        {"transfer", {"--flood-from", "load"}, {"primary"}},
        {"terminal", {"--mode", "terminal", "--flood-from", "terminal"}, {"terminal"}},
    };
    for (const Stage& stage : stages) {
        for (const Kind& kind : kinds) {
            const QString name = QString("%1, %2").arg(stage.name, kind.name);
            if (!name.contains(only)) continue;
            QThread::msleep(200);  // the last run's port is closed and its board gone
            Simulator board(sim,
                            QStringList{"--baud", baud, "--flood", kind.option} + stage.simArgs);
            const Figures f = runLoader(vrxload, loaderArgs(board, stage.command), seconds);
            print(name.toUtf8().data(), f, base);
        }
    }

    std::printf("window code (this process; the log is counted, not kept):\n");
    Figures windowBase;
    {
        Simulator board(sim, {"--baud", baud, "--silent-at", "boot-id"});
        windowBase = runWindowCode(board.device(), primary, Sequence::PrimaryLoad, seconds);
        print("baseline: silent board", windowBase, windowBase);
    }
    for (const Stage& stage : stages) {
        for (const Kind& kind : kinds) {
            const QString name = QString("%1, %2").arg(stage.name, kind.name);
            if (!name.contains(only)) continue;
            QThread::msleep(200);
            Simulator board(sim,
                            QStringList{"--baud", baud, "--flood", kind.option} + stage.simArgs);
            const Sequence sequence =
                stage.command.first() == "terminal" ? Sequence::Terminal : Sequence::PrimaryLoad;
            const Figures f = runWindowCode(board.device(), primary, sequence, seconds);
            print(name.toUtf8().data(), f, windowBase);
        }
    }
    return 0;
}
