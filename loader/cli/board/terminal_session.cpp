#include "cli/board/terminal_session.h"

#include <termios.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>

#include "cli/board/console_front.h"
#include "cli/board/interrupt_watch.h"
#include "cli/board/scoped_hook.h"
#include "cli/output/console_output.h"
#include "link/link.h"
#include "port/clock.h"
#include "port/serial_line.h"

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
                                 ConsoleOutput& out, OutputSink* log, QObject* parent)
    : QObject(parent),
      link_(link),
      line_(line),
      front_(front),
      out_(out),
      log_(log),
      lastWords_(link.clock(), [this] { over_ = true; }) {}

TerminalSession::~TerminalSession() = default;

TerminalEnd TerminalSession::run() {
    if (!line_.isOpen()) return TerminalEnd::PortClosed;
    end_ = TerminalEnd::UserQuit;
    over_ = false;
    inputOpen_ = true;
    const RawInput raw;
    // Every hook and connection of this run goes with it, however it ends.
    const ScopedHook<std::function<void()>> logHook(front_.logWritten,
                                                    [this] { lastWords_.heard(); });
    const ScopedHook<std::function<void(const QByteArray&)>> passHook(
        link_.passReceived, [this](const QByteArray& bytes) { passOn(bytes); });
    const ScopedHook<std::function<void()>> portHook(front_.portStateChanged,
                                                     [this] { portStateChanged(); });
    QObject connections;
    input_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    quitKeyWorks_ = ::isatty(STDIN_FILENO) == 1;
    connect(input_.get(), &QSocketNotifier::activated, &connections, [this] { sendInput(); });
    connect(&line_, &SerialLine::roomAvailable, &connections, [this] { roomCame(); });
    if (!input_->isValid()) endOfInput();

    Clock& clock = link_.clock();
    for (checkStop(); !over_; checkStop()) clock.waitForEvents(std::nullopt);
    stalled_.reset();
    lastWords_.stop();
    input_.reset();
    return end_;
}

void TerminalSession::checkStop() {
    if (over_) return;
    // Only the wait for room runs out in a session; other stops (Ctrl-C,
    // a lost device) close the port, which ends it as well.
    if (const auto stop = link_.stopCause(); stop && stop->kind == Outcome::TimedOut)
        finish(TerminalEnd::Stalled);
}

void TerminalSession::finish(TerminalEnd how) {
    end_ = how;
    over_ = true;
}

void TerminalSession::sendInput() {
    if (over_) return;
    // After a stop nothing goes on the line but the cancel path: keys typed
    // meanwhile stay unread, and the session ends with the stop.
    if (link_.stopRequested()) {
        input_->setEnabled(false);
        finish(TerminalEnd::PortClosed);
        return;
    }
    // No faster than the line takes it: piped input must not pile up where
    // closing the port would drop it.
    const qint64 room = line_.writeRoom();
    if (room <= 0) {
        stall();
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
        if (buffer[i] == kQuitKey && quitKeyWorks_) {
            inputOpen_ = false;
            input_->setEnabled(false);
            over_ = true;
            return;
        }
        link_.txtStatus_KeyPress(static_cast<unsigned char>(buffer[i]));
    }
}

void TerminalSession::stall() {
    input_->setEnabled(false);
    if (stalled_) return;
    const QString cause = QString("%1 took no more bytes within %2 s")
                              .arg(front_.deviceName())
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(
                                       link_.waitBound().value_or(std::chrono::milliseconds(0)))
                                       .count());
    stalled_.emplace(link_.beginWait(WaitDeadline::Kind::Room, cause));
}

void TerminalSession::roomCame() {
    if (!inputOpen_ || over_) return;
    if (line_.writeRoom() > 0) stalled_.reset();
    input_->setEnabled(true);
}

void TerminalSession::endOfInput() {
    inputOpen_ = false;
    input_->setEnabled(false);
    QMetaObject::invokeMethod(
        this, [this] { drainThenListen(); }, Qt::QueuedConnection);
}

void TerminalSession::drainThenListen() {
    if (over_) return;
    // The drain is a wait of its own: a stall wait still open would lend it
    // its deadline and its cause.
    stalled_.reset();
    unsent_ = link_.drainOutput();
    if (!line_.isOpen()) {
        finish(TerminalEnd::PortClosed);
    } else if (unsent_ > 0) {
        finish(TerminalEnd::Undelivered);
    } else {
        lastWords_.listen();
    }
}

void TerminalSession::passOn(const QByteArray& bytes) {
    out_.passThrough(bytes);
    if (log_) log_->write(bytes);
    lastWords_.heard();
}

void TerminalSession::portStateChanged() {
    if (!line_.isOpen()) finish(TerminalEnd::PortClosed);
}

}  // namespace vrx::cli
