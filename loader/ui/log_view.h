// txtStatus, the status log and terminal: a read-only plain text box in a
// fixed-width font that asks for 80 columns by 20 lines, and the way the
// window shows a log text in it.
//
// The log keeps CR LF line breaks and every received control character as it
// came. On screen LF breaks the line, CR shows nothing, a tab stays a tab, and
// every other control character shows dimmed in caret form (^@ for NUL, ^[ for
// ESC, ^? for DEL, M-^@ .. M-^_ for the C1 codes), so a received NUL never
// draws as a missing glyph. What vrxload prints is not touched by this.
//
// A board may talk for hours (or flood the line), so the log keeps only its
// last stretch: once it holds more than kLogTrimChars characters, whole lines
// go from the front until about kLogKeptChars remain.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QStringView>
#include <vector>

namespace vrx {

// A piece of shown log text: plain, or the caret form of control characters.
struct ShownLogRun {
    QString text;
    bool control = false;
};

// The text box costs some 40 bytes of memory per character it holds: this
// keeps it, at its largest, near 20 MB (3,000 to 6,000 lines of 80 columns).
inline constexpr qsizetype kLogKeptChars = qsizetype(256) * 1024;
// Trimming only after as much again has come keeps the cost of a trim, spread
// over what came since, constant per character.
inline constexpr qsizetype kLogTrimChars = 2 * kLogKeptChars;

// How many characters to drop from the front of `logText` so that at most
// `kept` remain once it holds more than `trimAt`: up to the start of the first
// whole line among the last `kept`, or inside a line when that would leave
// less than half of `kept`. 0 while the text is within `trimAt`.
qsizetype LogFrontCut(QStringView logText, qsizetype kept = kLogKeptChars,
                      qsizetype trimAt = kLogTrimChars);

// The shown form of `logText`, in runs of plain and control text.
std::vector<ShownLogRun> WindowLogRuns(QStringView logText);
// How many characters `logText` takes on screen.
qsizetype WindowLogShownLength(QStringView logText);

class LogView : public QPlainTextEdit {
  public:
    static constexpr int kColumns = 80;
    static constexpr int kLines = 20;

    explicit LogView(QWidget* parent = nullptr);

    // Room for kColumns x kLines; at least a quarter of that.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Appends the shown form of `logText` after dropping the shown form of
    // `droppedLogText` from the end.
    void replaceEnd(QStringView droppedLogText, QStringView logText);
    // Drops the shown form of `droppedLogText` from the start.
    void dropFront(QStringView droppedLogText);

    // Whole columns and lines the visible area holds.
    int visibleColumns() const;
    int visibleLines() const;

  private:
    QSize textAreaFor(int columns, int lines) const;
};

}  // namespace vrx
