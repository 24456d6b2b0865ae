// The file-level steps on a block's BufferedFile: open, create, close, flush,
// empty, remove, the file lock with its depth, and the cached file size.
#pragma once

#include "core/driver_core.h"

namespace drv {

int32_t openFile(const DriverDefinition& driver, Drv_FCB& fcb, int32_t mode);
int32_t createFile(Drv_FCB& fcb);
int32_t closeFile(const DriverDefinition& driver, Drv_FCB& fcb);
int32_t flushFile(Drv_FCB& fcb);
int32_t emptyFile(Drv_FCB& fcb);
int32_t removeFile(Drv_FCB& fcb);
// Replaces fileName with the full name; answers the name check's error.
int32_t checkName(Drv_FCB& fcb);
BufferedFile& makeFile(Drv_FCB& fcb);
// The block's BufferedFile, made when missing.
inline BufferedFile& fileOf(Drv_FCB& fcb) {
    return fcb.file ? *fcb.file : makeFile(fcb);
}

int32_t lockFile(Drv_FCB& fcb);
int32_t lockFileWithTimeout(Drv_FCB& fcb, int32_t seconds);
int32_t unlockFile(Drv_FCB& fcb);

// A record layer's write of `length` bytes of the record at `offset`
// (`append`: the file's end). It answers the driver's error; what it wrote
// has landed when it answers 0 (writeParts).
using WriteStep = int32_t (*)(Drv_FCB& fcb, uint32_t offset, bool append, uint32_t length);
// The one write path of both record layers, for the write at 1-based
// `position` (0 appends): refused in a read-only open; in an open that lets
// others write the file, the file lock is taken (tried again for a while
// when a reader holds it for a moment), an append's offset is the file's
// end as the OS has it, the step writes straight to the file, and the lock
// is given back after it, so that every write has landed, or is refused,
// before another open can write. Elsewhere the step runs alone, an append
// at the cached size.
int32_t writeUnderLock(Drv_FCB& fcb, uint32_t position, uint32_t length, WriteStep step);

// A reader of a file that others may write, whose size it asks before
// every step, may find the last record cut short because a writer is still
// writing it (the OS makes a file's size visible page by page inside one
// write). Writers hold the file lock while they write, so a short tail is
// only taken as it is when no other open holds that lock and the size has
// not moved meanwhile. The reader asks with the lock services every runtime
// has: it takes the lock without waiting and gives it back at once; a
// writer that meets it then tries again (lockForWrite).
enum class Tail { settled, sizeMoved, unfinished, failed };
// settled: no writer, the size stands; sizeMoved: `size` is the size as it is
// now, to be read again; unfinished: a writer holds the lock, or the size
// keeps moving; failed: the size cannot be had, or the look at the lock
// failed otherwise than with 32.
Tail settleTail(Drv_FCB& fcb, uint32_t& size, int attempt);

// Frees what close frees, without reporting: for a block that is discarded,
// so that nothing made for it (a file object, buffers, the layer's tail)
// outlives it.
void releaseBlockFiles(const DriverDefinition& driver, Drv_FCB& fcb);

// Positions are 32-bit and 1-based: whether `length` bytes from `offset`
// end where the position behind them (offset + length + 1, where Next goes
// on) still fits. Reads and writes of bytes past that edge answer an error
// rather than hand out a position that wrapped to 0.
inline bool endsBeforeEdge(uint32_t offset, uint64_t length) {
    return uint64_t{offset} + length < UINT32_MAX;
}
// The same for a length known to fit 32 bits, in 32-bit arithmetic alone.
inline bool shortEndsBeforeEdge(uint32_t offset, uint32_t length) {
    return length < UINT32_MAX - offset;
}

// A read that failed on its way to the file (anything but the end of the
// file) leaves Next's position where it was, so that a retry reads the same
// record instead of skipping it.
inline bool positionStands(int32_t readError) {
    return readError != 0 && readError != kErrEndOfFile;
}

// The record converted to the OEM set in `copy`, which is made when null:
// the OEM attribute may be set after the open that would have made it, and
// reads convert from that moment on. Answers the copy, null when it cannot
// be made; the caller keeps it in its block.
uint8_t* oemCopyOfRecord(Drv_FCB& fcb, uint8_t* copy);

int32_t refreshFileSize(Drv_FCB& fcb, uint32_t& size);
// Whether record steps take the file size from fileSize as it stands: all
// but shared files without caching, which ask the OS each time.
inline bool sizeIsCached(const Drv_FCB& fcb) {
    return !(fcb.driverFlags & kFlagShared) || (fcb.driverFlags & kFlagCaching);
}
// The file size as record steps take it: cached, refreshed for shared
// uncached files; 5 when the OS cannot tell.
inline int32_t takeFileSize(Drv_FCB& fcb, uint32_t& size) {
    if (!sizeIsCached(fcb)) return refreshFileSize(fcb, size);
    size = fcb.fileSize;
    return 0;
}

}  // namespace drv
