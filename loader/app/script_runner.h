// Send-and-wait scripts: a text file whose lines either send text on the serial
// line (">text") or wait until the target has sent a text ("<text"); anything
// else is a comment. "/n" in a line stands for a carriage return. Lines end at
// CR LF, a lone CR or a lone LF: files written on Windows, old Macs and Linux
// all run line by line.
//
// The runner sets bBusy while it runs, stops when its hooks say the run was
// stopped, and waits in the event loop for the receive timer to clear sWaitFor. It knows no
// widgets: the front end hands it the port's write, the status panel and its way of yielding. With
// the link's hooks (LineScriptHooks) a ">" line goes out paced, a "<" line also sees what came
// since the ">" before it began to go out, and --wait bounds each "<" and each wait for room as it
// bounds the sequences' waits.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace vrx {

class Link;
class SerialLine;

struct ScriptHooks {
    // Shows a text in the status bar's second panel.
    std::function<void(const QString&)> setStatusPanel;
    // Puts bytes on the line directly (not silenced by debug mode); throws when
    // the port is closed or the write fails.
    std::function<void(const QByteArray&)> send;
    // Gives the event loop a turn; with `waitForEvents`, sleeps until an event
    // (serial data, a timer, input) has been handled.
    std::function<void(bool waitForEvents)> yield;
    // Optional: told true when a "<" wait begins (sWaitFor is set) and false
    // when it ends, however it ends.
    std::function<void(bool waiting)> waiting;
    // Optional: false once the line is gone, which ends a "<" wait at once
    // (nothing can come any more).
    std::function<bool()> lineOpen;
    // Optional: told true once the run has begun (bBusy set; a stop left from
    // before is forgotten there) and false at its end, however it ends.
    std::function<void(bool running)> running;
    // True once the run was stopped (Cancel, a bound, a signal): a wait ends
    // and no further line runs.
    std::function<bool()> stopped;
    // Optional: told the number of each line before it runs.
    std::function<void(int line)> lineStarted;
    // Optional: with sWaitFor set as a "<" line begins, true (sWaitFor
    // cleared) when the text came already, since the previous "<" matched.
    std::function<bool()> cameAlready;
    // Optional: told true when a "<" wait begins and false when it ends, to
    // bound it; unlike `waiting`, it belongs to the line, not the front end.
    std::function<void(bool waiting)> bound;
};

// How a front end names a script wait that ran past --wait; `line` is the
// script line's number. Unset: the link's words.
struct ScriptWaitNames {
    std::function<QString(int line, const QString& awaited)> text;
    std::function<QString(int line)> stall;
};

// How a run ended. Every end but Completed stopped the script early.
enum class ScriptEnd {
    Completed,   // the end of the file
    Cancelled,   // stopped (Cancel, a bound, a signal)
    LineClosed,  // the port closed under a wait
    SendFailed,  // a ">" line could not be written
    Overflow,    // the line counter would pass kMaxScriptLines
    Unreadable,  // the file could not be opened or read
};

struct ScriptRun {
    int lines = 0;  // the line counter at the end (the summary's number)
    ScriptEnd end = ScriptEnd::Completed;
    QString error;  // what failed, for SendFailed and Unreadable
};

// The hooks both front ends run scripts with, on the link's line: a ">" line
// goes out in pieces as the line takes them (a closed port ends the run), a
// "<" line first looks at what came since the ">" before it began to go out
// (and at the rest of the previous match, with no ">" between); every
// wait sleeps on the link's clock under its --wait deadline.
ScriptHooks LineScriptHooks(Link& link, SerialLine& line,
                            std::function<void(const QString&)> setStatusPanel,
                            ScriptWaitNames names = {});

// The line counter is a 16-bit signed number: the run ends before the line
// that would take it past this.
inline constexpr int kMaxScriptLines = 32767;

// Runs the script file at `path` (steps 4 to 6 of the menu entry: busy, lines,
// clean-up). Any failure (file unreadable, port closed, too many lines) ends
// the run without a box; the result says how far it got and why it ended.
ScriptRun RunScript(const QString& path, const ScriptHooks& hooks);

// The argument of a script line with every "/n" turned into CR.
QString ScriptArgument(const QString& line);

// A script's text as a status line shows it: CR as the script writes it
// ("/n"), and no more than 40 characters, "..." marking a cut.
QString ScriptTextShown(const QString& text);

}  // namespace vrx
