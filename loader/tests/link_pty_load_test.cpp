// End to end over a pseudo-terminal: the link on the QSerialPort line, the
// simulated board on the pty's master, as with vrx-board-sim and a real port.
#include "tests/link_pty_fixture.h"

namespace vrx::test {
namespace {

class PtyLoadTest : public PtyLinkFixture {
  protected:
    PtyLoadTest() : PtyLinkFixture(sim::Mode::Boot) {
        primaryCode = pattern(2000, 30);
        secondaryCode = pattern(50000, 31);
        setSlot(0, "primary.bin", primaryCode, "0x0000");
        setSlot(1, "secondary.bin", secondaryCode, "0x80000004");
    }

    QByteArray primaryCode;
    QByteArray secondaryCode;
};

TEST_F(PtyLoadTest, PrimaryAndSecondaryLoadOverAPseudoTerminal) {
    link->cmdStartPrimary_Click();

    EXPECT_EQ(lines(front.log), kPrimaryLog + kSecondaryLog);
    ASSERT_TRUE(board->iram().has_value());
    EXPECT_EQ(board->iram()->data, primaryCode);
    ASSERT_TRUE(board->sdram().count('p'));
    EXPECT_EQ(board->sdram().at('p').data, secondaryCode);
    EXPECT_TRUE(board->violations().isEmpty()) << board->violations().join("\n").toStdString();
    EXPECT_TRUE(front.isEnabled(Control::URK));
    EXPECT_TRUE(line.isOpen());
}

TEST_F(PtyLoadTest, ThePtyClosingMidTransferEndsOnTheErrorPath) {
    front.slotData[1].ticked = false;
    primaryCode = pattern(60000, 32);
    setSlot(0, "big.bin", primaryCode, "0x0000");
    unplugWhen([] { return loaderState().lBytesSent > 10000; });
    link->cmdStartPrimary_Click();
    expectTransferLost();
}

}  // namespace
}  // namespace vrx::test
