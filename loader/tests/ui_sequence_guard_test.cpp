// One sequence at a time in the window: a button pressed while another
// sequence runs (the event loop turns inside every transfer) is refused, and
// the running sequence goes on to its own end with every byte sent.
#include <QPlainTextEdit>
#include <QPushButton>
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
            QTimer::singleShot(0, window.get(),
                               [this, button] { control<QPushButton>(button)->click(); });
        });
    }

    std::unique_ptr<sim::Board> board;
    QByteArray primary;
    QByteArray flashImage;
    bool pressed = false;
};

TEST_F(SequenceGuardTest, ProgramFlashDuringAPrimaryTransferIsRefused) {
    makeWindow();
    ASSERT_TRUE(control<QPushButton>("cmdPrgFlash")->isEnabled());
    pressDuring("Sending code .. ", "cmdPrgFlash");

    control<QPushButton>("cmdStartPrimary")->click();

    EXPECT_TRUE(pressed);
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
    const QString log = window->logText();
    EXPECT_EQ(log.count("Waiting for BootID"), 1) << "a primary load nested in the flash run";
    EXPECT_TRUE(board->nand().complete) << log.toStdString();
    EXPECT_TRUE(board->nand().data == flashImage);
    EXPECT_FALSE(loaderState().bBusy);
    EXPECT_TRUE(control<QPushButton>("cmdPrgFlash")->isEnabled());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(board->violations().isEmpty()) << board->violations().join("; ").toStdString();
}

}  // namespace
}  // namespace vrx::test
