#include "link/link_protocol.h"

#include <QCoreApplication>
#include <algorithm>
#include <string>

#include "link/link_error.h"
#include "link/wire_format.h"

namespace vrx {

namespace {

// What the close of a port grants beyond the time the line's rate needs, for
// the device's own buffers and a busy machine.
constexpr std::chrono::milliseconds kDrainMargin{1000};
constexpr std::chrono::milliseconds kDrainPoll{20};

}  // namespace

LinkProtocol::LinkProtocol(SerialLine& line, Clock& clock, WaitDeadline& waits, Hooks hooks)
    : line_(line), clock_(clock), waits_(waits), hooks_(std::move(hooks)), response_(clock, [this] {
          checkDeadline();
      }) {}

void LinkProtocol::checkDeadline() {
    if (!response_.passed()) return;
    // Like the program's timer it keeps running until the sequence disarms it.
    response_.start(response_.length());
    if (hooks_.deadlinePassed) hooks_.deadlinePassed();
}

void LinkProtocol::waitForEvents(std::optional<Clock::TimePoint> until) {
    std::optional<Clock::TimePoint> wake = response_.end();
    for (const auto& at : {until, waits_.end()})
        if (at && (!wake || *at < *wake)) wake = at;
    clock_.waitForEvents(wake);
    checkDeadline();
}

qint64 LinkProtocol::waitForRoom(const QString& stallCause) {
    const WaitDeadline::Scope wait = waits_.begin(WaitDeadline::Kind::Room, stallCause);
    // Captured by reference: small enough for std::function to hold without
    // allocating, once per piece of a transfer.
    return vrx::waitForRoom(
        line_, [&] { return stopped(); }, [&] { waitForEvents(); });
}

qint64 LinkProtocol::drainOutput() {
    qint64 left = line_.isOpen() ? line_.unsentBytes() : 0;
    if (left <= 0) return 0;
    const auto carried = std::chrono::duration<double>(double(left) / line_.lineRate());
    Deadline byRate(clock_);
    byRate.start(std::chrono::duration_cast<Clock::Duration>(carried) + kDrainMargin);
    const WaitDeadline::Scope wait = waits_.begin(WaitDeadline::Kind::Drain);
    // A device's queue (the UART's, the kernel's) empties without an event:
    // it is looked at again now and then.
    byRate.waitUntil(
        [&] {
            if (!line_.isOpen()) return true;
            left = line_.unsentBytes();
            return left <= 0 || hooks_.stopRequested() || waits_.check();
        },
        kDrainPoll);
    return left;
}

void LinkProtocol::send(const QByteArray& bytes) {
    if (hooks_.muted() || stopped()) return;
    waitForRoom({});
    if (!stopped()) line_.write(bytes);
}

qint64 LinkProtocol::roomForPiece(qint64 most, const QString& stallCause) {
    const qint64 room = hooks_.muted() ? line_.writeRoom() : waitForRoom(stallCause);
    return std::clamp<qint64>(room, 1, most);
}

qint64 LinkProtocol::sendPiece(const QByteArray& bytes) {
    if (hooks_.muted()) return bytes.size();
    if (stopped()) return 0;
    line_.write(bytes);
    return bytes.size();
}

void LinkProtocol::sendPaced(const QByteArray& bytes, const QString& stallCause) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (!line_.isOpen()) throw SerialError("the port is not open");
        const qint64 room = waitForRoom(stallCause);
        if (stopped()) return;
        if (room <= 0) continue;  // the line closed meanwhile: said above
        const qsizetype piece = qsizetype(std::min<qint64>(room, bytes.size() - sent));
        line_.write(bytes.mid(sent, piece));
        sent += piece;
    }
}

void LinkProtocol::sendByte(std::uint8_t byte) {
    send(QByteArray(1, static_cast<char>(byte)));
}

QByteArray LinkProtocol::fieldBytes(std::uint32_t value) {
    QByteArray bytes;
    for (std::uint32_t k = 0; k < wire::kLengthSize; ++k) bytes.append(char(value >> (8 * k)));
    return bytes;
}

void LinkProtocol::sendField(std::uint32_t value) {
    send(fieldBytes(value));
}

std::optional<std::uint8_t> LinkProtocol::readByte() {
    const WaitDeadline::Scope wait = waits_.begin(WaitDeadline::Kind::Answer);
    // One turn that never blocks, so bytes and flags already there are seen.
    QCoreApplication::processEvents();
    checkDeadline();
    for (;;) {
        // A passed deadline is a stop: the owner latched it.
        if (hooks_.stopRequested()) return std::nullopt;
        if (!line_.isOpen()) throw SerialError("the serial port is closed");
        if (line_.bytesWaiting() > 0) break;
        waitForEvents();
    }
    const QByteArray byte = line_.read(1);
    if (byte.isEmpty()) throw SerialError("the serial port returned no data");
    return static_cast<std::uint8_t>(byte[0]);
}

void LinkProtocol::beginFrame(std::uint8_t code, std::uint32_t payloadSize) {
    sendByte(wire::kStx);
    sendField(wire::kFrameOverhead + payloadSize);
    sendByte(code);
}

void LinkProtocol::endFrame() {
    for (std::uint8_t b : wire::kSentTrailer) sendByte(b);
    sendByte(wire::kEtx);
}

void LinkProtocol::sendCommandFrame(std::uint8_t code) {
    beginFrame(code, wire::kCodeSize);
    sendByte(code);
    endFrame();
}

void LinkProtocol::sendEndOfData() {
    beginFrame(wire::kEndOfData, wire::kEndOfDataPayload.size());
    for (std::uint8_t b : wire::kEndOfDataPayload) sendByte(b);
    endFrame();
}

void LinkProtocol::sendFlashHeader(std::uint32_t address, std::uint32_t size, bool eraseAll) {
    beginFrame(wire::kFlashHeader, wire::kFlashHeaderPayloadSize);
    sendField(address);
    sendField(size);
    sendField(wire::kFlashHeaderFormat);
    for (std::uint8_t b : wire::kFlashHeaderFixed) sendByte(b);
    sendByte(eraseAll ? wire::kEraseAll : wire::kEraseNone);
    endFrame();
}

bool LinkProtocol::readAck() {
    const WaitDeadline::Scope wait = waits_.begin(WaitDeadline::Kind::Answer);
    for (std::uint8_t expected : wire::kAck) {
        const std::optional<std::uint8_t> byte = readByte();
        if (!byte || *byte != expected) return false;
    }
    return true;
}

std::optional<QByteArray> LinkProtocol::readInfoFrameAfterStx() {
    std::int64_t length = 0;
    for (std::uint32_t k = 0; k < wire::kLengthSize; ++k) {
        const std::optional<std::uint8_t> byte = readByte();
        if (!byte) return std::nullopt;
        length |= std::int64_t{*byte} << (8 * k);
    }
    // A length outside these bounds is no frame this loader can hold; reading
    // on would wait for (or swallow) bytes that are not part of it.
    if (length < wire::kMinInfoFrame || length > wire::kMaxInfoFrame) {
        throw LinkError("invalid information frame length " + std::to_string(length));
    }
    const std::int64_t rest = length - wire::kStxSize - wire::kLengthSize;
    QByteArray bytes;
    bytes.reserve(rest);
    for (std::int64_t k = 0; k < rest; ++k) {
        const std::optional<std::uint8_t> byte = readByte();
        if (!byte) return std::nullopt;
        bytes.append(char(*byte));
    }
    return bytes.mid(wire::kCodeSize, length - wire::kFrameOverhead);
}

}  // namespace vrx
