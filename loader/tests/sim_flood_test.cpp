// The simulator's flood: what it sends, at what pace, never more than the
// line takes, and from which stage of the board.
#include <QSet>

#include "sim/line_flood.h"
#include "sim/sim_options.h"
#include "tests/sim_test_support.h"

namespace {

using simtest::BoardFixture;
using vrx::sim::FloodConfig;
using vrx::sim::FloodKind;
using vrx::sim::FloodStart;
using vrx::sim::LineFlood;
using vrx::sim::Mode;

TEST(SimFloodBytes, NoiseLeavesOutWhatWouldEndALineHoldTheLoaderOrAnswerIt) {
    // The noise is the same on every call, so later tests can compare a flood's output with
    // floodBytes() of the same length.
    const QByteArray noise = vrx::sim::floodBytes(FloodKind::Noise, 100000);
    ASSERT_EQ(noise.size(), 100000);
    EXPECT_EQ(noise, vrx::sim::floodBytes(FloodKind::Noise, 100000)) << "the same on every run";
    QSet<char> seen;
    for (char c : noise) seen.insert(c);
    for (char quiet : {'\r', '\n', '\b', '5', char(0x11), char(0x13)}) {
        EXPECT_FALSE(seen.contains(quiet)) << int(quiet);
    }
    // 256 values minus the six left out leaves 250. All 250 must appear within 100000 bytes.
    EXPECT_EQ(seen.size(), 256 - 6) << "every other byte value comes";
    EXPECT_EQ(vrx::sim::floodBytes(FloodKind::Returns, 3), "\r\r\r");
    EXPECT_EQ(vrx::sim::floodBytes(FloodKind::Backspaces, 2), "\b\b");
}

class SimFloodTest : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        // Only the board end of the line is opened; these tests drive a LineFlood directly,
        // without a board.
        pair.boardEnd->open("board", "115200,N,8,1");
    }
};

TEST_F(SimFloodTest, APacedFloodKeepsTheLineRate) {
    LineFlood flood(*pair.boardEnd, clock);
    flood.start(FloodKind::Returns, 115200);
    // One second of the line, pumped by the flood's own timer.
    clock.advance(std::chrono::seconds(1));
    const QByteArray got = loader().read(0);
    // At 115200 with ten bits on the line per byte, one second carries 11520 bytes. The tolerance
    // is one pacing burst.
    EXPECT_NEAR(double(got.size()), 11520.0, double(vrx::sim::kPaceBurst));
    EXPECT_EQ(got, QByteArray(got.size(), '\r'));
    EXPECT_EQ(flood.sent(), got.size());
}

TEST_F(SimFloodTest, AnUnpacedFloodFillsOnlyTheRoomTheLineHas) {
    // Rate 0 means unpaced, so the line's capacity is all that limits the flood.
    pair.boardEnd->setCapacity(5000);
    LineFlood flood(*pair.boardEnd, clock);
    flood.start(FloodKind::Noise, 0);
    flood.pump();
    EXPECT_EQ(loader().bytesWaiting(), 5000);
    const QByteArray first = loader().read(3000);
    flood.pump();
    EXPECT_EQ(loader().bytesWaiting(), 5000) << "topped up to the line's room, no further";
    // The 3000 bytes read plus the 5000 left waiting are the first 8000 noise bytes in order. A
    // top-up therefore continues the sequence without skipping or repeating bytes.
    EXPECT_EQ(first + loader().read(0), vrx::sim::floodBytes(FloodKind::Noise, 8000));
    flood.stop();
    flood.pump();
    // This holds because read(0) above has taken everything that was waiting.
    EXPECT_EQ(loader().bytesWaiting(), 0);
}

// The board floods from its stage on; before it, it talks as usual.
TEST_F(SimFloodTest, TheBoardFloodsFromTheChosenStage) {
    struct Case {
        const char* name;
        Mode mode;
        FloodStart from;
        QByteArray before;  // what the board says first, answering the handshake
    };
    // The board says nothing first when it floods from the reset. It says the two boot IDs and the
    // R of the handshake when flooding from the load, and the banner and prompt in terminal mode.
    const Case cases[] = {
        {"reset", Mode::Boot, FloodStart::Reset, ""},
        {"load", Mode::Boot, FloodStart::Load, "55R"},
        {"terminal", Mode::Terminal, FloodStart::Terminal, "VRX\r\n=> "},
    };
    for (const Case& c : cases) {
        pair.boardEnd->setCapacity(4096);
        makeBoard(c.mode);
        // Pace 0 leaves the 4096-byte capacity as the only bound on the flood.
        board->setLinePace(0);
        vrx::sim::TerminalConfig terminal;
        terminal.banner = "VRX\r\n";
        terminal.prompt = "=> ";
        board->setTerminal(terminal);
        board->setFlood({FloodKind::Backspaces, c.from});
        board->powerCycle();
        loader().discardInput();
        QByteArray got;
        // For the load stage the test plays the loader's side of the handshake, since the flood
        // must not start before it.
        if (c.from == FloodStart::Load) {
            got += expect(1);
            send("A");
            got += expect(1);
            send("U3");
        }
        // Reading until 10000 bytes past the talk, more than the line's 4096, shows the flood
        // keeps refilling as the loader reads.
        ASSERT_TRUE(pumpUntil([&] {
            got += loader().read(0);
            return got.size() >= c.before.size() + 10000;
        })) << c.name;
        EXPECT_EQ(got.left(c.before.size()), c.before) << c.name;
        EXPECT_EQ(got.mid(c.before.size()), QByteArray(got.size() - c.before.size(), '\b'))
            << c.name;
        EXPECT_TRUE(board->flood().running()) << c.name;

        // Setting the kind to None stops a running flood at once.
        board->setFlood({FloodKind::None, c.from});
        EXPECT_FALSE(board->flood().running()) << c.name;
        // The board is destroyed and the line drained before the next case makes its own board.
        board.reset();
        loader().discardInput();
    }
}

TEST_F(SimFloodTest, AResetStopsTheFloodUntilItsStageComesAgain) {
    makeBoard(Mode::Boot);
    board->setLinePace(0);
    board->setFlood({FloodKind::Noise, FloodStart::Load});
    bootIram("code");
    ASSERT_TRUE(board->flood().running());
    board->powerCycle();
    EXPECT_FALSE(board->flood().running());
    loader().discardInput();
    // The answer after the reset is the boot ID, not flood bytes: the flood stays off until the
    // load comes again.
    EXPECT_EQ(expect(1), "5") << "the boot ROM speaks again after the reset";
}

TEST(SimFloodOptions, KindAndStageFromTheCommandLine) {
    struct Case {
        QStringList args;
        bool accepted;
        FloodKind kind;
        FloodStart from;
    };
    // The first case is the default with no options, None from Reset. Both the spaced form and the
    // "=" form are accepted. The unknown kind "lf" and the unknown stage "boot" are rejected with
    // a message naming the flood.
    const Case cases[] = {
        {{}, true, FloodKind::None, FloodStart::Reset},
        {{"--flood", "noise"}, true, FloodKind::Noise, FloodStart::Reset},
        {{"--flood", "cr", "--flood-from", "terminal"},
         true,
         FloodKind::Returns,
         FloodStart::Terminal},
        {{"--flood=backspace", "--flood-from=load"}, true, FloodKind::Backspaces, FloodStart::Load},
        {{"--flood", "lf"}, false, FloodKind::None, FloodStart::Reset},
        {{"--flood", "cr", "--flood-from", "boot"}, false, FloodKind::None, FloodStart::Reset},
    };
    for (const Case& c : cases) {
        // The program name goes first, in the place of the first argument.
        const auto parsed = vrx::sim::parseSimOptions(QStringList{"vrx-board-sim"} + c.args);
        const std::string name = c.args.join(' ').toStdString();
        ASSERT_EQ(parsed.options.has_value(), c.accepted) << name;
        if (!c.accepted) {
            EXPECT_TRUE(parsed.message.contains("flood")) << name;
            continue;
        }
        EXPECT_EQ(parsed.options->flood.kind, c.kind) << name;
        EXPECT_EQ(parsed.options->flood.from, c.from) << name;
    }
}

}  // namespace
