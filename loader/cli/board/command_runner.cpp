#include "cli/board/command_runner.h"

#include <unistd.h>

#include <csignal>

#include "app/script_runner.h"
#include "app/shown_log_text.h"
#include "app/slot_rules.h"
#include "cli/board/console_dialogs.h"
#include "cli/board/console_front.h"
#include "cli/board/counting_port_line.h"
#include "cli/board/interrupt_watch.h"
#include "cli/board/last_words.h"
#include "cli/board/scoped_hook.h"
#include "cli/board/terminal_session.h"
#include "cli/output/line_trace.h"
#include "cli/plan/run_check.h"
#include "files/file_name.h"
#include "link/link.h"

namespace vrx::cli {

int ExitStatusOf(const SequenceOutcome& outcome) {
    switch (outcome.kind) {
        case Outcome::Done:
            return kExitOk;
        case Outcome::Refused:
            return kExitUsage;
        case Outcome::PortUnavailable:
            return kExitPort;
        default:
            return kExitFailed;
    }
}

CommandRunner::CommandRunner(Link& link, ConsoleFront& front, ConsoleOutput& out,
                             CountingPortLine& line, QObject* parent)
    : QObject(parent), link_(link), front_(front), out_(out), line_(line) {}

// The signal's stop is the link's, lasting for the run: a cancel withdrawn
// with No ends it there, and the run goes on as if nothing happened.
void CommandRunner::onSignal(int signal) {
    // Nobody typed this one: the cancel is not asked about.
    stopRun(Outcome::Cancelled, InterruptWatch::causeText(signal), signal == SIGINT);
}

void CommandRunner::onOutputStalled(const QString& cause) {
    stopRun(Outcome::TimedOut, cause, false);
}

void CommandRunner::stopRun(Outcome kind, const QString& cause, bool ask) {
    if (!ask && dialogs) dialogs->setAnswerYes(true);
    link_.stopRun(kind, cause);
    link_.cmdCancel_Click();
}

int CommandRunner::fail(const QString& name, const SequenceOutcome& outcome, int status) {
    result_ = outcome;
    // A CI log shows why without anyone reading the status log.
    if (sayFailure) out_.diagnostic(name + " failed: " + outcome.cause);
    return status;
}

int CommandRunner::run(const std::vector<Command>& commands) {
    int status = kExitOk;
    result_ = {};
    QString name = "vrxload";
    for (const Command& command : commands) {
        if (link_.runStopped()) break;
        name = CommandName(command.kind);
        // Checked before the port opened; a run that got here otherwise
        // still closes as every run does, below.
        if (!buttonReady(command)) {
            result_ = {Outcome::Refused, NotReadyText(command.kind)};
            status = kExitUsage;
            break;
        }
        if (commandBegun) commandBegun(command);
        const SequenceOutcome outcome = runOne(command);
        if (commandEnded) commandEnded(command, outcome);
        status = ExitStatusOf(outcome);
        if (status != kExitOk) {
            fail(name, outcome, status);
            break;
        }
    }
    // What the last command handed to the line still goes out ("d" of
    // start), or the run fails saying how much did not.
    const SequenceOutcome closing = link_.closeAtEnd();
    if (status == kExitOk && !closing.done()) status = fail(name, closing);
    if (status == kExitOk && link_.runStopped()) status = fail(name, stopOutcome("interrupted"));
    if (status == kExitOk && trace && !trace->failure().isEmpty()) {
        status = kExitFailed;
        result_ = {Outcome::Incomplete, "the trace could not be written: " + trace->failure()};
        out_.diagnostic(result_.cause);
    }
    if (status == kExitOk && receivedLog && !receivedLog->failure().isEmpty()) {
        status = kExitFailed;
        result_ = {Outcome::Incomplete, "the log could not be written: " + receivedLog->failure()};
        out_.diagnostic(result_.cause);
    }
    return status;
}

bool CommandRunner::buttonReady(const Command& command) {
    Control button = Control::PrgFlash;
    switch (command.kind) {
        case CommandKind::Primary:
            button = Control::StartPrimary;
            break;
        case CommandKind::Urk:
            button = Control::URK;
            break;
        case CommandKind::Start:
            button = Control::StartSecondary;
            break;
        default:
            return true;
    }
    if (front_.isEnabled(button)) return true;
    out_.diagnostic(NotReadyText(command.kind));
    return false;
}

SequenceOutcome CommandRunner::runOne(const Command& command) {
    switch (command.kind) {
        case CommandKind::Primary:
            return sequence([this] { link_.cmdStartPrimary_Click(); });
        case CommandKind::Urk:
            return sequence([this] { link_.cmdURK_Click(); });
        case CommandKind::Start:
            return sequence([this] { link_.cmdStartSecondary_Click(); });
        case CommandKind::Flash:
            front_.setFullErase(command.erase);
            return sequence([this] { link_.cmdPrgFlash_Click(); });
        case CommandKind::Script:
            return script(command.file);
        case CommandKind::Terminal:
            return terminal();
        case CommandKind::Validate:
            return validate();
        case CommandKind::Ports:
            out_.result(portListing ? portListing() : QString());
            return {};
    }
    return {Outcome::Refused, "unknown command"};
}

SequenceOutcome CommandRunner::sequence(const std::function<void()>& click) {
    front_.startCommand();
    click();
    return front_.outcome();
}

SequenceOutcome CommandRunner::stopOutcome(const QString& otherwise, Outcome kind) const {
    if (link_.stopCause()) return *link_.stopCause();
    return {kind, otherwise};
}

SequenceOutcome CommandRunner::validate() {
    const bool ok = front_.checkAddresses();
    const auto& names = SlotNames();
    QString table = QStringLiteral("index  start       size        name\n");
    for (const AddressRow& row : front_.addressRows()) {
        const QString name = row.index >= 0 && size_t(row.index) < names.size()
                                 ? names[size_t(row.index)]
                                 : QString();
        table += QString("%1  %2  %3  %4")
                     .arg(row.index, -5)
                     .arg(row.start, -10)
                     .arg(row.size, -10)
                     .arg(name)
                     .trimmed() +
                 "\n";
    }
    // The boxes went to standard error; the table's reader gets the verdict.
    table += ok ? QStringLiteral("addresses valid\n")
                : QStringLiteral("addresses refused (the reasons are on standard error)\n");
    out_.result(table);
    if (ok) return {};
    return {Outcome::Refused, "an address was refused"};
}

SequenceOutcome CommandRunner::enterTerminalMode() {
    link_.clearStopCause();
    // The window's terminal button toggles; a line already in terminal mode
    // (after primary without slot 1, or start) stays as it is.
    if (!link_.inTerminalMode()) {
        const SequenceOutcome outcome = sequence([this] { link_.cmdTerminal_Click(); });
        if (!outcome.done()) return outcome;
    }
    if (!link_.inTerminalMode() || !line_.isOpen())
        return stopOutcome("terminal mode could not be switched on");
    return {};
}

SequenceOutcome CommandRunner::terminal() {
    if (const SequenceOutcome on = enterTerminalMode(); !on.done()) return on;
    // --quiet silences the log, but what the board says is the session itself.
    const bool quiet = out_.quiet();
    out_.setQuiet(false);
    // Someone at a keyboard needs to know the way out; a pipe ends at its end.
    if (::isatty(STDIN_FILENO) == 1) out_.diagnostic("terminal: Ctrl-] quits");
    TerminalSession session(link_, line_, front_, out_, receivedLog);
    const TerminalEnd end = session.run();
    out_.setQuiet(quiet);
    switch (end) {
        case TerminalEnd::PortClosed:
            return stopOutcome("the port closed");
        case TerminalEnd::Undelivered:
            return stopOutcome(
                QString("%1 bytes of the input did not go out").arg(session.unsent()),
                Outcome::Undelivered);
        case TerminalEnd::Stalled:
            return stopOutcome("the line took no more bytes", Outcome::TimedOut);
        case TerminalEnd::UserQuit:
            break;
    }
    if (link_.keyFailure()) return *link_.keyFailure();
    if (link_.runStopped()) return stopOutcome("interrupted");
    return {};
}

// The window runs scripts only in terminal mode; the command first switches
// it on as the terminal button would, so "vrxload script FILE" stands alone.
SequenceOutcome CommandRunner::script(const QString& file) {
    const FileFacts facts = FileFactsOf(file);
    if (!facts.regular || !facts.readable) return {Outcome::Refused, "cannot read " + file};
    if (const SequenceOutcome on = enterTerminalMode(); !on.done()) return on;

    // A wait that runs past --wait names the line, the device and the bound.
    const QString within = QString(" within %1 s")
                               .arg(std::chrono::duration_cast<std::chrono::seconds>(
                                        link_.waitBound().value_or(std::chrono::milliseconds(0)))
                                        .count());
    ScriptWaitNames names;
    names.text = [this, within](int line, const QString& awaited) {
        // Shortened as the window's status line shows it: a text of
        // megabytes must not be repeated whole in the failure line.
        return QString("line %1: \"").arg(line) + ShownLogText(ScriptTextShown(awaited)).trimmed() +
               "\" did not come from " + front_.deviceName() + within;
    };
    names.stall = [this, within](int line) {
        return QString("line %1: ").arg(line) + front_.deviceName() + " took no more bytes" +
               within;
    };
    const ScriptHooks hooks = LineScriptHooks(
        link_, line_, [this](const QString& text) { front_.setStatusPanel(text); },
        std::move(names));
    front_.setControlEnabled(Control::ExecScript, false);
    const ScriptRun run = RunScript(AbsoluteFileName(file), hooks);
    front_.setControlEnabled(Control::ExecScript, true);
    const QString summary = QStringLiteral("%1 script lines executed.").arg(run.lines);
    front_.setStatusPanel(summary);
    out_.info(summary);

    const QString where = QString("line %1: ").arg(run.lines);
    switch (run.end) {
        case ScriptEnd::Completed:
            break;
        case ScriptEnd::Cancelled:
            return stopOutcome("cancelled");
        case ScriptEnd::LineClosed:
            return stopOutcome(where + "the port closed");
        case ScriptEnd::SendFailed:
            return stopOutcome(where + run.error);
        case ScriptEnd::Overflow:
            return {Outcome::Incomplete,
                    QString("the script has more than %1 lines; it stopped before line %2")
                        .arg(kMaxScriptLines)
                        .arg(kMaxScriptLines + 1)};
        case ScriptEnd::Unreadable:
            return {Outcome::Incomplete, "cannot read " + file + ": " + run.error};
    }
    // The script is done only once what it sent has gone out; the answers to
    // its last lines are still on their way.
    if (const qint64 left = link_.drainOutput(); left > 0) {
        return stopOutcome(QString("%1 bytes did not go out").arg(left), Outcome::Undelivered);
    }
    showLastWords();
    if (link_.runStopped()) return stopOutcome("interrupted");
    return {};
}

void CommandRunner::showLastWords() {
    LastWords words(link_.clock());
    // The hook goes with this frame however the wait ends.
    const ScopedHook<std::function<void()>> hook(front_.logWritten, [&words] { words.heard(); });
    words.listen();
    words.waitOver([this] { return !line_.isOpen() || link_.stopCause().has_value(); });
}

}  // namespace vrx::cli
