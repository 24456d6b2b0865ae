// The frame operations of the flash loader protocol against scripted bytes on
// the in-memory line: the command frame on the wire, the acknowledgement
// compared byte by byte, and information frames of every length class.
#include "link/link_error.h"
#include "link/link_protocol.h"
#include "link/wire_format.h"
#include "tests/link_fake_front.h"
#include "tests/link_test_peer.h"

namespace vrx::test {
namespace {

using FramesTest = LinkFixture;

// Frame layout as these tests use it: STX 02, a four-byte little-endian total length L, a code
// byte, L minus 9 payload bytes, two more bytes, then ETX 03. So 0a000000 gives the
// acknowledgement's ten bytes.
const QByteArray kAck = QByteArray::fromHex("020a0000000606170003");

// With no payload, the code byte appears twice, followed by two zero bytes and ETX: 0xA6 gives 02
// 0a000000 a6 a6 0000 03.
TEST_F(FramesTest, CommandFramesGoOnTheLineAsTenBytes) {
    peer(*link).OpenPort();
    peer(*link).SendCommandFrame(0xA6);
    EXPECT_EQ(boardReceived(), QByteArray::fromHex("020a000000a6a6000003"));
    peer(*link).SendCommandFrame(0xB1);
    EXPECT_EQ(boardReceived(), QByteArray::fromHex("020a000000b1b1000003"));
}

// Every frame the loader sends, as the protocol layer builds it from its
// parts, against the bytes the flash loader expects.
TEST_F(FramesTest, TheProtocolLayerSendsEachFrameByteForByte) {
    peer(*link).OpenPort();
    // The protocol layer is built straight on the loader's end of the line, and both of its
    // callbacks always answer false.
    WaitDeadline waits(clock, {});
    LinkProtocol protocol(loaderEnd(), clock, waits,
                          {[] { return false; }, [] { return false; }, {}});
    // Flash header example: length 0x18 (24), code ae, then the address 0x40000 as 00000400 and
    // the size 0x20000 as 00000200, both little-endian. The last byte of 010001 carries the bool,
    // and it becomes 00 when the bool is false.
    const std::pair<const char*, std::function<void()>> frames[] = {
        {"020a000000a6a6000003", [&] { protocol.sendCommandFrame(wire::kVersionRequest); }},
        {"020a000000b1b1000003", [&] { protocol.sendCommandFrame(wire::kFlashComplete); }},
        {"020c000000a3a30000000003", [&] { protocol.sendEndOfData(); }},
        {"02180000"
         "00ae"
         "00000400"
         "00000200"
         "03000000"
         "010001"
         "0000"
         "03",
         [&] { protocol.sendFlashHeader(0x40000, 0x20000, true); }},
        {"02180000"
         "00ae"
         "78563412"
         "ffffffff"
         "03000000"
         "010000"
         "0000"
         "03",
         [&] { protocol.sendFlashHeader(0x12345678, 0xFFFFFFFF, false); }},
        {"020c000000af"
         "616263"
         "000003",
         [&] {
             // The announced payload of 3 makes L equal 9 plus 3, which is 0x0c. The three bytes
             // sent between beginFrame and endFrame land between the code af and the trailer.
             protocol.beginFrame(wire::kFlashData, 3);
             protocol.send("abc");
             protocol.endFrame();
         }},
    };
    for (const auto& [hex, send] : frames) {
        send();
        EXPECT_EQ(boardReceived().toHex(), QByteArray(hex)) << hex;
    }
}

// leftUnread shows where the comparison stopped. For the zero trailer, byte 7 is 00 instead of 17,
// so 8 bytes are read and 2 remain. For code 0x15, byte 5 differs, so 4 remain. A missing STX
// leaves 9 unread. A wrong ETX is only found at byte 9, so nothing remains.
TEST_F(FramesTest, GetAckStopsAtTheFirstDifferingByte) {
    struct Case {
        const char* name;
        QByteArray received;
        bool result;
        qint64 leftUnread;
        QString log;
    };
    const Case cases[] = {
        {"the acknowledgement", kAck, true, 0, "get ACK .. done!\n"},
        {"ack followed by more", kAck + "x", true, 1, "get ACK .. done!\n"},
        {"zero trailer", QByteArray::fromHex("020a0000000606000003"), false, 2, "get ACK .. "},
        {"code 0x15", QByteArray::fromHex("020a0000001515170003"), false, 4, "get ACK .. "},
        {"no STX", QByteArray::fromHex("150a0000000606170003"), false, 9, "get ACK .. "},
        {"wrong ETX", QByteArray::fromHex("020a0000000606170004"), false, 0, "get ACK .. "},
    };
    peer(*link).OpenPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's leftovers so that bytesWaiting counts only this case's bytes.
        loaderEnd().discardInput();
        front.log.clear();
        loaderEnd().inject(c.received);
        EXPECT_EQ(peer(*link).GetAck(), c.result);
        EXPECT_EQ(loaderEnd().bytesWaiting(), c.leftUnread);
        EXPECT_EQ(lines(front.log), c.log);
    }
}

// A cancel raised before the call makes GetAck fail without reading anything, so all ten
// acknowledgement bytes stay waiting.
TEST_F(FramesTest, GetAckAfterACancelRequestFailsAtOnce) {
    peer(*link).OpenPort();
    loaderEnd().inject(kAck);
    link->stopSequence(Outcome::Cancelled, kCancelledByUser);
    EXPECT_FALSE(peer(*link).GetAck());
    EXPECT_EQ(loaderEnd().bytesWaiting(), kAck.size());
}

// ReadInfoFrame checks neither the code byte nor the two bytes before ETX. It overwrites the stale
// payload even when that payload is empty, and only the STX reaches the log.
TEST_F(FramesTest, ReadInfoFrameReturnsThePayloadWhateverCodeAndTrailer) {
    struct Case {
        const char* name;
        QByteArray frame;
        QString payload;
    };
    // The L = 20 case: 6 bytes of STX, length and code, 11 payload bytes, then 3 trailer bytes.
    // Payload bytes map one to one onto characters of the same value.
    const Case cases[] = {
        {"nine bytes: empty payload", QByteArray::fromHex("0209000000a6171703"), ""},
        {"L = 20",
         QByteArray::fromHex("021400000077") + "VRX 1.2.3-x" + QByteArray::fromHex("ffee03"),
         "VRX 1.2.3-x"},
        {"binary payload",
         QByteArray::fromHex("020c00000001"
                             "00ff80"
                             "000003"),
         QString(QChar(0)) + QChar(0xFF) + QChar(0x80)},
    };
    peer(*link).OpenPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        front.log.clear();
        loaderEnd().inject(c.frame + "next");
        QString payload = "stale";
        EXPECT_TRUE(peer(*link).ReadInfoFrame(payload));
        EXPECT_EQ(payload, c.payload);
        EXPECT_EQ(front.log, QString(QChar(2))) << "the STX is logged as received";
        EXPECT_EQ(loaderEnd().read(0), QByteArray("next")) << "exactly L bytes are read";
    }
}

// A wrong first byte is logged and answered with false, not with the LinkError that a bad length
// raises below.
TEST_F(FramesTest, ReadInfoFrameRefusesAFrameWithoutStx) {
    peer(*link).OpenPort();
    loaderEnd().inject(QByteArray::fromHex("1509000000a6171703"));
    QString payload;
    EXPECT_FALSE(peer(*link).ReadInfoFrame(payload));
    EXPECT_EQ(lines(front.log), QString(QChar(0x15)) + "invalid character received! Cancelling.\n");
}

// 0x8000 (32768) is one past the limit, and 8 is one below the nine-byte minimum. The accepted
// head is followed by 32762 bytes, which makes up L = 32767 with a 32758-byte payload.
TEST_F(FramesTest, ReadInfoFrameRefusesLengthsOutside9To32767) {
    const std::pair<QByteArray, bool> cases[] = {
        {QByteArray::fromHex("0208000000"), false},
        {QByteArray::fromHex("0200000000"), false},
        {QByteArray::fromHex("0200800000"), false},  // 32768
        {QByteArray::fromHex("02ffffffff"), false},
        {QByteArray::fromHex("02ff7f0000"), true},  // 32767: read in full
    };
    peer(*link).OpenPort();
    for (const auto& [head, accepted] : cases) {
        SCOPED_TRACE(head.toHex().toStdString());
        loaderEnd().discardInput();
        loaderEnd().inject(head);
        QString payload;
        if (accepted) {
            loaderEnd().inject(QByteArray(32767 - 5, 'v'));
            EXPECT_TRUE(peer(*link).ReadInfoFrame(payload));
            EXPECT_EQ(payload.size(), 32767 - 9);
        } else {
            EXPECT_THROW(peer(*link).ReadInfoFrame(payload), LinkError);
        }
    }
}

// A stop inside a frame ends it at once: no byte of it is made up, and a
// frame cut short is no frame, however many zero bytes its rest would have
// matched (the acknowledgement's length and trailer hold zeros).
TEST_F(FramesTest, AStopInsideAFrameEndsItWithoutMakingUpBytes) {
    // Each truncated acknowledgement is left waiting until a stop fires two virtual seconds later.
    // GetAck must fail even when the missing rest is only zeros or the ETX.
    peer(*link).OpenPort();
    for (int cut : {1, 2, 5, 9}) {
        SCOPED_TRACE(cut);
        // Without this, the previous cut's stop would still be set and the next wait would end
        // before it began.
        link->clearStopCause();
        loaderEnd().discardInput();
        loaderEnd().inject(kAck.left(cut));
        clock.callAfter(std::chrono::seconds(2), [this] {
            link->stopSequence(Outcome::Cancelled, "cancelled by the user");
        });
        EXPECT_FALSE(peer(*link).GetAck());
    }
    // The info frame is 13 bytes long (0x0d): 6 head bytes, "v1.0" and 3 trailer bytes. Cutting 12
    // bytes leaves only the STX.
    for (int cut : {1, 5, 6, 12}) {
        SCOPED_TRACE(cut);
        link->clearStopCause();
        loaderEnd().discardInput();
        const QByteArray frame =
            QByteArray::fromHex("020d000000a6") + "v1.0" + QByteArray::fromHex("000003");
        loaderEnd().inject(frame.left(frame.size() - cut));
        clock.callAfter(std::chrono::seconds(2), [this] {
            link->stopSequence(Outcome::Cancelled, "cancelled by the user");
        });
        QString payload = "stale";
        EXPECT_FALSE(peer(*link).ReadInfoFrame(payload));
        EXPECT_EQ(payload, "stale");
    }
}

// --wait bounds the wait for one answer, from its first byte to its last: a
// frame that trickles in a byte at a time never keeps the loader longer.
TEST_F(FramesTest, TheWaitBoundCoversTheWholeFrameNotEachByte) {
    // The 32767-byte frame arrives at one byte per virtual second and would take hours, yet the
    // read must give up within the 3-second bound with TimedOut.
    peer(*link).OpenPort();
    link->setWaitBound(std::chrono::seconds(3));
    QByteArray frame = QByteArray::fromHex("02ff7f0000a6") + QByteArray(32767 - 6, 'v');
    // The lambda reschedules itself every virtual second until the frame is used up. It captures
    // by reference, so reassigning frame below lets it trickle the acknowledgement too.
    std::function<void()> trickle = [&] {
        if (frame.isEmpty()) return;
        loaderEnd().inject(frame.left(1));
        frame.remove(0, 1);
        clock.callAfter(std::chrono::seconds(1), trickle);
    };
    trickle();
    const Clock::TimePoint start = clock.now();
    QString payload;
    EXPECT_FALSE(peer(*link).ReadInfoFrame(payload));
    EXPECT_LE(clock.now() - start, std::chrono::seconds(3));
    ASSERT_TRUE(link->stopCause());
    EXPECT_EQ(link->stopCause()->kind, Outcome::TimedOut);

    // The ten acknowledgement bytes would need nine virtual seconds in all, which is beyond the
    // 3-second bound.
    link->clearStopCause();
    loaderEnd().discardInput();
    frame = kAck;
    trickle();
    const Clock::TimePoint ackStart = clock.now();
    EXPECT_FALSE(peer(*link).GetAck());
    EXPECT_LE(clock.now() - ackStart, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vrx::test
