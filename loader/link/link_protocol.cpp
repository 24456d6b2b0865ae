#include "link/link_protocol.h"

#include <QCoreApplication>
#include <string>

#include "link/link_error.h"
#include "link/wire_format.h"

namespace vrx {

LinkProtocol::LinkProtocol(SerialLine& line, Clock& clock, Hooks hooks)
    : line_(line), clock_(clock), hooks_(std::move(hooks)) {}

void LinkProtocol::armDeadline(Clock::Duration interval) {
    interval_ = interval;
    deadline_ = clock_.now() + interval;
}

void LinkProtocol::checkDeadline() {
    if (!deadline_ || clock_.now() < *deadline_) return;
    // Like the program's timer it keeps running until the sequence disarms it.
    deadline_ = clock_.now() + interval_;
    if (hooks_.deadlinePassed) hooks_.deadlinePassed();
}

void LinkProtocol::waitForEvents() {
    clock_.waitForEvents(deadline_);
    checkDeadline();
}

void LinkProtocol::waitForRoom() {
    while (line_.isOpen() && line_.writeRoom() <= 0 && !hooks_.stopRequested()) waitForEvents();
}

void LinkProtocol::send(const QByteArray& bytes) {
    if (hooks_.muted()) return;
    waitForRoom();
    line_.write(bytes);
}

void LinkProtocol::sendByte(std::uint8_t byte) {
    send(QByteArray(1, static_cast<char>(byte)));
}

void LinkProtocol::sendField(std::uint32_t value) {
    for (std::uint32_t k = 0; k < wire::kLengthSize; ++k) sendByte(std::uint8_t(value >> (8 * k)));
}

std::optional<std::uint8_t> LinkProtocol::readByte() {
    // One turn that never blocks, so bytes and flags already there are seen.
    QCoreApplication::processEvents();
    checkDeadline();
    for (;;) {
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
    for (std::uint8_t expected : wire::kAck) {
        if (readFrameByte() != expected) return false;
    }
    return true;
}

QByteArray LinkProtocol::readInfoFrameAfterStx() {
    std::int64_t length = 0;
    for (std::uint32_t k = 0; k < wire::kLengthSize; ++k) {
        length |= std::int64_t{readFrameByte()} << (8 * k);
    }
    // A length outside these bounds is no frame this loader can hold; reading
    // on would wait for (or swallow) bytes that are not part of it.
    if (length < wire::kMinInfoFrame || length > wire::kMaxInfoFrame) {
        throw LinkError("invalid information frame length " + std::to_string(length));
    }
    const std::int64_t rest = length - wire::kStxSize - wire::kLengthSize;
    QByteArray bytes;
    bytes.reserve(rest);
    for (std::int64_t k = 0; k < rest; ++k) bytes.append(char(readFrameByte()));
    return bytes.mid(wire::kCodeSize, length - wire::kFrameOverhead);
}

}  // namespace vrx
