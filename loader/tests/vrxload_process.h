// vrxload and vrx-board-sim as processes of a test: starting them, reading
// their output as it comes, and ending them. Every wait is on the process
// (output, its end) with a generous bound, never a pause of a fixed time, and
// every process started here is ended by the test that started it.
//
// The test target defines VRXLOAD_PROGRAM and SIM_PROGRAM (the programs' paths).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace vrx::test {

// How long a test lets one vrxload run take before it counts as hanging.
inline constexpr int kVrxloadRunLimitMs = 60000;
// How long a test waits for a line of output it expects.
inline constexpr int kOutputPatienceMs = 10000;

struct ProcessRun {
    int exitCode = -1;  // -1: the process did not exit normally
    QString out;
    QString err;
};

// The last non-empty line: vrxload's one-line summary on standard error.
// A stall's failure as vrxload says it: `stalled` (what took no more bytes
// within what), then how many of the bytes written did not go out.
inline bool saysStalledWithCount(const QString& line, const QString& stalled) {
    static const QRegularExpression count("; [1-9][0-9]* bytes written did not go out$");
    const qsizetype at = line.indexOf(stalled + "; ");
    return at >= 0 && count.match(line).capturedStart() == at + stalled.size();
}

inline QString lastLine(const QString& text) {
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

// Starts vrxload in the root folder: nothing may depend on the current one.
inline void startVrxload(QProcess& p, const QStringList& args) {
    p.setWorkingDirectory(QDir::rootPath());
    p.start(VRXLOAD_PROGRAM, args);
    ASSERT_TRUE(p.waitForStarted(5000)) << p.errorString().toStdString();
}

// Waits for the end of a vrxload run (killing one that hangs) and collects
// what it wrote that nobody read yet.
inline ProcessRun finishVrxload(QProcess& p, int limitMs = kVrxloadRunLimitMs) {
    ProcessRun run;
    if (p.state() != QProcess::NotRunning) {
        EXPECT_TRUE(p.waitForFinished(limitMs)) << "vrxload did not end";
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// Standard output of `p`, gathered into `shown`, once it holds `text`.
inline QString readStdoutUntil(QProcess& p, const QString& text, QString& shown,
                               int limitMs = kOutputPatienceMs) {
    QElapsedTimer clock;
    clock.start();
    while (!shown.contains(text) && clock.elapsed() < limitMs &&
           p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        shown += QString::fromUtf8(p.readAllStandardOutput());
    }
    shown += QString::fromUtf8(p.readAllStandardOutput());
    return shown;
}

// Starts vrx-board-sim with `args`; its first output line is the device path.
inline QString startSimOn(QProcess& process, const QStringList& args) {
    process.start(SIM_PROGRAM, args);
    EXPECT_TRUE(process.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < kOutputPatienceMs &&
           process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    const QString device = QString::fromLocal8Bit(process.readLine()).trimmed();
    EXPECT_TRUE(device.startsWith("/dev/")) << device.toStdString();
    return device;
}

// Ends a process the test started, however far it got: SIGTERM first, so a
// simulator removes its link, then SIGKILL. Even a stopped one ends.
inline void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    ::kill(pid_t(process.processId()), SIGCONT);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Turns this process's own event loop (for a server or a relay of the test's
// that the loader talks to) until `done` holds or `limitMs` passed; each turn
// waits for events, so nothing spins. True when `done` came.
inline bool turnEventLoopUntil(const std::function<bool()>& done, int limitMs = kOutputPatienceMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}  // namespace vrx::test
