// The stop of a whole run from outside its boards: a signal, or an output
// whose reader stalled. It is latched once, under a lock, and handed to every
// board that joined the run, on the board's own thread (at once to a board on
// the thread that gives it). A board that joins after the stop is stopped as
// it joins, so no board misses it, whatever the order of the threads.
#pragma once

#include <QString>
#include <mutex>
#include <optional>
#include <vector>

namespace vrx::cli {

class CommandRunner;

class RunStop {
  public:
    // From any thread. A signal stops the run as that signal stops it.
    void signal(int signal);
    // An output's reader stalled: the run ends with `cause`, as for a stalled line.
    void stall(const QString& cause);
    // The standing Ctrl-C was answered No: the run goes on.
    void withdraw();
    // True while a stop stands: what is left to write gets a short bound.
    bool stopped() const;

    // A board's runner while it runs: constructed and ended on its thread.
    class Member {
      public:
        Member(RunStop& stop, CommandRunner& runner);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

      private:
        RunStop& stop_;
        CommandRunner& runner_;
    };

  private:
    struct Stop {
        int signal = 0;  // else a stall
        QString cause;
    };
    void latch(const Stop& stop);
    static void apply(CommandRunner& runner, const Stop& stop);
    // Hands `stop` to `runner` on the runner's thread, as a queued call, so a
    // stop never runs inside this lock.
    static void hand(CommandRunner& runner, const Stop& stop);

    mutable std::mutex mutex_;
    std::optional<Stop> stop_;
    std::vector<CommandRunner*> runners_;
};

}  // namespace vrx::cli
