// The window on a COMn that [PORTS] maps to a network port: ser2net serves
// the simulated board's pseudo-terminal, the window lists the URL and loads
// through it on the programs' port line.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "port/port_line.h"
#include "sim/board.h"
#include "sim/pty_board.h"
#include "sim/pty_line.h"
#include "tests/ser2net_fixture.h"
#include "tests/telnet_server_fixture.h"
#include "tests/ui_test_support.h"

namespace vrx::test {
namespace {

class NetworkPortWindowTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        pty = std::make_unique<sim::PtyLine>();
        board = std::make_unique<sim::Board>(*pty, sim::Mode::Auto);
        sim::connectBoard(*pty, *board);
    }
    void TearDown() override {
        WindowFixture::TearDown();
        server.stop();
        board.reset();
        pty.reset();
    }

    std::unique_ptr<sim::PtyLine> pty;
    std::unique_ptr<sim::Board> board;
    Ser2net server;
    PortLine line;
};

TEST_F(NetworkPortWindowTest, ACom3MappedToAnRfc2217UrlListsItAndLoadsThroughIt) {
    ASSERT_TRUE(server.start({pty->slavePath()}));
    const QString url = server.served.front().rfc2217;
    const QByteArray primary(300, 'P');
    const QByteArray secondary(5000, 'S');
    writeFile(folder.path(), "primary.bin", primary);
    writeFile(folder.path(), "secondary.bin", secondary);
    writeFile(folder.path(), "VRX5520_Loader.INI",
              "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n");
    WindowSetup setup;
    setup.portDevice = [url](int port) { return port == 3 ? url : QString(); };
    LoaderWindow& w = openWindow(line, setup);
    w.show();

    auto* ports = w.findChild<QComboBox*>("cmbComPort");
    EXPECT_EQ(ports->itemText(2), "COM3: " + url);
    ports->setCurrentIndex(2);
    EXPECT_EQ(w.findChild<QLabel*>("lblDevice")->text(), url);

    w.findChild<QPushButton*>("cmdStartPrimary")->click();
    EXPECT_FALSE(loaderState().bBusy);
    ASSERT_TRUE(board->iram()) << w.logText().toStdString();
    EXPECT_EQ(board->iram()->data, primary);
    ASSERT_EQ(board->sdram().count('p'), 1u) << w.logText().toStdString();
    EXPECT_EQ(board->sdram().at('p').data, secondary);
    EXPECT_TRUE(board->violations().isEmpty()) << board->violations().join("; ").toStdString();
    EXPECT_TRUE(w.findChild<QPushButton*>("cmdURK")->isEnabled());
    EXPECT_TRUE(line.isRemote());
}

// A server that takes the connection and does not answer keeps the opening
// waiting: the window says what it waits for and shows it waits; Cancel ends
// the wait as the user's own stop, with no error box, and the cancel line
// does not claim to close a port that never opened. Each way into an
// opening: the primary load and the terminal button.
TEST_F(NetworkPortWindowTest, AnOpeningWaitsVisiblyAndCancelEndsItWithoutAnErrorBox) {
    writeFile(folder.path(), "primary.bin", QByteArray(300, 'P'));
    writeFile(folder.path(), "VRX5520_Loader.INI", "[BINFILES]\nPRIMARY=primary.bin,0x0\n");
    TelnetServer server(TelnetServer::Play::Silent);
    WindowSetup setup;
    setup.portDevice = [&server](int port) { return port == 3 ? server.url() : QString(); };
    LoaderWindow& w = openWindow(line, setup);
    w.show();
    w.findChild<QComboBox*>("cmbComPort")->setCurrentIndex(2);
    auto* state = w.findChild<QLabel*>("lblState");

    for (const char* button : {"cmdStartPrimary", "cmdTerminal"}) {
        SCOPED_TRACE(button);
        dialogs.boxes.clear();
        QString seenLog;
        bool waitShown = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (state->text() != "Opening...") return;
            waitShown = w.cursor().shape() == Qt::BusyCursor;
            seenLog = w.logText();
            watch.stop();
            w.findChild<QPushButton*>("cmdCancel")->click();
        });
        watch.start();
        w.findChild<QPushButton*>(button)->click();
        watch.stop();
        EXPECT_TRUE(seenLog.endsWith("--- Opening " + server.url() +
                                     ": waiting for the server (Cancel stops) ---\r\n"))
            << seenLog.toStdString();
        EXPECT_TRUE(waitShown);
        EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
        EXPECT_EQ(state->text(), "Closed...");
        EXPECT_NE(w.cursor().shape(), Qt::BusyCursor);
        EXPECT_FALSE(loaderState().bBusy);
        EXPECT_FALSE(line.isOpen());
    }
    EXPECT_TRUE(w.logText().contains("--- Cancel download ---")) << w.logText().toStdString();
    EXPECT_FALSE(w.logText().contains("Cancel download, closing port"))
        << w.logText().toStdString();
}

}  // namespace
}  // namespace vrx::test
