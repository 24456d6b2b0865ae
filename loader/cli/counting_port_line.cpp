#include "cli/counting_port_line.h"

#include <QDir>
#include <QFileInfo>

namespace vrx::cli {

// Where QSerialPort keeps it: one of these folders, named after the device's
// name below /dev with "/" as "_".
QString PortLockFile(const QString& device) {
    static const char* const kFolders[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                           "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                           "/var/lock/lockdev", "/run/lock"};
    QString name = device;
    if (name.startsWith("/dev/")) name.remove(0, 5);
    name.replace('/', '_');
    for (const char* folder : kFolders) {
        const QString path = QString(folder) + "/LCK.." + name;
        if (QFileInfo::exists(path)) return path;
    }
    const QString temp = QDir::tempPath() + "/LCK.." + name;
    return QFileInfo::exists(temp) ? temp : QString();
}

}  // namespace vrx::cli
