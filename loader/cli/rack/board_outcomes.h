// Each board's result, told once: by the board as it ends, on its own
// thread, or, when a second signal ends the program while boards still run,
// by the run's end for every board that has not told its own yet.
#pragma once

#include <atomic>
#include <vector>

#include "cli/board/run_events.h"

namespace vrx::cli {

class BoardOutcomes {
  public:
    explicit BoardOutcomes(size_t boards) : results_(boards), told_(boards) {}

    // On the board's thread: its result, told to `events` unless the run's
    // end told it already.
    void finished(int board, const BoardResult& result, RunEvents& events) {
        results_[size_t(board)] = result;
        if (!told_[size_t(board)].exchange(true)) events.finished(board, result);
    }
    // Every board's result, once every board has finished.
    const std::vector<BoardResult>& results() const { return results_; }

    // The run ends while boards still run: each that has not told its result
    // ends with `cut`, told to `events`. Every board's result.
    std::vector<BoardResult> cutShort(const BoardResult& cut, RunEvents& events) {
        std::vector<BoardResult> all(results_.size());
        for (size_t board = 0; board < all.size(); ++board) {
            if (told_[board].exchange(true)) {
                all[board] = results_[board];
            } else {
                all[board] = cut;
                events.finished(int(board), cut);
            }
        }
        return all;
    }

  private:
    std::vector<BoardResult> results_;
    std::vector<std::atomic<bool>> told_;
};

}  // namespace vrx::cli
