// The ways out of vrxload from outside: Ctrl-C (SIGINT), SIGTERM, SIGHUP,
// SIGQUIT, and standard output closed (its EPIPE; SIGPIPE is ignored, since
// it cannot tell standard output from a trace or log whose reader quit). The handler only writes
// the signal's number to a pipe, which a QSocketNotifier reads, so the signal wakes the event loop
// wherever a sequence sleeps in it and the run takes the cancel path: port closed, lock file gone,
// terminal settings restored. A second signal, while the first is still standing, ends the program
// from the handler itself (restoring the terminal and releasing the port first) with 128 + its
// number, so it works even where nothing reads the pipe. A closed standard output counts once, and
// never as a second signal.
#pragma once

#include <termios.h>

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <memory>

namespace vrx::cli {

inline constexpr int kExitInterrupted = 1;

class InterruptWatch : public QObject {
    Q_OBJECT
  public:
    explicit InterruptWatch(QObject* parent = nullptr);
    ~InterruptWatch() override;
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool installed() const { return notifier_ != nullptr; }
    // The pipe's read end, for a blocking wait that must also see Ctrl-C.
    int fd() const;
    // Reads what the handler wrote; the first signal's number, or 0.
    int take();
    // Standard output's reader went away: the run stops as for a signal,
    // with SIGPIPE's cause ("standard output was closed"). Once.
    void outputClosed();
    // The standing Ctrl-C was answered (a cancel withdrawn with No): the next
    // one counts as the first again.
    void withdraw();

    // Terminal settings of standard input to put back before the program ends
    // on a second signal, and while it is stopped (SIGTSTP) until SIGCONT puts
    // the settings of the moment back; nullptr forgets them.
    static void setTerminalToRestore(const termios* settings);
    // The open port's lock file, removed before the program ends on a second
    // signal (the cancel path's close removes it otherwise); empty forgets it.
    static void setLockFileToRemove(const QString& path);
    // The open port's descriptor, whose exclusive mode is released before the
    // program ends on a second signal (else the device stays busy for the
    // next program while its other side lives, as a pseudo-terminal's does);
    // -1 forgets it.
    static void setPortToRelease(int fd);

    // "interrupted (Ctrl-C)", "terminated (SIGTERM)", ...: how a signal ended a run.
    static QString causeText(int signal);

  signals:
    void interrupted(int signal);
    void withdrawn();

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vrx::cli
