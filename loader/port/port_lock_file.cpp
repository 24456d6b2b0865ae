#include "port/port_lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "port/owned_fd.h"

namespace vrx {

namespace {

// The old binary form is the pid as the machine's int.
constexpr qsizetype kBinaryPidSize = sizeof(qint32);

bool isTextOfDigits(const QByteArray& content) {
    return std::all_of(content.begin(), content.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    });
}

QString linkTarget(const QByteArray& path) {
    char target[512];
    const ssize_t size = ::readlink(path.constData(), target, sizeof target - 1);
    if (size < 0) return QString();
    return QFile::decodeName(QByteArray(target, size));
}

// What a file that is no regular one is, as a user would call it.
QString fileKind(const QByteArray& path, mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISLNK(mode)) {
        struct stat target {};
        const QString to = "a symbolic link to " + linkTarget(path);
        return ::stat(path.constData(), &target) == 0 ? to : to + ", which leads nowhere";
    }
    return QStringLiteral("no regular file");
}

// Up to `max` bytes from the start of `fd`, however the reads are cut.
QByteArray readStart(int fd, qint64 max) {
    QByteArray bytes(max, Qt::Uninitialized);
    qint64 got = 0;
    while (got < max) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(max - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

}  // namespace

QString ProcessProgram(qint64 pid) {
    QFile comm(QString("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

LockFileHolder ParseLockFile(const QByteArray& content) {
    LockFileHolder holder;
    // The binary form: exactly the bytes of the pid, in the machine's order.
    // A text pid of three digits and its line end has that size too ("302\n"):
    // digits and blanks are text.
    if (content.size() == kBinaryPidSize && !isTextOfDigits(content)) {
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
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened: opening a device may act on it.
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0) return {};
    if (!S_ISREG(info.st_mode)) return {.notALock = fileKind(name, info.st_mode)};
    // Without blocking and without following a link: it may have been
    // replaced since, by a FIFO that would block or a link to /dev/zero.
    const OwnedFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP) return {.notALock = fileKind(name, S_IFLNK)};
        return {};
    }
    if (::fstat(fd.get(), &info) != 0) return {};
    if (!S_ISREG(info.st_mode)) return {.notALock = fileKind(name, info.st_mode)};
    if (info.st_size > kLockFileMaxBytes) {
        return {.notALock = QString("a file of %1 bytes, too long for a lock").arg(info.st_size)};
    }
    const QByteArray content = readStart(fd.get(), kLockFileMaxBytes);
    LockFileHolder holder = ParseLockFile(content);
    holder.device = info.st_dev;
    holder.inode = info.st_ino;
    holder.content = content;
    if (holder.program.isEmpty() && ProcessAlive(holder.pid))
        holder.program = ProcessProgram(holder.pid);
    return holder;
}

bool TakeOverStaleLock(const QString& path, const LockFileHolder& read) {
    const QByteArray name = QFile::encodeName(path);
    const QByteArray aside = name + ".stale." + QByteArray::number(::getpid());
    // Moved aside in one step: a program that writes its lock now finds the
    // name free, and its lock is not the one removed below.
    if (::rename(name.constData(), aside.constData()) != 0) return errno == ENOENT;
    const LockFileHolder moved = ReadLockFile(QFile::decodeName(aside));
    if (moved.notALock.isEmpty() && moved.device == read.device && moved.inode == read.inode &&
        moved.content == read.content) {
        ::unlink(aside.constData());
        return true;
    }
    // Another lock came between the reading and the move: it goes back,
    // unless yet another took the name meanwhile (then both are left).
    if (::link(aside.constData(), name.constData()) == 0) ::unlink(aside.constData());
    return false;
}

}  // namespace vrx
