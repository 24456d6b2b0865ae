// vrxload --trace FILE: every byte on the serial line, both ways, with the
// time since the trace began, its direction and a hex + ASCII column, for
// chasing protocol problems. The line writes a trace entry when the device
// takes bytes and per read, in the order they happened, through an
// OutputSink; one that cannot be written fails the run at its end.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "cli/output/output_sink.h"

namespace vrx::cli {

enum class TraceDirection { Sent, Received };

// The trace lines of one chunk, at most 16 bytes to a line:
// "    12.345 TX  41 55 33                                         |AU3|"
QString TraceLines(qint64 milliseconds, TraceDirection direction, const QByteArray& bytes);

class LineTrace {
  public:
    // Milliseconds on a monotonic clock; tests hand in their own.
    using Clock = std::function<qint64()>;

    // `out` stays owned by the caller.
    explicit LineTrace(OutputSink& out, Clock clock = {});

    void bytes(TraceDirection direction, const QByteArray& bytes);
    // An event on the line ("open /dev/ttyUSB0 115200,N,8,1", "close").
    void note(const QString& text);

    // Why the trace could not be written; empty while it could.
    const QString& failure() const { return out_.failure(); }

  private:
    qint64 elapsed() const;
    void write(const QString& text);

    OutputSink& out_;
    Clock clock_;
    qint64 start_;
};

}  // namespace vrx::cli
