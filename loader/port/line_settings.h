// A line settings text such as "115200,N,8,1" (baud, parity N/E/O/M/S, data
// bits 5..8, stop bits 1/1.5/2), read once for every kind of line.
#pragma once

#include <QString>

namespace vrx {

struct LineSettings {
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };

    int baud = 115200;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    // A start bit, the data bits, the parity bit and the stop bits per byte.
    double bytesPerSecond() const;
};

// Throws SerialError for a text that is not such a setting.
LineSettings ParseLineSettings(const QString& settings);

}  // namespace vrx
