// The terminal command, a byte pipe: standard input goes to the line as it
// comes, as keys typed into the window's status log do (raw when standard
// input is a terminal, so Enter sends CR and Ctrl-C reaches the target), no
// faster than the line takes it; what the target sends reaches standard output
// unchanged (escape sequences, UTF-8, CR, BEL, NUL), and with --log a file as
// well. Only the status log outside the session shows control bytes as
// symbols. Ctrl-] (never sent) from a terminal, or the end of standard input,
// ends it; from a pipe or a file every byte goes out, 0x1D too.
// After the end of input the session first waits until that input has gone
// out (the link's drain: the line's rate plus a margin, --wait), then shows
// the target's last words until the line falls quiet. A line that takes no
// input is a wait for room under the link's --wait deadline, as a
// sequence's is; its time-out ends the session.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "cli/board/last_words.h"
#include "cli/output/output_sink.h"
#include "link/wait_deadline.h"
#include "port/clock.h"

namespace vrx {
class Link;
class SerialLine;
}  // namespace vrx

namespace vrx::cli {

class ConsoleFront;
class ConsoleOutput;

inline constexpr char kQuitKey = 0x1D;  // Ctrl-]

enum class TerminalEnd {
    UserQuit,     // Ctrl-] or the end of input, with all input sent
    PortClosed,   // the port closed under the session (cancel, lost device)
    Undelivered,  // input that did not go out before the end
    Stalled,      // the line took no input for longer than --wait
};

class TerminalSession : public QObject {
    Q_OBJECT
  public:
    // `log` may be null (no --log).
    TerminalSession(Link& link, SerialLine& line, ConsoleFront& front, ConsoleOutput& out,
                    OutputSink* log = nullptr, QObject* parent = nullptr);
    ~TerminalSession() override;

    TerminalEnd run();
    // Input bytes that did not go out (with TerminalEnd::Undelivered).
    qint64 unsent() const { return unsent_; }

  private:
    // --- the steps of a session ---
    // Standard input has bytes: as many as the line takes now go out.
    void sendInput();
    // The line takes no more: input waits, and so does the deadline.
    void stall();
    // The line takes more again: input goes on.
    void roomCame();
    // Standard input ended: what it gave goes out first, then the target's
    // last words are shown until the line falls quiet.
    void endOfInput();
    void drainThenListen();
    // What the target sent reaches standard output (and --log) unchanged.
    void passOn(const QByteArray& bytes);
    void portStateChanged();
    void finish(TerminalEnd how);
    // How the session ended when the link's stop ended it.
    void checkStop();

    Link& link_;
    SerialLine& line_;
    ConsoleFront& front_;
    ConsoleOutput& out_;
    OutputSink* log_;
    qint64 unsent_ = 0;

    // --- one run's state ---
    TerminalEnd end_ = TerminalEnd::UserQuit;
    bool over_ = false;
    bool inputOpen_ = true;
    // Ctrl-] is a key for someone at a keyboard; from a pipe or a file every
    // byte is data and goes out, 0x1D too.
    bool quitKeyWorks_ = false;
    std::unique_ptr<QSocketNotifier> input_;
    LastWords lastWords_;
    std::optional<WaitDeadline::Scope> stalled_;
};

}  // namespace vrx::cli
