// What happens in a run, board by board, for whoever shows or records it: the
// JSON lines a harness reads, the progress lines and table a person reads.
// Boards of a rack run on threads of their own, so every receiver takes
// calls from several threads at once.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "cli/plan/cli_options.h"
#include "link/sequence_outcome.h"
#include "port/clock.h"

namespace vrx::cli {

// Where a board is in its run: the command running ("urk") and the image it
// sends, by its INI key ("ROOTFS") and its file; each empty where there is
// none.
struct BoardPlace {
    QString step;
    QString slot;
    QString file;
};

// "urk, ROOTFS rootfs.ubt": the step, and the image's key and file name.
QString PlaceText(const BoardPlace& place);

// A wait a board is in that may last long (the boot ID of a board without
// power): what it waits for ("" once it is over), its bound (none: until a
// stop), and what a person can do about it.
struct BoardWait {
    QString what;
    std::optional<Clock::Duration> bound;
    QString hint;
};

// How one board's run ended.
struct BoardResult {
    SequenceOutcome outcome;
    int exit = 0;          // the exit status this board alone would give
    double seconds = 0.0;  // from its start to its end
    qint64 bytes = 0;      // bytes the device took from the loader
    BoardPlace place;      // where it failed; empty when it did not
};

// The outcome's kind as the JSON events and the summary name it ("timed-out").
QString OutcomeKindName(Outcome kind);

// The exit status of a rack: the worst of its boards'. Worst first: 1 (a board
// failed or was stopped under its sequence, possibly half-written), 3 (a port
// did not open: the board was not touched), 2 (refused input), 0.
int WorseExitStatus(int a, int b);

class RunEvents {
  public:
    virtual ~RunEvents() = default;
    // `ports`: the boards in order, as given; a board is its index in them.
    virtual void runStarted(const std::vector<Command>& commands, const QStringList& ports) = 0;
    virtual void opened(int board) = 0;
    virtual void stepBegun(int board, const Command& command) = 0;
    virtual void stepEnded(int board, const Command& command, const SequenceOutcome& outcome) = 0;
    // Bytes of the running transfer, as often as the link tells them, and
    // what the transfer is.
    virtual void progress(int board, qint64 sent, qint64 total, const BoardPlace& place) = 0;
    // A long wait begins or (`wait.what` empty) ends.
    virtual void waiting(int /*board*/, const BoardWait& /*wait*/) {}
    virtual void finished(int board, const BoardResult& result) = 0;
    virtual void runEnded(int exit) = 0;
};

// Passes every event to several receivers.
class EventFan : public RunEvents {
  public:
    explicit EventFan(std::vector<RunEvents*> to) : to_(std::move(to)) {}
    void runStarted(const std::vector<Command>& commands, const QStringList& ports) override {
        for (RunEvents* e : to_) e->runStarted(commands, ports);
    }
    void opened(int board) override {
        for (RunEvents* e : to_) e->opened(board);
    }
    void stepBegun(int board, const Command& command) override {
        for (RunEvents* e : to_) e->stepBegun(board, command);
    }
    void stepEnded(int board, const Command& command, const SequenceOutcome& outcome) override {
        for (RunEvents* e : to_) e->stepEnded(board, command, outcome);
    }
    void progress(int board, qint64 sent, qint64 total, const BoardPlace& place) override {
        for (RunEvents* e : to_) e->progress(board, sent, total, place);
    }
    void waiting(int board, const BoardWait& wait) override {
        for (RunEvents* e : to_) e->waiting(board, wait);
    }
    void finished(int board, const BoardResult& result) override {
        for (RunEvents* e : to_) e->finished(board, result);
    }
    void runEnded(int exit) override {
        for (RunEvents* e : to_) e->runEnded(exit);
    }

  private:
    std::vector<RunEvents*> to_;
};

}  // namespace vrx::cli
