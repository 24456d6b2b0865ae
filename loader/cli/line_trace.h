// vrxload --trace FILE: every byte on the serial line, both ways, with the
// time since the trace began, its direction and a hex + ASCII column, for
// chasing protocol problems. The line writes a trace entry when the device
// takes bytes and per read, in the order they happened. A trace that cannot
// be written says so once, at once, and the run then fails at its end.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <functional>

#include "cli/flushed_output.h"

namespace vrx::cli {

enum class TraceDirection { Sent, Received };

// The trace lines of one chunk, at most 16 bytes to a line:
// "    12.345 TX  41 55 33                                         |AU3|"
QString TraceLines(qint64 milliseconds, TraceDirection direction, const QByteArray& bytes);

class LineTrace : private FlushedOutput {
  public:
    // Milliseconds on a monotonic clock; tests hand in their own.
    using Clock = std::function<qint64()>;

    // `out` stays owned by the caller and must be open for writing.
    explicit LineTrace(QIODevice& out, Clock clock = {});
    explicit LineTrace(NonBlockingOutput& out, Clock clock = {});

    void bytes(TraceDirection direction, const QByteArray& bytes);
    // An event on the line ("open /dev/ttyUSB0 115200,N,8,1", "close").
    void note(const QString& text);

    using FlushedOutput::failure;
    using FlushedOutput::writeFailed;

  private:
    qint64 elapsed() const;
    void write(const QString& text);

    Clock clock_;
    qint64 start_;
};

}  // namespace vrx::cli
