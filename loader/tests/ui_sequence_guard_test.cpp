// The window's guards. One sequence at a time: a button pressed while another
// sequence runs (the event loop turns inside every transfer) is refused, and
// the running sequence goes on to its own end with every byte sent. Slot
// files are regular files only. A script's wait ends when the device goes.
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "link/link.h"
#include "sim/board.h"
#include "tests/ui_test_support.h"

namespace vrx::test {
namespace {

QByteArray bytesOf(int size, char seed) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = char(seed + i * 7 + (i >> 8));
    return bytes;
}

class SequenceGuardTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        board = std::make_unique<sim::Board>(*pair.boardEnd, sim::Mode::Auto);
        primary = bytesOf(60000, 'P');
        flashImage = bytesOf(20000, 'F');
        writeFile(folder.path(), "primary.bin", primary);
        writeFile(folder.path(), "flash.img", flashImage);
        writeFile(folder.path(), "fl_burn.bin", "fl_burn (test)\n" + bytesOf(200, 'B'));
        writeFile(folder.path(), "VRX5520_Loader.INI",
                  "[BINFILES]\nPRIMARY=primary.bin,0x0\nFLASH=flash.img,0x00040000\n"
                  "FL_BURN=fl_burn.bin,0x0\n");
    }
    void TearDown() override {
        WindowTest::TearDown();
        board.reset();
    }

    // Presses `button` (once) from the event loop as soon as the log shows
    // `step`, which the running sequence has just logged.
    void pressDuring(const QString& step, const char* button) {
        auto* log = control<QPlainTextEdit>("txtStatus");
        QObject::connect(log, &QPlainTextEdit::textChanged, log, [this, step, button] {
            if (pressed || !window->logText().contains(step)) return;
            pressed = true;
            QTimer::singleShot(0, window.get(), [this, button] {
                control<QPushButton>(button)->click();
                busyMessage = window->statusBar()->currentMessage();
            });
        });
    }

    std::unique_ptr<sim::Board> board;
    QByteArray primary;
    QByteArray flashImage;
    bool pressed = false;
    QString busyMessage;  // what the status bar said right after the press
};

TEST_F(SequenceGuardTest, ProgramFlashDuringAPrimaryTransferIsRefused) {
    makeWindow();
    ASSERT_TRUE(control<QPushButton>("cmdPrgFlash")->isEnabled());
    pressDuring("Sending code .. ", "cmdPrgFlash");

    control<QPushButton>("cmdStartPrimary")->click();

    EXPECT_TRUE(pressed);
    EXPECT_EQ(busyMessage, kBusyText) << "the refusal says why";
    const QString log = window->logText();
    EXPECT_EQ(log.count("Waiting for BootID"), 1) << log.toStdString();
    EXPECT_FALSE(log.contains("Sending 'F'")) << "a flash run nested in the load";
    EXPECT_TRUE(log.contains("Sending code .. done!\r\n")) << log.toStdString();
    ASSERT_TRUE(board->iram());
    EXPECT_EQ(board->iram()->data.size(), primary.size());
    EXPECT_TRUE(board->iram()->data == primary) << "the transfer was cut or mixed";
    EXPECT_FALSE(loaderState().bBusy);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(board->violations().isEmpty()) << board->violations().join("; ").toStdString();
}

TEST_F(SequenceGuardTest, LoadDuringAFlashRunIsRefused) {
    makeWindow();
    ASSERT_TRUE(control<QPushButton>("cmdStartPrimary")->isEnabled());
    pressDuring("Sending NAND FLASH DATA frame .. ", "cmdStartPrimary");

    control<QPushButton>("cmdPrgFlash")->click();

    EXPECT_TRUE(pressed);
    EXPECT_EQ(busyMessage, kBusyText) << "the refusal says why";
    const QString log = window->logText();
    EXPECT_EQ(log.count("Waiting for BootID"), 1) << "a primary load nested in the flash run";
    EXPECT_TRUE(board->nand().complete) << log.toStdString();
    EXPECT_TRUE(board->nand().data == flashImage);
    EXPECT_FALSE(loaderState().bBusy);
    EXPECT_TRUE(control<QPushButton>("cmdPrgFlash")->isEnabled());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(board->violations().isEmpty()) << board->violations().join("; ").toStdString();
}

// A FIFO or a device is no image: the INI file's entry shows as missing, and
// choosing one is refused with a box, without opening it (which would block or
// never end).
TEST_F(WindowTest, SlotFilesMustBeRegularFiles) {
    const QString fifo = folder.path() + "/fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    writeFile(folder.path(), "VRX5520_Loader.INI",
              "[BINFILES]\nPRIMARY=fifo.bin,0x0\nSECONDARY=/dev/zero,0x80000004\n");
    LoaderWindow& w = makeWindow();
    EXPECT_EQ(control<QLineEdit>("txtFilNam(0)")->text(), "CAN'T FIND: fifo.bin");
    EXPECT_EQ(control<QLineEdit>("txtFilNam(1)")->text(), "CAN'T FIND: zero");
    EXPECT_FALSE(control<QCheckBox>("chkExeURK(1)")->isChecked());

    dialogs.boxes.clear();
    for (const QString& chosen : {fifo, QString("/dev/zero"), folder.path()}) {
        SCOPED_TRACE(chosen.toStdString());
        dialogs.fileAnswers.push_back(chosen);
        w.cmdBrowse_Click(2);
        EXPECT_EQ(control<QLineEdit>("txtFilNam(2)")->text(), "");
        EXPECT_FALSE(control<QCheckBox>("chkExeURK(2)")->isChecked());
        ASSERT_EQ(dialogs.boxes.size(), 1u) << "a refused choice says so";
        EXPECT_EQ(dialogs.boxes[0].text, chosen + "\r\nis not a regular file: a folder, a FIFO or a "
                                                  "device cannot be loaded. The slot stays as it was.");
        dialogs.boxes.clear();
    }
}

// A script waiting for a text that can no longer come (the adapter was
// pulled) ends at once, as its other run-time errors do.
TEST_F(WindowTest, AScriptWaitEndsWhenTheDeviceGoesAway) {
    makeWindow();
    control<QPushButton>("cmdTerminal")->click();
    ASSERT_TRUE(loaderState().bTerminalMode);
    dialogs.fileAnswers.push_back(writeFile(folder.path(), "wait.scr", "<never\r\n>after/n\r\n"));
    QTimer::singleShot(0, window.get(), [this] { pair.boardEnd->simulateLoss(); });
    window->findChild<QAction*>("mnuExecScript")->trigger();
    EXPECT_EQ(window->findChild<QLabel*>("staStatus.Panels(1)")->text(),
              "1 script lines executed.");
    EXPECT_FALSE(pair.loaderEnd->isOpen());
    EXPECT_FALSE(loaderState().bBusy);
    EXPECT_FALSE(pair.loaderEnd->written().contains("after"));
}

}  // namespace
}  // namespace vrx::test
