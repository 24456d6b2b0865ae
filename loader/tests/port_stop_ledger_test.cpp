// The process's stopped time as the ledger keeps it from its heartbeat and
// SIGCONT, on a timeline the test writes: a real stop is given back, whichever
// of the heartbeat and the handler runs first once the process goes on, and
// never more than the stop; a SIGCONT to a running process, however many,
// and a late beat nobody continued give nothing.
#include <gtest/gtest.h>

#include <functional>

#include "port/stop_ledger.h"

namespace vrx {
namespace {

using Nanos = StopLedger::Nanos;

constexpr Nanos ms(Nanos n) {
    return n * 1'000'000;
}

constexpr Nanos kBeat = ms(50);

// A process on the test's timeline and what really stopped it.
class Timeline {
  public:
    // Runs for `span`: the heartbeat beats on time, and a kill -CONT comes
    // every `continueEvery` (0: none).
    void run(Nanos span, Nanos continueEvery = 0) {
        const Nanos end = now_ + span;
        Nanos nextBeat = now_;
        Nanos nextContinue = continueEvery > 0 ? now_ + continueEvery : end;
        while (std::min(nextBeat, nextContinue) < end) {
            if (nextContinue < nextBeat) {
                now_ = nextContinue;
                ledger.continued(now_);
                nextContinue += continueEvery;
            } else {
                now_ = nextBeat;
                ledger.beat(now_);
                nextBeat += kBeat;
            }
        }
        now_ = end;
    }
    // Stopped for `span`: nothing runs.
    void stop(Nanos span) {
        now_ += span;
        stopped += span;
        ++stops;
    }
    // Time passes with the heartbeat not run (a busy machine).
    void lag(Nanos span) { now_ += span; }
    void beat() { ledger.beat(now_); }
    void sigcont() { ledger.continued(now_); }
    // What a deadline looking now counts.
    Nanos counted() const { return ledger.stoppedBy(now_); }

    StopLedger ledger{kBeat};
    Nanos stopped = 0;
    int stops = 0;

  private:
    Nanos now_ = ms(1000);
};

TEST(StopLedgerTest, GivesBackARealStopOnceAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(Timeline&)> play;
    };
    const auto ctrlZ = [](Timeline& t) {
        t.run(ms(1000));
        t.stop(ms(10'000));
        t.sigcont();
        t.run(ms(1000));
    };
    const Case cases[] = {
        {"Ctrl-Z and fg, the handler before the heartbeat", ctrlZ},
        {"Ctrl-Z and fg, the heartbeat before the handler",
         [](Timeline& t) {
             t.run(ms(1000));
             t.stop(ms(10'000));
             t.beat();
             t.lag(ms(1));
             t.sigcont();
             t.run(ms(1000));
         }},
        {"the heartbeat beat twice before the handler ran",
         [](Timeline& t) {
             t.run(ms(1000));
             t.stop(ms(10'000));
             t.run(kBeat + ms(10));
             t.sigcont();
             t.run(ms(1000));
         }},
        {"a stop a little longer than a beat",
         [](Timeline& t) {
             t.run(ms(1000));
             t.stop(ms(60));
             t.sigcont();
             t.run(ms(1000));
         }},
        {"two stops",
         [&ctrlZ](Timeline& t) {
             ctrlZ(t);
             ctrlZ(t);
         }},
        {"kill -CONT every 10 ms at a running process for a minute",
         [](Timeline& t) { t.run(ms(60'000), ms(10)); }},
        {"a stream of kill -CONT after a real stop",
         [&ctrlZ](Timeline& t) {
             ctrlZ(t);
             t.sigcont();
             t.run(ms(10'000), ms(10));
         }},
        {"a late beat on a busy machine, nobody continued",
         [](Timeline& t) {
             t.run(ms(1000));
             t.lag(ms(300));
             t.run(ms(1000));
         }},
        {"kill -CONT long after a late beat",
         [](Timeline& t) {
             t.run(ms(1000));
             t.lag(ms(300));
             t.run(ms(1000));
             t.sigcont();
         }},
        {"SIGCONT before the first beat", [](Timeline& t) { t.sigcont(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        c.play(t);
        const Nanos given = t.ledger.stopped();
        EXPECT_LE(given, t.stopped) << "more than the process was stopped";
        EXPECT_GE(given, t.stopped - t.stops * kBeat) << "a stop was not given back";
        EXPECT_EQ(t.counted(), given) << "what a reader counts";
    }
}

// Once a stopped process goes on, a thread may look at a deadline before the
// SIGCONT handler has run, before or after the heartbeat: it already counts
// the stop. A late heartbeat that no SIGCONT follows is counted only until
// it is clear none comes.
TEST(StopLedgerTest, AReaderCountsAStopBeforeTheHandlerRuns) {
    Timeline t;
    t.run(ms(1000));
    t.stop(ms(10'000));
    const Nanos stop = ms(10'000);
    EXPECT_GE(t.counted(), stop - kBeat) << "the heartbeat has not run yet";
    t.beat();
    t.lag(ms(1));
    EXPECT_GE(t.counted(), stop - kBeat) << "the heartbeat ran, the handler has not";
    t.sigcont();
    EXPECT_GE(t.counted(), stop - kBeat) << "the handler ran";
    EXPECT_EQ(t.counted(), t.ledger.stopped());

    Timeline busy;
    busy.run(ms(1000));
    busy.lag(ms(300));
    EXPECT_GT(busy.counted(), 0) << "a late heartbeat may be a stop";
    busy.run(ms(1000));
    EXPECT_EQ(busy.counted(), 0) << "no SIGCONT came";
    EXPECT_EQ(busy.ledger.stopped(), 0);
}

}  // namespace
}  // namespace vrx
