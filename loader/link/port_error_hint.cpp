/*
 * Turns a failed serial-port open into an error message with a hint the user can act on.
 * PortOpenFailure reads the port's error, InspectPortOpenFailure sorts it into a cause by probing
 * the device file with access() and stat() and by reading the group databases, and PortOpenHint
 * words a hint for that cause. Only a permission error is looked into, and a cause of Other gets
 * no hint.
 */
#include "link/port_error_hint.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vrx {

namespace {

// Falls back to the numeric id when the group database has no entry, so the hint always names
// something.
QString groupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}

// The groups of this process: the ones the login gave it, not the ones the
// group file lists now (a fresh usermod needs a new login to count).
bool processInGroup(gid_t gid) {
    // The effective group is checked on its own because getgroups() need not include it.
    if (::getegid() == gid) return true;
    // A call with size 0 only asks for the count, and a count of zero or an error leaves no
    // supplementary group to search.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(size_t(count), 0);
    // Only the entries this second call filled are searched, so a list that shrank between the two
    // calls, or a failed call, reads nothing stale.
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
    // The primary group from the passwd entry is a membership that the group file's member list
    // does not repeat.
    if (user->pw_gid == gid) return true;
    const group* g = ::getgrgid(gid);
    if (!g) return false;
    // gr_mem is a null-terminated list of user names.
    for (char** member = g->gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, user->pw_name) == 0) return true;
    }
    return false;
}

}  // namespace

// Gives one hint per cause, each starting with a newline so it sits on a line of its own after the
// error text; Other gives an empty string.
QString PortOpenHint(const PortOpenFacts& facts) {
    switch (facts.cause) {
        case PortOpenCause::AccessDenied: {
            // No group may open it (mode 0600, owned by root:root): joining one helps nothing.
            if (facts.group.isEmpty()) {
                return QString(
                           "\n%1 may be opened by its owner only. Install the udev rule shipped "
                           "with the loader (%2) and plug the adapter in again.")
                    .arg(facts.device, QString::fromLatin1(kUdevRulePath));
            }
            const QString& group = facts.group;
            // The group file lists the user while the process's groups lack the group, so only a
            // new login is missing.
            if (facts.joinedSinceLogin) {
                return QString(
                           "\n%1 belongs to the group %2, which this user joined after logging "
                           "in: log out and in again (or run: newgrp %2).")
                    .arg(facts.device, group);
            }
            return QString(
                       "\n%1 belongs to the group %2, and this user is not in it. Either run"
                       "\n  sudo usermod -aG %2 $USER"
                       "\nand log out and in again, or install the udev rule shipped with the "
                       "loader (%3) and plug the adapter in again.")
                .arg(facts.device, group, QString::fromLatin1(kUdevRulePath));
        }
        case PortOpenCause::Busy:
            // Only ttyACM devices get the ModemManager hint; any other busy device gets the
            // generic one.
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

PortOpenFacts InspectPortOpenFailure(const QString& device, QSerialPort::SerialPortError error) {
    PortOpenFacts facts;
    facts.device = device;
    // For any other error the facts carry only the device name.
    if (error != QSerialPort::PermissionError) return facts;
    const QByteArray path = QFile::encodeName(device);
    // Only EACCES counts as denied. Granted access, or a different errno such as a missing file,
    // is taken to mean the device is held elsewhere.
    if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        facts.cause = PortOpenCause::AccessDenied;
        struct stat info {};
        const mode_t groupReadWrite = S_IRGRP | S_IWGRP;
        // A group is named only when it is not gid 0 and may both read and write, because joining
        // any other group would not help. Otherwise, or when stat() fails, group stays empty and
        // the hint points to the udev rule.
        if (::stat(path.constData(), &info) == 0 && info.st_gid != 0 &&
            (info.st_mode & groupReadWrite) == groupReadWrite) {
            facts.group = groupName(info.st_gid);
            // Example: the user is listed in the device's group but the process's groups lack it,
            // so the flag is true and the hint says to log in again.
            facts.joinedSinceLogin = !processInGroup(info.st_gid) && userListedInGroup(info.st_gid);
        }
        return facts;
    }
    // Access is granted, yet the open was refused: someone else holds the device.
    facts.cause = PortOpenCause::Busy;
    return facts;
}

QString PortOpenFailure(const QString& device, QSerialPort& port) {
    const QString text = "cannot open " + device + ": " + port.errorString() +
                         PortOpenHint(InspectPortOpenFailure(device, port.error()));
    // The error is cleared only after both its text and its code have gone into the message.
    port.clearError();
    return text;
}

}  // namespace vrx
