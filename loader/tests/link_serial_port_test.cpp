// The QSerialPort line over a pseudo-terminal, end to end, and the mapping of
// COM1..COM8 to device paths.
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "port/port_map.h"
#include "port/qserialport_line.h"
#include "tests/link_fake_front.h"
#include "tests/link_pty.h"
#include "tests/link_test_peer.h"
#include "tests/link_virtual_clock.h"

namespace vrx::test {
namespace {

// Each test gets its own pseudo-terminal and a QSerialPortLine that starts closed; tests open the
// line on the pty's slave path and play the device through the master.
class SerialPortLineTest : public ::testing::Test {
  protected:
    SerialPortLineTest() { ensureCoreApplication(); }
    PtyMaster pty;
    QSerialPortLine line;
};

// What reaches the master, running the event loop meanwhile (the line hands
// its bytes over from a short timer).
QByteArray readFromMaster(PtyMaster& pty, qsizetype expected) {
    // Collects what the master has, a piece at a time, until `expected` bytes are in; if spinUntil
    // gives up first, the shorter buffer is returned and the caller's comparison fails.
    QByteArray got;
    spinUntil([&] {
        got += pty.readAvailable(0);
        return got.size() >= expected;
    });
    return got;
}

// Every byte value from 0 to 255 in order, NUL and control characters included, so a line that
// altered, swallowed or reordered any of them fails the comparison.
QByteArray allByteValues() {
    QByteArray bytes;
    for (int v = 0; v < 256; ++v) bytes.append(char(v));
    return bytes;
}

TEST_F(SerialPortLineTest, BytesCrossUnchangedInBothDirections) {
    line.open(pty.slavePath(), kLineSettings);
    ASSERT_TRUE(line.isOpen());
    EXPECT_EQ(line.device(), pty.slavePath());

    line.write(allByteValues());
    EXPECT_EQ(readFromMaster(pty, 256), allByteValues());

    int arrivals = 0;
    QObject::connect(&line, &SerialLine::dataArrived, [&] { ++arrivals; });
    pty.write(allByteValues());
    ASSERT_TRUE(spinUntil([&] { return line.bytesWaiting() >= 256; }));
    EXPECT_GT(arrivals, 0);
    // read(1) takes just the first byte, the NUL; read(0) then takes all 255 still waiting.
    EXPECT_EQ(line.read(1), QByteArray(1, '\0'));
    EXPECT_EQ(line.read(0), allByteValues().mid(1));
}

TEST_F(SerialPortLineTest, ByteByByteSendsArriveCompleteAndInOrder) {
    line.open(pty.slavePath(), kLineSettings);
    // Each byte is written on its own and the event loop runs after it, so 65,536 separate
    // hand-overs must keep their order.
    const QByteArray data = allByteValues().repeated(256);  // 64 KiB
    QByteArray got;
    for (qsizetype i = 0; i < data.size(); ++i) {
        line.write(data.mid(i, 1));
        QCoreApplication::processEvents();
        // Draining the master every 1000 bytes keeps the pseudo-terminal's buffer from filling
        // while the sends go on.
        if (i % 1000 == 0) got += pty.readAvailable(0);
    }
    got += readFromMaster(pty, data.size() - got.size());
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes lost, doubled or reordered";
}

// Offers the master as much of `data` from `offset` on as it takes now;
// sets `pushedBack` when it took less than offered.
qsizetype offerToMaster(PtyMaster& pty, const QByteArray& data, qsizetype offset,
                        bool& pushedBack) {
    // A negative return from write counts as nothing taken, so `pushedBack` is then set too, as
    // long as bytes remain.
    const ssize_t n = ::write(pty.fd(), data.constData() + offset, size_t(data.size() - offset));
    const qsizetype taken = n > 0 ? qsizetype(n) : 0;
    pushedBack = offset + taken < data.size();
    return taken;
}

// A device that sends more than the loader takes fills the line's buffer up
// to its cap and then has to wait; once the loader reads again, byte by byte
// as its waits do or all at once as the terminal does, every byte arrives.
TEST_F(SerialPortLineTest, ReadAheadStopsAtItsCapAndTheRestArrivesWhenRead) {
    line.open(pty.slavePath(), kLineSettings);
    EXPECT_EQ(line.readAheadLimit(), kReadAhead);
    // 256 bytes repeated 4096 times is 1,048,576 bytes, far more than the line's read-ahead cap,
    // so the device is bound to be pushed back.
    const QByteArray data = allByteValues().repeated(4096);  // 1 MiB
    qsizetype offered = 0;
    bool pushedBack = false;
    qint64 mostWaiting = 0;
    ASSERT_TRUE(spinUntil([&] {
        offered += offerToMaster(pty, data, offered, pushedBack);
        mostWaiting = std::max(mostWaiting, line.bytesWaiting());
        // Stops only when the master refused bytes and the line holds its full cap, i.e. the line
        // stopped reading rather than the test running out of data.
        return pushedBack && line.bytesWaiting() >= kReadAhead;
    })) << "held "
        << line.bytesWaiting();
    EXPECT_EQ(mostWaiting, kReadAhead);
    EXPECT_LT(offered, data.size()) << "the device was made to wait";

    QByteArray got;
    bool byteByByte = true;
    ASSERT_TRUE(spinUntil(
        [&] {
            if (offered < data.size()) offered += offerToMaster(pty, data, offered, pushedBack);
            mostWaiting = std::max(mostWaiting, line.bytesWaiting());
            // The first half of the data is read one byte at a time and the rest in whole reads;
            // `byteByByte` is worked out again after each read, so the switch happens once 524,288
            // bytes are in.
            if (byteByByte) {
                while (line.bytesWaiting() > 0) got += line.read(1);
            } else {
                got += line.read(0);
            }
            byteByByte = got.size() < data.size() / 2;
            return got.size() >= data.size();
        },
        20000));
    // Still exactly the cap: the line never held more, even while the device kept offering.
    EXPECT_EQ(mostWaiting, kReadAhead);
    EXPECT_TRUE(got == data) << "got " << got.size() << " bytes";
}

TEST_F(SerialPortLineTest, ClosingSendsWhatWasWrittenBefore) {
    line.open(pty.slavePath(), kLineSettings);
    line.write("last words");
    line.close();
    EXPECT_EQ(pty.readAvailable(1000), QByteArray("last words"));
}

TEST_F(SerialPortLineTest, DiscardDropsWhatArrivedBefore) {
    line.open(pty.slavePath(), kLineSettings);
    pty.write("stale");
    ASSERT_TRUE(spinUntil([&] { return line.bytesWaiting() == 5; }));
    // The five bytes that already arrived are dropped, so nothing waits afterwards.
    line.discardInput();
    EXPECT_EQ(line.bytesWaiting(), 0);
}

TEST_F(SerialPortLineTest, DtrAndFlowControlOnAPseudoTerminalAreHarmless) {
    line.setFlowControl(FlowControl::XonXoff);  // closed: kept for the next open
    line.open(pty.slavePath(), kLineSettings);
    // On a pseudo-terminal these calls must not throw, and the write after them must still reach
    // the master.
    EXPECT_NO_THROW(line.setDtr(false));
    EXPECT_NO_THROW(line.setDtr(true));
    EXPECT_NO_THROW(line.setFlowControl(FlowControl::None));
    line.write("ok");
    EXPECT_EQ(readFromMaster(pty, 2), QByteArray("ok"));
}

TEST_F(SerialPortLineTest, OpenFailuresAreSerialErrorsNamingTheDevice) {
    try {
        // The path cannot exist, so open must fail with a SerialError whose text names the device.
        line.open("/dev/ttyNOSUCHDEVICE7", kLineSettings);
        FAIL() << "opened a missing device";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("/dev/ttyNOSUCHDEVICE7"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(line.isOpen());
    // The settings follow the "baud,parity,data,stop" form of kLineSettings; "Q" is no parity
    // letter, so the open is refused before the port is left open.
    EXPECT_THROW(line.open(pty.slavePath(), "115200,Q,8,1"), SerialError);
    EXPECT_FALSE(line.isOpen()) << "refused settings leave the port closed";
    EXPECT_THROW(line.write("x"), SerialError);
}

TEST_F(SerialPortLineTest, ClosingTheOtherSideLosesTheLine) {
    line.open(pty.slavePath(), kLineSettings);
    bool lost = false;
    QObject::connect(&line, &SerialLine::lineLost, [&] { lost = true; });
    // Closing the master is the device going away: the line must report lineLost on its own,
    // close, and refuse writes.
    pty.close();
    ASSERT_TRUE(spinUntil([&] { return lost; }));
    EXPECT_FALSE(line.isOpen());
    EXPECT_THROW(line.write("x"), SerialError);
}

// Link over the pseudo-terminal: the wait wakes on bytes from the device and
// sends reach it.
TEST_F(SerialPortLineTest, LinkTalksOverThePseudoTerminal) {
    resetLoaderState();
    struct PtyFront : FakeFront {
        QString path;
        QString deviceForPort(int) const override { return path; }
    } ptyFront;
    ptyFront.path = pty.slavePath();
    Link link(line, ptyFront);
    // Bytes sent before the port opens must not count as an answer: after OpenPort nothing is
    // waiting.
    pty.write("before open");
    QCoreApplication::processEvents();
    peer(link).OpenPort();
    EXPECT_EQ(line.bytesWaiting(), 0);

    // The '5' arrives 20 ms into the ExpectChar wait, so the wait has to wake on arriving bytes.
    QTimer::singleShot(20, [&] { pty.write("5"); });
    EXPECT_TRUE(peer(link).ExpectChar("5"));
    peer(link).SendText("A");
    // The address 0x80000004 goes out as the four bytes 04 00 00 80, least significant first,
    // after the 'A'.
    peer(link).sendField("0x80000004");
    EXPECT_EQ(readFromMaster(pty, 5), QByteArray("A\x04\x00\x00\x80", 5));

    // The master closes while ReadChar waits; the wait must end with a SerialError, and the front
    // end must show the port closed.
    QTimer::singleShot(20, [&] { pty.close(); });
    EXPECT_THROW(peer(link).ReadChar(), SerialError) << "a vanished device ends the wait";
    EXPECT_EQ(ptyFront.portState, "Closed...");
    resetLoaderState();
}

// The device takes the bytes at once; the wire's time, on the clock the line
// is given, is what makes room again.
TEST(SerialPortPaceTest, TheWriterIsPacedOnTheLinesClock) {
    using namespace std::chrono_literals;
    ensureCoreApplication();
    PtyMaster pty;
    VirtualClock clock;
    // The line is given a virtual clock, so the wire's drain time passes only when the test
    // advances it.
    QSerialPortLine line(clock);
    line.open(pty.slavePath(), "115200,N,8,1");
    const qint64 room = line.writeRoom();
    ASSERT_EQ(room, kWriteHighWater);
    line.write(QByteArray(room, 'x'));
    EXPECT_EQ(readFromMaster(pty, room), QByteArray(room, 'x'));
    EXPECT_EQ(line.writeRoom(), 0) << "no time passed on the line's clock";
    EXPECT_GE(line.unsentBytes(), room - 1);
    // 1024 bytes take 88.9 ms at 11,520 bytes a second.
    clock.advance(88ms);
    EXPECT_EQ(line.writeRoom(), 0) << "held to the low mark";
    clock.advance(2ms);
    EXPECT_GE(line.writeRoom(), kWriteHighWater - kWriteLowWater);
    // After a whole second everything is out and the room is back at the high mark.
    clock.advance(1s);
    EXPECT_EQ(line.unsentBytes(), 0);
    EXPECT_EQ(line.writeRoom(), kWriteHighWater);
}

TEST_F(SerialPortLineTest, ADeviceThatVanishesMidTransferFailsTheTransfer) {
    resetLoaderState();
    QTemporaryDir dir;
    const QString path = dir.filePath("image.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 256 × 400 = 102,400 bytes, which is 0x19000, the size text given to slot 5.
    file.write(allByteValues().repeated(400));  // 100 KiB
    file.close();
    struct PtyFront : FakeFront {
        QString path;
        QString deviceForPort(int) const override { return path; }
    } ptyFront;
    ptyFront.path = pty.slavePath();
    ptyFront.slotData[5] = {true, path, "0x0", "0x19000"};
    Link link(line, ptyFront);
    peer(link).OpenPort();
    QTimer drain;
    // The zero-interval timer keeps reading the master so the transfer can go on, and closes it
    // once more than 20,000 bytes were sent, partway through.
    QObject::connect(&drain, &QTimer::timeout, [&] {
        pty.readAvailable(0);
        if (loaderState().lBytesSent > 20000) pty.close();
    });
    drain.start(0);
    bool ok = true;
    // SendCode must fail with a SerialError, clear `ok`, stop before the whole image, and leave
    // the status timer stopped.
    EXPECT_THROW(peer(link).SendCode(5, ok), SerialError);
    EXPECT_FALSE(ok);
    EXPECT_LT(loaderState().lBytesSent, 100 * 1024);
    EXPECT_FALSE(peer(link).timSentStatus().isActive());
    resetLoaderState();
}

TEST(PortMapTest, PresentDevicesFillThePortsUsbAdaptersFirst) {
    // USB adapters come first, ttyUSB before ttyACM, then built-in ports; numbers sort as numbers,
    // so ttyUSB2 precedes ttyUSB10 and ttyS2 precedes ttyS10.
    const PortMap map({}, {"/dev/ttyS1", "/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyUSB10",
                           "/dev/ttyUSB2", "/dev/ttyS10", "/dev/ttyS2"});
    const QStringList expected = {"/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyS0",
                                  "/dev/ttyS1",   "/dev/ttyS2",    "/dev/ttyS10"};
    EXPECT_FALSE(map.isExplicit());
    for (int port = 1; port <= 7; ++port) {
        EXPECT_EQ(map.deviceForPort(port), expected[port - 1]) << "COM" << port;
    }
    // Seven devices fill COM1 to COM7, so COM8 has none.
    EXPECT_EQ(map.deviceForPort(8), "");
}

TEST(PortMapTest, ExplicitEntriesWinForTheirNamesAndTheOtherNamesStillMapAutomatically) {
    // COM3's entry is trimmed of spaces, COM9 lies outside COM1..COM8, and COM4's empty entry
    // leaves COM4 to automatic mapping. The automatic ports 2, 4 and 5 share what is left after
    // ttyUSB1, which COM3 claims: ttyUSB0, then ttyS0, then nothing.
    const PortMap map({{1, "/dev/pts/7"}, {3, " /dev/ttyUSB1 "}, {9, "/dev/ttyS9"}, {4, ""}},
                      {"/dev/ttyS0", "/dev/ttyUSB1", "/dev/ttyUSB0"});
    EXPECT_TRUE(map.isExplicit());
    EXPECT_EQ(map.deviceForPort(1), "/dev/pts/7");
    EXPECT_EQ(map.deviceForPort(2), "/dev/ttyUSB0");
    EXPECT_EQ(map.deviceForPort(3), "/dev/ttyUSB1");
    EXPECT_EQ(map.deviceForPort(4), "/dev/ttyS0") << "an empty entry gives no device";
    EXPECT_EQ(map.deviceForPort(5), "") << "/dev/ttyUSB1 is named once only";
    EXPECT_EQ(map.deviceForPort(9), "") << "only COM1..COM8 exist";
    EXPECT_TRUE(map.isExplicit(3));
    EXPECT_FALSE(map.isExplicit(2));
    EXPECT_FALSE(map.isExplicit(4));
}

TEST(PortMapTest, OneEntryLeavesTheDefaultPortMapped) {
    // COM3 claims ttyS0, so the one device left, ttyS1, goes to COM1, the first port without an
    // entry.
    const PortMap map({{3, "/dev/ttyS0"}}, {"/dev/ttyS0", "/dev/ttyS1"});
    EXPECT_EQ(map.deviceForPort(1), "/dev/ttyS1");
    EXPECT_EQ(map.deviceForPort(3), "/dev/ttyS0");
}

TEST(PortMapTest, TheDescriptionSaysWhereTheDeviceComesFrom) {
    // COM4 is explicit, so the three automatic devices go, USB first, to COM1 to COM3; ttyACM2 is
    // described as USB too.
    const PortMap map({{4, "/dev/ttyS3"}}, {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM2"});
    EXPECT_EQ(map.describePort(1), "COM1 is /dev/ttyUSB0, a USB serial adapter");
    EXPECT_EQ(map.describePort(2), "COM2 is /dev/ttyACM2, a USB serial adapter");
    EXPECT_EQ(map.describePort(3), "COM3 is /dev/ttyS0, a built-in serial port");
    EXPECT_EQ(map.describePort(4), "COM4 is /dev/ttyS3, set in [PORTS]");
    EXPECT_EQ(map.describePort(5), "COM5 maps to no serial device");
}

TEST(PortMapTest, OnlyUsbAdaptersCountAsUsb) {
    struct Case {
        const char* device;
        bool usb;
    };
    // A by-id path with "usb-" in its name counts as USB, but ttyAMA, a pts or a ttyS does not.
    const Case cases[] = {{"/dev/ttyUSB0", true},
                          {"/dev/ttyACM12", true},
                          {"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", true},
                          {"/dev/ttyS0", false},
                          {"/dev/pts/3", false},
                          {"/dev/ttyAMA0", false}};
    for (const Case& c : cases) EXPECT_EQ(IsUsbSerialDevice(c.device), c.usb) << c.device;
}

TEST(PortMapTest, MoreDevicesThanPortsKeepTheFirstEight) {
    QStringList devices;
    // ttyS0 to ttyS11: numeric order keeps ttyS10 and ttyS11 after ttyS7, so COM8 gets ttyS7 and
    // the last four devices go unmapped.
    for (int i = 0; i < 12; ++i) devices << QString("/dev/ttyS%1").arg(i);
    const PortMap map({}, devices);
    EXPECT_EQ(map.deviceForPort(8), "/dev/ttyS7");
}

TEST(PortMapTest, AnUnmappedPortFailsToOpenWithAMessageNamingIt) {
    ensureCoreApplication();
    resetLoaderState();
    struct UnmappedFront : FakeFront {
        QString deviceForPort(int) const override { return ""; }
    } front;
    front.port = 5;
    MemoryLinePair pair;
    // An in-memory line pair is enough here: OpenPort must refuse the empty device name before
    // opening anything, naming the port in its message.
    Link link(*pair.loaderEnd, front);
    try {
        peer(link).OpenPort();
        FAIL() << "opened an unmapped port";
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(), "COM5: no serial device is mapped to this port");
    }
}

}  // namespace
}  // namespace vrx::test
