#include "port/port_lock_file.h"

#include <signal.h>

#include <QFile>
#include <QList>
#include <cerrno>
#include <cstring>

namespace vrx {

QString ProcessProgram(qint64 pid) {
    QFile comm(QString("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

LockFileHolder ParseLockFile(const QByteArray& content) {
    LockFileHolder holder;
    // The binary form: exactly the 4 bytes of the pid, in the machine's order.
    if (content.size() == 4) {
        qint32 pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        if (pid > 0) holder.pid = pid;
        return holder;
    }
    const QList<QByteArray> lines = content.split('\n');
    const QList<QByteArray> words = lines.value(0).simplified().split(' ');
    bool number = false;
    const qint64 pid = words.value(0).toLongLong(&number);
    if (!number || pid <= 0) return holder;
    holder.pid = pid;
    // minicom puts its name on the pid's line; QLockFile on the next one.
    if (words.size() > 1) {
        holder.program = QString::fromLocal8Bit(words[1]);
    } else if (lines.size() > 1) {
        holder.program = QString::fromLocal8Bit(lines[1].trimmed());
    }
    return holder;
}

bool ProcessAlive(qint64 pid) {
    if (pid <= 0 || pid > qint64(INT32_MAX)) return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

LockFileHolder ReadLockFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A lock file is a line or a few; anything longer is not one.
    LockFileHolder holder = ParseLockFile(file.read(256));
    if (holder.program.isEmpty() && ProcessAlive(holder.pid))
        holder.program = ProcessProgram(holder.pid);
    return holder;
}

}  // namespace vrx
