/*
 * Builds the COM1..COM8 table. Valid explicit entries are taken first, then the present devices no
 * entry names, sorted by rankOf, fill the free numbers from the lowest up. rankOf splits a path
 * into family, stem and trailing number, which also lets IsUsbSerialDevice classify a link by the
 * device it resolves to.
 */
#include "port/port_map.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <algorithm>

namespace vrx {

namespace {

struct DeviceRank {
    int family;     // 0 ttyUSB, 1 ttyACM, 2 ttyS, 3 anything else
    QString stem;   // path without its trailing number
    qint64 number;  // trailing number, -1 when none
};

DeviceRank rankOf(const QString& path) {
    // The lazy stem leaves every trailing digit to the number: "/dev/ttyUSB10" gives "/dev/ttyUSB"
    // and 10. A path ending in no digit keeps itself as stem, with -1.
    static const QRegularExpression trailingNumber("^(.*?)(\\d+)$");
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
    for (auto it = explicitMap.begin(); it != explicitMap.end(); ++it) {
        // Keys outside 1..8 and values blank after trimming are dropped, and those ports do not
        // count as explicit.
        if (it.key() >= 1 && it.key() <= kPortCount && !it.value().trimmed().isEmpty()) {
            devices_.insert(it.key(), it.value().trimmed());
            explicitPorts_ << it.key();
        }
    }
    // A device an entry names is not handed out a second time under another name.
    QStringList unnamed = startUpOrder(presentDevices);
    // Removal compares strings as written, so only the exact path an entry names is kept out of
    // the free ports.
    for (const QString& named : std::as_const(devices_)) unnamed.removeAll(named);
    int port = 1;
    for (const QString& device : std::as_const(unnamed)) {
        while (port <= kPortCount && devices_.contains(port)) ++port;
        // Example: with COM2 explicit and devices A, B, C, A gets 1, B gets 3 and C gets 4.
        // Devices beyond the eighth port stay unmapped.
        if (port > kPortCount) break;
        devices_.insert(port, device);
    }
}

QString PortMap::describePort(int port) const {
    const QString name = QStringLiteral("COM%1").arg(port);
    const QString device = deviceForPort(port);
    if (device.isEmpty()) return name + " maps to no serial device";
    QString what;
    if (isExplicit(port))
        what = QStringLiteral("set in [PORTS]");
    else if (IsUsbSerialDevice(device))
        what = QStringLiteral("a USB serial adapter");
    else
        what = QStringLiteral("a built-in serial port");
    return name + " is " + device + ", " + what;
}

bool IsUsbSerialDevice(const QString& device) {
    if (device.startsWith(QLatin1String("/dev/serial/by-id/usb-"))) return true;
    const QString real = QFileInfo(device).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so such a name is ranked as
    // written.
    const int family = rankOf(real.isEmpty() ? device : real).family;
    return family == 0 || family == 1;
}

QStringList PortMap::startUpOrder(const QStringList& devices) {
    QStringList out = devices;
    // Duplicates are removed first, so a device listed twice takes one port.
    out.removeDuplicates();
    std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        const DeviceRank ra = rankOf(a);
        const DeviceRank rb = rankOf(b);
        // Family first, then stem as text, then number: ttyUSB2, ttyUSB10, ttyACM0, ttyS0.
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
