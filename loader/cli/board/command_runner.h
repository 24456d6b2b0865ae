// Runs vrxload's commands in the order given, each as the window's button
// runs it, through the one Link the window uses too; stops at the first that
// fails. The exit status and the one-line summary on standard error come from
// the typed outcome the link reports for each sequence (or from how a script
// or the terminal ended), never from the wording of a box or a log line. A
// signal acts as the window's cancel button and lets no further command start.
#pragma once

#include <QObject>
#include <functional>
#include <vector>

#include "cli/plan/cli_options.h"
#include "link/sequence_outcome.h"

namespace vrx {
class Link;
}

namespace vrx::cli {

class ConsoleDialogs;
class ConsoleFront;
class ConsoleOutput;
class CountingPortLine;
class LineTrace;
class OutputSink;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPort = 3;

// The exit status an outcome stands for: 0 done, 2 refused input, 3 a port
// that could not be opened, 1 every other failure.
int ExitStatusOf(const SequenceOutcome& outcome);

class CommandRunner : public QObject {
    Q_OBJECT
  public:
    CommandRunner(Link& link, ConsoleFront& front, ConsoleOutput& out, CountingPortLine& line,
                  QObject* parent = nullptr);

    int run(const std::vector<Command>& commands);
    // A signal's stop, as the run's stop hands it on (RunStop).
    void onSignal(int signal);
    // An output whose reader stalled ends the run, naming it in `cause`.
    void onOutputStalled(const QString& cause);
    // Why the last run failed, typed; done when it succeeded.
    const SequenceOutcome& result() const { return result_; }

    // The text of the ports command, read when it runs.
    std::function<QString()> portListing;
    // Optional: the questions a signal's cancel must not ask.
    ConsoleDialogs* dialogs = nullptr;
    // Optional: the trace, whose write failure fails the run.
    LineTrace* trace = nullptr;
    // Optional: terminal --log, whose write failure fails the run.
    OutputSink* receivedLog = nullptr;
    // Whether a failed command says so on its own line ("vrxload: urk failed:
    // ..."); a board of a rack leaves it to the rack's line and table.
    bool sayFailure = true;
    // Optional: told as each command begins and ends (the JSON events).
    std::function<void(const Command&)> commandBegun;
    std::function<void(const Command&, const SequenceOutcome&)> commandEnded;

  private:
    // Stops the whole run as the cancel button would; `ask`: the user may
    // still withdraw it (a Ctrl-C during a transfer).
    void stopRun(Outcome kind, const QString& cause, bool ask);
    // The outcome of one command.
    SequenceOutcome runOne(const Command& command);
    SequenceOutcome sequence(const std::function<void()>& click);
    // A command whose button the window would show disabled is refused.
    bool buttonReady(const Command& command);
    SequenceOutcome validate();
    SequenceOutcome terminal();
    SequenceOutcome script(const QString& file);
    // Terminal mode on, as the terminal button would switch it.
    SequenceOutcome enterTerminalMode();
    // Shows what the target still says until the line falls quiet, as the end
    // of terminal's input does, bounded the same way.
    void showLastWords();
    // Why a run stopped that the link knows: a signal, a bound, a lost device;
    // else `otherwise` of `kind`.
    SequenceOutcome stopOutcome(const QString& otherwise,
                                Outcome kind = Outcome::PortFailure) const;
    // The run fails with `outcome`, said on standard error under `name`.
    int fail(const QString& name, const SequenceOutcome& outcome, int status = kExitFailed);

    Link& link_;
    ConsoleFront& front_;
    ConsoleOutput& out_;
    CountingPortLine& line_;
    SequenceOutcome result_;
};

}  // namespace vrx::cli
