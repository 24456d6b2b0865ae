/*
 * Turns serial-line bytes into timestamped hex and ASCII dump lines and writes them as UTF-8 to an
 * OutputSink. LineTrace reads its clock once at construction, so every entry's time is
 * milliseconds since then. Both bytes() and note() pass through write().
 */
#include "cli/output/line_trace.h"

#include <QDeadlineTimer>

namespace vrx::cli {

namespace {

constexpr int kBytesPerLine = 16;

LineTrace::Clock orMonotonic(LineTrace::Clock clock) {
    // An empty clock falls back to QDeadlineTimer's current deadline, in milliseconds.
    return clock ? std::move(clock)
                 : LineTrace::Clock([] { return QDeadlineTimer::current().deadline(); });
}

QString timeText(qint64 milliseconds) {
    // 12345 ms gives "    12.345": seconds right-aligned in six places, milliseconds zero-padded
    // to three.
    return QString("%1.%2").arg(milliseconds / 1000, 6).arg(milliseconds % 1000, 3, 10, QChar('0'));
}

}  // namespace

QString TraceLines(qint64 milliseconds, TraceDirection direction, const QByteArray& bytes) {
    const QString lead =
        timeText(milliseconds) +
        (direction == TraceDirection::Sent ? QStringLiteral(" TX ") : QStringLiteral(" RX "));
    QString text;
    for (qsizetype at = 0; at < bytes.size(); at += kBytesPerLine) {
        const QByteArray piece = bytes.mid(at, kBytesPerLine);
        QString hex;
        QString ascii;
        for (const char c : piece) {
            const auto byte = static_cast<unsigned char>(c);
            hex += QString(" %1").arg(byte, 2, 16, QChar('0'));
            ascii += byte >= 0x20 && byte < 0x7F ? QChar(byte) : QChar('.');
        }
        // A short last chunk is padded to 48 hex characters so its ASCII column lines up: 3 bytes
        // give 9 characters, then 39 spaces.
        text += lead + hex.leftJustified(3 * kBytesPerLine) + "  |" + ascii + "|\n";
    }
    return text;
}

LineTrace::LineTrace(OutputSink& out, Clock clock)
    : out_(out), clock_(orMonotonic(std::move(clock))), start_(clock_()) {}

qint64 LineTrace::elapsed() const {
    return clock_() - start_;
}

void LineTrace::write(const QString& text) {
    out_.write(text.toUtf8());
}

void LineTrace::bytes(TraceDirection direction, const QByteArray& bytes) {
    // An empty chunk writes nothing.
    if (!bytes.isEmpty()) write(TraceLines(elapsed(), direction, bytes));
}

void LineTrace::note(const QString& text) {
    write(timeText(elapsed()) + " -- " + text + "\n");
}

}  // namespace vrx::cli
