// frmWaitForComm, the waiting dialog: its texts and hidden debug controls, the
// ways of closing it, the debug send, Alt+B, and the boot ID wait of the link
// layer running inside it against the simulated board.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "link/link.h"
#include "sim/board.h"
#include "tests/link_test_peer.h"
#include "tests/ui_test_support.h"
#include "ui/wait_for_comm.h"

namespace vrx::test {
namespace {

QDialog* openWaitDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "frmWaitForComm" && w->isVisible()) return qobject_cast<QDialog*>(w);
    }
    return nullptr;
}

// Does `act` once to the waiting dialog as soon as it shows, however late a
// loaded machine shows it; nothing is done once the scope that made it ends.
class WhenTheDialogShows {
  public:
    explicit WhenTheDialogShows(std::function<void(QDialog*)> act) : act_(std::move(act)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (QDialog* d = openWaitDialog()) {
                poll_.stop();
                act_(d);
            }
        });
        poll_.start(5);
    }

  private:
    std::function<void(QDialog*)> act_;
    QTimer poll_;
};

// A wait loop that turns the event loop until bCancel is raised (or `limitMs`).
std::function<void()> waitForCancel(int limitMs = 3000) {
    return [limitMs] { spinUntil([] { return loaderState().bCancel; }, limitMs); };
}

class WaitDialogTest : public WindowTest {};

TEST_F(WaitDialogTest, ShowsItsTextsAndKeepsTheDebugSendOutOfSight) {
    LoaderWindow& w = makeWindow();
    bool inspected = false;
    w.runBootIdWait([&] {
        EXPECT_FALSE(loaderState().bCancel);
        QDialog* dialog = openWaitDialog();
        ASSERT_TRUE(dialog);
        inspected = true;
        EXPECT_EQ(dialog->windowTitle(), "Waiting for comm");
        EXPECT_TRUE(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
        EXPECT_EQ(dialog->findChild<QLabel*>("lblMsg")->text(),
                  "Cycle power off/on on the VRX5520 demo board, \r\n"
                  "Make sure that service jumper is installed\r\n"
                  "\r\n"
                  "Waiting for Boot_ID from VRX5520....");
        // The port it watches and the key that resets the board, clear of
        // the instruction and the button.
        auto* port = dialog->findChild<QLabel*>("lblPort");
        ASSERT_TRUE(port);
        EXPECT_EQ(port->text(),
                  "Watching COM1: /dev/ttyTEST1.\r\n"
                  "Alt+B pulses DTR: it resets a board whose reset is wired to DTR.");
        auto* cancel = dialog->findChild<QPushButton*>("CancelButton");
        EXPECT_GE(port->y(), dialog->findChild<QLabel*>("lblMsg")->geometry().bottom());
        EXPECT_LE(port->geometry().bottom(), cancel->y());
        EXPECT_LE(cancel->geometry().bottom(), dialog->height());
        EXPECT_EQ(cancel->text(), "Cancel");
        auto* txtOut = dialog->findChild<QLineEdit*>("txtOut");
        auto* cmdOut = dialog->findChild<QPushButton*>("cmdOut");
        EXPECT_EQ(txtOut->text(), "4");
        EXPECT_EQ(cmdOut->text(), "Debug Send String:");
        EXPECT_GE(txtOut->y(), dialog->height());
        EXPECT_GE(cmdOut->y(), dialog->height());
    });
    EXPECT_TRUE(inspected);
    EXPECT_FALSE(loaderState().bCancel) << "a loop ending without cancel means the boot ID came";
    EXPECT_EQ(openWaitDialog(), nullptr);
}

// bCancel shows the link's stop: the dialog opening cannot clear a stop that
// came before it (a signal's), and the wait ends at once.
TEST_F(WaitDialogTest, AStopFromBeforeTheDialogStandsAndEndsTheWait) {
    LoaderWindow& w = makeWindow();
    w.link().stopRun(Outcome::Cancelled, "terminated (SIGTERM)");
    bool ran = false;
    w.runBootIdWait([&] {
        ran = true;
        EXPECT_TRUE(loaderState().bCancel);
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(loaderState().bCancel);
    ASSERT_TRUE(w.link().stopCause());
    EXPECT_EQ(w.link().stopCause()->cause, "terminated (SIGTERM)");
    EXPECT_EQ(openWaitDialog(), nullptr);
}

TEST_F(WaitDialogTest, EveryWayOfClosingCancelsTheWait) {
    const std::pair<const char*, std::function<void(QDialog*)>> closers[] = {
        {"cancel button", [](QDialog* d) { d->findChild<QPushButton*>("CancelButton")->click(); }},
        {"close box", [](QDialog* d) { d->close(); }},
        {"Escape key", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
    };
    LoaderWindow& w = makeWindow();
    for (const auto& [how, close] : closers) {
        SCOPED_TRACE(how);
        for (int opening = 1; opening <= 2; ++opening) {
            const WhenTheDialogShows closing(close);
            w.runBootIdWait(waitForCancel());
            EXPECT_TRUE(loaderState().bCancel) << "opening " << opening;
            EXPECT_EQ(openWaitDialog(), nullptr);
        }
    }
}

TEST_F(WaitDialogTest, DebugSendSwitchesDebugModeOnAndStillWrites) {
    LoaderWindow& w = makeWindow();
    peer(w.link()).OpenPort();
    const WhenTheDialogShows sending(
        [](QDialog* d) { d->findChild<QPushButton*>("cmdOut")->click(); });
    w.runBootIdWait([&] { spinUntil([&] { return !pair.boardEnd->read(0).isEmpty(); }); });
    EXPECT_TRUE(loaderState().bDebug);
    EXPECT_EQ(pair.loaderEnd->written(), QByteArray("4"));
    EXPECT_FALSE(loaderState().bCancel);
}

TEST_F(WaitDialogTest, DebugSendWithThePortClosedDoesNotEndTheWait) {
    LoaderWindow& w = makeWindow();
    // The send that cannot go out leaves the wait running; a cancel a while
    // after it ends the wait.
    const WhenTheDialogShows sending([&w](QDialog* d) {
        d->findChild<QPushButton*>("cmdOut")->click();
        QTimer::singleShot(100, &w,
                           [&w] { w.link().stopSequence(Outcome::Cancelled, kCancelledByUser); });
    });
    EXPECT_NO_THROW(w.runBootIdWait(waitForCancel()));
    EXPECT_TRUE(loaderState().bDebug);
}

TEST_F(WaitDialogTest, AltBResetsTheBoardAndTheBootIdEndsTheWait) {
    LoaderWindow& w = makeWindow();
    sim::Board board(*pair.boardEnd, sim::Mode::Boot);
    board.setBootNoise("~?");
    peer(w.link()).OpenPort();
    // Opening the port reset the board; once its boot ID has come it is
    // thrown away, so only the one after Alt+B can end the wait.
    ASSERT_TRUE(spinUntil([&] { return board.state() == sim::State::BootRom; }));
    pair.loaderEnd->discardInput();
    const int resets = board.resetCount();

    QTimer::singleShot(30, [] {
        if (QDialog* d = openWaitDialog()) QTest::keyClick(d, Qt::Key_B, Qt::AltModifier);
    });
    QTimer::singleShot(3000, [&w] { w.link().stopSequence(Outcome::Cancelled, kCancelledByUser); });
    EXPECT_TRUE(peer(w.link()).WaitForBootId());
    EXPECT_GT(board.resetCount(), resets);
    EXPECT_EQ(w.logText(), "Waiting for BootID .. ~?5 .. found!\r\n");
    EXPECT_EQ(openWaitDialog(), nullptr);
}

// Alt alone with B pulses DTR; Alt with another modifier is another key.
TEST_F(WaitDialogTest, OnlyAltBPulsesDtr) {
    int pulses = 0;
    WaitForCommDialog dialog([](const QByteArray&) {}, [&pulses] { ++pulses; }, {});
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool pulse;
    } cases[] = {
        {Qt::Key_B, Qt::AltModifier, true},
        {Qt::Key_B, Qt::AltModifier | Qt::KeypadModifier, true},
        {Qt::Key_B, Qt::AltModifier | Qt::ControlModifier, false},
        {Qt::Key_B, Qt::AltModifier | Qt::ShiftModifier, false},
        {Qt::Key_B, Qt::NoModifier, false},
        {Qt::Key_C, Qt::AltModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << int(c.modifiers));
        const int before = pulses;
        EXPECT_EQ(dialog.Form_KeyDown(c.key, c.modifiers), c.pulse);
        EXPECT_EQ(pulses - before, c.pulse ? 1 : 0);
    }
}

TEST_F(WaitDialogTest, CancelledBootIdWaitIsLogged) {
    LoaderWindow& w = makeWindow();
    peer(w.link()).OpenPort();
    const WhenTheDialogShows closing([](QDialog* d) { d->close(); });
    EXPECT_FALSE(peer(w.link()).WaitForBootId());
    EXPECT_TRUE(w.logText().startsWith("Waiting for BootID .. "));
    EXPECT_TRUE(w.logText().endsWith("cancelled!\r\n"));
}

}  // namespace
}  // namespace vrx::test
