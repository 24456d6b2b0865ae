// Every sequence through ser2net, on both kinds of network port: the link on
// the programs' port line, ser2net serving the simulated board's
// pseudo-terminal, and the board checking every byte it receives.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "link/port_line.h"
#include "sim/board.h"
#include "sim/pty_board.h"
#include "sim/pty_line.h"
#include "tests/latency_proxy.h"
#include "tests/link_sequence_fixture.h"
#include "tests/ser2net_fixture.h"
#include "tests/sim_test_support.h"

namespace vrx::test {
namespace {

const QString kVersion = "VRX5520 fl_burn (simulated) 1.0";

class NetworkLoadTest : public ::testing::TestWithParam<const char*> {
  protected:
    struct UrlFront : FakeFront {
        QString url;
        QString deviceForPort(int) const override { return url; }
    };

    NetworkLoadTest() {
        ensureCoreApplication();
        LinkFixture::freshLoaderState();
        pty = std::make_unique<sim::PtyLine>();
        board = std::make_unique<sim::Board>(*pty, sim::Mode::Auto);
        board->setVersionText(kVersion.toLatin1());
        sim::connectBoard(*pty, *board);
        serving = server.start({pty->slavePath()});
        if (serving) {
            const Ser2net::Served& port = server.served.front();
            front.url = QString(GetParam()) == "rfc2217" ? port.rfc2217 : port.socket;
        }
        link = std::make_unique<Link>(line, front);
    }
    ~NetworkLoadTest() override {
        link.reset();
        line.close();
        server.stop();
        board.reset();
        pty.reset();
        resetLoaderState();
    }

    QString makeFile(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    void setSlot(int slot, const QString& name, const QByteArray& bytes, const QString& address) {
        front.slotData[size_t(slot)] = {true, makeFile(name, bytes), address,
                                        sizeText(bytes.size())};
    }
    void expectNoViolations() {
        EXPECT_TRUE(board->violations().isEmpty()) << board->violations().join("\n").toStdString();
    }

    QTemporaryDir dir;
    std::unique_ptr<sim::PtyLine> pty;
    std::unique_ptr<sim::Board> board;
    Ser2net server;
    bool serving = false;
    PortLine line;
    UrlFront front;
    std::unique_ptr<Link> link;
};

TEST_P(NetworkLoadTest, PrimarySecondaryImagesAndFlashArriveByteExact) {
    ASSERT_TRUE(serving);
    const QByteArray primary = pattern(2000, 40);
    const QByteArray secondary = pattern(30000, 41);
    setSlot(0, "primary.bin", primary, "0x0000");
    setSlot(1, "secondary.bin", secondary, "0x80000004");
    link->cmdStartPrimary_Click();
    EXPECT_EQ(lines(front.log), kPrimaryLog + kSecondaryLog);
    ASSERT_TRUE(board->iram().has_value());
    EXPECT_EQ(board->iram()->data, primary);
    ASSERT_TRUE(board->sdram().count('p'));
    EXPECT_EQ(board->sdram().at('p').data, secondary);
    EXPECT_TRUE(front.boxes.boxes.empty());

    const std::vector<QByteArray> images = {pattern(5000, 42), pattern(700, 43), pattern(9000, 44)};
    const char* letters = "urk";
    const char* addresses[] = {"0x80100000", "0x80800000", "0x83000000"};
    for (int i = 0; i < 3; ++i)
        setSlot(2 + i, QString("image%1.bin").arg(i), images[size_t(i)], addresses[i]);
    link->cmdURK_Click();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(board->sdram().count(letters[i])) << letters[i];
        EXPECT_EQ(board->sdram().at(letters[i]).data, images[size_t(i)]) << letters[i];
    }
    EXPECT_TRUE(front.boxes.boxes.empty());
    expectNoViolations();

    // Flash programming opens the port afresh: the board resets into its boot ROM.
    link->ClosePort();
    const QByteArray flBurn = "fl_burn (test)\n" + pattern(300, 45);
    const QByteArray flash = pattern(20000, 46);
    front.slotData[0].ticked = false;
    front.slotData[1].ticked = false;
    setSlot(6, "fl_burn.bin", flBurn, "0x0000");
    setSlot(5, "flash.img", flash, "0x00040000");
    front.erase = true;
    front.log.clear();
    link->cmdPrgFlash_Click();
    EXPECT_TRUE(lines(front.log).endsWith("Sending NAND FLASH COMPLETE.. get ACK .. done!\n"))
        << lines(front.log).toStdString();
    EXPECT_EQ(board->iram()->data, flBurn);
    EXPECT_TRUE(board->nand().complete);
    EXPECT_TRUE(board->nand().erase);
    EXPECT_EQ(board->nand().data, flash);
    EXPECT_TRUE(front.boxes.boxes.empty());
    expectNoViolations();
}

// ser2net going away mid-transfer is the device going away: the sequence ends
// on its error path at once, not at a time-out.
TEST_P(NetworkLoadTest, Ser2netKilledMidTransferEndsOnTheErrorPathAtOnce) {
    ASSERT_TRUE(serving);
    front.slotData[1].ticked = false;
    setSlot(0, "big.bin", pattern(60000, 47), "0x0000");
    QElapsedTimer sinceKill;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (loaderState().lBytesSent <= 10000) return;
        poll.stop();
        server.kill();
        sinceKill.start();
    });
    poll.start(1);
    link->cmdStartPrimary_Click();
    ASSERT_TRUE(sinceKill.isValid());
    EXPECT_LT(sinceKill.elapsed(), 1000);
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_TRUE(front.boxes.boxes[0].text.startsWith(
        "Error communicating with COM1\r\nor other download problem\r\nError: "))
        << front.boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(lines(front.log).endsWith("Sending code .. " + kCancelLine));
    EXPECT_FALSE(line.isOpen());
    EXPECT_FALSE(loaderState().bBusy);
}

// With 100 ms each way between the loader and ser2net, the loader's purges
// reach the board a round trip apart, with its line settings and once it has
// opened: the board resets on ser2net's opening of the device alone, and the
// loader meets one boot ID, not a second one in the middle of its handshake.
TEST_P(NetworkLoadTest, OverASlowNetworkTheBoardResetsOnItsOpeningAlone) {
    ASSERT_TRUE(serving);
    const QUrl served(front.url);
    LatencyProxy slowNetwork(quint16(served.port()), 100);
    front.url = QString("%1://127.0.0.1:%2").arg(served.scheme()).arg(slowNetwork.port());
    board->clearCapture();
    const QByteArray primary = pattern(1500, 48);
    setSlot(0, "primary.bin", primary, "0x0000");
    front.slotData[1].ticked = false;
    link->cmdStartPrimary_Click();
    EXPECT_TRUE(lines(front.log).startsWith(kPrimaryLog))
        << lines(front.log).toStdString() << board->events().join("\n").toStdString();
    // The last bytes are still on their way when the sequence ends.
    EXPECT_TRUE(simtest::pumpUntil(steadyClock(), [&] {
        return board->iram() && board->iram()->data.size() == primary.size();
    }));
    ASSERT_TRUE(board->iram().has_value());
    EXPECT_EQ(board->iram()->data, primary);
    EXPECT_EQ(board->events().filter("reset #").size(), 1)
        << board->events().join("\n").toStdString();
    expectNoViolations();
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkLoadTest, ::testing::Values("rfc2217", "socket"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vrx::test
