/*
 * Builds the text of `vrxload ports`. byIdNames maps each by-id link's resolved device to the
 * link. PresentSerialDeviceInfos walks the devices in PortMap's start-up order and fills each
 * entry from QSerialPortInfo. PortListing renders COM1 to COM8 and then those devices.
 * CurrentPortListing ties these together with a PortMap made fresh from the INI file's [PORTS] and
 * the devices present.
 */
#include "cli/board/port_listing.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSerialPortInfo>

#include "app/ini_file.h"
#include "port/port_map.h"

namespace vrx::cli {

namespace {

constexpr const char* kById = "/dev/serial/by-id";

// by-id link target (canonical path) -> link path.
QMap<QString, QString> byIdNames() {
    QMap<QString, QString> names;
    const QDir dir(QString::fromLatin1(kById));
    for (const QFileInfo& link :
         dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = link.canonicalFilePath();
        // A link that does not resolve gives an empty canonical path and is skipped.
        if (!target.isEmpty()) names.insert(target, link.absoluteFilePath());
    }
    return names;
}

QString hex4(quint16 value) {
    // Four lowercase hex digits, zero-padded: 0x403 gives "0403".
    return QString("%1").arg(value, 4, 16, QChar('0'));
}

void addField(QString& text, const char* label, const QString& value) {
    // An empty value leaves no line at all; the negative width pads the label on the right to 13
    // columns, so the values line up.
    if (!value.isEmpty()) text += QString("    %1 %2\n").arg(QLatin1String(label), -13).arg(value);
}

}  // namespace

std::vector<SerialDeviceInfo> PresentSerialDeviceInfos() {
    const QMap<QString, QString> byId = byIdNames();
    std::vector<SerialDeviceInfo> devices;
    const QStringList order = PortMap::startUpOrder(PortMap::presentSerialDevices());
    const auto infos = QSerialPortInfo::availablePorts();
    // The outer loop over the start-up order keeps that order in the result; a location that
    // QSerialPortInfo does not list is left out.
    for (const QString& location : order) {
        for (const QSerialPortInfo& info : infos) {
            if (info.systemLocation() != location) continue;
            SerialDeviceInfo d;
            d.device = location;
            // Looked up by canonical path, the key byIdNames uses, so a device reached through a
            // symlink still finds its by-id name.
            d.byId = byId.value(QFileInfo(location).canonicalFilePath());
            d.description = info.description();
            d.manufacturer = info.manufacturer();
            d.serialNumber = info.serialNumber();
            if (info.hasVendorIdentifier() && info.hasProductIdentifier())
                d.vidPid = hex4(info.vendorIdentifier()) + ":" + hex4(info.productIdentifier());
            devices.push_back(d);
            break;
        }
    }
    return devices;
}

QString PortListing(const PortMap& map, const QString& mappingSource,
                    const std::vector<SerialDeviceInfo>& devices) {
    QString text = "Ports (" + mappingSource + "):\n";
    // All eight COM ports are listed, mapped or not.
    for (int port = 1; port <= 8; ++port) {
        const QString device = map.deviceForPort(port);
        text += QString("  COM%1:  %2%3\n")
                    .arg(port)
                    .arg(device.isEmpty() ? "(none)" : device)
                    .arg(map.isExplicit(port) ? "  ([PORTS])" : "");
    }
    text += "\nSerial devices present:\n";
    if (devices.empty()) text += "  (none)\n";
    for (const SerialDeviceInfo& d : devices) {
        text += "  " + d.device + "\n";
        addField(text, "by-id", d.byId);
        addField(text, "description", d.description);
        addField(text, "manufacturer", d.manufacturer);
        addField(text, "serial", d.serialNumber);
        addField(text, "VID:PID", d.vidPid);
    }
    return text;
}

QString CurrentPortListing(const QString& iniFile) {
    const PortMap fresh(ReadIniPorts(iniFile), PortMap::presentSerialDevices());
    const QString source = fresh.isExplicit()
                               ? "[PORTS] in " + iniFile + ", the others from the devices present"
                               : "the devices present, USB adapters first";
    return PortListing(fresh, source, PresentSerialDeviceInfos());
}

}  // namespace vrx::cli
