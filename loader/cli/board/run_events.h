// What happens in a run, board by board, for whoever shows or records it: the
// JSON lines a harness reads, the progress lines and table a person reads.
// Boards of a rack run on threads of their own, so every receiver takes
// calls from several threads at once.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "cli/plan/cli_options.h"
#include "link/sequence_outcome.h"
#include "port/clock.h"

namespace vrx::cli {

// How one board's run ended.
struct BoardResult {
    SequenceOutcome outcome;
    int exit = 0;          // the exit status this board alone would give
    double seconds = 0.0;  // from its start to its end
    qint64 bytes = 0;      // bytes the device took from the loader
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
    // Bytes of the running transfer, as often as the link tells them.
    virtual void progress(int board, qint64 sent, qint64 total) = 0;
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
    void progress(int board, qint64 sent, qint64 total) override {
        for (RunEvents* e : to_) e->progress(board, sent, total);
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
