// How far the bytes a line was given run ahead of its wire, measured on the
// clock every wait runs on, and when a writer may go on.
//
// A device takes bytes sooner than the wire carries them: a UART's driver
// buffers far more than its FIFO, a network server takes what the far line
// has not carried yet. Bytes a device took therefore count as ahead (the
// backlog) until the line's rate could have carried them since; the line
// adds those it still holds itself (its own queue, the device's buffer).
//
// A writer is kept no more than kWriteHighWater bytes ahead. One that had to
// wait goes on waiting until the backlog is down to kWriteLowWater: without
// that it would wake on every turn of the event loop and send the few bytes
// the wire carried meanwhile, a system call and a wake-up every few
// milliseconds for the whole transfer. Room the device makes shows as its
// own event; room the wire makes needs the clock, so a writer told to wait
// is woken (roomCame) when the wire has carried enough.
//
// A line that queues what is written itself may also cap what it hands the
// device (capHandOver()), as a UART holds only its FIFO: it is fed again
// once the wire has carried half of the cap.
#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "port/clock.h"

namespace vrx {

inline constexpr qint64 kWriteHighWater = 4096;
// A writer kept waiting is woken when this little is left ahead, so it
// sends in sizeable pieces rather than a few bytes per turn.
inline constexpr qint64 kWriteLowWater = 3072;

class PacedOutput {
  public:
    // `roomCame` runs from the event loop when a writer told to wait may go on.
    PacedOutput(Clock& clock, std::function<void()> roomCame);

    void setRate(double bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }
    double rate() const { return bytesPerSecond_; }

    // Nothing ahead and nobody waiting: an opening or a closing line.
    void reset();

    // The device took `count` more bytes; they go out at the line's rate.
    void taken(qint64 count) { backlog_ += double(count); }
    // Bytes the device took that the wire cannot have carried yet.
    double backlog();

    // Room for a writer while the line itself holds `held` bytes the device
    // has not taken; <= 0 means wait, and roomCame follows when the wire
    // has made room.
    qint64 writeRoom(qint64 held);

    // Hands the device no more than `limit` bytes ahead of the wire; `feed`
    // runs once a queue left waiting may be handed more.
    void capHandOver(qint64 limit, std::function<void()> feed);
    // How many queued bytes may go to the device now, while `untaken` it
    // was handed are not taken yet.
    qint64 handOverRoom(qint64 untaken);
    // Bytes stay queued: feed again once the wire has carried half the cap.
    void feedLater(qint64 untaken);

  private:
    // How long the wire takes to carry `bytes`; at least a millisecond, so
    // a timer set by it never fires at once over and over.
    Clock::Duration carryTime(double bytes) const;

    Clock& clock_;
    double bytesPerSecond_;
    double backlog_ = 0;
    std::optional<Clock::TimePoint> backlogAt_;
    bool refilling_ = false;  // a writer waits for the low mark, not for any room
    ClockTimer roomTimer_;
    qint64 handOverLimit_ = 0;
    std::unique_ptr<ClockTimer> feedTimer_;
};

}  // namespace vrx
