#include "sim/line_flood.h"

#include <algorithm>
#include <functional>

namespace vrx::sim {

namespace {

// The most one pump writes; a pty takes about this much per wake-up.
constexpr qint64 kFloodPiece = 65536;
// A flood without pace wakes this often, to top up what the line has taken.
constexpr std::chrono::milliseconds kUnpaced{1};

bool quietInNoise(char c) {
    switch (c) {
        case '\r':
        case '\n':
        case '\b':
        case '5':
        case 0x11:  // XON
        case 0x13:  // XOFF
            return true;
        default:
            return false;
    }
}

}  // namespace

QByteArray floodBytes(FloodKind kind, qsizetype size) {
    switch (kind) {
        case FloodKind::None:
            return {};
        case FloodKind::Returns:
            return QByteArray(size, '\r');
        case FloodKind::Backspaces:
            return QByteArray(size, '\b');
        case FloodKind::Noise:
            break;
    }
    QByteArray bytes;
    bytes.reserve(size);
    quint32 x = 0x9E3779B9u;
    while (bytes.size() < size) {
        x = x * 1664525u + 1013904223u;
        const char c = char(x >> 24);
        if (!quietInNoise(c)) bytes.append(c);
    }
    return bytes;
}

LineFlood::LineFlood(SerialLine& line, Clock& clock, QObject* parent)
    : QObject(parent),
      line_(line),
      clock_(clock),
      pace_(clock),
      timer_(clock, std::bind_front(&LineFlood::pump, this)) {}

void LineFlood::start(FloodKind kind, int baud) {
    kind_ = kind;
    if (!running()) return;
    pace_ = LinePace(clock_, baud);
    pattern_ = floodBytes(kind, kFloodPiece);
    offset_ = 0;
    sent_ = 0;
    // From the next turn, so what the board says as it enters its stage (the
    // "R", a terminal's banner) goes out ahead of the flood.
    timer_.start(Clock::Duration::zero());
}

void LineFlood::stop() {
    kind_ = FloodKind::None;
    timer_.stop();
}

void LineFlood::pump() {
    if (!running()) return;
    qint64 n = std::min(line_.writeRoom(), kFloodPiece);
    if (!pace_.unlimited()) n = std::min(n, pace_.available());
    if (n > 0) {
        QByteArray piece = pattern_.mid(offset_, n);
        if (piece.size() < n) piece += pattern_.left(n - piece.size());
        offset_ = (offset_ + n) % pattern_.size();
        try {
            line_.write(piece);
        } catch (const SerialError&) {
            // A line that is not open loses the flood, as a wire with nobody on it.
        }
        pace_.spend(n);
        sent_ += n;
    }
    timer_.start(pace_.unlimited() ? kUnpaced : pace_.timeUntil(kPaceBurst / 2));
}

}  // namespace vrx::sim
