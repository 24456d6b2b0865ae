// What a person sees of a rack on standard error. On a terminal, one line per
// board, cut to the screen's width, kept in place below whatever the boards
// said (its port, its step, the image it sends and its progress bar, a long
// wait with its time and bound, or its outcome); in a log, a line per board
// each 10% of a transfer or each 10 s, whichever comes first. A board that
// waits past a moment for its boot ID says once what to do about it. At the
// end a table: board, port, time, bytes, outcome (kind, where it failed and
// cause, on one line).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/transfer_rate.h"
#include "cli/board/run_events.h"

namespace vrx::cli {

// `text` on one line, its lines joined by "; ": a board has one line in the
// display and one row in the table, whatever its cause holds (a port held by
// another program comes with a second line that says by whom).
QString OneLine(const QString& text);

// A board's outcome on one line: "device-gone (urk, ROOTFS rootfs.ubt): ...".
QString OutcomeText(const BoardResult& result);

// The summary table of a rack's boards.
QString RackTable(const QStringList& ports, const std::vector<BoardResult>& results);

class RackDisplay : public RunEvents {
  public:
    // Each piece of the display goes to `sink` whole; `clock` paces the lines.
    RackDisplay(std::function<void(const QByteArray&)> sink, bool terminal, Clock& clock);

    // The terminal's width in columns, asked at each drawing (0: unknown).
    std::function<int()> columns;

    // A line a board's own output wrote (a message box, its failure line).
    void boardLine(int board, const QString& line);

    void runStarted(const std::vector<Command>& commands, const QStringList& ports) override;
    void opened(int board) override;
    void stepBegun(int board, const Command& command) override;
    void stepEnded(int, const Command&, const SequenceOutcome&) override {}
    void progress(int board, qint64 sent, qint64 total, const BoardPlace& place) override;
    void waiting(int board, const BoardWait& wait) override;
    void finished(int board, const BoardResult& result) override;
    void runEnded(int) override {}

    // The table once every board has finished.
    void summary(const std::vector<BoardResult>& results);

    // Called about once a second: the waits' seconds go on, and a wait for
    // the boot ID that lasts says what to do about it.
    void tick();

  private:
    struct Wait {
        BoardWait wait;
        Clock::TimePoint since{};
        bool hinted = false;
    };
    struct Board {
        QString state;  // what its line shows after the port
        TransferClock transfer;
        Clock::TimePoint lastLine{};
        int tenth = -1;            // the last tenth of the transfer a log line showed
        std::optional<Wait> wait;  // shown instead of the state while it lasts
    };
    void setState(int board, const QString& state, bool logIt);
    void message(int board, const QString& line);
    void redraw();
    void put(const QString& text);
    QString lineOf(int board) const;

    std::function<void(const QByteArray&)> sink_;
    bool terminal_;
    Clock& clock_;
    std::mutex mutex_;
    QStringList ports_;
    std::vector<Board> boards_;
    bool drawn_ = false;
    Clock::TimePoint lastDraw_{};
};

}  // namespace vrx::cli
