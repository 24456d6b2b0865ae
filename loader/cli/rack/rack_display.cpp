#include "cli/rack/rack_display.h"

#include <QRegularExpression>

#include "cli/output/console_output.h"
#include "files/file_name.h"

namespace vrx::cli {

namespace {

constexpr std::chrono::seconds kLogEvery{10};
// A board that answers at once says nothing of its wait; one that has been
// silent this long is told what to do.
constexpr std::chrono::seconds kHintAfter{2};
// A terminal's lines are drawn again at most this often while bytes flow.
constexpr std::chrono::milliseconds kDrawEvery{100};

qint64 wholeSeconds(Clock::Duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

QString OneLine(const QString& text) {
    QStringList parts = text.split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts);
    for (QString& part : parts) part = part.trimmed();
    parts.removeAll(QString());
    return parts.join("; ");
}

QString OutcomeText(const BoardResult& result) {
    QString text = OutcomeKindName(result.outcome.kind);
    const QString place = PlaceText(result.place);
    if (!place.isEmpty()) text += " (" + place + ")";
    if (!result.outcome.cause.isEmpty()) text += ": " + result.outcome.cause;
    return OneLine(text);
}

QString RackTable(const QStringList& ports, const std::vector<BoardResult>& results) {
    qsizetype portWidth = 4;
    for (const QString& port : ports) portWidth = std::max(portWidth, port.size());
    QString table = QString("%1  %2  %3  %4  %5\n")
                        .arg("board")
                        .arg("port", -int(portWidth))
                        .arg("time", 8)
                        .arg("bytes", 10)
                        .arg("outcome");
    for (size_t i = 0; i < results.size(); ++i) {
        const BoardResult& r = results[i];
        table += QString("%1  %2  %3  %4  %5\n")
                     .arg(i + 1, 5)
                     .arg(ports.value(qsizetype(i)), -int(portWidth))
                     .arg(QString::number(r.seconds, 'f', 1) + " s", 8)
                     .arg(r.bytes, 10)
                     .arg(OutcomeText(r));
    }
    return table;
}

RackDisplay::RackDisplay(std::function<void(const QByteArray&)> sink, bool terminal, Clock& clock)
    : sink_(std::move(sink)), terminal_(terminal), clock_(clock) {}

void RackDisplay::put(const QString& text) {
    sink_(EncodeFileName(text));
}

QString RackDisplay::lineOf(int board) const {
    const Board& b = boards_[size_t(board)];
    QString state = b.state;
    if (b.wait) {
        // "waiting for boot ID 4/10 s", or "4 s" with no bound.
        state = QString("waiting for %1 %2").arg(b.wait->wait.what).arg(
            wholeSeconds(clock_.now() - b.wait->since));
        if (b.wait->wait.bound) state += QString("/%1").arg(wholeSeconds(*b.wait->wait.bound));
        state += " s";
    }
    return QString("%1 %2  %3").arg(board + 1).arg(ports_.value(board)).arg(state);
}

// The boards' lines are the last lines of the screen, a row each: the cursor
// goes back up over them, and each is written over from its start.
void RackDisplay::redraw() {
    QString text;
    if (drawn_) text += QString("\033[%1A").arg(boards_.size());
    // A line wider than the screen would take two rows, and the cursor would
    // go back over one of them only.
    const int width = columns ? columns() : 0;
    for (size_t i = 0; i < boards_.size(); ++i) {
        QString line = lineOf(int(i));
        if (width > 1) line.truncate(width - 1);
        text += "\r\033[K" + line + "\n";
    }
    put(text);
    drawn_ = true;
    lastDraw_ = clock_.now();
}

void RackDisplay::setState(int board, const QString& state, bool logIt) {
    Board& b = boards_[size_t(board)];
    b.state = state;
    b.wait.reset();
    if (terminal_) {
        redraw();
    } else if (logIt) {
        b.lastLine = clock_.now();
        put(lineOf(board) + "\n");
    }
}

void RackDisplay::runStarted(const std::vector<Command>&, const QStringList& ports) {
    const std::lock_guard lock(mutex_);
    ports_ = ports;
    Board waiting;
    waiting.state = "waiting";
    boards_.assign(size_t(ports.size()), waiting);
    if (terminal_) redraw();
}

void RackDisplay::boardLine(int board, const QString& line) {
    const std::lock_guard lock(mutex_);
    message(board, line);
}

void RackDisplay::message(int board, const QString& line) {
    QString text = QString("%1 %2: %3\n").arg(board + 1).arg(ports_.value(board)).arg(line);
    // Above the boards' lines, which follow again below it.
    if (terminal_ && drawn_) text = QString("\033[%1A\r\033[J").arg(boards_.size()) + text;
    put(text);
    if (!terminal_) return;
    // The message took the boards' place: their lines start anew below it.
    drawn_ = false;
    redraw();
}

void RackDisplay::opened(int board) {
    const std::lock_guard lock(mutex_);
    setState(board, "opened", true);
}

void RackDisplay::stepBegun(int board, const Command& command) {
    const std::lock_guard lock(mutex_);
    Board& b = boards_[size_t(board)];
    b.transfer.reset();
    b.tenth = -1;
    setState(board, CommandName(command.kind), true);
}

void RackDisplay::progress(int board, qint64 sent, qint64 total, const BoardPlace& place) {
    const std::lock_guard lock(mutex_);
    Board& b = boards_[size_t(board)];
    const Clock::TimePoint now = clock_.now();
    const int tenth = total > 0 ? int(sent * 10 / total) : 0;
    if (tenth < b.tenth) b.tenth = -1;  // a new transfer
    const bool logIt = tenth > b.tenth || now - b.lastLine >= kLogEvery;
    b.tenth = std::max(b.tenth, tenth);
    const bool drawIt = terminal_ ? (now - lastDraw_ >= kDrawEvery || sent >= total) : logIt;
    // Counted from the transfer's start, as one board's bar counts it.
    const double seconds = b.transfer.secondsAt(sent, total, now);
    if (!drawIt) return;
    const QString image = PlaceText(place);
    const QString bar = ProgressLine(sent, total, seconds);
    setState(board, image.isEmpty() ? bar : image + "  " + bar, logIt);
}

void RackDisplay::waiting(int board, const BoardWait& wait) {
    const std::lock_guard lock(mutex_);
    Board& b = boards_[size_t(board)];
    if (wait.what.isEmpty()) {
        b.wait.reset();
    } else {
        b.wait = Wait{wait, clock_.now(), false};
        // A log shows the wait once it has lasted (tick), not each short one.
        b.lastLine = clock_.now();
    }
    if (terminal_) redraw();
}

void RackDisplay::tick() {
    const std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    bool waits = false;
    for (size_t i = 0; i < boards_.size(); ++i) {
        Board& b = boards_[i];
        if (!b.wait) continue;
        waits = true;
        const bool lasted = now - b.wait->since >= kHintAfter;
        const bool hint = lasted && !b.wait->hinted && !b.wait->wait.hint.isEmpty();
        if (hint) {
            b.wait->hinted = true;
            message(int(i), QString("no %1 yet: %2").arg(b.wait->wait.what, b.wait->wait.hint));
        }
        if (!terminal_ && lasted && (hint || now - b.lastLine >= kLogEvery)) {
            b.lastLine = now;
            put(lineOf(int(i)) + "\n");
        }
    }
    if (terminal_ && waits) redraw();
}

void RackDisplay::finished(int board, const BoardResult& result) {
    const std::lock_guard lock(mutex_);
    setState(board, OutcomeText(result), true);
}

void RackDisplay::summary(const std::vector<BoardResult>& results) {
    const std::lock_guard lock(mutex_);
    put(RackTable(ports_, results));
}

}  // namespace vrx::cli
