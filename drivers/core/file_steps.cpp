#include "core/file_steps.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/block.h"
#include "core/options_trace.h"

namespace drv {

namespace {

constexpr uint32_t kLockOffset = 0;
constexpr uint32_t kLockLength = 1;
// Pause between tries of a lock held elsewhere, in milliseconds.
constexpr int32_t kLockRetryDelay = 100;
constexpr int32_t kTimedLockDelay = 1000;
// A write's lock is taken at once as a rule; a reader may hold it for the
// moment it takes to look whether a writer is at work (settleTail), so a
// writer that finds it taken tries again, a little later, for a while.
constexpr int kWriteLockTries = 100;
constexpr int32_t kWriteLockRetryDelay = 10;

// Deny all, deny write and deny read keep other writers out, so the window
// can be trusted.
bool cachingMode(int32_t mode) {
    return deniesOthers(mode);
}

uint32_t cacheSizeFor(int32_t mode, int32_t recordLength) {
    if (static_cast<uint32_t>(recordLength) >= 0x7FFFFF7Fu) return 0xFFFFFEFFu;
    uint32_t size = cachingMode(mode) ? 1024 : 512;
    return std::max(size, 2 * static_cast<uint32_t>(recordLength));
}

void destroyFile(Drv_FCB& fcb) {
    std::unique_ptr<BufferedFile> owned(fcb.file);
    fcb.file = nullptr;
}

// Without a file there is nothing to lock; no file object is made for it.
int32_t lockAttempt(Drv_FCB& fcb) {
    if (!fcb.file) return kErrInvalidHandle;
    int32_t answer = fcb.file->lock(kLockOffset, kLockLength);
    if (answer == 0) ++fcb.lockDepth;
    return answer;
}

// One attempt, and a few more while the lock is held elsewhere for a moment.
int32_t lockForWrite(Drv_FCB& fcb) {
    if (fcb.lockDepth != 0) {
        ++fcb.lockDepth;
        return 0;
    }
    int32_t answer = lockAttempt(fcb);
    for (int tries = 1; answer == kErrLockViolation && tries < kWriteLockTries; ++tries) {
        Hrt$DELAY(kWriteLockRetryDelay);
        answer = lockAttempt(fcb);
    }
    return answer;
}

// In every open that lets others write the file, not only in one that
// denies nothing.
bool writesUnderLock(const Drv_FCB& fcb) {
    return (fcb.driverFlags & kFlagShared) || (fcb.file && fcb.file->othersMayWrite());
}

// The offset an append starts from: the file's end as the OS has it where
// other opens may write (under the write's lock), else as takeFileSize. The
// window's own changes go out first, so that the end counts them.
int32_t takeAppendEnd(Drv_FCB& fcb, uint32_t& size) {
    if (!fcb.file || !fcb.file->othersMayWrite()) return takeFileSize(fcb, size);
    if (fcb.file->flush() != 0) return kErrAccessDenied;
    return refreshFileSize(fcb, size);
}

}  // namespace

BufferedFile& makeFile(Drv_FCB& fcb) {
    fcb.file = std::make_unique<BufferedFile>().release();
    return *fcb.file;
}

int32_t checkName(Drv_FCB& fcb) {
    char full[260] = {};
    int32_t error = drv_ChkName(fcb.fileName, full, ".", 0);
    if (error != 0) return error;
    // The name stays as it was when its copy cannot be had.
    char* copy = copyText(full);
    if (!copy) return kErrNoMemory;
    fcb.fileName = freedText(fcb.fileName);
    fcb.fileName = copy;
    return 0;
}

int32_t openFile(const DriverDefinition& driver, Drv_FCB& fcb, int32_t mode) {
    // An open of a declaration that is open already closes it first, as
    // Close does, so that its handle is not lost. A window that cannot be
    // written out is reported here, and keeps the block open as it was,
    // for the next close to write it.
    if (fcb.file && fcb.file->handle() != 0) {
        if (fcb.file->flush() != 0) return kErrAccessDenied;
        if (int32_t error = closeFile(driver, fcb); error != 0) return error;
    }
    int32_t error = checkName(fcb);
    if (error == 0) error = fileOf(fcb).open(fcb.fileName, mode);
    if (error == 0) {
        int64_t length = fcb.file->length();
        fcb.fileSize = length < 0 ? 0 : static_cast<uint32_t>(length);
        error = length < 0 ? kErrAccessDenied : driver.layer->prepareOpen(fcb);
    }
    if (error == 0) {
        uint32_t size = cacheSizeFor(mode, fcb.recordLength);
        auto* buffer = static_cast<uint8_t*>(Hrt$calloc(size, 1));
        bool caching = cachingMode(mode);
        if (!buffer) {
            error = kErrNoMemory;  // for the cache
        } else if (fcb.file->setBuffer(caching ? 0 : 1, buffer, size) != buffer) {
            Hrt$free(buffer);
            error = kErrAccessDenied;
        } else {
            fcb.driverFlags = static_cast<uint8_t>(caching ? (fcb.driverFlags | kFlagCaching)
                                                           : (fcb.driverFlags & ~kFlagCaching));
            if (fcb.buffer != buffer) Hrt$free(fcb.buffer);
            fcb.buffer = buffer;
            fcb.bufferSize = size;
            error = applyDriverString(driver, fcb);
            uint8_t flags = fcb.driverFlags & ~(kFlagReadOnly | kFlagShared);
            if (!opensForWriting(mode)) flags |= kFlagReadOnly;
            if (sharingOf(mode) == kOpenDenyNone) flags |= kFlagShared;
            fcb.driverFlags = flags;
        }
    }
    if (error != 0) closeFile(driver, fcb);
    return error;
}

int32_t createFile(Drv_FCB& fcb) {
    if (int32_t error = checkName(fcb); error != 0) return error;
    BufferedFile file;
    int32_t error = file.create(fcb.fileName);
    return error < 0 ? kErrAccessDenied : error;
}

// Close releases everything even when the last write fails; the failure is
// still reported, since records the caller was told were written are lost:
// a write-out, a commit to the disk or the OS close that fails (a close can
// report a write that did not reach the disk).
int32_t closeFile(const DriverDefinition& driver, Drv_FCB& fcb) {
    int32_t error = 0;
    if (fcb.file) {
        const bool open = fcb.file->handle() != 0;
        if (fcb.file->flush() != 0) error = kErrAccessDenied;
        if (open && fcb.file->commit() != 0) error = kErrAccessDenied;
        if (open && fcb.file->close() != 0) error = kErrAccessDenied;
        destroyFile(fcb);
    }
    fcb.lockDepth = 0;
    Hrt$free(fcb.buffer);
    fcb.buffer = nullptr;
    fcb.bufferSize = 0;
    driver.layer->releaseAtClose(fcb);
    return error;
}

void releaseBlockFiles(const DriverDefinition& driver, Drv_FCB& fcb) {
    closeFile(driver, fcb);
}

int32_t flushFile(Drv_FCB& fcb) {
    if (!fcb.file) return 0;
    int32_t error = fcb.file->flush() != 0 ? kErrAccessDenied : 0;
    // A commit that fails is the classic lost write: the data may never
    // reach the disk.
    if (fcb.file->handle() != 0 && fcb.file->commit() != 0) error = kErrAccessDenied;
    return error;
}

int32_t emptyFile(Drv_FCB& fcb) {
    if (fileOf(fcb).truncate(0) != 0) return kErrAccessDenied;
    fcb.fileSize = 0;
    return 0;
}

int32_t removeFile(Drv_FCB& fcb) {
    if (int32_t error = checkName(fcb); error != 0) return error;
    int32_t answer = __OsDeleteFile(fcb.fileName);
    if (answer == 0 || answer == kErrFileNotFound || answer == kErrPathNotFound) return answer;
    return kErrAccessDenied;
}

// Waits between tries rather than spinning a core while another process
// holds the lock.
int32_t lockFile(Drv_FCB& fcb) {
    int32_t answer;
    while ((answer = lockAttempt(fcb)) == kErrLockViolation) Hrt$DELAY(kLockRetryDelay);
    return answer;
}

// The deadline is reckoned in 64 bits: 100 x seconds overflows 32 for
// time limits above about 248 days.
int32_t lockFileWithTimeout(Drv_FCB& fcb, int32_t seconds) {
    int64_t deadline = int64_t{Hrt$clock()} + int64_t{100} * seconds;
    for (;;) {
        int32_t answer = lockAttempt(fcb);
        if (answer == 0) return 0;
        Hrt$DELAY(kTimedLockDelay);
        if (Hrt$clock() >= deadline) return answer;
    }
}

int32_t unlockFile(Drv_FCB& fcb) {
    if (fcb.lockDepth == 0) return 0;
    if (--fcb.lockDepth != 0) return 0;
    return fcb.file ? fcb.file->unlock(kLockOffset, kLockLength) : kErrInvalidHandle;
}

int32_t writeUnderLock(Drv_FCB& fcb, uint32_t position, uint32_t length, WriteStep step) {
    if (fcb.driverFlags & kFlagReadOnly) return kErrAccessDenied;
    const bool locked = writesUnderLock(fcb);
    if (locked && lockForWrite(fcb) != 0) return kErrAccessDenied;
    const bool append = position == 0;
    uint32_t offset = position - 1;
    int32_t error = append ? takeAppendEnd(fcb, offset) : 0;
    if (error == 0) error = step(fcb, offset, append, length);
    if (locked) unlockFile(fcb);
    return error;
}

Tail settleTail(Drv_FCB& fcb, uint32_t& size, int attempt) {
    // A size that grows at every look is a writer at work all the same.
    constexpr int kLooks = 3;
    if (attempt >= kLooks || !fcb.file) return Tail::unfinished;
    // The look takes the lock and gives it back at once; an open that
    // holds the lock itself has no writer beside it, and would lose its
    // own lock to the look.
    if (fcb.lockDepth == 0) {
        // A look that failed otherwise (no locks on a network file system,
        // a bad handle) proves nothing: the read fails, and is made again.
        const int32_t look = fcb.file->lock(kLockOffset, kLockLength);
        if (look == kErrLockViolation) return Tail::unfinished;
        if (look != 0) return Tail::failed;
        fcb.file->unlock(kLockOffset, kLockLength);
    }
    uint32_t now = 0;
    if (refreshFileSize(fcb, now) != 0) return Tail::failed;
    if (now == size) return Tail::settled;
    size = now;
    return Tail::sizeMoved;
}

uint8_t* oemCopyOfRecord(Drv_FCB& fcb, uint8_t* copy) {
    auto length = static_cast<uint32_t>(std::max<int32_t>(+fcb.recordLength, 0));
    if (!copy) copy = static_cast<uint8_t*>(Hrt$calloc(std::max(length, 1u), 1));
    if (!copy) return nullptr;
    std::memcpy(copy, fcb.recordBuffer, length);
    Hrt$ANSITOOEMdesc(copy, fcb.declaration ? fcb.declaration->classDescriptor : nullptr);
    return copy;
}

int32_t refreshFileSize(Drv_FCB& fcb, uint32_t& size) {
    int64_t length = fcb.file ? fcb.file->length() : -1;
    if (length < 0) return kErrAccessDenied;
    fcb.fileSize = static_cast<uint32_t>(length);
    size = fcb.fileSize;
    return 0;
}

}  // namespace drv
