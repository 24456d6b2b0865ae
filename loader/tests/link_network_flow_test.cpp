// XON/XOFF on the network line, done by the line itself: the board's XOFF
// and XON come as data from a server that passes them on, hold and release
// what is written, and never reach the reader. On virtual time, so the far
// line carries nothing unless a test moves the clock.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>

#include "link/link_protocol.h"
#include "link/loader_state.h"
#include "link/wait_deadline.h"
#include "port/network_line.h"
#include "port/qserialport_line.h"
#include "port/telnet_codec.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"
#include "tests/telnet_server_fixture.h"

namespace vrx::test {
namespace {

using namespace std::chrono_literals;

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// Turns the event loop until `done`, with a safety net for a broken build.
bool turnUntil(const std::function<bool()>& done) {
    QElapsedTimer net;
    net.start();
    while (!done() && net.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// The line reports what close() abandoned.
class CountingLine : public NetworkLine {
  public:
    using NetworkLine::NetworkLine;
    qint64 dropped = 0;

  protected:
    void bytesDropped(qint64 count) override { dropped += count; }
};

class NetworkFlowTest : public ::testing::TestWithParam<const char*> {
  protected:
    // Before the fixture's members, which need the application's event loop.
    static void SetUpTestSuite() { ensureCoreApplication(); }

    NetworkFlowTest() {
        loaderState() = LoaderState{};
        line.setOpenLimit(1h);
        line.open(server.url(GetParam()), "115200,N,8,1");
        line.setFlowControl(FlowControl::XonXoff);
    }
    ~NetworkFlowTest() override { loaderState() = LoaderState{}; }

    bool telnet() const { return QString(GetParam()) == "rfc2217"; }
    // Bytes from the board, as the server puts them on the network.
    void boardSends(const QByteArray& data) {
        if (telnet())
            server.sendData(data);
        else
            server.sendRaw(data);
    }
    // Reads until `count` data bytes came.
    QByteArray readData(qsizetype count) {
        QByteArray got;
        turnUntil([&] {
            got += line.read(0);
            return got.size() >= count;
        });
        return got;
    }
    bool held() { return line.writeRoom() == 0; }

    TelnetServer server{TelnetServer::Play::Kind};
    VirtualClock clock;
    CountingLine line{clock};
};

// Wherever the reads cut the stream, XOFF and XON are taken out and the
// last one stands; a 0x13 inside a server's notification is no XOFF.
TEST_P(NetworkFlowTest, XonAndXoffAreTakenOutWhereverTheReadsCut) {
    struct Case {
        const char* name;
        std::vector<QByteArray> reads;  // each ends with or holds data, so it is seen
        QByteArray data;
        bool held;
        bool telnetOnly = false;
    };
    const QByteArray lineState13 =
        telnet::Subnegotiation(telnet::kComPortOption, QByteArray("\x6a\x13", 2));
    const std::vector<Case> cases = {
        {"XOFF ends a read", {QByteArray("ab") + kXoff, "cd"}, "abcd", true},
        {"XOFF starts a read", {"ab", kXoff + QByteArray("cd")}, "abcd", true},
        {"XOFF then XON in one read", {QByteArray("a") + kXoff + "b" + kXon + "c"}, "abc", false},
        {"XOFF and XON in two reads",
         {QByteArray("a") + kXoff, kXon + QByteArray("b")},
         "ab",
         false},
        {"XON without XOFF", {QByteArray("a") + kXon + kXon + "b"}, "ab", false},
        {"a notification's 0x13 cut from its end",
         {"a" + lineState13.left(4), lineState13.mid(4) + "b"},
         "ab",
         false,
         true},
        {"an escaped 0xFF before XOFF, cut between",
         {QByteArray("a\xff", 2), QByteArray("\xff", 1) + kXoff + "b"},
         QByteArray("a\xff", 2) + "b",
         true,
         true},
    };
    for (const Case& c : cases) {
        if (c.telnetOnly && !telnet()) continue;
        SCOPED_TRACE(c.name);
        // Each case starts released, with nothing waiting.
        boardSends(QByteArray(1, kXon) + "-");
        ASSERT_EQ(readData(1), "-");
        QByteArray got;
        for (const QByteArray& read : c.reads) {
            server.sendRaw(read);
            // What this read adds as data, seen before the next one goes.
            const qsizetype before = got.size();
            turnUntil([&] {
                got += line.read(0);
                return got.size() > before;
            });
        }
        got += readData(c.data.size() - got.size());
        EXPECT_EQ(got.toHex(' '), c.data.toHex(' '));
        EXPECT_EQ(held(), c.held);
    }
}

// Programmed mode has no flow control: XON and XOFF are data like any byte.
TEST_P(NetworkFlowTest, WithoutFlowControlXonAndXoffAreData) {
    line.setFlowControl(FlowControl::None);
    boardSends(QByteArray("a") + kXoff + "b" + kXon);
    EXPECT_EQ(readData(4), QByteArray("a") + kXoff + "b" + kXon);
    EXPECT_FALSE(held());
}

// What is written behind XOFF stays with the line, counted as not gone out
// however long the far line stays quiet; XON sends it, in order.
TEST_P(NetworkFlowTest, XoffHoldsWhatIsWrittenUntilXon) {
    line.write("first ");
    ASSERT_TRUE(turnUntil([&] { return server.data.size() >= 6; }));
    boardSends(QByteArray(1, kXoff) + ">");
    ASSERT_EQ(readData(1), ">");
    ASSERT_TRUE(held());
    line.write("second ");
    line.write("third");
    EXPECT_GE(line.unsentBytes(), 12);
    clock.advance(1h);
    EXPECT_EQ(line.unsentBytes(), 12) << "the bytes behind XOFF did not go out";
    EXPECT_TRUE(held());

    boardSends(QByteArray(1, kXon));
    ASSERT_TRUE(turnUntil([&] { return server.data.size() >= 18; }));
    EXPECT_EQ(server.data, "first second third");
    EXPECT_GT(line.writeRoom(), 0);
}

// The network is handed only what the far line has room for: a board's XOFF
// finds the rest of the writer's lead still queued here, where it stays.
TEST_P(NetworkFlowTest, XoffFindsTheLeadStillQueued) {
    line.write(QByteArray(kWriteHighWater, 'x'));
    ASSERT_TRUE(turnUntil([&] { return server.data.size() >= kNetworkInFlight; }));
    boardSends(QByteArray(1, kXoff) + ">");
    ASSERT_EQ(readData(1), ">");
    EXPECT_GE(line.unsentBytes(), kWriteHighWater - 1);
    clock.advance(1h);
    EXPECT_EQ(line.unsentBytes(), kWriteHighWater - kNetworkInFlight)
        << "only what was in flight went out";
    EXPECT_EQ(server.data.size(), kNetworkInFlight);
}

// Leaving XON/XOFF (programmed mode) sends what XOFF held, as a local port
// does when its IXON is switched off.
TEST_P(NetworkFlowTest, LeavingXonXoffSendsWhatWasHeld) {
    boardSends(QByteArray(1, kXoff) + ">");
    ASSERT_EQ(readData(1), ">");
    line.write("held");
    line.setFlowControl(FlowControl::None);
    ASSERT_TRUE(turnUntil([&] { return server.data.size() >= 4; }));
    EXPECT_EQ(server.data, "held");
    EXPECT_GT(line.writeRoom(), 0);
}

// A board that holds XOFF: the wait for room ends at the wait's bound, and
// the drain at the close reports the held bytes as not gone out.
TEST_P(NetworkFlowTest, AHeldXoffEndsTheWaitForRoomAtTheBound) {
    boardSends(QByteArray(1, kXoff) + ">");
    ASSERT_EQ(readData(1), ">");
    bool expired = false;
    WaitDeadline waits(clock, [&](WaitDeadline::Kind kind, const QString&) {
        EXPECT_EQ(kind, WaitDeadline::Kind::Room);
        expired = true;
    });
    waits.setBound(3s);
    LinkProtocol protocol(line, clock, waits, {[&] { return expired; }, [] { return false; }, {}});
    const Clock::TimePoint start = clock.now();
    protocol.sendPaced(QByteArray(100, 'x'));
    EXPECT_TRUE(expired);
    EXPECT_EQ(clock.now() - start, 3s);
    EXPECT_EQ(line.unsentBytes(), 0) << "a stopped send writes nothing";

    expired = false;
    waits.setBound(std::nullopt);
    line.write(QByteArray(100, 'y'));
    EXPECT_EQ(protocol.drainOutput(), 100);
}

// A stop while XOFF holds: the wait ends at once, and the close reports
// what XOFF held as dropped; the next opening starts released.
TEST_P(NetworkFlowTest, AStopWhileHeldDropsWhatWasHeldAtTheClose) {
    boardSends(QByteArray(1, kXoff) + ">");
    ASSERT_EQ(readData(1), ">");
    line.write(QByteArray(300, 'x'));
    bool stop = false;
    clock.callAfter(200ms, [&] { stop = true; });
    WaitDeadline waits(clock, [](WaitDeadline::Kind, const QString&) {});
    LinkProtocol protocol(line, clock, waits, {[&] { return stop; }, [] { return false; }, {}});
    const Clock::TimePoint start = clock.now();
    protocol.send("z");
    EXPECT_EQ(clock.now() - start, 200ms) << "the stop, not room, ended the wait";
    line.close();
    EXPECT_EQ(line.dropped, 300) << "the stop sent nothing more";

    line.open(server.url(GetParam()), "115200,N,8,1");
    EXPECT_EQ(line.writeRoom(), kWriteHighWater);
    EXPECT_EQ(line.unsentBytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Urls, NetworkFlowTest, ::testing::Values("rfc2217", "socket"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vrx::test
