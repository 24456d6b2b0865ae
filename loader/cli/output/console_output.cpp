#include "cli/output/console_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/transfer_rate.h"
#include "files/file_name.h"
#include "port/serial_line.h"

namespace vrx::cli {

namespace {

constexpr int kBarWidth = 24;
constexpr const char* kClearLine = "\r\033[K";
// The end of an unfinished log line that is drawn again after the bar: more
// than a screen row, and bounded however long the line grows.
constexpr qsizetype kPartialLineKept = 1024;

bool sameFile(std::FILE* a, std::FILE* b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(fileno(a), &first) == 0 && ::fstat(fileno(b), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString windowsLineBreaks(const QString& text) {
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return out;
}

}  // namespace

QString ProgressCounts(qint64 sent, qint64 total, double seconds) {
    const double fraction = total > 0 ? double(sent) / double(total) : 0.0;
    // Every port vrxload opens runs at the loader's one line rate.
    return QString("%1/%2 bytes  %3%").arg(sent).arg(total).arg(int(fraction * 100.0)) +
           RateAndTimeLeft(sent, total, seconds, kDefaultLineRate);
}

QString ProgressLine(qint64 sent, qint64 total, double seconds) {
    const double fraction = total > 0 ? double(sent) / double(total) : 0.0;
    const int filled = int(fraction * kBarWidth);
    return "[" + QString(filled, '#') + QString(kBarWidth - filled, '.') + "]  " +
           ProgressCounts(sent, total, seconds);
}

ConsoleOutput::ConsoleOutput(std::FILE* out, std::FILE* err, bool quiet, Clock& clock)
    : ConsoleOutput(out, err, quiet, ::isatty(fileno(out)) == 1, ::isatty(fileno(err)) == 1,
                    clock) {}

ConsoleOutput::ConsoleOutput(std::FILE* out, std::FILE* err, bool quiet, bool outIsTerminal,
                             bool errIsTerminal, Clock& clock)
    : clock_(clock),
      quiet_(quiet),
      outIsTerminal_(outIsTerminal),
      errIsTerminal_(errIsTerminal),
      shared_((outIsTerminal && errIsTerminal) || sameFile(out, err)),
      outSink_(OutputSink::forStream(out, clock)) {
    outSink_->failed = [this](int error, const QString& why) { outputFailed(error, why); };
    // One sink for one file keeps the order of its lines.
    if (sameFile(out, err)) {
        errSink_ = outSink_.get();
        return;
    }
    ownErrSink_ = OutputSink::forStream(err, clock);
    errSink_ = ownErrSink_.get();
}

ConsoleOutput::ConsoleOutput(std::function<void(const QString& line)> take)
    : clock_(steadyClock()),
      quiet_(true),
      outIsTerminal_(false),
      errIsTerminal_(false),
      shared_(false),
      takeLine_(std::move(take)) {}

ConsoleOutput::~ConsoleOutput() {
    if (takeLine_) handOnLines(true);
}

// A file name that is no UTF-8 is shown with the bytes it has, as ls shows it.
void ConsoleOutput::writeOut(const QString& text) {
    putOut(EncodeFileName(text));
}

void ConsoleOutput::putOut(const QByteArray& bytes) {
    if (takeLine_) {
        unfinishedLine_ += bytes;
        handOnLines(false);
    } else if (outFailure_.isEmpty()) {
        outSink_->write(bytes);
    }
}

void ConsoleOutput::handOnLines(bool all) {
    qsizetype end = 0;
    while ((end = unfinishedLine_.indexOf('\n')) >= 0) {
        takeLine_(DecodeFileName(unfinishedLine_.left(end)));
        unfinishedLine_.remove(0, end + 1);
    }
    if (all && !unfinishedLine_.isEmpty()) takeLine_(DecodeFileName(unfinishedLine_));
    if (all) unfinishedLine_.clear();
}

void ConsoleOutput::outputFailed(int error, const QString& why) {
    outFailure_ = why;
    if (error != EPIPE) {
        diagnostic("warning: cannot write standard output: " + outFailure_);
    } else if (closed) {
        closed();
    }
}

void ConsoleOutput::writeErr(const QString& text) {
    if (takeLine_) {
        putOut(EncodeFileName(text));
        return;
    }
    errSink_->write(EncodeFileName(text));
}

void ConsoleOutput::watchStalls(std::optional<Clock::Duration> bound) {
    const auto watch = [this, bound](OutputSink* sink, const char* what) {
        if (!sink) return;
        sink->setStallBound(bound);
        sink->stalled = [this, what] {
            if (stalled) stalled(QString::fromLatin1(what));
        };
    };
    watch(outSink_.get(), "standard output");
    watch(ownErrSink_.get(), "standard error");
}

bool ConsoleOutput::finish(std::optional<Clock::Duration> bound, int wakeFd) {
    bool allOut = true;
    for (OutputSink* sink : {outSink_.get(), ownErrSink_.get()}) {
        if (sink && !sink->finish(bound, wakeFd)) allOut = false;
    }
    return allOut;
}

// The bar overwrites the screen line it is drawn on; when that line was the
// log's unfinished line on the same screen, it is written there again.
void ConsoleOutput::clearBar() {
    if (!barShown_) return;
    barShown_ = false;
    writeErr(kClearLine);
    if (outIsTerminal_ && !partialLine_.isEmpty()) writeOut(partialLine_.right(kPartialLineKept));
}

// When both streams share a screen or a log file and the log's line is
// unfinished there ("Waiting for BootID .. "), the notice would run on behind it.
void ConsoleOutput::writeErrLine(const QString& text) {
    clearBar();
    if (shared_ && !partialLine_.isEmpty()) {
        writeErr(QStringLiteral("\n"));
        partialLine_.clear();
    }
    writeErr(text);
}

void ConsoleOutput::log(const QString& text, int replaceLast) {
    if (quiet_) return;
    clearBar();
    QString shown;
    for (int i = 0; i < replaceLast; ++i) {
        // Back, blank, back: a screen shows the character gone, and so does
        // `cat` of a log file.
        shown += QStringLiteral("\b \b");
        partialLine_.chop(1);
    }
    const QString added = ShownLogText(text);
    shown += added;
    const qsizetype lastBreak = added.lastIndexOf('\n');
    // Appended in place and trimmed now and then, so a line that never ends (a
    // noisy line logged byte by byte) costs time and memory in proportion to
    // what arrives, not to the line's length so far.
    if (lastBreak < 0) {
        partialLine_ += added;
    } else {
        partialLine_ = added.mid(lastBreak + 1);
    }
    if (partialLine_.size() > 2 * kPartialLineKept) {
        partialLine_.remove(0, partialLine_.size() - kPartialLineKept);
    }
    writeOut(shown);
}

void ConsoleOutput::passThrough(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    clearBar();
    putOut(bytes);
    // Bounded as in log(): only the end of an unfinished line is kept.
    const qsizetype lastBreak = bytes.lastIndexOf('\n');
    if (lastBreak >= 0) partialLine_.clear();
    partialLine_ +=
        QString::fromUtf8(bytes.right(std::min(bytes.size() - lastBreak - 1, kPartialLineKept)));
    if (partialLine_.size() > 2 * kPartialLineKept)
        partialLine_.remove(0, partialLine_.size() - kPartialLineKept);
}

void ConsoleOutput::box(const QString& title, const QString& text) {
    writeErrLine(title + ": " + windowsLineBreaks(text) + "\n");
}

void ConsoleOutput::diagnostic(const QString& text) {
    writeErrLine("vrxload: " + text + "\n");
}

void ConsoleOutput::info(const QString& text) {
    if (!quiet_) diagnostic(text);
}

void ConsoleOutput::notice(const QString& text) {
    if (quiet_) return;
    writeErrLine(windowsLineBreaks(text) + "\n");
}

void ConsoleOutput::result(const QString& text) {
    clearBar();
    writeOut(text);
    partialLine_.clear();
}

void ConsoleOutput::progress(qint64 sent, qint64 total) {
    const Clock::TimePoint now = clock_.now();
    const double seconds = transferClock_.secondsAt(sent, total, now);
    if (quiet_) return;
    if (!errIsTerminal_) {
        if (const auto line = progressLog_.report(sent, total, seconds, now)) diagnostic(*line);
        return;
    }
    writeErr(kClearLine + ProgressLine(sent, total, seconds));
    barShown_ = true;
}

void ConsoleOutput::endProgress() {
    clearBar();
    transferClock_.reset();
    progressLog_.reset();
}

}  // namespace vrx::cli
