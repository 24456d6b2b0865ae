/*
 * Assigns device paths to the loader's numbered ports 1..kPortCount. A non-empty explicit map wins
 * outright. Without one, the devices present are sorted into a start-up order and handed out from
 * port 1. rankOf gives the sort key: family first, then path stem, then the trailing number
 * compared as a number.
 */
#include "link/port_map.h"

#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

#include "link/loader_state.h"

namespace vrx {

namespace {

struct DeviceRank {
    int family;     // 0 ttyUSB, 1 ttyACM, 2 ttyS, 3 anything else
    QString stem;   // path without its trailing number
    qint64 number;  // trailing number, -1 when none
};

DeviceRank rankOf(const QString& path) {
    // The lazy prefix leaves every trailing digit to the second group, so /dev/ttyUSB10 splits
    // into /dev/ttyUSB and 10.
    static const QRegularExpression trailingNumber("^(.*?)(\\d+)$");
    // A path with no trailing number keeps its whole text as stem and ranks with -1, ahead of
    // numbered paths with that stem.
    DeviceRank rank{3, path, -1};
    const auto match = trailingNumber.match(path);
    if (match.hasMatch()) {
        rank.stem = match.captured(1);
        rank.number = match.captured(2).toLongLong();
    }
    if (rank.stem == "/dev/ttyUSB")
        rank.family = 0;
    else if (rank.stem == "/dev/ttyACM")
        rank.family = 1;
    else if (rank.stem == "/dev/ttyS")
        rank.family = 2;
    return rank;
}

}  // namespace

PortMap::PortMap(const QMap<int, QString>& explicitMap, const QStringList& presentDevices) {
    // Entries outside 1..kPortCount or with blank paths are dropped, leaving those ports unmapped,
    // and the present devices are not used at all.
    if (!explicitMap.isEmpty()) {
        explicit_ = true;
        for (auto it = explicitMap.begin(); it != explicitMap.end(); ++it) {
            if (it.key() >= 1 && it.key() <= kPortCount && !it.value().trimmed().isEmpty()) {
                devices_.insert(it.key(), it.value().trimmed());
            }
        }
        return;
    }
    const QStringList ordered = startUpOrder(presentDevices);
    // Devices beyond kPortCount get no port.
    for (int i = 0; i < ordered.size() && i < kPortCount; ++i) devices_.insert(i + 1, ordered[i]);
}

QStringList PortMap::startUpOrder(const QStringList& devices) {
    QStringList out = devices;
    // Removing duplicates first keeps one device from taking two ports.
    out.removeDuplicates();
    // Example: ttyUSB2 sorts before ttyUSB10, and every ttyUSB before any ttyACM; stable_sort
    // keeps the given order of equal keys.
    std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        const DeviceRank ra = rankOf(a);
        const DeviceRank rb = rankOf(b);
        if (ra.family != rb.family) return ra.family < rb.family;
        if (ra.stem != rb.stem) return ra.stem < rb.stem;
        return ra.number < rb.number;
    });
    return out;
}

QStringList PortMap::presentSerialDevices() {
    QStringList devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        devices << info.systemLocation();
    }
    return devices;
}

}  // namespace vrx
