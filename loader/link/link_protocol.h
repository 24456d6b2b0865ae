// The protocol layer of the link: bytes and frames on a SerialLine, and the
// waits between them, measured on an injected Clock. It knows the wire
// format (wire_format.h) and nothing of slots, logs or windows; the sequence
// layer (Link) gives it three hooks: whether a stop was requested (Cancel,
// a time-out), whether sends are muted (debug mode), and what a passed
// deadline does.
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

#include "link/clock.h"
#include "link/serial_line.h"

namespace vrx {

class LinkProtocol {
  public:
    // What a bounded wait was waiting for when its bound ran out.
    enum class Wait { Answer, Room, Drain };

    struct Hooks {
        std::function<bool()> stopRequested;
        std::function<bool()> muted;
        std::function<void()> deadlinePassed;
        // The longest one wait may take; none: unbounded. Optional.
        std::function<std::optional<Clock::Duration>()> waitBound;
        // A wait ran past its bound; the hook raises the stop request that
        // ends it. Optional.
        std::function<void(Wait)> waitExpired;
    };

    LinkProtocol(SerialLine& line, Clock& clock, Hooks hooks);

    Clock& clock() { return clock_; }

    // --- the deadline: armed, it passes every `interval` until disarmed ---
    void armDeadline(Clock::Duration interval);
    void disarmDeadline() { deadline_.reset(); }
    // Runs the deadline hook when the deadline has passed.
    void checkDeadline();

    // --- bytes ---
    // Puts the bytes on the line unchanged once the line has room. Nothing
    // while muted, and nothing once a stop was requested, even one that came
    // during the wait for room: a stopped sequence sends no further byte.
    void send(const QByteArray& bytes);
    void sendByte(std::uint8_t byte);
    // A 32-bit field, least significant byte first.
    void sendField(std::uint32_t value);
    // A long transfer goes out in pieces, each sized by the room the line has
    // once it takes more (1 to `most` bytes), and then written as it is: one
    // wait and one question for room per piece. While muted nothing goes out,
    // so nothing is waited for.
    qint64 roomForPiece(qint64 most);
    void sendPiece(const QByteArray& bytes);
    // The next received byte, or nothing after a stop request. Throws
    // SerialError when the port is closed or returns nothing. The wait bound
    // counts from `since` (a wait of several bytes), else from the call.
    std::optional<std::uint8_t> readByte(std::optional<Clock::TimePoint> since = {});
    // Sleeps until what was written has gone out, the line closes, a stop is
    // requested, or the time the line's rate needs for it (plus a margin) or
    // the wait bound has passed. Returns the bytes still unsent.
    qint64 drainOutput();

    // --- frames ---
    void sendCommandFrame(std::uint8_t code);
    void sendEndOfData();
    void sendFlashHeader(std::uint32_t address, std::uint32_t size, bool eraseAll);
    // A frame whose payload goes out between these two calls.
    void beginFrame(std::uint8_t code, std::uint32_t payloadSize);
    void endFrame();
    // Reads the acknowledgement, stopping at the first byte that differs or
    // at a stop. The frame is one answer: the wait bound counts from its start.
    bool readAck();
    // The rest of an information frame whose STX was read: its payload, or
    // nothing when a stop ended a read (no byte of it is made up). The wait
    // bound counts from `since`, the start of the wait for its STX. Throws
    // LinkError for a length no information frame can have.
    std::optional<QByteArray> readInfoFrameAfterStx(Clock::TimePoint since);

  private:
    // Sleeps until the line takes more, it closes, a stop is requested or the
    // wait bound passes; the room found (<= 0: none).
    qint64 waitForRoom();
    void waitForEvents(std::optional<Clock::TimePoint> until = {});
    // When a wait that began at `start` runs out of its bound, if it has one.
    std::optional<Clock::TimePoint> boundEnd(Clock::TimePoint start) const;
    // True (after telling the hook) when `end` has passed.
    bool expired(std::optional<Clock::TimePoint> end, Wait wait);
    bool stopped() const { return hooks_.stopRequested(); }

    SerialLine& line_;
    Clock& clock_;
    Hooks hooks_;
    std::optional<Clock::TimePoint> deadline_;
    Clock::Duration interval_{};
};

}  // namespace vrx
