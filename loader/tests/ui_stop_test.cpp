// The window at the unlucky moments of a sequence, on the same Link as
// vrxload: Cancel while the flash loader sends its version frame slowly sends
// no header frame (with its full-erase flag) after it; Cancel while a network
// port is still opening ends the sequence as cancelled, and nothing of the
// load follows; a device that goes away with the last piece of a transfer
// still queued fails the sequence saying how many bytes did not go out.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "link/link.h"
#include "port/port_line.h"
#include "sim/board.h"
#include "tests/link_test_peer.h"
#include "tests/telnet_server_fixture.h"
#include "tests/ui_test_support.h"

namespace vrx::test {
namespace {

using namespace std::chrono_literals;

QByteArray bytesOf(int size, char seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = char(seed + i * 7 + (i >> 8));
    return bytes;
}

// The VERSION REQUEST frame as it goes on the line.
const QByteArray kVersionRequestFrame = QByteArray::fromHex("020A000000A6A6000003");

class WindowStopTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        board = std::make_unique<sim::Board>(*pair.boardEnd, sim::Mode::Auto);
        writeFile(folder.path(), "primary.bin", bytesOf(300, 'P'));
        writeFile(folder.path(), "secondary.bin", bytesOf(1000, 'S'));
        writeFile(folder.path(), "flash.img", bytesOf(2000, 'F'));
        writeFile(folder.path(), "fl_burn.bin", "fl_burn (test)\n" + bytesOf(200, 'B'));
        writeFile(folder.path(), "VRX5520_Loader.INI",
                  "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n"
                  "FLASH=flash.img,0x00040000\nFL_BURN=fl_burn.bin,0x0\n");
    }
    void TearDown() override {
        WindowTest::TearDown();
        board.reset();
    }

    // Runs `action` from the event loop, once, as soon as the board reports
    // an event that starts with `event`.
    void onBoardEvent(const QString& event, std::function<void()> action) {
        QObject::connect(board.get(), &sim::Board::protocolEvent, window.get(),
                         [this, event, action, done = false](const QString& text) mutable {
                             if (done || !text.startsWith(event)) return;
                             done = true;
                             QTimer::singleShot(0, window.get(), action);
                         });
    }

    std::unique_ptr<sim::Board> board;
    PortLine portLine;  // the programs' line, for a network port
};

// The frame is announced 200 bytes long; 8 come at once, then one every 2 s.
// Cancel pressed in the middle of it ends the read at once: the log never
// shows the frame done, and the header frame never reaches the board.
TEST_F(WindowStopTest, CancelDuringASlowVersionFrameSendsNoHeaderFrame) {
    board->setVersionText(QByteArray(191, 'v'));
    board->setSlowAnswer(sim::Step::VersionInfo, 8, 2s);
    makeWindow();
    control<QCheckBox>("chkErase")->setChecked(true);
    bool cancelled = false;
    onBoardEvent("slow: 8 bytes", [this, &cancelled] {
        cancelled = true;
        control<QPushButton>("cmdCancel")->click();
    });

    control<QPushButton>("cmdPrgFlash")->click();

    ASSERT_TRUE(cancelled) << window->logText().toStdString();
    const QString log = window->logText();
    EXPECT_TRUE(log.contains("Reading VERSION INFORMATION frame .. ")) << log.toStdString();
    EXPECT_FALSE(log.contains("< done!")) << log.toStdString();
    EXPECT_FALSE(log.contains("Sending NAND FLASH HEADER")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("--- Cancel download, closing port ---\r\n")) << log.toStdString();
    EXPECT_TRUE(pair.loaderEnd->written().endsWith(kVersionRequestFrame))
        << "bytes after the version request: "
        << pair.loaderEnd->written().right(32).toHex(' ').toStdString();
    EXPECT_FALSE(board->nand().headerSeen);
    EXPECT_FALSE(board->nand().erased);
    EXPECT_EQ(window->link().outcome().kind, Outcome::Cancelled);
    EXPECT_FALSE(loaderState().bBusy);
    EXPECT_TRUE(control<QPushButton>("cmdPrgFlash")->isEnabled());
}

// The port is a network port whose server has not answered the line
// settings yet; Cancel then ends the opening, and the sequence ends as
// cancelled, not as a port that cannot be opened. The server answering and
// a boot ID arriving after that change nothing: no byte of the load goes out.
TEST_F(WindowStopTest, CancelWhileANetworkPortOpensEndsTheSequenceAsCancelled) {
    TelnetServer server(TelnetServer::Play::Held);
    WindowSetup setup;
    const QString url = server.url();
    setup.portDevice = [url](int port) { return port == 1 ? url : QString(); };
    openWindow(portLine, setup);
    bool cancelled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, window.get(), [&] {
        if (cancelled || server.negotiations.empty()) return;
        cancelled = true;
        control<QPushButton>("cmdCancel")->click();
        server.release();
        server.sendData("5");
    });
    watch.start(10);

    control<QPushButton>("cmdStartPrimary")->click();

    ASSERT_TRUE(cancelled) << window->logText().toStdString();
    EXPECT_EQ(window->link().outcome().kind, Outcome::Cancelled)
        << window->link().outcome().cause.toStdString();
    // The port never opened: nothing to close.
    EXPECT_TRUE(window->logText().endsWith("--- Cancel download ---\r\n"))
        << window->logText().toStdString();
    EXPECT_FALSE(window->logText().contains("found!")) << window->logText().toStdString();
    for (const auto& box : dialogs.boxes)
        ADD_FAILURE() << "a box for the user's own Cancel: " << box.text.toStdString();
    // What the loader sent before it closed has reached the server by then.
    EXPECT_TRUE(spinUntil([&] { return !server.connected(); }));
    EXPECT_EQ(server.data.toHex(' '), QByteArray()) << "bytes of the load went out";
    EXPECT_FALSE(portLine.isOpen());
    EXPECT_FALSE(loaderState().bBusy);
}

// A transfer cancelled half way leaves no count behind: the counter panel,
// the bar and the rate beside it are empty at the cancel.
TEST_F(WindowStopTest, ACancelledTransferLeavesNoCountBehind) {
    writeFile(folder.path(), "secondary.bin", bytesOf(64 * 1024, 'S'));
    makeWindow();
    auto* panel = control<QLabel>("staStatus.Panels(1)");
    auto* bar = control<QProgressBar>("pgbDownload");
    auto* rate = control<QLabel>("lblRate");
    dialogs.yesNoAnswers = {true};
    QString countShown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, window.get(), [&] {
        const LoaderState& st = loaderState();
        if (!countShown.isEmpty() || st.lBytesTotal != 64 * 1024 ||
            st.lBytesSent * 2 < st.lBytesTotal)
            return;
        peer(window->link()).timSentStatus_Timer();
        countShown = panel->text();
        control<QPushButton>("cmdCancel")->click();
    });
    watch.start(0);
    control<QPushButton>("cmdStartPrimary")->click();
    watch.stop();

    ASSERT_TRUE(countShown.startsWith("bytes sent ")) << window->logText().toStdString();
    EXPECT_EQ(window->link().outcome().kind, Outcome::Cancelled);
    EXPECT_EQ(panel->text(), "");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->text(), "0%") << "the bar shows the percentage only";
    EXPECT_EQ(rate->text(), "");
}

// Closing the window halfway through a transfer, with bytes still in
// flight (the line holds them until the question is answered), is the
// user's cancel: one question; Yes ends the sequence on the cancel line with
// no error box, No lets the transfer finish as if nothing happened.
class WindowCloseTest : public WindowStopTest {
  protected:
    void closeDuringTransfer(bool yes) {
        writeFile(folder.path(), "secondary.bin", bytesOf(64 * 1024, 'S'));
        makeWindow();
        dialogs.yesNoAnswers = {yes};
        dialogs.onBox = [this](const ScriptedDialogs::Box&) { pair.loaderEnd->setHeld(false); };
        bool held = false;
        bool refused = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, window.get(), [&] {
            const LoaderState& st = loaderState();
            if (refused || st.lBytesTotal != 64 * 1024 || st.lBytesSent * 2 < st.lBytesTotal)
                return;
            if (!held) {
                pair.loaderEnd->setHeld(true);
                held = true;
            } else if (pair.loaderEnd->unsentBytes() > 0) {
                refused = !window->close();
            }
        });
        watch.start(0);
        control<QPushButton>("cmdStartPrimary")->click();
        watch.stop();

        ASSERT_TRUE(refused) << "the close was not refused while busy";
        EXPECT_EQ(window->link().outcome().kind, yes ? Outcome::Cancelled : Outcome::Done)
            << window->link().outcome().cause.toStdString();
        ASSERT_EQ(dialogs.boxes.size(), 1u)
            << "one question, no error box: " << dialogs.boxes.back().text.toStdString();
        EXPECT_TRUE(dialogs.boxes[0].question);
        const QString log = window->logText();
        EXPECT_EQ(log.contains("Cancel download"), yes) << log.toStdString();
        EXPECT_FALSE(log.contains("did not go out")) << log.toStdString();
    }
};

TEST_F(WindowCloseTest, ClosingTheWindowDuringATransferAndSayingYesCancels) {
    closeDuringTransfer(true);
}

TEST_F(WindowCloseTest, ClosingTheWindowDuringATransferAndSayingNoGoesOn) {
    closeDuringTransfer(false);
}

// The secondary executable's code is written but held in the line (the
// device takes nothing more), and the device goes away while the loader
// waits for the final 't': the sequence fails as the device's loss, saying
// how many bytes did not go out, and the window's log says so (the wait
// ended on the closed port without an error of the line to show).
TEST_F(WindowStopTest, ADeviceGoneWithTheLastPieceQueuedFailsTheSequence) {
    makeWindow();
    // The board took the address and the size; what follows stays in the line.
    QObject::connect(board.get(), &sim::Board::protocolEvent, window.get(),
                     [this](const QString& text) {
                         if (text.startsWith("primary loader: 'p' at"))
                             pair.loaderEnd->setHeld(true);
                     });
    bool lost = false;
    QObject::connect(control<QPlainTextEdit>("txtStatus"), &QPlainTextEdit::textChanged,
                     window.get(), [this, &lost] {
                         if (lost || !window->logText().contains("Expect final 't' .. ")) return;
                         lost = true;
                         QTimer::singleShot(0, window.get(),
                                            [this] { pair.boardEnd->simulateLoss(); });
                     });

    control<QPushButton>("cmdStartPrimary")->click();

    ASSERT_TRUE(lost) << window->logText().toStdString();
    const SequenceOutcome& outcome = window->link().outcome();
    EXPECT_EQ(outcome.kind, Outcome::DeviceGone) << outcome.cause.toStdString();
    EXPECT_EQ(outcome.cause, "1000 bytes did not go out (the device went away)");
    const QString log = window->logText();
    EXPECT_FALSE(log.contains("Secondary Executable loaded")) << log.toStdString();
    EXPECT_TRUE(
        log.endsWith("--- Cancel download, closing port ---\r\n\r\n"
                     "--- 1000 bytes did not go out (the device went away) ---\r\n"))
        << "the window must say how many bytes were lost with the device:\n"
        << log.toStdString();
    EXPECT_FALSE(loaderState().bBusy);
    EXPECT_TRUE(control<QPushButton>("cmdStartPrimary")->isEnabled());
}

}  // namespace
}  // namespace vrx::test
