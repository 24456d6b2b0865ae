// NAND flash programming against the simulated board in flash mode: the
// successful run with its exact log and frames, the header and data frame
// bytes, and a cancel inside the data frame. Every other failure is a case of
// the loader fault matrix.
#include "tests/link_sequence_fixture.h"
#include "tests/link_test_peer.h"

namespace vrx::test {
namespace {

// The version text the board reports. It must appear verbatim between '>' and '<' in the log.
const QString kVersion = "VRX5520 fl_burn (simulated) 1.0";

class FlashTest : public SequenceFixture {
  protected:
    // Puts the board in flash mode and unticks slots 0 and 1. Slot 6 gets a 200-byte fl_burn at
    // 0x0000 and slot 5 a 3000-byte image at 0x00040000. Tests that need other sizes rewrite slot
    // 5.
    FlashTest() {
        board.setMode(sim::Mode::Flash);
        board.setVersionText(kVersion.toLatin1());
        flBurn = pattern(200, 9);
        image = pattern(3000, 10);
        front.slotData[0].ticked = false;
        front.slotData[1].ticked = false;
        front.slotData[6] = {true, makeFile("fl_burn.bin", flBurn), "0x0000",
                             sizeText(flBurn.size())};
        front.slotData[5] = {true, makeFile("flash.img", image), "0x00040000",
                             sizeText(image.size())};
    }

    // Expected log of a whole run: the primary load's log, then the flash protocol. The version
    // line starts with the QChar(2) byte exactly as read from the frame. The "(ERASING FLASH)"
    // step appears only when `erase` is set.
    static QString flashLog(bool erase) {
        return kPrimaryLog +
               "Sending 'F' .. done!\n"
               "Expect 'F' .. F .. found!\n"
               "Sending 'S' .. done!\n"
               "Sending VERSION REQUEST .. done!\n"
               "Reading VERSION INFORMATION frame .. " +
               QChar(2) + ">" + kVersion +
               "< done!\n"
               "Sending NAND FLASH HEADER frame .. " +
               (erase ? "(ERASING FLASH) .. " : "") +
               "get ACK .. done!\n"
               "Sending NAND FLASH DATA frame .. get ACK .. done!\n"
               "Sending END-OF-DATA frame .. get ACK .. done!\n"
               "Sending NAND FLASH COMPLETE.. get ACK .. done!\n";
    }

    // The end state shared by the successful run, the missing fl_burn case and the cancel.
    // PrgFlash is enabled again, the port is closed, the loader is not busy and the response
    // time-out is stopped.
    void expectFlashEndState() {
        EXPECT_TRUE(front.isEnabled(Control::PrgFlash));
        EXPECT_FALSE(loaderEnd().isOpen());
        EXPECT_FALSE(loaderState().bBusy);
        EXPECT_FALSE(peer(*link).timTimeOut().isActive());
    }

    QByteArray flBurn;
    QByteArray image;
};

TEST_F(FlashTest, FullRunWithAndWithoutEraseProgramsTheImage) {
    // Both passes run on the same fixture and board. The log is cleared per pass, so each
    // comparison covers only that pass's run.
    for (bool erase : {true, false}) {
        SCOPED_TRACE(erase ? "full erase" : "no erase");
        front.log.clear();
        front.erase = erase;
        link->cmdPrgFlash_Click();

        EXPECT_EQ(log(), flashLog(erase));
        EXPECT_TRUE(board.violations().isEmpty()) << board.violations().join("\n").toStdString();
        EXPECT_EQ(board.iram()->data, flBurn);
        EXPECT_TRUE(board.nand().complete);
        EXPECT_EQ(board.nand().erase, erase);
        EXPECT_EQ(board.nand().address, 0x40000u);
        EXPECT_EQ(board.nand().data, image);
        EXPECT_TRUE(front.boxes.boxes.empty());
        expectFlashEndState();
    }
}

// The expected header is checked as one unbroken byte run anywhere in what the board received. The
// second run, with a 100-byte image, needs the data frame's leading bytes, the image and its
// trailing bytes to sit back to back.
TEST_F(FlashTest, HeaderAndDataFramesCarryAddressSizeAndLength) {
    image = pattern(0x20000, 11);
    front.slotData[5] = {true, makeFile("big.img", image), "0x00040000", "0x20000"};
    link->cmdPrgFlash_Click();
    const QByteArray header = QByteArray::fromHex(
        "021800000"
        "0ae"
        "00000400"
        "00000200"
        "03000000"
        "01"
        "00"
        "00"
        "0000"
        "03");
    // The header's bytes must arrive in a row, not merely each somewhere in the stream.
    EXPECT_TRUE(board.received().contains(header));
    EXPECT_EQ(board.nand().data, image);

    // Clearing the capture keeps the first run's bytes from matching the second check.
    board.clearCapture();
    image = pattern(100, 12);
    front.slotData[5] = {true, makeFile("small.img", image), "0x00040000", "0x64"};
    link->cmdPrgFlash_Click();
    EXPECT_TRUE(board.received().contains(QByteArray::fromHex("026d000000af") + image +
                                          QByteArray::fromHex("000003")));
    EXPECT_TRUE(board.nand().complete);
}

// An empty version text still gives a well-formed log line, with nothing between '>' and '<', and
// programming still completes.
TEST_F(FlashTest, ANineByteVersionFrameGivesAnEmptyVersionText) {
    board.setVersionText("");
    link->cmdPrgFlash_Click();
    EXPECT_TRUE(
        log().contains(QString("Reading VERSION INFORMATION frame .. ") + QChar(2) + ">< done!\n"));
    EXPECT_TRUE(board.nand().complete);
}

// A missing fl_burn selection brings up an error box with this exact text, title and icon. The run
// then goes on to a complete NAND write.
TEST_F(FlashTest, MissingFlBurnSelectionIsReportedAndTheRunGoesOn) {
    front.slotData[6].ticked = false;
    link->cmdPrgFlash_Click();
    ASSERT_GE(front.boxes.boxes.size(), 1u);
    EXPECT_EQ(front.boxes.boxes[0].text, "No fl_burn binary specified in INI file");
    EXPECT_EQ(front.boxes.boxes[0].title, "Error");
    EXPECT_EQ(front.boxes.boxes[0].icon, MessageIcon::Exclamation);
    EXPECT_TRUE(board.nand().complete);
    expectFlashEndState();
}

// Once the cancel is confirmed nothing more goes out, not even the data
// frame's trailer: the flash loader is left to wait for bytes that never come.
TEST_F(FlashTest, CancelDuringTheDataFrameSendsNothingMoreAndFailsOnTheAck) {
    // A 60000-byte image makes the data frame long enough for the hook given to whenSent, at
    // 10000, to land inside it. The assertion on lBytesTotal checks this. The single yes answer
    // confirms the cancel question.
    image = pattern(60000, 13);
    front.slotData[5] = {true, makeFile("big.img", image), "0x00040000", sizeText(image.size())};
    front.boxes.yesNoAnswers = {true};
    qsizetype writtenAtCancel = -1;
    whenSent(10000, [this, &writtenAtCancel] {
        ASSERT_EQ(loaderState().lBytesTotal, 60000) << "in the data frame";
        writtenAtCancel = loaderEnd().written().size();
        link->cmdCancel_Click();
    });
    link->cmdPrgFlash_Click();

    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_TRUE(front.boxes.boxes[0].question);
    EXPECT_TRUE(log().endsWith("Sending NAND FLASH DATA frame .. get ACK .. " + kCancelLine));
    // The written size is unchanged since the cancel, so not even the frame's trailer went out
    // after it.
    EXPECT_EQ(loaderEnd().written().size(), writtenAtCancel);
    // lBytesSent below 60000 shows that the data frame was cut short rather than finished.
    EXPECT_LT(loaderState().lBytesSent, 60000);
    expectFlashEndState();
}

}  // namespace
}  // namespace vrx::test
