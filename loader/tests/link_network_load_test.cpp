// Every sequence through ser2net, on both kinds of network port: the link on
// the programs' port line, ser2net serving the simulated board's
// pseudo-terminal, and the board checking every byte it receives.
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "port/port_line.h"
#include "port/port_url.h"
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
// Beyond the line's own lead: one piece of a transfer, written after the
// count of room it was sized by, and the board's own read of a burst.
constexpr qint64 kLeadSlack = 1024;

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
    // Sooner than the response time-out could have ended it; a loaded
    // machine may take a good part of a second to notice the loss.
    EXPECT_LT(sinceKill.elapsed(), kResponseTimeoutMs);
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_TRUE(front.boxes.boxes[0].text.startsWith(
        "Error communicating with COM1\r\nor other download problem\r\nError: "))
        << front.boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(lines(front.log).endsWith("Sending code .. " + kCancelLine))
        << lines(front.log).toStdString();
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

// A board that takes bytes at the line rate: the count and the progress
// never run ahead of what it took by more than the line's lead, however the
// network and the server buffer.
TEST_P(NetworkLoadTest, TheCountNeverRunsAheadOfTheFarWire) {
    ASSERT_TRUE(serving);
    board->setLinePace(115200);
    front.slotData[1].ticked = false;
    const QByteArray image = pattern(20000, 48);
    setSlot(0, "paced.bin", image, "0x0000");
    qint64 taken = 0;
    qint64 lead = 0;
    qint64 wireLead = 0;
    // The simulated board runs in this process: on a loaded machine its pace
    // timer fires late and it falls behind a real UART, which never stalls.
    // The bound holds the count to a wire that carries bytes at the line
    // rate from the board's first byte on, or to the board where it is ahead.
    QElapsedTimer wire;
    QObject::connect(board.get(), &sim::Board::bytesTaken, [&](qint64 count) {
        if (!wire.isValid()) wire.start();
        const qint64 carried = std::max<qint64>(taken, wire.elapsed() * 115200 / 10 / 1000);
        // Just before the board takes more, the count is furthest ahead of it.
        lead = std::max<qint64>(lead, loaderState().lBytesSent - taken);
        wireLead = std::max<qint64>(wireLead, loaderState().lBytesSent - carried);
        taken += count;
    });
    link->cmdStartPrimary_Click();
    // The last bytes are still on their way: nothing answers a primary
    // loaded without a secondary.
    QElapsedTimer net;
    net.start();
    while ((!board->iram() || board->iram()->received < image.size()) && net.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(board->iram().has_value()) << lines(front.log).toStdString();
    ASSERT_EQ(board->iram()->data, image);
    std::printf(
        "[ lead     ] %s: the count ran %lld bytes ahead of the board at most, "
        "%lld ahead of a wire at the line rate\n",
        GetParam(), static_cast<long long>(lead), static_cast<long long>(wireLead));
    EXPECT_LE(wireLead, kWriteHighWater + kLeadSlack);
    expectNoViolations();
}

// Another client holds the port: ser2net turns the load away at once, over
// rfc2217:// while the settings are agreed, over socket:// right after the
// connection stands. Either way the outcome and the box give ser2net's own
// words and its kickolduser option, not a device that went away.
TEST_P(NetworkLoadTest, APortAnotherClientHoldsTurnsTheLoadAwayWithSer2netsWords) {
    ASSERT_TRUE(serving);
    setSlot(0, "primary.bin", pattern(300, 42), "0x0");
    const std::optional<PortUrl> url = ParsePortUrl(front.url);
    ASSERT_TRUE(url);
    bool held = false;
    QObject::connect(pty.get(), &sim::PtyLine::peerOpened, [&] { held = true; });
    QTcpSocket holder;
    holder.connectToHost(url->host, url->port);
    ASSERT_TRUE(holder.waitForConnected(5000));
    // ser2net opens the device for the first client before it turns a second away.
    QElapsedTimer net;
    net.start();
    while (!held && net.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_TRUE(held);

    link->cmdStartPrimary_Click();

    const SequenceOutcome outcome = link->outcome();
    EXPECT_TRUE(outcome.cause.contains("the server closed the connection"))
        << outcome.cause.toStdString();
    // ser2net's words, unless TCP dropped them with its reset (a server that
    // closes with the client's opening unread resets the connection).
    EXPECT_TRUE(
        outcome.cause.contains("already in use\"\nser2net serves a port to one client at a time") ||
        outcome.cause.contains("; another client may hold the port\nser2net serves a port"))
        << outcome.cause.toStdString();
    EXPECT_TRUE(outcome.cause.contains("kickolduser")) << outcome.cause.toStdString();
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_TRUE(front.boxes.boxes[0].text.contains("kickolduser"))
        << front.boxes.boxes[0].text.toStdString();
    EXPECT_FALSE(line.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkLoadTest, ::testing::Values("rfc2217", "socket"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vrx::test
