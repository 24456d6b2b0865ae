#include "port/port_error_hint.h"

#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "port/port_lock_file.h"
#include "port/port_map.h"

namespace vrx {

namespace {

QString groupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}

// The groups of this process: the ones the login gave it, not the ones the
// group file lists now (a fresh usermod needs a new login to count).
bool processInGroup(gid_t gid) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(size_t(count), 0);
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[size_t(i)] == gid) return true;
    }
    return false;
}

// Whether the group file names the user as a member of `gid` (usermod -aG done).
bool userListedInGroup(gid_t gid) {
    const passwd* user = ::getpwuid(::getuid());
    if (!user) return false;
    if (user->pw_gid == gid) return true;
    const group* g = ::getgrgid(gid);
    if (!g) return false;
    for (char** member = g->gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, user->pw_name) == 0) return true;
    }
    return false;
}

}  // namespace

namespace {

// The shipped udev rule only ever matches USB adapters: naming it for any
// other device sends the user down a road that cannot help.
QString udevRuleWay(const QString& device) {
    if (!IsUsbSerialDevice(device)) return QString();
    return QString(
               "install the udev rule shipped with the loader (%1) and plug the adapter in "
               "again")
        .arg(QString::fromLatin1(kUdevRulePath));
}

QString accessDeniedHint(const PortOpenFacts& facts) {
    const QString udev = udevRuleWay(facts.device);
    // No group may open it (mode 0600, owned by root:root): joining one helps nothing.
    if (facts.group.isEmpty()) {
        if (facts.device.startsWith(QLatin1String("/dev/pts/"))) {
            return QString(
                       "\n%1 is a pseudo-terminal of another user: start the program that "
                       "made it (vrx-board-sim, say) as this user.")
                .arg(facts.device);
        }
        if (!udev.isEmpty()) {
            QString sentence = udev;
            sentence[0] = sentence[0].toUpper();
            return QString("\n%1 may be opened by its owner only. %2.").arg(facts.device, sentence);
        }
        return QString(
                   "\n%1 may be opened by its owner only: ask the machine's administrator "
                   "to give this user access to it.")
            .arg(facts.device);
    }
    const QString& group = facts.group;
    if (facts.joinedSinceLogin) {
        return QString(
                   "\n%1 belongs to the group %2, which this user joined after logging "
                   "in: log out and in again (or run: newgrp %2).")
            .arg(facts.device, group);
    }
    const QString join =
        QString("\n  sudo usermod -aG %1 $USER\nand log out and in again").arg(group);
    if (udev.isEmpty()) {
        return QString("\n%1 belongs to the group %2, and this user is not in it. Run%3.")
            .arg(facts.device, group, join);
    }
    return QString("\n%1 belongs to the group %2, and this user is not in it. Either run%3, or %4.")
        .arg(facts.device, group, join, udev);
}

}  // namespace

QString ResolvedDevice(const QString& device) {
    if (!device.contains('/')) return device;
    const QString resolved = QFileInfo(device).canonicalFilePath();
    return resolved.isEmpty() ? device : resolved;
}

bool SameDevice(const QString& a, const QString& b) {
    if (a == b) return true;
    if (!a.contains('/') || !b.contains('/')) return false;
    if (ResolvedDevice(a) == ResolvedDevice(b)) return true;
    struct stat first {};
    struct stat second {};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) return true;
    const bool devices = (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) ||
                         (S_ISBLK(first.st_mode) && S_ISBLK(second.st_mode));
    return devices && first.st_rdev == second.st_rdev;
}

namespace {

// Where the programs that share a port keep its lock: QSerialPort writes in
// the first of these it may write in, other programs in others.
QStringList lockFolders() {
    static const char* const kFolders[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                           "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                           "/var/lock/lockdev", "/run/lock"};
    QStringList folders;
    for (const char* folder : kFolders) folders << QString::fromLatin1(folder);
    folders << QDir::tempPath();
    return folders;
}

// Whether anything is at `path`, a link that leads nowhere too.
bool somethingAt(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

// Named after the device's name below /dev with "/" as "_". A folder that is
// another one's link (/var/lock to /run/lock) is looked into once.
QStringList SerialLockFiles(const QString& device) {
    QString name = ResolvedDevice(device);
    if (name.startsWith("/dev/")) name.remove(0, 5);
    name.replace('/', '_');
    QStringList seen;
    QStringList files;
    for (const QString& folder : lockFolders()) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (real.isEmpty() || seen.contains(real)) continue;
        seen << real;
        const QString path = folder + "/LCK.." + name;
        if (somethingAt(path)) files << path;
    }
    return files;
}

QString SerialLockFile(const QString& device) {
    return SerialLockFiles(device).value(0);
}

QString PortOpenHint(const PortOpenFacts& facts) {
    switch (facts.cause) {
        case PortOpenCause::Locked:
            if (!facts.lockKind.isEmpty()) {
                return QString(
                           "\n%1 is locked by %2, which is %3, no lock file of any program: "
                           "remove it if no program uses the port.")
                    .arg(facts.device, facts.lockFile, facts.lockKind);
            }
            if (facts.lockHolder == ::getpid()) {
                return QString(
                           "\n%1 is locked by %2, held by process %3, this program itself: the "
                           "port is open already, under this name or another.")
                    .arg(facts.device, facts.lockFile, QString::number(facts.lockHolder));
            }
            if (facts.lockHolder > 0 && !ProcessAlive(facts.lockHolder)) {
                // Left over, but in a folder where only its owner may remove it.
                return QString(
                           "\n%1 is locked by %2, left over by process %3, which has ended; "
                           "this user may not remove it: remove it as its owner or as root.")
                    .arg(facts.device, facts.lockFile, QString::number(facts.lockHolder));
            }
            if (facts.lockHolder > 0) {
                const QString program =
                    facts.lockProgram.isEmpty() ? QString() : " (" + facts.lockProgram + ")";
                return QString(
                           "\n%1 is locked by %2, held by process %3%4: close that program and "
                           "try again.")
                    .arg(facts.device, facts.lockFile, QString::number(facts.lockHolder), program);
            }
            // QLockFile takes a file that names no process as stale only once it is 30 s old.
            return QString(
                       "\n%1 is locked by %2, which names no process: remove it if no program "
                       "uses the port (it counts as left over once 30 s old).")
                .arg(facts.device, facts.lockFile);
        case PortOpenCause::AccessDenied:
            return accessDeniedHint(facts);
        case PortOpenCause::NoLockFolder:
            return QString(
                       "\n%1 was not opened because no lock file could be made for it: this "
                       "user may write in none of the folders for lock files (/var/lock, "
                       "/run/lock, /tmp). Nothing else holds the port.")
                .arg(facts.device);
        case PortOpenCause::Busy:
            if (facts.device.contains(QLatin1String("ttyACM"))) {
                return QString(
                           "\n%1 is in use. ModemManager probes new ttyACM devices and holds "
                           "them for a while: wait a few seconds, or stop it "
                           "(sudo systemctl stop ModemManager), or install the udev rule "
                           "shipped with the loader (%2), which tells it to leave common "
                           "adapters alone.")
                    .arg(facts.device, QString::fromLatin1(kUdevRulePath));
            }
            return QString(
                       "\n%1 is in use by another program (a terminal such as minicom or "
                       "screen?); close it and try again.")
                .arg(facts.device);
        case PortOpenCause::Other:
            break;
    }
    return QString();
}

PortOpenFacts InspectPortOpenFailure(const QString& device, QSerialPort::SerialPortError error,
                                     const QString& errorText) {
    PortOpenFacts facts;
    facts.device = device;
    if (error != QSerialPort::PermissionError) return facts;
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        facts.cause = PortOpenCause::AccessDenied;
        struct stat info {};
        const mode_t groupReadWrite = S_IRGRP | S_IWGRP;
        if (::stat(path.constData(), &info) == 0 && info.st_gid != 0 &&
            (info.st_mode & groupReadWrite) == groupReadWrite) {
            facts.group = groupName(info.st_gid);
            facts.joinedSinceLogin = !processInGroup(info.st_gid) && userListedInGroup(info.st_gid);
        }
        return facts;
    }
    // Access is granted, yet the open was refused: someone else holds the
    // device, through its lock file or by having it open exclusively.
    facts.lockFile = SerialLockFile(device);
    if (facts.lockFile.isEmpty()) {
        // QSerialPort says so when it found no folder to write its lock in.
        facts.cause = errorText.contains(QLatin1String("lock file"), Qt::CaseInsensitive)
                          ? PortOpenCause::NoLockFolder
                          : PortOpenCause::Busy;
        return facts;
    }
    facts.cause = PortOpenCause::Locked;
    const LockFileHolder holder = ReadLockFile(facts.lockFile);
    facts.lockHolder = holder.pid;
    facts.lockProgram = holder.program;
    facts.lockKind = holder.notALock;
    return facts;
}

namespace {

// QLockFile's rule for a lock that names no process, kept for every folder.
constexpr qint64 kNamelessLockStaleSeconds = 30;

bool freshFile(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return ::time(nullptr) - info.st_mtime < kNamelessLockStaleSeconds;
}

enum class LockVerdict { Free, Held, Replaced };

// What the lock file `lock` means for the port: a live process's lock, a file
// that is none, or a fresh one that names no process holds it (`facts` say
// how); a dead process's lock is taken over.
LockVerdict judgeLock(const QString& lock, PortOpenFacts& facts) {
    const LockFileHolder holder = ReadLockFile(lock);
    facts.lockFile = lock;
    facts.lockHolder = holder.pid;
    facts.lockProgram = holder.program;
    facts.lockKind = holder.notALock;
    if (!holder.notALock.isEmpty()) return LockVerdict::Held;
    if (holder.pid == 0) return freshFile(lock) ? LockVerdict::Held : LockVerdict::Free;
    if (ProcessAlive(holder.pid)) return LockVerdict::Held;
    return TakeOverStaleLock(lock, holder) ? LockVerdict::Free : LockVerdict::Replaced;
}

}  // namespace

QString HeldPortRefusal(const QString& device) {
    PortOpenFacts facts;
    facts.device = device;
    facts.cause = PortOpenCause::Locked;
    // Every folder counts: a left-over lock in one hides no live one in another.
    for (const QString& lock : SerialLockFiles(device)) {
        LockVerdict verdict = judgeLock(lock, facts);
        // A lock that replaced the dead one while it was taken over is judged
        // as itself; one more change in that moment holds the port.
        if (verdict == LockVerdict::Replaced) verdict = judgeLock(lock, facts);
        if (verdict != LockVerdict::Free)
            return "cannot open " + device + ": the port is in use" + PortOpenHint(facts);
    }
    return QString();
}

namespace {

// The process that holds a flock on the file `fd` is open on, from
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 4242 00:1a:1234 0 EOF"), or 0.
qint64 flockHolder(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return 0;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text)) return 0;
    const QByteArray file =
        QString::asprintf("%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                          static_cast<unsigned long long>(info.st_ino))
            .toLatin1();
    // A /proc file has no size: atEnd() would answer at once.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() > 5 && words[1] == "FLOCK" && words[5] == file) {
            return words[4].toLongLong();
        }
    }
    return 0;
}

}  // namespace

QString FlockedPortRefusal(const QString& device, int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return QString();
    const qint64 pid = flockHolder(fd);
    if (pid <= 0) {
        return "cannot open " + device + ": the port is in use\n" + device +
               " is locked (flock) by another program: close that program and try again.";
    }
    const QString name = ProcessProgram(pid);
    const QString program = name.isEmpty() ? QString() : " (" + name + ")";
    return QString(
               "cannot open %1: the port is in use\n%1 is locked (flock) by process %2%3: "
               "close that program and try again.")
        .arg(device, QString::number(pid), program);
}

QString PortOpenFailure(const QString& device, QSerialPort& port) {
    const QString text =
        "cannot open " + device + ": " + port.errorString() +
        PortOpenHint(InspectPortOpenFailure(device, port.error(), port.errorString()));
    port.clearError();
    return text;
}

}  // namespace vrx
