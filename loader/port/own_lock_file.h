// The lock file QSerialPort takes for an open port. At the close QSerialPort
// removes whatever file has the lock's name, and complains on standard error
// ("Could not remove our own lock file ...") when there is none. A lock
// folder is every local user's: by the close, our lock may have been removed
// by hand, or another program may have put its own lock in its place, which
// QSerialPort would then remove under that program. OwnLockFile keeps both
// from happening: another program's lock is moved aside for the moment of
// the close and put back, and Qt's complaint about a lock that is gone is
// left out (the port closed all the same; nothing was lost).
#pragma once

#include <sys/types.h>

#include <QString>
#include <functional>

namespace vrx {

class OwnLockFile {
  public:
    // Notes the lock file of `device` as it is right after the port opened
    // (none for a port QSerialPort took no lock for).
    void taken(const QString& device);
    // Runs `close` (the port's close, which removes the lock by name) so that
    // it removes our lock only, and forgets the lock.
    void close(const std::function<void()>& close);

  private:
    QString path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Leaves out Qt's complaint about a lock file that was gone by the close;
// every other message goes on to the handler installed before. Installed
// once per process, by the first OwnLockFile that notes a lock.
void QuietGoneLockFileComplaint();

}  // namespace vrx
