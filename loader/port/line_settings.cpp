/*
 * Works out a line's byte rate from its framing, and reads a settings text of exactly four
 * comma-separated fields, each trimmed, into a LineSettings, throwing SerialError that quotes the
 * whole text for any field it does not take.
 */
#include "port/line_settings.h"

#include <QStringList>

#include "port/serial_line.h"

namespace vrx {

double LineSettings::bytesPerSecond() const {
    const double stop = stopBits == StopBits::One ? 1 : stopBits == StopBits::Two ? 2 : 1.5;
    // For "115200,N,8,1" a byte is 1+8+0+1 = 10 bits, so 11520 bytes per second; with parity and 2
    // stop bits it is 12 bits, 9600.
    return baud / (1 + dataBits + (parity == Parity::None ? 0 : 1) + stop);
}

LineSettings ParseLineSettings(const QString& settings) {
    const QStringList parts = settings.split(',');
    const auto refuse = [&] {
        return SerialError("unsupported line settings \"" + settings.toStdString() + "\"");
    };
    if (parts.size() != 4) throw refuse();
    LineSettings out;
    bool ok = false;
    out.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || out.baud <= 0) throw refuse();

    // The parity letter is taken in either case, but the stop bits must match exactly, so "1.0" is
    // refused.
    const QString p = parts[1].trimmed().toUpper();
    if (p == "N")
        out.parity = LineSettings::Parity::None;
    else if (p == "E")
        out.parity = LineSettings::Parity::Even;
    else if (p == "O")
        out.parity = LineSettings::Parity::Odd;
    else if (p == "M")
        out.parity = LineSettings::Parity::Mark;
    else if (p == "S")
        out.parity = LineSettings::Parity::Space;
    else
        throw refuse();

    out.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || out.dataBits < 5 || out.dataBits > 8) throw refuse();

    const QString s = parts[3].trimmed();
    if (s == "1")
        out.stopBits = LineSettings::StopBits::One;
    else if (s == "1.5")
        out.stopBits = LineSettings::StopBits::OneAndHalf;
    else if (s == "2")
        out.stopBits = LineSettings::StopBits::Two;
    else
        throw refuse();
    return out;
}

}  // namespace vrx
