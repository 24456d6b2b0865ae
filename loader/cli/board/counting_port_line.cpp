/*
 * Finds, for a local device, the lock file that guards it and the descriptor this process holds
 * open on it.
 */
#include "cli/board/counting_port_line.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "port/port_error_hint.h"

namespace vrx::cli {

QString PortLockFile(const QString& device) {
    return SerialLockFile(device);
}

int OpenDescriptorOf(const QString& device) {
    struct stat target {};
    // A missing path or anything but a character device gives -1.
    if (::stat(QFile::encodeName(device).constData(), &target) != 0 || !S_ISCHR(target.st_mode))
        return -1;
    const QStringList fds = QDir("/proc/self/fd").entryList(QDir::Files | QDir::System);
    // The first open descriptor on a character device with the same device number wins, so another
    // path to that device also matches.
    for (const QString& name : fds) {
        bool number = false;
        const int fd = name.toInt(&number);
        struct stat open {};
        if (number && ::fstat(fd, &open) == 0 && S_ISCHR(open.st_mode) &&
            open.st_rdev == target.st_rdev)
            return fd;
    }
    return -1;
}

}  // namespace vrx::cli
