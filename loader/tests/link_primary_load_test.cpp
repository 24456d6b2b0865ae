// The primary load (boot ROM handshake, code transfer, secondary load) against
// the simulated board: the successful runs with their exact logs and button
// states, the cancel confirmation, size texts that disagree with the file, a
// port lost mid-way and errors in debug mode. The failures at each step are
// cases of the loader fault matrix.
#include "link/link_error.h"
#include "tests/link_sequence_fixture.h"
#include "tests/link_test_peer.h"

namespace vrx::test {
namespace {

using PrimaryLoadTest = SequenceFixture;

TEST_F(PrimaryLoadTest, PrimaryOnlyEndsInTerminalModeWithTheExactLog) {
    // Slot 1 is the secondary load: with it unticked, only the primary code goes out and the link
    // ends in terminal mode.
    front.slotData[1].ticked = false;
    link->cmdStartPrimary_Click();

    EXPECT_EQ(log(), kPrimaryLog + kTerminalLine);
    ASSERT_TRUE(board.iram().has_value());
    // The primary image's address text is "0x0000", so it lands at IRAM address 0.
    EXPECT_EQ(board.iram()->address, 0u);
    EXPECT_EQ(board.iram()->data, primaryCode);
    EXPECT_TRUE(board.violations().isEmpty()) << board.violations().join("\n").toStdString();
    EXPECT_TRUE(front.isEnabled(Control::StartPrimary));
    EXPECT_FALSE(front.isEnabled(Control::StartSecondary));
    EXPECT_FALSE(front.isEnabled(Control::URK));
    EXPECT_TRUE(loaderEnd().isOpen());
    EXPECT_TRUE(loaderState().bTerminalMode);
    EXPECT_FALSE(loaderState().bBusy);
    EXPECT_EQ(front.boxes.boxes.size(), 0u);
    // The byte count stays at the whole primary image, so the run ended after the last byte and
    // not part way.
    EXPECT_EQ(loaderState().lBytesSent, primaryCode.size());
    // Terminal mode follows the transfer: its count is no news there.
    EXPECT_EQ(front.statusPanel, QString(""));
    // The progress bar is back at zero once the transfer hands over to terminal mode.
    EXPECT_FLOAT_EQ(front.progress, 0.0f);
}

TEST_F(PrimaryLoadTest, PrimaryAndSecondaryEnableTheDownloadButtons) {
    // Both slots ticked: the secondary code lands in SDRAM under 'p' at 0x80000004, and the
    // download buttons come on.
    link->cmdStartPrimary_Click();

    EXPECT_EQ(log(), kPrimaryLog + kSecondaryLog);
    ASSERT_TRUE(board.sdram().count('p'));
    EXPECT_EQ(board.sdram().at('p').address, 0x80000004u);
    EXPECT_EQ(board.sdram().at('p').data, secondaryCode);
    EXPECT_TRUE(board.violations().isEmpty()) << board.violations().join("\n").toStdString();
    EXPECT_TRUE(front.isEnabled(Control::StartPrimary));
    EXPECT_TRUE(front.isEnabled(Control::StartSecondary));
    EXPECT_TRUE(front.isEnabled(Control::URK));
    EXPECT_TRUE(loaderEnd().isOpen());
    EXPECT_FALSE(loaderState().bTerminalMode);
    EXPECT_FALSE(loaderState().bBusy);
    // A timeout timer still running after success could fire later and cut the link, so it must be
    // stopped.
    EXPECT_FALSE(peer(*link).timTimeOut().isActive());
}

TEST_F(PrimaryLoadTest, WithoutSlot0ItAddressesARunningPrimaryLoader) {
    front.slotData[1].ticked = false;
    link->cmdStartPrimary_Click();  // the primary loader now runs on the board
    ASSERT_EQ(board.state(), sim::State::Primary);
    // Without this the reopened port would reset the board back to its boot ROM, and the primary
    // loader would be gone.
    board.setResetOnOpen(false);  // the primary loader must survive the reopening
    // Clearing the log lets the second run's log be compared on its own.
    front.log.clear();
    front.slotData[0].ticked = false;
    front.slotData[1].ticked = true;
    // The running primary loader announces itself after the port was reopened.
    clock.callAfter(std::chrono::milliseconds(30), [this] { board.inject("X"); });
    link->cmdStartPrimary_Click();

    EXPECT_EQ(log(), "\n--- Switching to programmed mode ---\n" + kSecondaryLog);
    // The count of one comes from the first run alone, so the second run made no wait.
    EXPECT_EQ(front.bootIdWaits, 1) << "no boot ID wait without slot 0";
    EXPECT_EQ(board.sdram().at('p').data, secondaryCode);
    EXPECT_TRUE(front.isEnabled(Control::URK));
}

// With no slot ticked, nothing is written to the line: only the terminal-mode line is logged.
TEST_F(PrimaryLoadTest, WithNeitherSlotItOpensThePortInTerminalMode) {
    front.slotData[0].ticked = false;
    front.slotData[1].ticked = false;
    link->cmdStartPrimary_Click();
    EXPECT_EQ(log(), kTerminalLine);
    EXPECT_TRUE(loaderEnd().isOpen());
    EXPECT_TRUE(loaderState().bTerminalMode);
    EXPECT_TRUE(loaderEnd().written().isEmpty());
}

// A failed address check stops the click before anything happens. No control is toggled, the port
// stays closed, the link is not busy and nothing is logged.
TEST_F(PrimaryLoadTest, AFailedAddressCheckChangesNothing) {
    front.addressesOk = false;
    link->cmdStartPrimary_Click();
    EXPECT_EQ(front.addressChecks, 1);
    EXPECT_TRUE(front.enabled.empty());
    EXPECT_FALSE(loaderEnd().isOpen());
    EXPECT_FALSE(loaderState().bBusy);
    EXPECT_EQ(front.log, "");
}

TEST_F(PrimaryLoadTest, NoiseBeforeTheBootIdIsLoggedAndIgnored) {
    front.slotData[1].ticked = false;
    // The literal is split so that \xfe is not read together with "ab" as one hex escape. The
    // explicit length keeps all three bytes.
    board.setBootNoise(
        QByteArray("\xfe"
                   "ab",
                   3));
    link->cmdStartPrimary_Click();
    // The noise bytes reach the log as characters ahead of "found!", and the load still goes on to
    // terminal mode.
    EXPECT_TRUE(log().startsWith(QString("Waiting for BootID .. ") + QChar(0xFE) +
                                 "ab5 .. found!\nSending 'A' .. done!\n"));
    EXPECT_TRUE(loaderState().bTerminalMode);
}

TEST_F(PrimaryLoadTest, AddressAndSizeGoOnTheLineLeastSignificantByteFirst) {
    front.slotData[1].ticked = false;
    const QByteArray code = pattern(0x1000, 3);
    front.slotData[0] = {true, makeFile("p4k.bin", code), "0x0000", "0x1000"};
    link->cmdStartPrimary_Click();
    // Eleven bytes are checked: "AU3", then the address 0 as 00 00 00 00, then 0x1000 sent low
    // byte first as 00 10 00 00.
    EXPECT_TRUE(board.received().startsWith(QByteArray("AU3\x00\x00\x00\x00\x00\x10\x00\x00", 11)))
        << board.received().left(11).toHex(' ').toStdString();
    EXPECT_EQ(board.iram()->size, 0x1000u);
    EXPECT_EQ(board.iram()->data, code);
}

TEST_F(PrimaryLoadTest, CancelDuringTheTransferAnsweredNoGoesOnThenYesStops) {
    front.slotData[1].ticked = false;
    primaryCode = pattern(20000, 4);
    front.slotData[0] = {true, makeFile("big.bin", primaryCode), "0x0000", sizeText(20000)};
    // The answers are used in order: the first box gets No, the second gets Yes.
    front.boxes.yesNoAnswers = {false, true};
    bool secondCancelArmed = false;
    front.boxes.onBox = [&](const ScriptedDialogs::Box& box) {
        // The flag lets only the first box arm a further cancel; otherwise the second box would
        // arm a third.
        if (box.question && !secondCancelArmed) {
            secondCancelArmed = true;
            whenSent(loaderState().lBytesSent + 1000, [this] { link->cmdCancel_Click(); });
        }
    };
    whenSent(2000, [this] { link->cmdCancel_Click(); });
    link->cmdStartPrimary_Click();

    ASSERT_EQ(front.boxes.boxes.size(), 2u);
    for (const auto& box : front.boxes.boxes) {
        EXPECT_TRUE(box.question);
        EXPECT_EQ(box.title, "VRX5520_Loader");
        EXPECT_EQ(box.text, "If you cancel now, you have to restart all over!\r\nAre you sure?");
        EXPECT_EQ(box.icon, MessageIcon::None);
    }
    const std::int32_t stoppedAt = loaderState().lBytesSent;
    // The first cancel fires at 2000 bytes and the second 1000 bytes after it, so the stop lies at
    // or past 3000 and before the end.
    EXPECT_GE(stoppedAt, 3000);
    EXPECT_LT(stoppedAt, 20000);
    // "No" left the line untouched: what arrived is exactly the file's start.
    EXPECT_EQ(board.iram()->data, primaryCode.left(stoppedAt));
    EXPECT_TRUE(log().endsWith("Sending code .. " + kCancelLine)) << log().toStdString();
    expectPrimaryFailedState();
}

// The size the target is told must be the image's: a size text larger or
// smaller than the file (rebuilt since it was chosen) is refused before any
// byte of the image, its address and size included, goes out.
TEST_F(PrimaryLoadTest, ASizeTextOtherThanTheFileIsRefusedBeforeAnyByteOfTheImage) {
    front.slotData[1].ticked = false;
    // One size is 20 bytes over the file and one (16) under it; both must be refused.
    for (const qint64 size : {primaryCode.size() + 20, qint64(16)}) {
        SCOPED_TRACE(size);
        // The capture and the outcomes are cleared so that each size's checks see only its own
        // run.
        board.clearCapture();
        front.outcomes.clear();
        front.slotData[0].size = sizeText(size);
        link->cmdStartPrimary_Click();
        ASSERT_EQ(front.outcomes.size(), 1u);
        EXPECT_EQ(front.outcomes.back().kind, Outcome::Refused);
        EXPECT_EQ(front.outcomes.back().cause,
                  QString("the image is %1 bytes, not the %2 its size says: %3")
                      .arg(primaryCode.size())
                      .arg(size)
                      .arg(front.slotData[0].path));
        // The handshake goes out before the size is checked, so "AU3" is sent, but no address,
        // size or image byte follows.
        EXPECT_EQ(board.received(), "AU3") << "the handshake and nothing of the image";
        expectPrimaryFailedState();
    }
}

using PrimaryLoadErrorTest = SequenceFixture;

TEST_F(PrimaryLoadErrorTest, APortThatVanishesMidTransferEndsOnTheErrorPath) {
    front.slotData[1].ticked = false;
    primaryCode = pattern(20000, 5);
    front.slotData[0] = {true, makeFile("big.bin", primaryCode), "0x0000", sizeText(20000)};
    // The port is lost after 5000 bytes, so the write itself fails and its error text ends the
    // box.
    whenSent(5000, [this] { boardEnd().simulateLoss(); });
    link->cmdStartPrimary_Click();

    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_EQ(front.boxes.boxes[0].text,
              "Error communicating with COM1\r\nor other download problem\r\n"
              "Error: write failed: the device is gone");
    EXPECT_TRUE(log().endsWith("Sending code .. " + kCancelLine));
    expectPrimaryFailedState();
}

TEST_F(PrimaryLoadErrorTest, APortLostDuringTheBootIdWaitEndsOnTheErrorPath) {
    // The hook runs just before the wait, so the wait starts on a port that is already closed.
    front.beforeBootIdWait = [this] { boardEnd().simulateLoss(); };
    link->cmdStartPrimary_Click();
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_EQ(front.boxes.boxes[0].text,
              "Error communicating with COM1\r\nor other download problem\r\n"
              "Error: the serial port is closed");
    EXPECT_EQ(log(), "Waiting for BootID .. " + kCancelLine);
    expectPrimaryFailedState();
}

TEST_F(PrimaryLoadErrorTest, ErrorsPropagateInDebugMode) {
    // In debug mode a failure leaves the click as a SerialError instead of becoming a message box.
    loaderState().bDebug = true;
    front.port = 4;
    // Refusing this device makes the open of port 4 fail at once.
    loaderEnd().setRefusedDevices({"/dev/ttyFAKE4"});
    EXPECT_THROW(link->cmdStartPrimary_Click(), SerialError);
    EXPECT_TRUE(front.boxes.boxes.empty());
}

TEST_F(PrimaryLoadTest, InDebugModeOnlyTheDialogsDebugSendReachesTheLine) {
    front.slotData[1].ticked = false;
    // The power-cycled board no longer answers as the boot ROM after 'A'. The load rejects what
    // arrives as the second boot ID and aborts with the no-response box.
    front.beforeBootIdWait = [this] {
        board.powerCycle();
        link->cmdOut_Click("4");
    };
    link->cmdStartPrimary_Click();
    // After the power cycle, the board has received only the "4" sent from the debug send.
    EXPECT_EQ(board.received(), QByteArray("4"));
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_EQ(front.boxes.boxes[0].text,
              "No valid serial response received within  10 second\r\nAborting operation");
    EXPECT_TRUE(log().endsWith("Sending 'A' .. done!\nExpect 2-nd BootId .. "
                               "invalid character received! Cancelling.\n" +
                               kCancelLine));
    expectPrimaryFailedState();
}

}  // namespace
}  // namespace vrx::test
