// What vrxload writes: the status log on standard output, shown as the window
// shows it (CR LF as a line break, other control characters as their visible
// symbols); message boxes on standard error as one "TITLE: TEXT" entry; its
// own diagnostics as "vrxload: " lines; and a transfer's progress: a bar when
// standard error is a terminal, else a "vrxload: " line now and then (see
// ProgressLog), as a log wants it.
// Both go through an OutputSink each (one for both when they are one file),
// so a reader that does not read never holds up the run. Standard output
// that cannot be written (a full disk) is said at once, as a warning, and
// nothing more goes there; the run fails at its end (outputFailure). A closed
// pipe (EPIPE) is told to `closed`, which stops the run.
// A board of a rack writes its messages as lines into the rack's display
// instead.
#pragma once

#include <QString>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "app/shown_log_text.h"
#include "app/transfer_rate.h"
#include "cli/output/output_sink.h"
#include "cli/output/progress_log.h"

namespace vrx::cli {

// "[#####.....]  12288/32768 bytes  37%  10.9 KiB/s  0:02 left" for a
// transfer `seconds` after it began.
QString ProgressLine(qint64 sent, qint64 total, double seconds);
// The same without the bar: "12288/32768 bytes  37%  10.9 KiB/s  0:02 left".
QString ProgressCounts(qint64 sent, qint64 total, double seconds);

class ConsoleOutput {
  public:
    // `out` and `err` stay owned by the caller, which writes nothing more to
    // them itself; whether each is a terminal is asked once, here. `clock`
    // times the progress and the readers' stalls.
    ConsoleOutput(std::FILE* out, std::FILE* err, bool quiet, Clock& clock = steadyClock());
    // Tests say whether each stream is to count as a terminal.
    ConsoleOutput(std::FILE* out, std::FILE* err, bool quiet, bool outIsTerminal,
                  bool errIsTerminal, Clock& clock = steadyClock());
    // Quiet, no terminal: every whole line written to standard output or
    // error goes to `take`, without its line break; an unfinished last line
    // goes at the end.
    explicit ConsoleOutput(std::function<void(const QString& line)> take);
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }

    // Appends a log text (CR LF line breaks) after taking back the last
    // `replaceLast` characters.
    void log(const QString& text, int replaceLast);
    // Bytes for standard output exactly as they came (the terminal's received
    // bytes): no symbols, no line-break rewriting, quiet or not.
    void passThrough(const QByteArray& bytes);
    void box(const QString& title, const QString& text);
    void diagnostic(const QString& text);
    // A "vrxload: " line that only reports progress; none when quiet.
    void info(const QString& text);
    // Plain lines on standard error (the waiting dialog's instruction); none
    // when quiet.
    void notice(const QString& text);
    // Standard output lines that are the command's own result (the address table).
    void result(const QString& text);

    // A transfer's counters; redraws the bar when standard error is a terminal,
    // else logs a line now and then.
    void progress(qint64 sent, qint64 total);
    // The transfer is over: the bar goes away.
    void endProgress();

    // Told once when standard output's reader went away.
    std::function<void()> closed;

    // Why standard output could not be written; empty while it could.
    const QString& outputFailure() const { return outFailure_; }

    // A reader that takes nothing for `bound` while bytes wait is told to
    // `stalled`, with what it reads ("standard output"), once.
    void watchStalls(std::optional<Clock::Duration> bound);
    std::function<void(const QString& what)> stalled;
    // The program's end: what still waits goes out, while the readers take
    // something at least every `bound` (none: for ever) and `wakeFd` (>= 0)
    // stays unreadable. True when everything went out.
    bool finish(std::optional<Clock::Duration> bound, int wakeFd);

  private:
    void clearBar();
    void writeOut(const QString& text);
    void putOut(const QByteArray& bytes);
    void writeErr(const QString& text);
    // Hands on the whole lines taken so far, and with `all` the rest too.
    void handOnLines(bool all);
    void outputFailed(int error, const QString& why);
    // Standard error text that must start a line of its own on a screen that
    // also shows standard output.
    void writeErrLine(const QString& text);

    Clock& clock_;
    bool quiet_;
    bool outIsTerminal_;
    bool errIsTerminal_;
    bool barShown_ = false;
    QString outFailure_;
    QString partialLine_;  // shown text after the last line break on stdout
    // Standard output and error end on one screen or in one file, so an
    // unfinished output line is ended before an error line.
    bool shared_;
    std::unique_ptr<OutputSink> outSink_;
    // Standard error's sink: its own, or standard output's when they are one file.
    std::unique_ptr<OutputSink> ownErrSink_;
    OutputSink* errSink_ = nullptr;
    // A rack board's: where its lines go, and what of a line came so far.
    std::function<void(const QString& line)> takeLine_;
    QByteArray unfinishedLine_;
    TransferClock transferClock_;
    ProgressLog progressLog_;
};

}  // namespace vrx::cli
