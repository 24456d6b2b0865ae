// What a serial device that would not open tells the user beyond the
// system's own words: for a permission problem the group that owns the
// device and the two ways in; for a busy ttyACM device, ModemManager, which
// probes new modems and holds them for a while after they appear; for a
// port another lock file holds, that file and the process it names.
#pragma once

#include <QSerialPort>
#include <QString>
#include <QStringList>

namespace vrx {

// Where the shipped udev rule lands when the package is installed.
inline constexpr const char* kUdevRulePath = "/usr/lib/udev/rules.d/60-vrx5520-serial.rules";

enum class PortOpenCause { Other, AccessDenied, Busy, Locked, NoLockFolder };

struct PortOpenFacts {
    QString device;
    PortOpenCause cause = PortOpenCause::Other;
    QString group;                  // the group that may open the device; empty when none may
    bool joinedSinceLogin = false;  // listed in the group already; a new login is missing
    QString lockFile{};             // the lock file that holds the port (Locked)
    qint64 lockHolder = 0;          // the process it names, 0 when it names none
    QString lockProgram{};          // that process's program, when the file says
    QString lockKind{};             // what the lock file is when it is none ("a FIFO")
};

// The device `device` names once links are followed: a /dev/serial/by-id link
// and the device it points to are one port, with one lock file. A bare name
// (QSerialPort puts /dev/ before it) stays as it is.
QString ResolvedDevice(const QString& device);

// Whether two port names are one device: the same name, a link and its
// device, two spellings of one path (/dev/../dev/pts/3), or two device nodes
// of one device. Names of nothing that exists are compared as written.
bool SameDevice(const QString& a, const QString& b);

// The lock files of `device` in every folder programs keep them in, that
// exist now ("/var/lock/LCK..ttyUSB0"), whatever they are (a link that
// leads nowhere too).
QStringList SerialLockFiles(const QString& device);

// The first of them, the one QSerialPort keeps while it has the port open,
// or "".
QString SerialLockFile(const QString& device);

// The hint lines (each starting with a line break), or "" when there is none.
QString PortOpenHint(const PortOpenFacts& facts);

// The facts of this machine about `device` after QSerialPort failed with
// `error` and the words `errorText`.
PortOpenFacts InspectPortOpenFailure(const QString& device, QSerialPort::SerialPortError error,
                                     const QString& errorText = QString());

// Before a port opens: "" when no live process holds `device` through a
// lock file in any lock folder, else the refusal that names the file and the
// process. A lock file whose process is gone is left over and taken over
// here; one that names no process holds the port while it is fresh
// (QLockFile's rule); one that is no lock file (a FIFO, a link, a folder, a
// file too long) is refused for what it is, never opened in a way that waits.
QString HeldPortRefusal(const QString& device);

// After a port opened: "" when this process could take the advisory lock
// (flock) on the open device `fd`, else the refusal that names the process
// that holds it, when the system says.
QString FlockedPortRefusal(const QString& device, int fd);

// "cannot open DEVICE: REASON" and the hint, for the error a failed open of
// `port` throws. Clears the port's error.
QString PortOpenFailure(const QString& device, QSerialPort& port);

}  // namespace vrx
