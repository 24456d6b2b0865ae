// The protocol layer of the link: bytes and frames on a SerialLine, and the
// waits between them, measured on an injected Clock. It knows the wire
// format (wire_format.h) and nothing of slots, logs or windows; the sequence
// layer (Link) gives it three hooks: whether a stop was requested (Cancel,
// a time-out), whether sends are muted (debug mode), and what the passed
// response time-out does; and the one --wait deadline (WaitDeadline), which
// every wait here opens and sleeps no longer than.
//
// Waits sleep in the event loop until the next event or the armed deadline;
// they never spin and never block the loop, so repaint, timers and Cancel
// run meanwhile.
#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "link/wait_deadline.h"
#include "port/clock.h"
#include "port/deadline.h"
#include "port/serial_line.h"

namespace vrx {

class LinkProtocol {
  public:
    struct Hooks {
        // Also true once the running wait's deadline has passed: the owner of
        // `waits` latches that as a stop.
        std::function<bool()> stopRequested;
        std::function<bool()> muted;
        std::function<void()> deadlinePassed;
    };

    // `waits` must outlive the protocol.
    LinkProtocol(SerialLine& line, Clock& clock, WaitDeadline& waits, Hooks hooks);

    Clock& clock() { return clock_; }
    WaitDeadline& waits() { return waits_; }

    // --- the response time-out: armed, it passes every `interval` until
    // disarmed; its alarm runs the hook wherever the event loop turns ---
    void armDeadline(Clock::Duration interval) { response_.start(interval); }
    void disarmDeadline() { response_.stop(); }
    const Deadline& responseDeadline() const { return response_; }

    // --- bytes ---
    // Puts the bytes on the line unchanged once the line has room. Nothing
    // while muted, and nothing once a stop was requested, even one that came
    // during the wait for room: a stopped sequence sends no further byte.
    void send(const QByteArray& bytes);
    void sendByte(std::uint8_t byte);
    // A 32-bit field, least significant byte first.
    void sendField(std::uint32_t value);
    static QByteArray fieldBytes(std::uint32_t value);
    // A long transfer goes out in pieces, each sized by the room the line has
    // once it takes more (1 to `most` bytes), and then written as it is: one
    // wait and one question for room per piece. While muted nothing goes out,
    // so nothing is waited for. Each wait for room is one wait of its own,
    // named `stallCause` when it runs out (empty: the link's words).
    qint64 roomForPiece(qint64 most, const QString& stallCause = {});
    // The bytes of the piece the line took: all of them, or none after a
    // stop. While muted they count as taken, as a muted transfer runs through.
    qint64 sendPiece(const QByteArray& bytes);
    // Bytes that go out whatever the mute (a script's ">" line): in pieces,
    // each written once the line has room, so a long text waits for the
    // line as a transfer does and a wait measures a stall, never the length
    // of the text. A stop ends it; what is left is not sent. Throws
    // SerialError when the port is closed or the write fails.
    void sendPaced(const QByteArray& bytes, const QString& stallCause = {});
    // The next received byte, or nothing after a stop request. Throws
    // SerialError when the port is closed or returns nothing. One wait, or
    // part of the one that runs (a frame, the boot ID).
    std::optional<std::uint8_t> readByte();
    // Sleeps until what was written has gone out, the line closes, a stop is
    // requested, or the time the line's rate needs for it (plus a margin) or
    // the wait's deadline has passed. Returns the bytes still unsent.
    qint64 drainOutput();

    // --- frames ---
    void sendCommandFrame(std::uint8_t code);
    void sendEndOfData();
    void sendFlashHeader(std::uint32_t address, std::uint32_t size, bool eraseAll);
    // A frame whose payload goes out between these two calls.
    void beginFrame(std::uint8_t code, std::uint32_t payloadSize);
    void endFrame();
    // Reads the acknowledgement, stopping at the first byte that differs or
    // at a stop. The acknowledgement is one wait.
    bool readAck();
    // The rest of an information frame whose STX was read: its payload, or
    // nothing when a stop ended a read (no byte of it is made up). Part of
    // the wait its caller opened before the STX. Throws LinkError for a
    // length no information frame can have.
    std::optional<QByteArray> readInfoFrameAfterStx();

  private:
    // Sleeps until the line takes more, it closes, a stop is requested or the
    // wait's deadline passes; the room found (<= 0: none).
    qint64 waitForRoom(const QString& stallCause);
    // Sleeps until an event, the response time-out, the running wait's
    // deadline or `until`, whichever comes first.
    void waitForEvents(std::optional<Clock::TimePoint> until = {});
    bool stopped() const { return hooks_.stopRequested(); }
    // Runs the deadline hook when the response time-out has passed.
    void checkDeadline();

    SerialLine& line_;
    Clock& clock_;
    WaitDeadline& waits_;
    Hooks hooks_;
    Deadline response_;
};

}  // namespace vrx
