// What vrxload writes: the status log on standard output, shown as the window
// shows it (CR LF as a line break, other control characters as their visible
// symbols); message boxes on standard error as one "TITLE: TEXT" entry; its
// own diagnostics as "vrxload: " lines; and a transfer's progress: a bar when
// standard error is a terminal, else a "vrxload: " line now and then (see
// ProgressLog), as a log wants it.
// Standard output that cannot be written (a full disk) is said at once, as a
// warning, and nothing more goes there; the run fails at its end
// (outputFailure). A closed pipe (EPIPE) is told to `closed`, which stops the
// run.
#pragma once

#include <QString>
#include <cstdio>
#include <functional>

#include "app/shown_log_text.h"
#include "app/transfer_rate.h"
#include "cli/progress_log.h"

namespace vrx::cli {

// "[#####.....]  12288/32768 bytes  37%  10.9 KiB/s  0:02 left" for a
// transfer `seconds` after it began.
QString ProgressLine(qint64 sent, qint64 total, double seconds);
// The same without the bar: "12288/32768 bytes  37%  10.9 KiB/s  0:02 left".
QString ProgressCounts(qint64 sent, qint64 total, double seconds);

class ConsoleOutput {
  public:
    // `out` and `err` stay owned by the caller; whether each is a terminal is
    // asked once, here.
    ConsoleOutput(std::FILE* out, std::FILE* err, bool quiet);
    // Tests say whether each stream is to count as a terminal.
    ConsoleOutput(std::FILE* out, std::FILE* err, bool quiet, bool outIsTerminal,
                  bool errIsTerminal);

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

  private:
    void clearBar();
    void writeOut(const QString& text);
    void putOut(const QByteArray& bytes);
    void writeErr(const QString& text);
    // Standard error text that must start a line of its own on a screen that
    // also shows standard output.
    void writeErrLine(const QString& text);

    std::FILE* out_;
    std::FILE* err_;
    bool quiet_;
    bool outIsTerminal_;
    bool errIsTerminal_;
    bool barShown_ = false;
    QString outFailure_;
    QString partialLine_;  // shown text after the last line break on stdout
    // Standard output and error end on one screen or in one file, so an
    // unfinished output line is ended before an error line.
    bool shared_;
    TransferClock transferClock_;
    ProgressLog progressLog_;
};

}  // namespace vrx::cli
