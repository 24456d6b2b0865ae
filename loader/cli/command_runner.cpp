/*
 * Drives each parsed command through the Link as the window's buttons would, then reads what
 * ConsoleFront recorded during it to choose an exit status. run calls runOne for each command,
 * stops at the first non-zero status, and closes the line at the end. runOne resets the front's
 * per-command record and notes the line's open count. sequenceStatus later compares that count
 * with the front's open attempts to detect a port that would not open. Ctrl-C sets interrupted_
 * and cancels through the link; this keeps later commands from starting and turns a success into
 * failure.
 */
#include "cli/command_runner.h"

#include <unistd.h>

#include <QFileInfo>

#include "app/script_runner.h"
#include "app/shown_log_text.h"
#include "cli/console_front.h"
#include "cli/counting_port_line.h"
#include "cli/interrupt_watch.h"
#include "cli/terminal_session.h"
#include "cli/wait_limit.h"
#include "link/link.h"
#include "link/loader_state.h"

namespace vrx::cli {

CommandRunner::CommandRunner(Link& link, ConsoleFront& front, ConsoleOutput& out,
                             CountingPortLine& line, InterruptWatch* interrupts, QObject* parent)
    : QObject(parent), link_(link), front_(front), out_(out), line_(line) {
    if (interrupts) {
        connect(interrupts, &InterruptWatch::interrupted, this, [this] {
            // The flag is set before the cancel is pressed, so sequenceStatus and run already see
            // it when the cancelled sequence returns.
            interrupted_ = true;
            link_.cmdCancel_Click();
        });
    }
}

int CommandRunner::run(const std::vector<Command>& commands) {
    int status = kExitOk;
    for (const Command& command : commands) {
        if (interrupted_) break;
        status = runOne(command);
        if (status == kExitFailed) {
            // A CI log shows why without anyone reading the status log.
            const QString step = front_.failingStep();
            out_.diagnostic(QString(CommandName(command.kind)) + " failed" +
                            (step.isEmpty() ? QString() : ": " + step));
        }
        if (status != kExitOk) break;
    }
    // A Ctrl-C after the last command succeeded, or between two commands, still ends with status
    // 1.
    if (interrupted_ && status == kExitOk) status = kExitFailed;
    // What the last sequence handed to the line still goes out ("d" of start).
    line_.close();
    return status;
}

// A refusal happens before startCommand, so the front's record of the previous command is left as
// it was, and runOne returns kExitUsage.
bool CommandRunner::buttonReady(const Command& command) {
    switch (command.kind) {
        case CommandKind::Primary:
            if (front_.isEnabled(Control::StartPrimary)) return true;
            out_.diagnostic(
                "primary: slot 0 has no file (PRIMARY in the INI file, or --slot 0=PATH)");
            return false;
        case CommandKind::Urk:
            if (front_.isEnabled(Control::URK)) return true;
            out_.diagnostic(
                "urk: no primary loader is ready; run primary with the secondary "
                "executable first, in the same invocation");
            return false;
        case CommandKind::Start:
            if (front_.isEnabled(Control::StartSecondary)) return true;
            out_.diagnostic(
                "start: no secondary executable is loaded; run primary with the "
                "secondary executable first, in the same invocation");
            return false;
        default:
            return true;
    }
}

int CommandRunner::runOne(const Command& command) {
    if (!buttonReady(command)) return kExitUsage;
    front_.startCommand();
    // Open attempts are counted from here. For example, one attempt with no rise in opens makes
    // sequenceStatus return kExitPort.
    opensAtStart_ = line_.opens();
    switch (command.kind) {
        case CommandKind::Primary:
            link_.cmdStartPrimary_Click();
            return sequenceStatus();
        case CommandKind::Urk:
            link_.cmdURK_Click();
            return sequenceStatus();
        case CommandKind::Start:
            link_.cmdStartSecondary_Click();
            return sequenceStatus();
        case CommandKind::Flash:
            front_.setFullErase(command.erase);
            link_.cmdPrgFlash_Click();
            return sequenceStatus();
        case CommandKind::Script:
            return script(command.file);
        case CommandKind::Terminal:
            return terminal();
        case CommandKind::Validate:
            return validate();
        case CommandKind::Ports:
            // Without a portListing, the command prints an empty result and still succeeds.
            out_.result(portListing ? portListing() : QString());
            return kExitOk;
    }
    return kExitUsage;
}

// The checks go from heaviest to lightest: a refused address gives 2, a failed open gives 3, and
// any cancel, comm error or Ctrl-C gives 1.
int CommandRunner::sequenceStatus() {
    const CommandOutcome outcome = front_.outcome();
    if (outcome.addressRefused) return kExitUsage;
    if (outcome.openAttempts > line_.opens() - opensAtStart_) return kExitPort;
    if (outcome.cancelPath || outcome.commErrors > 0 || interrupted_) return kExitFailed;
    return kExitOk;
}

int CommandRunner::validate() {
    const bool ok = front_.checkAddresses();
    // The table is printed even when the check fails; in that case the status is usage.
    QString table = QStringLiteral("index  start       size\n");
    for (const AddressRow& row : front_.addressRows())
        table += QString("%1  %2  %3\n").arg(row.index, -5).arg(row.start, -10).arg(row.size);
    out_.result(table);
    return ok ? kExitOk : kExitUsage;
}

int CommandRunner::terminal() {
    // The window's terminal button toggles; a line already in terminal mode
    // (after primary without slot 1, or start) stays as it is.
    if (!loaderState().bTerminalMode) link_.cmdTerminal_Click();
    // Switching terminal mode on is itself a sequence, so its open and its errors are judged like
    // any other sequence's.
    const int status = sequenceStatus();
    if (status != kExitOk) return status;
    // If the click left terminal mode off, the command fails without starting a session.
    if (!loaderState().bTerminalMode) return kExitFailed;
    // --quiet silences the log, but what the board says is the session itself.
    const bool quiet = out_.quiet();
    out_.setQuiet(false);
    // Someone at a keyboard needs to know the way out; a pipe ends at its end.
    if (::isatty(STDIN_FILENO) == 1) out_.diagnostic("terminal: Ctrl-] quits");
    TerminalSession session(link_, front_);
    const TerminalEnd end = session.run();
    // Quiet is restored however the session ended.
    out_.setQuiet(quiet);
    // Among the session's ends, only a closed port counts as failure; a Ctrl-C is judged through
    // interrupted_.
    if (end == TerminalEnd::PortClosed) return kExitFailed;
    return interrupted_ ? kExitFailed : kExitOk;
}

// The window runs scripts only in terminal mode; the command first switches
// it on as the terminal button would, so "vrxload script FILE" stands alone.
int CommandRunner::script(const QString& file) {
    // This is checked before terminal mode is switched on, so an unreadable file leaves the line
    // untouched.
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable()) {
        out_.diagnostic("script: cannot read " + file);
        return kExitUsage;
    }
    if (!loaderState().bTerminalMode) link_.cmdTerminal_Click();
    const int status = sequenceStatus();
    if (status != kExitOk) return status;
    if (!loaderState().bTerminalMode || !line_.isOpen()) return kExitFailed;

    ScriptHooks hooks =
        LineScriptHooks(line_, [this](const QString& text) { front_.setStatusPanel(text); });
    WaitLimit* limit = front_.waitLimit();
    QString lateText;
    // Without a bounded --wait, the script's "<" waits have no deadline and lateText stays empty.
    if (limit && limit->bounded()) {
        // With true, a "<" wait starts: the awaited text is saved and the limit armed. With false,
        // disarm reports whether the limit ran out; only then is lateText kept, and a wait that
        // ended in time clears it.
        hooks.waiting = [limit, &lateText](bool waiting) {
            if (waiting) {
                lateText = loaderState().sWaitFor;
                limit->arm();
            } else if (!limit->disarm()) {
                lateText.clear();
            }
        };
    }
    // The script control stays disabled while the script runs, as in the window.
    front_.setControlEnabled(Control::ExecScript, false);
    const int lines = RunScript(info.absoluteFilePath(), hooks);
    front_.setControlEnabled(Control::ExecScript, true);
    const QString summary = QStringLiteral("%1 script lines executed.").arg(lines);
    front_.setStatusPanel(summary);
    out_.info(summary);
    // A lateText still set means the last "<" wait ran out, and that outranks the checks below.
    if (!lateText.isEmpty()) {
        out_.diagnostic(QString("script line %1: \"%2\" did not come from %3 within %4 s")
                            .arg(lines)
                            .arg(ShownLogText(lateText).trimmed())
                            .arg(front_.deviceName())
                            .arg(limit->seconds()));
        return kExitFailed;
    }
    // A script that lost its port or was cancelled did not run to its end.
    if (interrupted_ || !line_.isOpen()) return kExitFailed;
    return kExitOk;
}

}  // namespace vrx::cli
