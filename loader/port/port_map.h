// Which device each port name COM1: .. COM8: stands for. An explicit mapping
// (the INI file's [PORTS] section, COM1=/dev/ttyUSB0) wins for the names it
// gives; the other names take the serial devices present at start-up that no
// entry names, in order, USB adapters first (/dev/ttyUSB*, /dev/ttyACM*, then
// /dev/ttyS*). A port with no device maps to the empty path, which OpenPort
// refuses with a message naming the port.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace vrx {

inline constexpr int kPortCount = 8;  // COM1: .. COM8:

class PortMap {
  public:
    // `explicitMap`: port number (1..8) -> device path, from the INI file.
    // `presentDevices` (in any order) fill the other ports, lowest first.
    PortMap(const QMap<int, QString>& explicitMap, const QStringList& presentDevices);

    // The device path COMn maps to, or "" when none.
    QString deviceForPort(int port) const { return devices_.value(port); }
    // Whether any port, or port `port`, comes from the explicit mapping.
    bool isExplicit() const { return !explicitPorts_.isEmpty(); }
    bool isExplicit(int port) const { return explicitPorts_.contains(port); }
    // What COMn stands for, for the user: "COM1 is /dev/ttyS0, a built-in
    // serial port", "COM3 is /dev/ttyUSB1, set in [PORTS]", ...
    QString describePort(int port) const;

    // The serial devices of this machine, as QSerialPortInfo lists them.
    static QStringList presentSerialDevices();
    // USB adapters first, then ACM, then on-board ports; numbers in numeric order.
    static QStringList startUpOrder(const QStringList& devices);

  private:
    QMap<int, QString> devices_;
    QList<int> explicitPorts_;
};

// True for a USB serial adapter (ttyUSB, ttyACM, or a /dev/serial/by-id/usb-*
// link): the only devices the shipped udev rule can ever match.
bool IsUsbSerialDevice(const QString& device);

}  // namespace vrx
