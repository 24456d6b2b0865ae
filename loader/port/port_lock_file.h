// What a serial port's lock file says, in every form the programs that share
// a port write one: the UUCP text form ("%10d\n": cu, picocom, lockdev), the
// one-line form with the program and user after the pid (minicom), the
// several-line form of QLockFile (pid, program, host) and the old binary form
// (the pid as a 4-byte integer). A lock is another program's while the
// process it names lives; a lock of a process that is gone is left over.
//
// A lock folder is writable by every local user, so a lock file may be
// anything: it is read only when it is a regular file of a lock's size,
// opened without blocking and without following a link, and at most
// kLockFileMaxBytes of it; anything else is reported for what it is.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace vrx {

// No program writes a longer lock; a longer file is no lock file.
inline constexpr qint64 kLockFileMaxBytes = 256;

struct LockFileHolder {
    qint64 pid = 0;     // 0 when the file names no process
    QString program{};  // as the file says, else as the system says, else ""
    // What the file is when it cannot be a lock file ("a FIFO", "a symbolic
    // link to /dev/zero", "a folder", ...); "" for one that can.
    QString notALock{};
    // The file that was read and what it held, so that a take-over can
    // tell whether it is still the same file.
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray content{};
};

// The process `content` (a lock file's bytes) names, and its program.
LockFileHolder ParseLockFile(const QByteArray& content);

// The program a live process runs, as the system shows it, or "".
QString ProcessProgram(qint64 pid);

// Whether process `pid` exists, even when it is another user's.
bool ProcessAlive(qint64 pid);

// Reads the lock file at `path`; the holder names no process when it cannot
// be read, and says what the file is when it is no regular file or too long.
LockFileHolder ReadLockFile(const QString& path);

// Removes the lock file at `path` that `read` came from, a lock of a process
// that is gone, unless another lock took its place since it was read: the
// file is moved aside first and removed only when it is still that file with
// those bytes; else it is put back. True when no lock is left at `path`.
bool TakeOverStaleLock(const QString& path, const LockFileHolder& read);

}  // namespace vrx
