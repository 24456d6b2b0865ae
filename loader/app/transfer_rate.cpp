/*
 * Formats transfer speed and time left, and works out from a stream of progress reports when each
 * transfer began.
 */
#include "app/transfer_rate.h"

#include <algorithm>
#include <chrono>

namespace vrx {

QString RateText(double bytesPerSecond) {
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return QString::number(bytesPerSecond / (1024.0 * 1024.0), 'f', 1) + " MiB/s";
    if (bytesPerSecond >= 1024.0)
        return QString::number(bytesPerSecond / 1024.0, 'f', 1) + " KiB/s";
    return QString::number(bytesPerSecond, 'f', 0) + " B/s";
}

QString DurationText(qint64 seconds) {
    // Minutes are not capped: 3725 seconds gives "62:05".
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

QString RateAndTimeLeft(qint64 sent, qint64 total, double seconds, double lineRate) {
    if (seconds <= 0.0 || sent <= 0) return {};
    double rate = double(sent) / seconds;
    if (lineRate > 0) rate = std::min(rate, lineRate);
    // For example, 4096 of 10240 bytes after 2 s at an unlimited line gives 2048 B/s ("2.0 KiB/s")
    // and 3 s left ("0:03").
    return "  " + RateText(rate) + "  " + DurationText(qint64(double(total - sent) / rate + 0.5)) +
           " left";
}

double TransferClock::secondsAt(qint64 sent, qint64 total, Clock::TimePoint now) {
    // A first report, a drop in sent or a changed total restarts the clock at now, so such a
    // report yields 0 seconds.
    if (!started_ || sent < lastSent_ || total != lastTotal_) {
        started_ = true;
        start_ = now;
    }
    lastSent_ = sent;
    lastTotal_ = total;
    return std::chrono::duration<double>(now - start_).count();
}

}  // namespace vrx
