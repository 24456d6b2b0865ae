// --json: one JSON object a line for every event of a run, for harnesses and
// CI jobs. Every object carries "schema" (kJsonSchema, raised only when a
// field changes meaning or goes away) and "event"; a board's objects carry
// "board" (1, 2, ... in the order given) and "port" (as given). Progress comes
// about once a second per transfer, and at its end. Each line is flushed whole
// under a lock, so lines of boards on other threads never mix.
#pragma once

#include <QJsonObject>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/board/run_events.h"

namespace vrx::cli {

inline constexpr int kJsonSchema = 1;

class JsonEvents : public RunEvents {
  public:
    // Each line goes to `sink` whole; `clock` paces the progress lines.
    JsonEvents(std::function<void(const QByteArray&)> sink, Clock& clock);

    void runStarted(const std::vector<Command>& commands, const QStringList& ports) override;
    void opened(int board) override;
    void stepBegun(int board, const Command& command) override;
    void stepEnded(int board, const Command& command, const SequenceOutcome& outcome) override;
    void progress(int board, qint64 sent, qint64 total, const BoardPlace& place) override;
    void waiting(int board, const BoardWait& wait) override;
    void finished(int board, const BoardResult& result) override;
    void runEnded(int exit) override;

  private:
    struct Pace {
        Clock::TimePoint last{};
        qint64 sent = -1;
        qint64 total = -1;
    };
    void write(const QString& event, QJsonObject fields);
    void writeBoard(int board, const QString& event, QJsonObject fields);

    std::function<void(const QByteArray&)> sink_;
    Clock& clock_;
    std::mutex mutex_;
    QStringList ports_;
    std::vector<Pace> pace_;
    bool ended_ = false;  // "end" was written
};

// The run's last words when its --json lines could not all be written.
QString JsonCutShort(const QString& failure);

// The events of a run refused before any port opened: its start, each
// board's outcome (refused, exit status 2, the reason) and its end, so that
// a harness reads every run the same way. A reader that takes nothing for
// `bound` (none: for ever) gets no more of them.
void WriteRefusedRun(std::FILE* out, const std::vector<Command>& commands, const QStringList& ports,
                     const QString& why, std::optional<Clock::Duration> bound);

}  // namespace vrx::cli
