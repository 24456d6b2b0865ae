// The command line of vrxload: commands in the order given and the options
// that fill the slots and choose the port, parsed into CliOptions. Kept apart
// from main() so the parsing is testable without starting a process.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

namespace vrx::cli {

// The longest --wait: a day.
inline constexpr int kMaxWaitSeconds = 86400;
// The bound of each wait in a run that no one watches (standard input is no
// terminal: a rack's script, CI) and that gives no --wait: such a run must
// end by itself however silent the board stays.
inline constexpr int kUnattendedWaitSeconds = 60;

enum class CommandKind { Primary, Urk, Start, Flash, Script, Terminal, Validate, Ports };

struct Command {
    CommandKind kind;
    bool erase = false;  // flash --erase
    QString file;        // script FILE
};

struct SlotOption {
    int slot = 0;
    QString path;                    // as given; relative to the current folder
    std::optional<QString> address;  // typed address, normalised when applied
};

struct CliOptions {
    std::vector<Command> commands;
    QString port;                // --port: a device path or COMn; empty: COM1
    QStringList ports;           // every --port, in order; more than one is a rack
    QStringList racks;           // every --rack: files of boards, one a line
    std::optional<QString> ini;  // --ini; empty: the window's INI file
    std::vector<SlotOption> slotFiles;
    std::vector<int> untick;
    std::optional<int> waitSeconds;  // --wait: bound on each wait for the target
    QString trace;                   // --trace: file for every byte on the line; empty: none
    QString log;                     // --log: file for the terminal's received bytes; empty: none
    // --failed-rack: the rack file of the boards that did not end done; empty: none
    QString failedRack;
    bool yes = false;
    bool quiet = false;
    bool json = false;  // --json: events as JSON lines on standard output
    bool help = false;
    bool version = false;
};

struct ParsedCommandLine {
    std::optional<CliOptions> options;  // empty on a usage error
    QString error;                      // what was wrong, without the "vrxload: " prefix
    // The line as far as it could be read, also when it was refused: what the
    // refusal tells (--json, its boards and commands).
    CliOptions read;
};

// True when the run loads several boards (--port more than once, or --rack).
// Any other run is a rack of one whose display is the console.
bool IsRack(const CliOptions& options);

// `args` without the program name.
ParsedCommandLine ParseCommandLine(const QStringList& args);

// The words of the command line after the program's name, as the system gave
// them: a file name that is no UTF-8 keeps its bytes (see DecodeFileName).
QStringList ArgumentsAsGiven(int argc, const char* const* argv);

// The port number of a "COMn" or "COMn:" text (any case, 1..8), or nothing
// when the text names a device path instead.
std::optional<int> ComPortNumber(const QString& text);

// True when a command wants a slot that no --slot option fills, so that it
// would take the slot from the INI file: primary slot 0, flash slots 5 and
// 6, urk and validate any slot of theirs. ports, start, script and terminal
// want none.
bool CommandsWantIniSlots(const CliOptions& options);

// The bound of each wait for the board: --wait's, else kUnattendedWaitSeconds
// when standard input is no terminal, else none (the user at the terminal
// stops the run).
std::optional<int> WaitBoundSeconds(const CliOptions& options, bool inputIsTerminal);

// How long a reader of an output may take nothing while output waits for it:
// the same bound, with standard input as the program has it.
std::optional<std::chrono::seconds> StallBound(const CliOptions& options);
// After a signal or a stalled reader the end is near: what still waits for a
// reader gets this long, not a whole --wait.
inline constexpr std::chrono::milliseconds kStoppedFlush{500};

// The note a run without a bound gives once on a terminal, before it starts:
// what it waits for and how to stop it. Empty when no command waits for the
// board or a bound is set.
QString UnboundedWaitNote(const CliOptions& options, bool inputIsTerminal);

QString UsageText();

const char* CommandName(CommandKind kind);

}  // namespace vrx::cli
