// The simulator's line rate on a virtual clock stepped by hand: the allowance a
// UART's pace gives, capped at its FIFO, and a board that takes and sends no
// faster.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "port/memory_line.h"
#include "sim/board.h"
#include "sim/line_pace.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"

namespace vrx::sim {
namespace {

using std::chrono::milliseconds;

TEST(LinePaceTest, AllowanceAccruesAtTheRateAndStopsAtTheFifo) {
    vrx::test::VirtualClock clock;
    LinePace pace(clock, 115200);
    struct Step {
        std::chrono::microseconds advance;
        qint64 available;  // after the advance
    };
    // 11,520 bytes per second: 11.52 per millisecond.
    for (const Step& s :
         {Step{milliseconds(0), 0}, Step{milliseconds(1), 11}, Step{milliseconds(2), 34},
          Step{std::chrono::microseconds(50), 35}, Step{milliseconds(1000), 64}}) {
        clock.advance(s.advance);
        EXPECT_EQ(pace.available(), s.available) << "after +" << s.advance.count() << " us";
    }
    pace.spend(64);
    EXPECT_EQ(pace.available(), 0);
    EXPECT_EQ(pace.timeUntil(23), milliseconds(2)) << "23 bytes take 2 ms";
    EXPECT_EQ(pace.timeUntil(1), milliseconds(1)) << "never a wake-up for nothing";
    EXPECT_TRUE(LinePace(clock, 0).unlimited());
}

TEST(LinePaceTest, ABoardTakesAndAnswersNoFasterThanTheLine) {
    vrx::test::ensureCoreApplication();
    vrx::test::VirtualClock clock;
    MemoryLinePair pair;
    pair.loaderEnd->open("loader", "115200,N,8,1");
    Board board(*pair.boardEnd, Mode::Terminal, clock);
    board.setLinePace(115200);
    board.setResetDelay(0);
    board.powerCycle();
    QCoreApplication::processEvents();
    board.clearCapture();

    pair.loaderEnd->write(QByteArray(1000, 'x'));
    QCoreApplication::processEvents();
    EXPECT_EQ(board.received().size(), 0) << "no time has passed";
    qint64 lastTaken = 0;
    // Each step runs the board's own pace timer as it falls due, and then has
    // the board take what the line carried up to the step's end.
    for (int step = 1; step <= 20; ++step) {
        clock.advance(milliseconds(5));
        board.serviceLine();
        const qint64 taken = board.received().size();
        EXPECT_LE(taken - lastTaken, 58) << "5 ms carry 57.6 bytes (step " << step << ")";
        lastTaken = taken;
    }
    EXPECT_EQ(board.received().size(), 1000);
    // The echo kept pace with the input. The line then idled: the board sends
    // one FIFO at once, and the rest only as time passes.
    EXPECT_EQ(pair.loaderEnd->read(0), QByteArray(1000, 'x'));
    board.inject(QByteArray(200, 'y'));
    QCoreApplication::processEvents();
    EXPECT_EQ(pair.loaderEnd->bytesWaiting(), kPaceBurst);
    clock.advance(milliseconds(5));
    QCoreApplication::processEvents();
    EXPECT_EQ(pair.loaderEnd->bytesWaiting(), kPaceBurst + 57) << "5 ms carry 57.6 bytes";
}

}  // namespace
}  // namespace vrx::sim
