/*
 * Notes which file is the port's lock right after the open, by its device and inode, and at the
 * close compares that with whatever file now has the lock's name. When it is a different file,
 * that file is renamed aside for the moment of the close and linked back after it. A message
 * handler, installed once per process, drops Qt's warning about a lock that was already gone.
 */
#include "port/own_lock_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "port/port_error_hint.h"

namespace vrx {

namespace {

std::atomic<QtMessageHandler> previousHandler{nullptr};

void dropGoneLockComplaint(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Could not remove our own lock file")))
        return;
    if (const QtMessageHandler previous = previousHandler.load()) previous(type, context, message);
}

}  // namespace

void QuietGoneLockFileComplaint() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(dropGoneLockComplaint); });
}

void OwnLockFile::taken(const QString& device) {
    path_ = SerialLockFile(device);
    struct stat st {};
    // lstat, so a symbolic link is judged as itself; with no lock file the path stays empty and
    // close() only runs the port's close.
    if (path_.isEmpty() || ::lstat(QFile::encodeName(path_).constData(), &st) != 0) {
        path_.clear();
        return;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    QuietGoneLockFileComplaint();
}

void OwnLockFile::close(const std::function<void()>& close) {
    const QByteArray path = QFile::encodeName(path_);
    path_.clear();
    struct stat st {};
    // False when no lock was noted, the name is gone, or our own lock still holds it: then the
    // close may remove the name.
    const bool another = !path.isEmpty() && ::lstat(path.constData(), &st) == 0 &&
                         (st.st_dev != device_ || st.st_ino != inode_);
    if (!another) {
        close();
        return;
    }
    // Another file has our lock's name: aside under a name of this process
    // while the close removes the name, then back, unless a lock was made
    // there meanwhile (link() never replaces one).
    const QByteArray aside = path + ".aside-" + QByteArray::number(qint64(::getpid()));
    if (::rename(path.constData(), aside.constData()) != 0) {
        close();
        return;
    }
    close();
    // EEXIST means a lock was made at the name meanwhile: it is kept and the aside copy removed;
    // on any other failure of link() the aside file stays.
    if (::link(aside.constData(), path.constData()) == 0 || errno == EEXIST)
        ::unlink(aside.constData());
}

}  // namespace vrx
