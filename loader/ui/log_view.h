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
// last stretch: once it holds more characters or lines than LogBound's trim
// marks, whole lines go from the front until no more than the kept amounts
// remain.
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

// The text box costs some 40 bytes of memory per character and close to a
// kilobyte per line it holds: this keeps it, at its largest, near 30 MB
// (5,000 to 10,000 lines). Trimming only after as much again has come keeps
// the cost of a trim, spread over what came since, constant per character.
// The text box also lays out the whole line it appends to on every append,
// so a board that never ends its line (noise) would cost time in proportion
// to that line for each chunk: the unfinished last line keeps only its own
// last stretch once it outgrows its trim mark.
struct LogBound {
    qsizetype keptChars;
    qsizetype trimChars;
    qsizetype keptLines;
    qsizetype trimLines;
    qsizetype keptLastLine = qsizetype(2) * 1024;
    qsizetype trimLastLine = qsizetype(4) * 1024;
};
inline constexpr LogBound kLogBound{qsizetype(256) * 1024, qsizetype(512) * 1024, 5000, 10000};

// How many characters to drop from the front of `logText`, which holds
// `lineBreaks` line feeds, so that no more than the kept characters and lines
// remain once it holds more than either trim mark: up to the start of a whole
// line, or inside a line when whole lines would leave less than half the
// characters kept (a line that never ends). 0 while within every mark.
qsizetype LogFrontCut(QStringView logText, qsizetype lineBreaks, const LogBound& bound = kLogBound);

// How many characters of an unfinished last line longer than its trim mark
// go, taken from inside the line just before its last kept stretch: the
// lines before it stay. 0 while the last line is within its mark.
qsizetype LogLastLineCut(QStringView logText, const LogBound& bound = kLogBound);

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
    // Drops the shown form of `droppedLogText`, which the shown form of
    // `keptLogText` follows up to the end.
    void dropBeforeEnd(QStringView droppedLogText, QStringView keptLogText);

    // Whole columns and lines the visible area holds.
    int visibleColumns() const;
    int visibleLines() const;

  private:
    QSize textAreaFor(int columns, int lines) const;
};

}  // namespace vrx
