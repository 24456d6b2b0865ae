// A line that never goes quiet: from a chosen stage on, the board sends bytes
// of one kind without end (noise, carriage returns, backspaces), at the line's
// pace or as fast as the line takes them, as a stuck UART or a runaway target
// would. It tries the loader's memory and time under a flood.
//
// The flood only ever writes what the line has room for, so a reader that
// stops reading makes it wait (a pty's kernel buffer fills), never makes the
// simulator hold more. A reset stops it; the board starts it again when its
// stage comes round.
#pragma once

#include <QByteArray>
#include <QObject>

#include "port/serial_line.h"
#include "sim/line_pace.h"

namespace vrx::sim {

enum class FloodKind {
    None,
    Noise,       // every byte value but those below and the boot ID "5"
    Returns,     // CR
    Backspaces,  // BS
};

// When the board starts its flood, counted from the reset that stopped it.
enum class FloodStart {
    Reset,     // at once: the board sends nothing but the flood (no boot ID, no banner)
    Load,      // once the boot ROM said "R" and takes the primary executable
    Terminal,  // once a terminal runs (terminal mode, or the secondary after "d")
};

struct FloodConfig {
    FloodKind kind = FloodKind::None;
    FloodStart from = FloodStart::Reset;
};

// `size` bytes of the flood: noise leaves out CR, LF, backspace, XON, XOFF and
// the boot ID, so it neither ends a line, nor holds the loader's output, nor
// answers the boot ID wait. The same bytes on every run.
QByteArray floodBytes(FloodKind kind, qsizetype size);

class LineFlood : public QObject {
    Q_OBJECT
  public:
    // Paced and woken on `clock`, which must outlive the flood.
    LineFlood(SerialLine& line, Clock& clock, QObject* parent = nullptr);

    // `baud` as LinePace: 0 is as fast as the line takes.
    void start(FloodKind kind, int baud);
    void stop();
    bool running() const { return kind_ != FloodKind::None; }
    qint64 sent() const { return sent_; }
    // Writes what the pace and the line's room allow by now; the flood's own
    // timer calls it, a test that steps its clock by hand may too.
    void pump();

  private:
    SerialLine& line_;
    Clock& clock_;
    FloodKind kind_ = FloodKind::None;
    LinePace pace_;
    ClockTimer timer_;
    QByteArray pattern_;
    qsizetype offset_ = 0;  // where in pattern_ the next byte comes from
    qint64 sent_ = 0;
};

}  // namespace vrx::sim
