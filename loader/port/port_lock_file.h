// What a serial port's lock file says, in every form the programs that share
// a port write one: the UUCP text form ("%10d\n": cu, picocom, lockdev), the
// one-line form with the program and user after the pid (minicom), the
// several-line form of QLockFile (pid, program, host) and the old binary form
// (the pid as a 4-byte integer). A lock is another program's while the
// process it names lives; a lock of a process that is gone is left over.
#pragma once

#include <QByteArray>
#include <QString>

namespace vrx {

struct LockFileHolder {
    qint64 pid = 0;   // 0 when the file names no process
    QString program;  // as the file says, else as the system says, else ""
};

// The process `content` (a lock file's bytes) names, and its program.
LockFileHolder ParseLockFile(const QByteArray& content);

// The program a live process runs, as the system shows it, or "".
QString ProcessProgram(qint64 pid);

// Whether process `pid` exists, even when it is another user's.
bool ProcessAlive(qint64 pid);

// Reads the lock file at `path`; the holder names no process when it cannot be read.
LockFileHolder ReadLockFile(const QString& path);

}  // namespace vrx
