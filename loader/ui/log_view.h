// txtStatus, the status log and terminal: a read-only plain text box in a
// fixed-width font that asks for 80 columns by 20 lines, and the way the
// window shows a log text in it.
//
// The log keeps CR LF line breaks and every received control character as it
// came. On screen LF breaks the line, CR shows nothing, a tab stays a tab, and
// every other control character shows dimmed in caret form (^@ for NUL, ^[ for
// ESC, ^? for DEL, M-^@ .. M-^_ for the C1 codes), so a received NUL never
// draws as a missing glyph. What vrxload prints is not touched by this.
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

    // Whole columns and lines the visible area holds.
    int visibleColumns() const;
    int visibleLines() const;

  private:
    QSize textAreaFor(int columns, int lines) const;
};

}  // namespace vrx
