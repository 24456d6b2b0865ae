// The ways out of vrxload from outside: Ctrl-C (SIGINT), SIGTERM, SIGHUP,
// SIGQUIT, and standard output closed (its EPIPE; SIGPIPE is ignored, since
// it cannot tell standard output from a trace or log whose reader quit). The handler only writes
// the signal's number to a pipe, which a QSocketNotifier reads, so the signal wakes the event loop
// wherever a sequence sleeps in it and the run takes the cancel path: port closed, lock file gone,
// terminal settings restored. The same signal again within a moment of the first is its echo
// (a group signalled as well as its member, as GNU timeout does) and counts once. A second
// signal, while the first is still standing, has the event loop tell each board's outcome and
// the run's end, restore the terminal, release every board's port and lock file, and exit with
// 128 + its number. A third, or an event loop that does not answer within a short limit, does
// the releasing and ends the program from the handler. A closed standard output counts once,
// and never as a second signal.
#pragma once

#include <signal.h>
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
    // Standard output's reader went away: the run stops as for a signal,
    // with SIGPIPE's cause ("standard output was closed"). Once.
    void outputClosed();
    // The standing Ctrl-C was answered (a cancel withdrawn with No): the next
    // one counts as the first again.
    void withdraw();

    // The second signal that ends the program at once, or 0.
    static int endingSignal();
    // Room for the ports of `boards` boards, made before any board runs (the
    // handler reads it and may not allocate); once a program.
    static void reserveBoards(int boards);
    // Releases every board's port and lock file, and the terminal, as a
    // second signal does: for a program about to end without closing them.
    static void releasePorts();

    // Terminal settings of standard input to put back before the program ends
    // on a second signal, and while it is stopped (SIGTSTP) until SIGCONT puts
    // the settings of the moment back; nullptr forgets them.
    static void setTerminalToRestore(const termios* settings);
    // Board `board`'s open port's lock file, removed on a second signal (the
    // cancel path's close removes it otherwise); empty forgets it.
    static void setLockFileToRemove(int board, const QString& path);
    // Board `board`'s open port's descriptor, whose exclusive mode is released
    // on a second signal (else the device stays busy for the next program
    // while its other side lives, as a pseudo-terminal's does); -1 forgets it.
    static void setPortToRelease(int board, int fd);

    // While one lives, the watched signals are blocked on this thread, and a
    // thread made meanwhile starts with them blocked: they reach the thread
    // that made the watch only, one handler at a time, so a signal and its
    // echo are never counted side by side on two threads.
    class HeldBack {
      public:
        HeldBack();
        ~HeldBack();
        HeldBack(const HeldBack&) = delete;
        HeldBack& operator=(const HeldBack&) = delete;

      private:
        sigset_t before_{};
    };

    // "interrupted (Ctrl-C)", "terminated (SIGTERM)", ...: how a signal ended a run.
    static QString causeText(int signal);

  signals:
    void interrupted(int signal);
    void withdrawn();
    // A second signal: the ports are released; the run tells its end and exits at once.
    void ended(int signal);

  private:
    struct Taken {
        int first = 0;   // the first signal's number, or 0
        int ending = 0;  // a second signal's number, or 0
    };
    // Reads what the handler wrote.
    Taken take();

    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vrx::cli
