#include "ui/log_view.h"

#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <algorithm>

#include "ui/fixed_font.h"

namespace vrx {

namespace {

constexpr char16_t kLastC0 = 0x1F;
constexpr char16_t kDelete = 0x7F;
constexpr char16_t kFirstC1 = 0x80;
constexpr char16_t kLastC1 = 0x9F;

// The caret form of a control character, empty for a character shown as it
// is (line feed and tab among them). A carriage return is not shown at all.
QString caretForm(char16_t code) {
    if (code == u'\n' || code == u'\t') return {};
    if (code <= kLastC0) return QStringLiteral("^") + QChar(char16_t(code + 0x40));
    if (code == kDelete) return QStringLiteral("^?");
    if (code >= kFirstC1 && code <= kLastC1)
        return QStringLiteral("M-^") + QChar(char16_t(code - kFirstC1 + 0x40));
    return {};
}

void append(std::vector<ShownLogRun>& runs, QStringView text, bool control) {
    if (runs.empty() || runs.back().control != control) runs.push_back({QString(), control});
    runs.back().text += text;
}

}  // namespace

std::vector<ShownLogRun> WindowLogRuns(QStringView logText) {
    std::vector<ShownLogRun> runs;
    for (const QChar& c : logText) {
        if (c == u'\r') continue;
        const QString caret = caretForm(c.unicode());
        if (caret.isEmpty())
            append(runs, QStringView(&c, 1), false);
        else
            append(runs, caret, true);
    }
    return runs;
}

namespace {

// The start of the first whole line among the last `kept` characters.
qsizetype charsCut(QStringView logText, qsizetype kept) {
    if (logText.size() <= kept) return 0;
    const qsizetype cut = logText.size() - kept;
    // A cut right after a line feed already leaves whole lines.
    if (logText[cut - 1] == u'\n') return cut;
    const qsizetype lineEnd = logText.indexOf(u'\n', cut);
    // A line longer than half the stretch is cut inside, so a board that
    // never ends its line still leaves a log to read.
    if (lineEnd < 0 || logText.size() - (lineEnd + 1) < kept / 2) return cut;
    return lineEnd + 1;
}

// The start of the line that leaves `kept` line feeds behind it.
qsizetype linesCut(QStringView logText, qsizetype lineBreaks, qsizetype kept) {
    qsizetype at = 0;
    for (qsizetype drop = lineBreaks - kept; drop > 0; --drop) at = logText.indexOf(u'\n', at) + 1;
    return at;
}

}  // namespace

qsizetype LogFrontCut(QStringView logText, qsizetype lineBreaks, const LogBound& bound) {
    if (logText.size() <= bound.trimChars && lineBreaks <= bound.trimLines) return 0;
    return std::max(charsCut(logText, bound.keptChars),
                    linesCut(logText, lineBreaks, bound.keptLines));
}

qsizetype LogLastLineCut(QStringView logText, const LogBound& bound) {
    // Only the last line is searched, and it never grows past its trim mark,
    // so this stays constant per character received.
    const qsizetype lastLine = logText.size() - (logText.lastIndexOf(u'\n') + 1);
    return lastLine > bound.trimLastLine ? lastLine - bound.keptLastLine : 0;
}

qsizetype WindowLogShownLength(QStringView logText) {
    // Counted, not built: the front of a trimmed log is long.
    qsizetype length = 0;
    for (const QChar c : logText) {
        if (c == u'\r') continue;
        length += std::max<qsizetype>(caretForm(c.unicode()).size(), 1);
    }
    return length;
}

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(FixedPitchFont({QStringLiteral("Courier New")}));
    // The log takes no typed characters: keys go to the target in terminal
    // mode, and text shows only when the target echoes it.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setUndoRedoEnabled(false);
}

QSize LogView::textAreaFor(int columns, int lines) const {
    const QFontMetrics metrics(font());
    const int margin = int(document()->documentMargin()) * 2 + frameWidth() * 2;
    return {metrics.horizontalAdvance(QLatin1Char('M')) * columns + margin +
                verticalScrollBar()->sizeHint().width(),
            metrics.lineSpacing() * lines + margin};
}

QSize LogView::sizeHint() const {
    return textAreaFor(kColumns, kLines);
}

QSize LogView::minimumSizeHint() const {
    return textAreaFor(kColumns / 2, kLines / 4);
}

int LogView::visibleColumns() const {
    const int margin = int(document()->documentMargin()) * 2;
    return (viewport()->width() - margin) /
           QFontMetrics(font()).horizontalAdvance(QLatin1Char('M'));
}

int LogView::visibleLines() const {
    const int margin = int(document()->documentMargin()) * 2;
    return (viewport()->height() - margin) / QFontMetrics(font()).lineSpacing();
}

void LogView::replaceEnd(QStringView droppedLogText, QStringView logText) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (!droppedLogText.isEmpty()) {
        cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor,
                            int(WindowLogShownLength(droppedLogText)));
        cursor.removeSelectedText();
    }
    QTextCharFormat plain;
    // Half way between text and background: set apart, still easy to read.
    const QColor text = palette().color(QPalette::Text);
    const QColor base = palette().color(QPalette::Base);
    QTextCharFormat dimmed;
    dimmed.setForeground(QColor((text.red() + base.red()) / 2, (text.green() + base.green()) / 2,
                                (text.blue() + base.blue()) / 2));
    // One edit block: the text box lays the changed line out once per append,
    // not once per run (noise alternates plain and control runs).
    cursor.beginEditBlock();
    for (const ShownLogRun& run : WindowLogRuns(logText))
        cursor.insertText(run.text, run.control ? dimmed : plain);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void LogView::dropBeforeEnd(QStringView droppedLogText, QStringView keptLogText) {
    // Counted from the end: the text before may be long, what follows is short.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor,
                        int(WindowLogShownLength(keptLogText)));
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor,
                        int(WindowLogShownLength(droppedLogText)));
    cursor.removeSelectedText();
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}

void LogView::dropFront(QStringView droppedLogText) {
    const qsizetype shown = WindowLogShownLength(droppedLogText);
    if (shown == 0) return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, int(shown));
    cursor.removeSelectedText();
    // The caret stays at the end, where the next text goes.
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}

}  // namespace vrx
