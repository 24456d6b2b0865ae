#include "cli/terminal_session.h"

#include <termios.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>

#include "cli/console_front.h"
#include "cli/console_output.h"
#include "cli/interrupt_watch.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/serial_line.h"

namespace vrx::cli {

namespace {

// Standard input without line editing, echo or signal keys while the session
// runs; put back however it ends (also by a second Ctrl-C from elsewhere).
class RawInput {
  public:
    RawInput() {
        if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        // Every byte typed goes out as typed (no stripped eighth bit, no CR to
        // LF), and what the target sends reaches the screen as it sent it (no
        // LF to CR LF), as in any serial terminal program.
        termios raw = saved_;
        ::cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Known before the terminal goes raw, so that no stop or signal finds
        // it raw with nothing to put back.
        InterruptWatch::setTerminalToRestore(&saved_);
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
            InterruptWatch::setTerminalToRestore(nullptr);
            return;
        }
        active_ = true;
    }
    ~RawInput() {
        if (!active_) return;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        InterruptWatch::setTerminalToRestore(nullptr);
    }
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

TerminalSession::TerminalSession(Link& link, SerialLine& line, ConsoleFront& front,
                                 ConsoleOutput& out, ReceivedLog* log, QObject* parent)
    : QObject(parent), link_(link), line_(line), front_(front), out_(out), log_(log) {}

TerminalEnd TerminalSession::run() {
    if (!line_.isOpen()) return TerminalEnd::PortClosed;
    const RawInput raw;
    // The context of this run's connections, which go when it returns.
    QObject session;
    Clock& clock = link_.clock();
    TerminalEnd end = TerminalEnd::UserQuit;
    bool over = false;
    auto finish = [&](TerminalEnd how) {
        end = how;
        over = true;
    };
    bool inputOpen = true;

    // Every quiet or drain period is on the link's clock, as its waits are.
    constexpr std::chrono::milliseconds quietFor{kDrainQuietMs};
    ClockTimer quiet(clock, [&] { over = true; });
    ClockTimer limit(clock, [&] { over = true; });

    front_.logWritten = [&] {
        if (quiet.isActive()) quiet.start(quietFor);
    };
    link_.passReceived = [&](const QByteArray& bytes) {
        out_.passThrough(bytes);
        if (log_) log_->write(bytes);
        if (quiet.isActive()) quiet.start(quietFor);
    };
    front_.portStateChanged = [&] {
        if (!line_.isOpen()) finish(TerminalEnd::PortClosed);
    };

    // --wait bounds a wait for room as any other wait (a target holding XOFF).
    const auto bound = front_.waitBound();
    ClockTimer stalled(clock, [&] { finish(TerminalEnd::Stalled); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Ctrl-] is a key for someone at a keyboard; from a pipe or a file every
    // byte is data and goes out, 0x1D too.
    const bool quitKeyWorks = ::isatty(STDIN_FILENO) == 1;
    // The input is sent before the session ends; only then do the target's
    // last words get their quiet period.
    auto endOfInput = [&] {
        inputOpen = false;
        input.setEnabled(false);
        QMetaObject::invokeMethod(
            &session,
            [&] {
                unsent_ = link_.drainOutput();
                if (!line_.isOpen()) {
                    finish(TerminalEnd::PortClosed);
                } else if (unsent_ > 0) {
                    finish(TerminalEnd::Undelivered);
                } else {
                    quiet.start(quietFor);
                    limit.start(std::chrono::milliseconds(kDrainLimitMs));
                }
            },
            Qt::QueuedConnection);
    };
    connect(&input, &QSocketNotifier::activated, &session, [&] {
        // No faster than the line takes it: piped input must not pile up
        // where closing the port would drop it.
        const qint64 room = line_.writeRoom();
        if (room <= 0) {
            input.setEnabled(false);
            if (bound && !stalled.isActive()) stalled.start(*bound);
            return;
        }
        char buffer[256];
        const ssize_t n =
            ::read(STDIN_FILENO, buffer, size_t(std::min<qint64>(room, qint64(sizeof buffer))));
        if (n <= 0) {
            endOfInput();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == kQuitKey && quitKeyWorks) {
                inputOpen = false;
                input.setEnabled(false);
                over = true;
                return;
            }
            link_.txtStatus_KeyPress(static_cast<unsigned char>(buffer[i]));
        }
    });
    connect(&line_, &SerialLine::roomAvailable, &session, [&] {
        if (!inputOpen) return;
        if (line_.writeRoom() > 0) stalled.stop();
        input.setEnabled(true);
    });
    if (!input.isValid()) endOfInput();

    while (!over) clock.waitForEvents(std::nullopt);
    link_.passReceived = nullptr;
    front_.logWritten = nullptr;
    front_.portStateChanged = nullptr;
    return end;
}

}  // namespace vrx::cli
