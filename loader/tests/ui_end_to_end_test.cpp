// End to end over a pseudo-terminal: the real window on the QSerialPort line,
// the simulated board serving the pty's other side in the same event loop.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "link/link.h"
#include "port/qserialport_line.h"
#include "sim/board.h"
#include "sim/pty_board.h"
#include "sim/pty_line.h"
#include "tests/link_test_peer.h"
#include "tests/ui_test_support.h"

namespace vrx::test {
namespace {

class EndToEndTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The pty's notifiers need the application object, so it comes after it.
        ptyLine = std::make_unique<sim::PtyLine>();
        sim::PtyLine& pty = *ptyLine;
        board = std::make_unique<sim::Board>(pty, sim::Mode::Auto);
        // As vrx-board-sim does: every opening of the device resets the
        // board, which then sends its boot ID.
        sim::connectBoard(pty, *board);
    }

    // The window on the pty, COM1 being its device.
    LoaderWindow& makeWindow() {
        WindowSetup setup;
        const QString device = ptyLine->slavePath();
        setup.portDevice = [device](int port) { return port == 1 ? device : QString(); };
        openWindow(line, setup).show();
        return *window;
    }

    // An INI file that fills the two executable slots with these files.
    void writeExecutables(const QByteArray& primary, const QByteArray& secondary) {
        writeFile(folder.path(), "primary.bin", primary);
        writeFile(folder.path(), "secondary.bin", secondary);
        writeFile(folder.path(), "VRX5520_Loader.INI",
                  "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n");
    }

    // Opening the device resets the board (the loader's discard of its input
    // right after only holds the banner back). Waits until the reset has
    // passed and the board's terminal runs again.
    bool terminalRunsAfterOpening() {
        return spinUntil([&] {
            return board->events().count("the loader opened the port") >= 1 &&
                   board->state() == sim::State::Terminal;
        });
    }

    void TearDown() override {
        WindowFixture::TearDown();
        board.reset();
        ptyLine.reset();
    }

    std::unique_ptr<sim::PtyLine> ptyLine;
    std::unique_ptr<sim::Board> board;
    QSerialPortLine line;
};

TEST_F(EndToEndTest, TerminalModeEchoesWhatIsTyped) {
    board->setMode(sim::Mode::Terminal);
    board->powerCycle();
    LoaderWindow& w = makeWindow();
    w.findChild<QPushButton*>("cmdTerminal")->click();
    ASSERT_TRUE(line.isOpen());
    ASSERT_TRUE(loaderState().bTerminalMode);
    ASSERT_TRUE(terminalRunsAfterOpening());
    auto* log = w.findChild<QPlainTextEdit*>("txtStatus");
    QTest::keyClicks(log, "hello");
    QTest::keyClick(log, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return w.logText().endsWith("hello\r\n"); }, 5000))
        << w.logText().toStdString() << "\nboard sent: " << board->sent().toHex(' ').toStdString()
        << "\nevents: " << board->events().join(" | ").toStdString()
        << "\nwaiting: " << line.bytesWaiting() << " timer "
        << peer(w.link()).timCommReceive().isActive();
    EXPECT_TRUE(board->received().contains("hello\r"));
}

TEST_F(EndToEndTest, PrimaryAndSecondaryLoadFromTheIniFile) {
    const QByteArray primary(300, 'P');
    const QByteArray secondary(1000, 'S');
    writeExecutables(primary, secondary);
    LoaderWindow& w = makeWindow();
    ASSERT_TRUE(w.findChild<QCheckBox*>("chkExeURK(1)")->isChecked());

    w.findChild<QPushButton*>("cmdStartPrimary")->click();

    EXPECT_FALSE(loaderState().bBusy);
    EXPECT_TRUE(
        w.logText().startsWith("Waiting for BootID .. 5 .. found!\r\n"
                               "Sending 'A' .. done!\r\n"
                               "Expect 2-nd BootId .. 5 .. found!\r\n"
                               "Sending 'U','3'.. done!\r\n"
                               "Expect 'R' .. R .. found!\r\n"
                               "Sending startaddress .. done!\r\n"
                               "Sending size .. done!\r\n"
                               "Sending code .. done!\r\n"))
        << w.logText().toStdString();
    ASSERT_TRUE(board->iram());
    EXPECT_EQ(board->iram()->data, primary);
    ASSERT_EQ(board->sdram().count('p'), 1u);
    EXPECT_EQ(board->sdram().at('p').address, 0x80000004u);
    EXPECT_EQ(board->sdram().at('p').data, secondary);
    EXPECT_TRUE(board->violations().isEmpty()) << board->violations().join("; ").toStdString();
    EXPECT_TRUE(w.findChild<QPushButton*>("cmdURK")->isEnabled());
    EXPECT_TRUE(w.findChild<QPushButton*>("cmdStartSecondary")->isEnabled());
    EXPECT_TRUE(w.findChild<QPushButton*>("cmdStartPrimary")->isEnabled());
    EXPECT_TRUE(line.isOpen());
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A paced board at 115200 baud: the window keeps turning while the line
// drains, so the progress bar moves during the transfer.
TEST_F(EndToEndTest, APacedLoadMovesTheProgressBar) {
    board->setLinePace(sim::kDefaultBaud);
    const QByteArray primary(300, 'P');
    const QByteArray secondary(12000, 'S');
    writeExecutables(primary, secondary);
    LoaderWindow& w = makeWindow();
    std::vector<int> shown;
    QStringList barTexts;
    QStringList rates;
    auto* bar = w.findChild<QProgressBar*>("pgbDownload");
    auto* rate = w.findChild<QLabel*>("lblRate");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(rate, nullptr);
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
        shown.push_back(v);
        barTexts << bar->text();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!rate->text().isEmpty()) rates << rate->text();
    });
    watch.start(0);

    w.findChild<QPushButton*>("cmdStartPrimary")->click();
    watch.stop();

    EXPECT_TRUE(dialogs.boxes.empty());
    ASSERT_EQ(board->sdram().count('p'), 1u);
    EXPECT_EQ(board->sdram().at('p').data, secondary);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](int v) { return v > 0 && v < 100; }))
        << "the bar only jumped";
    // The bar shows the percentage alone; beside it, under way, the rate and
    // the time left, as vrxload's progress line shows them (their figures
    // depend on the machine's pace), the rate never above what 115200 baud
    // carries (11.25 KiB/s, shown as 11.3 at most).
    static const QRegularExpression percent("^\\d+%$");
    for (const QString& t : barTexts) EXPECT_TRUE(percent.match(t).hasMatch()) << t.toStdString();
    static const QRegularExpression shape("^(\\d+(?:\\.\\d)?) (B|KiB|MiB)/s  \\d+:\\d\\d left$");
    ASSERT_FALSE(rates.isEmpty());
    for (const QString& t : rates) {
        const QRegularExpressionMatch m = shape.match(t);
        ASSERT_TRUE(m.hasMatch()) << t.toStdString();
        const double unit = m.captured(2) == "B"     ? 1.0
                            : m.captured(2) == "KiB" ? 1024.0
                                                     : 1048576.0;
        EXPECT_LE(m.captured(1).toDouble() * unit, 11.3 * 1024) << t.toStdString();
    }
    EXPECT_TRUE(board->violations().isEmpty()) << board->violations().join("; ").toStdString();
}

// A script in terminal mode at 115200 baud against a terminal that is slow
// with each line and throttles the loader with XOFF/XON: every line arrives,
// in order, and the run ends with its summary.
TEST_F(EndToEndTest, AScriptAtTheLineRateMeetsXoffAndCompletes) {
    board->setMode(sim::Mode::Terminal);
    board->setLinePace(sim::kDefaultBaud);
    board->setXoff(true);
    sim::TerminalConfig terminal;
    terminal.echo = false;
    terminal.prompt = "=> ";
    terminal.lineTimeMs = 10;
    board->setTerminal(terminal);
    LoaderWindow& w = makeWindow();
    w.findChild<QPushButton*>("cmdTerminal")->click();
    ASSERT_TRUE(loaderState().bTerminalMode);
    ASSERT_TRUE(terminalRunsAfterOpening());
    ASSERT_TRUE(spinUntil([&] { return w.logText().endsWith("=> "); }))
        << "the prompt after the reset";
    board->clearCapture();

    QByteArray script;
    QByteArray expected;
    for (int i = 0; i < 30; ++i) {
        const QByteArray line =
            "setenv v" + QByteArray::number(i) + " " + QByteArray(40, 'a' + i % 26);
        script += ">" + line + "/n\r\n";
        expected += line + "\r";
    }
    script += "<=> \r\n";
    dialogs.fileAnswers.push_back(writeFile(folder.path(), "load.scr", script));
    w.findChild<QAction*>("mnuExecScript")->trigger();

    EXPECT_EQ(w.findChild<QLabel*>("staStatus.Panels(1)")->text(), "31 script lines executed.");
    ASSERT_TRUE(spinUntil([&] { return board->received().size() >= expected.size(); }));
    EXPECT_TRUE(board->received() == expected) << "lines lost or reordered";
    EXPECT_TRUE(board->events().contains("terminal: XOFF sent"));
    EXPECT_TRUE(board->violations().isEmpty()) << board->violations().join("; ").toStdString();
}

}  // namespace
}  // namespace vrx::test
