// Shared helpers of the simulator tests: a Qt application for the event loop,
// the loader's end of a MemoryLine pair driven byte by byte, a board on a
// virtual clock, and wire helpers.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <chrono>
#include <memory>

#include "port/clock.h"
#include "port/memory_line.h"
#include "sim/board.h"
#include "sim/wire_bytes.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"

namespace simtest {

// Runs the event loop on `clock` until `done` holds or `limit` has passed on
// it. Each turn sleeps until an event; on a virtual clock a turn that finds
// nothing ready moves time on to the next scheduled call (a board's delay),
// so no test waits for real time, and `limit` is virtual too: a board that
// never answers fails the wait at once instead of hanging the test.
template <typename Pred>
bool pumpUntil(vrx::Clock& clock, Pred done, vrx::Clock::Duration limit = std::chrono::seconds(5)) {
    const vrx::Clock::TimePoint end = clock.now() + limit;
    while (!done()) {
        if (clock.now() >= end) return false;
        clock.waitForEvents(end);
    }
    return true;
}

// Runs what is ready (bytes queued on the in-memory line, posted calls, calls
// of `clock` due by now) until nothing is left: for checks that the board
// sends nothing (more) in answer to what it was sent. No time passes; the
// board's delays (reset delay, split answers, erase) are not waited for.
inline void settle(vrx::test::VirtualClock& clock) {
    // A safety net against a board that keeps itself busy for ever.
    for (int turn = 0; turn < 100000; ++turn) {
        if (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) continue;
        if (!clock.runDueCalls()) return;
    }
    ADD_FAILURE() << "the event loop never ran dry";
}

inline QByteArray le32(quint32 value) {
    return vrx::sim::le32Bytes(value);
}

// A frame as the loader builds it: STX, length, code, payload, 00 00, ETX.
inline QByteArray frame(quint8 code, const QByteArray& payload) {
    return QByteArray(1, char(vrx::sim::kStx)) + le32(quint32(payload.size() + 9)) +
           QByteArray(1, char(code)) + payload + QByteArray(2, '\0') +
           QByteArray(1, char(vrx::sim::kEtx));
}

inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The loader's side of the line, with a board on the other end.
class BoardFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { vrx::test::ensureCoreApplication(); }

    void SetUp() override { loader().open("/dev/sim", "115200,N,8,1"); }

    void makeBoard(vrx::sim::Mode mode) {
        board = std::make_unique<vrx::sim::Board>(*pair.boardEnd, mode, clock);
        board->setResetDelay(0);
    }

    template <typename Pred>
    bool pumpUntil(Pred done, vrx::Clock::Duration limit = std::chrono::seconds(5)) {
        return simtest::pumpUntil(clock, done, limit);
    }

    void settle() { simtest::settle(clock); }

    vrx::MemoryLine& loader() { return *pair.loaderEnd; }

    void send(const QByteArray& bytes) { loader().write(bytes); }

    // Waits for exactly `n` bytes from the board and returns them.
    QByteArray expect(int n) {
        pumpUntil([&] { return loader().bytesWaiting() >= n; });
        return loader().read(n);
    }

    // Everything the board sends in answer to what it has been sent so far.
    QByteArray drain() {
        settle();
        return loader().read(0);
    }

    // Reset, boot ID, handshake and IRAM load of `code`; leaves the IRAM
    // program running (its first answer, if any, is not read).
    void bootIram(const QByteArray& code, quint32 address = 0x0000) {
        EXPECT_EQ(expect(1), "5");
        send("A");
        EXPECT_EQ(expect(1), "5");
        send("U3");
        EXPECT_EQ(expect(1), "R");
        send(le32(address) + le32(quint32(code.size())) + code);
    }

    void bootPrimary() {
        bootIram("primary code");
        ASSERT_EQ(expect(1), "X");
    }

    void bootFlashLoader() {
        bootIram("fl_burn code");
        send("F");
        ASSERT_EQ(expect(1), "F");
        send("S");
    }

    // Declared before the board, which schedules its delays on it.
    vrx::test::VirtualClock clock;
    vrx::MemoryLinePair pair;
    std::unique_ptr<vrx::sim::Board> board;
};

}  // namespace simtest
