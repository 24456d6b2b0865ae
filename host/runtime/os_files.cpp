// The runtime's OS file services on POSIX. Each answers 0 or the runtime's
// error number (2 file not found, 3 path not found, 5 access denied, 32 lock
// held elsewhere or sharing refused) and consults the fault table before touching the OS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>

#include "abi/open_mode.h"
#include "runtime/fault_table.h"
#include "runtime/host_control.h"
#include "runtime/share_locks.h"

namespace {

std::atomic<uint64_t> readCalls{0}, writeCalls{0}, seekCalls{0}, largestRead{0};

// Offsets and sizes travel as 32-bit values: a file that has grown past
// them answers an error rather than a wrapped number.
constexpr off_t kLargestOffset = std::numeric_limits<uint32_t>::max();

bool parentExists(const char* name) {
    std::error_code ec;
    auto parent = std::filesystem::path(name).parent_path();
    return parent.empty() || std::filesystem::is_directory(parent, ec);
}

int32_t fromErrno(int error, const char* name = nullptr) {
    switch (error) {
        case 0:
            return 0;
        case ENOENT:
            return (name && !parentExists(name)) ? kErrPathNotFound : kErrFileNotFound;
        case ENOTDIR:
            return kErrPathNotFound;
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return kErrLockViolation;
        case EBADF:
            return kErrInvalidHandle;
        case EMFILE:
        case ENFILE:
            return kErrTooManyOpenFiles;
        case ENOSPC:
            return kErrDiskFull;
        default:
            return kErrAccessDenied;
    }
}

int openFlags(int32_t mode) {
    switch (accessOf(mode)) {
        case kOpenRead:
            return O_RDONLY;
        case kOpenWrite:
            return O_WRONLY;
        default:
            return O_RDWR;
    }
}

// The one-byte file lock is an open-file-description lock, so two handles of
// one process exclude each other as two processes would.
int32_t setLock(int32_t handle, uint32_t offset, uint32_t length, short type) {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = static_cast<off_t>(offset);
    region.l_len = static_cast<off_t>(length);
    if (fcntl(handle, F_OFD_SETLK, &region) == 0) return 0;
    if (errno == EACCES) return kErrLockViolation;
    return fromErrno(errno);
}

// A data file is a regular file. A FIFO would block the open until a writer
// came, a folder or a device would answer nonsense to reads and sizes: they
// are refused (EACCES, so error 5) without blocking, and the descriptor goes
// back to blocking for the regular file.
int openRegular(const char* name, int flags) {
    int fd = ::open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        // Opening a folder for writing answers EISDIR: a refusal as well.
        if (errno == EISDIR) errno = EACCES;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// A write-only handle reads through the read-only description its sharing
// keeps beside it (share_locks.h), at the handle's position, which it then
// moves on: that is the very file the handle has open, even after another
// one was renamed over its name, and the read takes no share that could
// keep another open out. The plug-ins look at a file's last bytes this way
// and keep the bytes from their callers. Without such a description (the
// user may not read the file) the answer is 5, as for any handle not open
// for reading.
int32_t readWriteOnly(int32_t handle, char* out, uint32_t count, uint32_t* done) {
    const int reading = x9host::detail::readingDescriptorOf(handle);
    if (reading < 0) return kErrAccessDenied;
    const off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at < 0) return fromErrno(errno);
    while (*done < count) {
        ssize_t n = ::pread(reading, out + *done, count - *done, at + *done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fromErrno(errno);
        if (n == 0) break;
        *done += static_cast<uint32_t>(n);
    }
    return ::lseek(handle, at + *done, SEEK_SET) < 0 ? fromErrno(errno) : 0;
}

bool writeOnly(int32_t handle) {
    const int flags = ::fcntl(handle, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_WRONLY;
}

}  // namespace

namespace x9host {

OsCallCounts osCallCounts() {
    return {readCalls.load(), writeCalls.load(), seekCalls.load(), largestRead.load()};
}

void resetOsCallCounts() {
    readCalls = writeCalls = seekCalls = largestRead = 0;
}

}  // namespace x9host

using x9host::OsService;
using x9host::detail::joinSharing;
using x9host::detail::leaveSharing;
using x9host::detail::takeFault;

namespace {
constexpr int32_t kCreateMode = int32_t{kOpenReadWrite} | kOpenDenyNone;
}  // namespace

extern "C" {

int32_t __OsOpenFile(const char* name, int32_t* handle, int32_t mode) {
    *handle = 0;
    if (auto fault = takeFault(OsService::open)) return fault->error;
    int fd = openRegular(name, openFlags(mode));
    if (fd < 0) return fromErrno(errno, name);
    if (int refused = joinSharing(fd, mode)) {
        ::close(fd);
        return fromErrno(refused);
    }
    *handle = fd;
    return 0;
}

// Creating cuts the file, so it must first get in beside the opens already in
// place as a read and write open that denies nothing.
int32_t __OsCreateFile(const char* name, int32_t* handle, int32_t) {
    *handle = 0;
    if (auto fault = takeFault(OsService::create)) return fault->error;
    int fd = openRegular(name, O_RDWR | O_CREAT);
    if (fd < 0) return fromErrno(errno, name);
    int error = joinSharing(fd, kCreateMode);
    if (error == 0 && ::ftruncate(fd, 0) != 0) error = errno;
    if (error != 0) {
        leaveSharing(fd);
        ::close(fd);
        return fromErrno(error);
    }
    *handle = fd;
    return 0;
}

// A close that fails has closed the descriptor all the same, as on Linux.
int32_t __OsCloseFile(int32_t handle) {
    leaveSharing(handle);
    const int32_t answer = ::close(handle) == 0 ? 0 : fromErrno(errno);
    if (auto fault = takeFault(OsService::close)) return fault->error;
    return answer;
}

int32_t __OsReadFile(int32_t handle, uint32_t count, void* buffer, uint32_t* done) {
    *done = 0;
    ++readCalls;
    for (uint64_t seen = largestRead.load(); count > seen;)
        if (largestRead.compare_exchange_weak(seen, count)) break;
    if (auto fault = takeFault(OsService::read)) return fault->error;
    auto* out = static_cast<char*>(buffer);
    while (*done < count) {
        ssize_t n = ::read(handle, out + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EBADF && *done == 0 && writeOnly(handle))
            return readWriteOnly(handle, out, count, done);
        if (n < 0) return fromErrno(errno);
        if (n == 0) break;
        *done += static_cast<uint32_t>(n);
    }
    return 0;
}

// As the host's OS does, a write of no bytes cuts the file at the current
// position: a caller that means to write nothing must not call.
int32_t __OsWriteFile(int32_t handle, uint32_t count, const void* buffer, uint32_t* done) {
    *done = 0;
    ++writeCalls;
    if (auto fault = takeFault(OsService::write)) {
        if (!fault->bytes) return fault->error;
        count = std::min(count, *fault->bytes);
        if (count == 0) return 0;
    }
    if (count == 0) {
        off_t at = ::lseek(handle, 0, SEEK_CUR);
        if (at < 0) return fromErrno(errno);
        return ::ftruncate(handle, at) == 0 ? 0 : fromErrno(errno);
    }
    const auto* in = static_cast<const char*>(buffer);
    while (*done < count) {
        ssize_t n = ::write(handle, in + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fromErrno(errno);
        *done += static_cast<uint32_t>(n);
    }
    return 0;
}

int32_t __OsSeekFile(int32_t handle, uint32_t offset, int32_t origin) {
    ++seekCalls;
    if (auto fault = takeFault(OsService::seek)) return fault->error;
    int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    off_t where =
        origin == 0 ? static_cast<off_t>(offset) : static_cast<off_t>(static_cast<int32_t>(offset));
    return ::lseek(handle, where, whence) < 0 ? fromErrno(errno) : 0;
}

int32_t __OsGetFilePos(int32_t handle, uint32_t* position) {
    if (auto fault = takeFault(OsService::size)) return fault->error;
    off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at < 0) return fromErrno(errno);
    if (at > kLargestOffset) return kErrAccessDenied;
    *position = static_cast<uint32_t>(at);
    return 0;
}

int32_t __OsGetFileLen(int32_t handle, uint32_t* length) {
    if (auto fault = takeFault(OsService::size)) return fault->error;
    struct stat info {};
    if (::fstat(handle, &info) != 0) return fromErrno(errno);
    if (info.st_size > kLargestOffset) return kErrAccessDenied;
    *length = static_cast<uint32_t>(info.st_size);
    return 0;
}

int32_t __OsFileTruncate(int32_t handle) {
    if (auto fault = takeFault(OsService::truncate)) return fault->error;
    off_t at = ::lseek(handle, 0, SEEK_CUR);
    if (at < 0) return fromErrno(errno);
    return ::ftruncate(handle, at) == 0 ? 0 : fromErrno(errno);
}

int32_t __OsLockFile(int32_t handle, uint32_t offset, uint32_t length) {
    if (auto fault = takeFault(OsService::lock)) return fault->error;
    // The OS takes a write lock only on a descriptor that may write; a
    // read-only open locks for reading, which keeps every writer's lock out
    // (and so tells a reader whether a writer is at work), though not
    // another reader's.
    const int access = fcntl(handle, F_GETFL) & O_ACCMODE;
    return setLock(handle, offset, length, access == O_RDONLY ? F_RDLCK : F_WRLCK);
}

int32_t __OsUnlockFile(int32_t handle, uint32_t offset, uint32_t length) {
    if (auto fault = takeFault(OsService::unlock)) return fault->error;
    return setLock(handle, offset, length, F_UNLCK);
}

// A read lock is what is asked about, so that only another open's write
// lock (the one a writer holds) answers 32; the asking takes no lock a
// writer could find taken.
int32_t __OsTestLockFile(int32_t handle, uint32_t offset, uint32_t length) {
    struct flock region {};
    region.l_type = F_RDLCK;
    region.l_whence = SEEK_SET;
    region.l_start = static_cast<off_t>(offset);
    region.l_len = static_cast<off_t>(length);
    if (fcntl(handle, F_OFD_GETLK, &region) != 0) return fromErrno(errno);
    return region.l_type == F_UNLCK ? 0 : kErrLockViolation;
}

int32_t __OsCommitFile(int32_t handle) {
    if (auto fault = takeFault(OsService::commit)) return fault->error;
    return ::fsync(handle) == 0 ? 0 : fromErrno(errno);
}

int32_t __OsDeleteFile(const char* name) {
    if (auto fault = takeFault(OsService::remove)) return fault->error;
    return ::unlink(name) == 0 ? 0 : fromErrno(errno, name);
}

}  // extern "C"
