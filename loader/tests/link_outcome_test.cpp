// How a sequence ended, as the front end is told it: one typed outcome per
// button, with the cause a person reads; bounded waits on virtual time; and
// output that is delivered before the port closes, or reported lost.
#include <chrono>

#include "link/hex_text.h"
#include "tests/link_sequence_fixture.h"

namespace vrx::test {
namespace {

using namespace std::chrono_literals;

class OutcomeTest : public SequenceFixture {
  protected:
    // The one outcome the last button reported.
    SequenceOutcome lastOutcome() {
        EXPECT_EQ(front.outcomes.size(), 1u) << "one outcome per sequence";
        return front.outcomes.empty() ? SequenceOutcome{} : front.outcomes.back();
    }

    // The board's end sends a noise byte every `every` until `noise` is cleared.
    void noiseEvery(Clock::Duration every) {
        noise = true;
        clock.callAfter(every, [this, every] {
            if (!noise) return;
            if (boardEnd().isOpen()) boardEnd().write("~");
            noiseEvery(every);
        });
    }

    bool noise = false;
};

// The outcome names its cause and, when it failed inside an image's
// transfer (from its command to its acknowledgement), that image's slot;
// a wait after an image went through names none.
TEST_F(OutcomeTest, PrimaryLoadEndsWithTheCauseOfItsFailure) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Outcome kind;
        QString cause;
        int slot = -1;
    };
    const Case cases[] = {
        {"success", [] {}, Outcome::Done, ""},
        {"no R", [this] { board.setFault(sim::Step::BootReady, ""); }, Outcome::TimedOut,
         "no answer 'R' within 5 s"},
        {"wrong R", [this] { board.setFault(sim::Step::BootReady, "x"); }, Outcome::Protocol,
         "expected 'R', got 'x'"},
        {"refused p", [this] { board.setFault(sim::Step::Accept, "E", 'p'); }, Outcome::Protocol,
         "the primary loader refused the Secondary Executable ('E')", kSecondarySlot},
        {"no t", [this] { board.setFault(sim::Step::Done, ""); }, Outcome::TimedOut,
         "no answer 't' within 5 s", kSecondarySlot},
        {"port refused", [this] { loaderEnd().setRefusedDevices({"/dev/ttyFAKE1"}); },
         Outcome::PortUnavailable, "cannot open /dev/ttyFAKE1: no such device"},
        {"address refused", [this] { front.addressesOk = false; }, Outcome::Refused,
         "an address was refused"},
        {"missing image", [this] { front.slotData[0].path = "/nonexistent/p.bin"; },
         Outcome::Refused, "file not found: /nonexistent/p.bin", kPrimarySlot},
        {"device gone while waiting for X",
         [this] {
             board.setFault(sim::Step::PrimaryReady, "");
             front.onLog = [this](const QString& text) {
                 if (text.startsWith("Wait for 'X'"))
                     clock.callAfter(1s, [this] { boardEnd().simulateLoss(); });
             };
         },
         Outcome::DeviceGone, "the device went away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshLoaderState();
        front.outcomes.clear();
        front.onLog = nullptr;
        front.addressesOk = true;
        front.slotData[0].path = dir.filePath("primary.bin");
        loaderEnd().setRefusedDevices({});
        loaderEnd().close();
        board.clearFaults();
        c.arrange();
        link->cmdStartPrimary_Click();
        const SequenceOutcome outcome = lastOutcome();
        EXPECT_EQ(outcome.kind, c.kind) << outcome.cause.toStdString();
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_EQ(outcome.slot, c.slot);
        EXPECT_FALSE(loaderState().bBusy);
    }
}

// A failed "d" on a closed port shows its box and is a failure, whatever
// the box says.
TEST_F(OutcomeTest, StartSecondaryOnAClosedPortFails) {
    link->cmdStartSecondary_Click();
    EXPECT_EQ(lastOutcome().kind, Outcome::PortFailure);
    EXPECT_EQ(front.boxes.boxes.size(), 1u);
}

// An image whose size the transfer cannot count is refused before its start
// address goes out: nothing of it reaches the board.
TEST_F(OutcomeTest, ImageTooLargeForTheTransferIsRefusedBeforeItsFields) {
    front.slotData[0].size = "0xC0000000";
    link->cmdStartPrimary_Click();
    EXPECT_EQ(lastOutcome().kind, Outcome::Refused);
    ASSERT_TRUE(board.iram()) << "the handshake ran";
    EXPECT_EQ(board.iram()->size, 0u) << "no address or size went out";
    EXPECT_FALSE(loaderEnd().written().contains(QByteArray::fromHex("000000C0")));
}

TEST_F(OutcomeTest, WaitBoundEndsEveryWaitOnItsCancelPath) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString cause;
    };
    const Case cases[] = {
        {"boot ID", [this] { board.setFault(sim::Step::BootId, ""); }, "no boot ID within 3 s"},
        {"boot ID behind endless noise",
         [this] {
             board.setFault(sim::Step::BootId, "");
             front.onLog = [this](const QString& text) {
                 if (text.startsWith("Waiting for BootID")) noiseEvery(100ms);
             };
         },
         "no boot ID within 3 s"},
        {"R, before the response time-out", [this] { board.setFault(sim::Step::BootReady, ""); },
         "no answer 'R' within 3 s"},
        {"room on a held line",
         [this] {
             loaderEnd().setCapacity(64);
             front.onLog = [this](const QString& text) {
                 if (text == "Sending code .. ") loaderEnd().setHeld(true);
             };
         },
         "the device took no more bytes within 3 s (held XOFF or a stalled line); 64 bytes "
         "written did not go out"},
    };
    link->setWaitBound(3s);
    // On virtual time nothing waits for a real reset: the boot ID comes at
    // once after the one reset the opening of the port makes.
    board.setResetDelay(0);
    front.beforeBootIdWait = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshLoaderState();
        front.outcomes.clear();
        front.onLog = nullptr;
        front.boxes.boxes.clear();
        loaderEnd().close();
        loaderEnd().setHeld(false);
        loaderEnd().setCapacity(0);
        board.clearFaults();
        c.arrange();
        const auto start = clock.now();
        link->cmdStartPrimary_Click();
        noise = false;
        const SequenceOutcome outcome = lastOutcome();
        EXPECT_EQ(outcome.kind, Outcome::TimedOut) << outcome.cause.toStdString();
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_LT(clock.now() - start, 5s) << "the bound, not the response time-out, ended it";
        EXPECT_TRUE(log().endsWith(kCancelLine)) << log().toStdString();
        for (const auto& box : front.boxes.boxes)
            EXPECT_FALSE(box.question) << "a bound asks nobody";
    }
}

TEST_F(OutcomeTest, ClosingWaitsForTheOutputOrSaysHowMuchWasLost) {
    loaderEnd().open("/dev/ttyFAKE1", kLineSettings);
    loaderEnd().setHeld(true);
    loaderEnd().write("hello");

    // Released in time: the close waits for it.
    clock.callAfter(100ms, [this] { loaderEnd().setHeld(false); });
    EXPECT_TRUE(link->closeAtEnd().done());
    EXPECT_EQ(boardReceived(), "hello");

    // Held for good: the close gives up after the line's time plus a margin.
    loaderEnd().open("/dev/ttyFAKE1", kLineSettings);
    loaderEnd().setHeld(true);
    loaderEnd().write("world!");
    const auto start = clock.now();
    const SequenceOutcome lost = link->closeAtEnd();
    EXPECT_EQ(lost.kind, Outcome::Undelivered);
    EXPECT_EQ(lost.cause, "6 bytes did not go out");
    EXPECT_LT(clock.now() - start, 2s);
    EXPECT_FALSE(loaderEnd().isOpen());
    EXPECT_EQ(boardReceived(), "");
}

// The device goes away while the last bytes of a run are still queued ("d"
// of start): the run's close fails, saying how many did not go out.
TEST_F(OutcomeTest, ADeviceLostWithBytesQueuedFailsTheRun) {
    loaderEnd().open("/dev/ttyFAKE1", kLineSettings);
    loaderEnd().setHeld(true);
    loaderEnd().write("d");
    boardEnd().simulateLoss();
    QCoreApplication::processEvents();
    const SequenceOutcome closing = link->closeAtEnd();
    EXPECT_EQ(closing.kind, Outcome::DeviceGone);
    EXPECT_EQ(closing.cause, "1 bytes did not go out (the device went away)");
    ASSERT_FALSE(front.outcomes.empty());
    EXPECT_EQ(front.outcomes.back().kind, Outcome::DeviceGone);
}

// vrxload checked the secondary image before the port opened; it is rebuilt,
// larger or smaller, while the loader waits for the boot ID. The load is
// refused, naming the image, before any byte of it or its command goes out.
TEST_F(OutcomeTest, AnImageChangedSinceTheCheckIsRefusedBeforeItGoesOut) {
    for (int newSize : {2000, 400}) {
        SCOPED_TRACE(newSize);
        const QString path = makeFile("secondary.bin", secondaryCode);
        front.slotData[1].path = path;
        front.images[1] = ReadImage(path);
        front.beforeBootIdWait = [this, path, newSize] {
            board.powerCycle();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(pattern(newSize, 7));
        };
        board.clearCapture();
        link->cmdStartPrimary_Click();
        const SequenceOutcome& outcome = front.outcomes.back();
        EXPECT_EQ(outcome.kind, Outcome::Refused);
        EXPECT_EQ(outcome.cause, "the image changed since it was checked: " + path);
        EXPECT_TRUE(board.received().endsWith(primaryCode))
            << "the primary executable, then nothing, not even the command letter";
    }
}

TEST_F(OutcomeTest, CancelClosesAtOnceOverAHeldLine) {
    loaderEnd().open("/dev/ttyFAKE1", kLineSettings);
    loaderEnd().setHeld(true);
    loaderEnd().write("never");
    const auto start = clock.now();
    link->cmdCancel_Click();
    EXPECT_EQ(clock.now(), start);
    EXPECT_FALSE(loaderEnd().isOpen());
}

}  // namespace
}  // namespace vrx::test
