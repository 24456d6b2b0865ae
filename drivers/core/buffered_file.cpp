#include "core/buffered_file.h"

#include <algorithm>
#include <cstring>

#include "abi/drv_error.h"
#include "abi/host_imports.h"
#include "abi/open_mode.h"

namespace {
constexpr uint8_t kCtrlZ = 26;
}  // namespace

BufferedFile::~BufferedFile() {
    close();
    releaseBuffer();
}

int32_t BufferedFile::open(const char* name, int32_t mode) {
    mode_ = mode;
    osError_ = __OsOpenFile(name, &handle_, mode);
    if (osError_ != 0) handle_ = 0;
    flags_ = deniesWrite(mode) ? (flags_ & ~kOthersWrite) : (flags_ | kOthersWrite);
    flags_ = opensForReading(mode) ? (flags_ & ~kWriteOnly) : (flags_ | kWriteOnly);
    settleReservations();
    osPosition_ = 0;
    osPositionKnown_ = osError_ == 0;
    endKnown_ = false;
    return osError_;
}

int32_t BufferedFile::create(const char* name) {
    osError_ = __OsCreateFile(name, &handle_, 0);
    if (osError_ == 0) {
        __OsCloseFile(handle_);
        handle_ = 0;
    }
    return osError_;
}

int32_t BufferedFile::close() {
    if (handle_ == 0) return 0;
    osError_ = __OsCloseFile(handle_);
    handle_ = 0;
    osPositionKnown_ = false;
    ahead_.closed();
    return osError_;
}

void BufferedFile::setCaching(bool on) {
    flags_ = on ? (flags_ | kCaching) : (flags_ & ~kCaching);
    settleReservations();
}

void BufferedFile::settleReservations() {
    const bool reservable = (flags_ & (kCaching | kOthersWrite)) == kCaching;
    flags_ = reservable ? (flags_ | kReservable) : (flags_ & ~kReservable);
}

void BufferedFile::releaseBuffer() {
    if (flags_ & kOwned) Hrt$free(data_);
    data_ = nullptr;
    window_ = nullptr;
    flags_ &= static_cast<uint8_t>(~kOwned);
}

void BufferedFile::adopt(uint8_t* data, uint32_t size, bool owned) {
    capacity_ = size;
    data_ = data;
    window_ = data;
    flags_ = owned ? (flags_ | kOwned) : (flags_ & ~kOwned);
}

// A window that cannot be written out is never cut or dropped: caching stays
// on and the buffer stays as it was, with osError() telling why, so that a
// later flush (at the latest the one of close) still writes it or reports.
uint8_t* BufferedFile::setBuffer(int32_t caching, uint8_t* data, uint32_t size) {
    osError_ = 0;
    // The window's bytes move into a new buffer, or are written out from
    // this one: from here on they are the buffer's.
    ownWindow();
    ahead_.forget();
    bool wasCaching = flags_ & kCaching;
    if (caching == 1 && wasCaching) {
        // Window changes would otherwise be written later over direct writes.
        if (flush() != 0) return data_;
        setCaching(false);
    } else if (caching == 0 && !wasCaching) {
        setCaching(true);
        flags_ |= kUnloaded;
        windowFill_ = windowCursor_ = 0;
    }
    bool owned = false;
    if (!data) {
        if (size == 0) {
            if (flush() != 0) return data_;
            setCaching(false);
            releaseBuffer();
            capacity_ = 0;
            windowFill_ = windowCursor_ = 0;
            return nullptr;
        }
        if (size == capacity_) return data_;
        if (size < capacity_ && flush() != 0) return data_;
        data = static_cast<uint8_t*>(Hrt$calloc(size, 1));
        if (!data) {
            osError_ = kErrNoMemory;  // the old buffer stays
            return data_;
        }
        owned = true;
    } else if (size == 0) {
        return data_;
    }
    if (size < capacity_ && flush() != 0) {
        if (owned) Hrt$free(data);
        return data_;
    }
    if (data_ && data != data_) {
        std::memcpy(data, data_, std::min(size, capacity_));
        releaseBuffer();
    }
    if (data != data_ || owned) adopt(data, size, owned);
    capacity_ = size;
    windowFill_ = std::min(windowFill_, capacity_);
    windowCursor_ = std::min(windowCursor_, windowFill_);
    return data_;
}

// Other opens may write a file that denies them nothing; its position is
// asked for every time, as the record layers' rules for such files expect.
bool BufferedFile::trustsPosition() const {
    return deniesSomething(mode_);
}

// Deny read lets others write: what it read ahead could go stale.
bool BufferedFile::readsAhead() const {
    return deniesWrite(mode_) && (flags_ & kCaching) && capacity_ <= kReadAheadBytes / 2;
}

void BufferedFile::ownWindow() {
    if (window_ == data_) return;
    std::memcpy(data_, window_, windowFill_);
    window_ = data_;
}

// What load does when the block serves the window whole: its flush writes
// nothing (the window is clean) and its read is the block's.
bool BufferedFile::viewReadAhead(uint32_t offset, uint32_t count) {
    if ((flags_ & (kCaching | kDirty | kWriteOnly)) != kCaching || !data_ || count > capacity_ ||
        !readsAhead())
        return false;
    const uint8_t* view = ahead_.whole(offset, capacity_);
    if (!view) return false;
    window_ = view;
    windowStart_ = offset;
    windowCursor_ = 0;
    windowFill_ = capacity_;
    flags_ &= static_cast<uint8_t>(~kUnloaded);
    ahead_.loaded(offset, capacity_);
    osError_ = 0;
    return true;
}

int32_t BufferedFile::osSeek(uint32_t offset) {
    if (osPositionKnown_ && osPosition_ == offset && handle_ && trustsPosition())
        return osError_ = 0;
    osError_ = handle_ ? __OsSeekFile(handle_, offset, 0) : kErrInvalidHandle;
    osPositionKnown_ = osError_ == 0;
    osPosition_ = offset;
    return osError_;
}

int32_t BufferedFile::osRead(void* destination, uint32_t count, uint32_t& done) {
    done = 0;
    osError_ = handle_ ? __OsReadFile(handle_, count, destination, &done) : kErrInvalidHandle;
    osPositionKnown_ = osPositionKnown_ && osError_ == 0;
    osPosition_ += done;
    return osError_;
}

// A write of no bytes cuts the file at the position and leaves it there.
int32_t BufferedFile::osWrite(const void* source, uint32_t count, uint32_t& done) {
    done = 0;
    osError_ = handle_ ? __OsWriteFile(handle_, count, source, &done) : kErrInvalidHandle;
    osPositionKnown_ = osPositionKnown_ && osError_ == 0;
    osPosition_ += done;
    return osError_;
}

int32_t BufferedFile::seekOutside(uint32_t offset) {
    if (!caching()) return osSeek(offset);
    int32_t error = flush();
    if (error != 0) return error;
    windowStart_ = offset;
    windowCursor_ = 0;
    flags_ |= kUnloaded;
    ahead_.seekedTo(offset);
    return 0;
}

const uint8_t* BufferedFile::fromReadAheadView(uint32_t offset, uint32_t count) {
    return viewReadAhead(offset, count) ? fromWindow(offset, count) : nullptr;
}

// Without caching, direct writes bypass the buffer, so fetch always loads it
// afresh.
const uint8_t* BufferedFile::load(uint32_t offset, uint32_t count) {
    if (flush() != 0) return nullptr;
    if (!data_ || count > capacity_) return nullptr;
    uint32_t got = 0;
    if (!loadWindow(offset, got)) {
        windowFill_ = 0;
        return nullptr;
    }
    windowFill_ = got;
    flags_ &= static_cast<uint8_t>(~kUnloaded);
    windowStart_ = offset;
    windowCursor_ = 0;
    ahead_.loaded(offset, got);
    if (windowFill_ < capacity_) data_[windowFill_] = kCtrlZ;
    return window_;
}

bool BufferedFile::loadWindow(uint32_t offset, uint32_t& got) {
    if (readsAhead()) {
        if (loadFromAhead(offset, got)) return true;
        if (ahead_.follows(offset)) {
            AheadRefill refill = refillAhead(offset);
            if (refill == AheadRefill::failed) return false;
            if (refill == AheadRefill::done && loadFromAhead(offset, got)) return true;
        }
    }
    if (osSeek(offset) != 0) return false;
    return osRead(data_, capacity_, got) == 0;
}

// The window as an OS read of capacity_ bytes at offset would fill it, when
// the block holds all of that: a whole window is a view of the block, the
// rest of the file is copied, so that the byte 26 behind it lands in the
// window buffer. Runs right after a flush, so the window is the buffer's.
bool BufferedFile::loadFromAhead(uint32_t offset, uint32_t& got) {
    const uint8_t* bytes = ahead_.asRead(offset, capacity_, got);
    if (!bytes) return false;
    if (got == capacity_)
        window_ = bytes;
    else
        std::memcpy(data_, bytes, got);
    osError_ = 0;
    return true;
}

// The bytes the block already holds from offset on move to its front, and
// the rest is read behind them from where the last read ended, so that a
// scan costs one OS read per block and no seek. The window is the buffer's
// here (load flushed it), so no view sees the block change.
BufferedFile::AheadRefill BufferedFile::refillAhead(uint32_t offset) {
    ReadAheadBlock::Refill refill;
    if (!ahead_.beginRefill(offset, refill)) return AheadRefill::unavailable;
    uint32_t got = 0;
    if (osSeek(offset + refill.kept) != 0) return AheadRefill::failed;
    if (osRead(refill.into, refill.room, got) != 0) return AheadRefill::failed;
    ahead_.refilled(offset, refill, got);
    return AheadRefill::done;
}

int32_t BufferedFile::read(void* destination, uint32_t count) {
    if (!caching()) {
        uint32_t got = 0;
        return osRead(destination, count, got) == 0 ? static_cast<int32_t>(got) : -1;
    }
    const uint8_t* at = fetch(windowStart_ + windowCursor_, count);
    if (!at) return -1;
    uint32_t n = std::min(count, windowFill_ - windowCursor_);
    std::memcpy(destination, at, n);
    windowCursor_ += n;
    return static_cast<int32_t>(n);
}

namespace {
// The parts of a record as one run of bytes for the one OS write: in place
// when there is no tail, else copied into the scratch buffer when they fit,
// or into a block of their own. bytes is null when that cannot be had.
class JoinedRecord {
  public:
    JoinedRecord(const void* source, uint32_t count, const void* tail, uint32_t tailCount,
                 uint8_t* scratch, uint32_t scratchSize) {
        if (tailCount == 0) {
            bytes_ = static_cast<const uint8_t*>(source);
            return;
        }
        const uint64_t total = uint64_t{count} + tailCount;
        uint8_t* into = scratch;
        if (!scratch || total > scratchSize)
            into = owned_ = static_cast<uint8_t*>(Hrt$calloc(total, 1));
        if (!into) return;
        if (count) std::memcpy(into, source, count);
        std::memcpy(into + count, tail, tailCount);
        bytes_ = into;
    }
    ~JoinedRecord() { Hrt$free(owned_); }
    JoinedRecord(const JoinedRecord&) = delete;
    JoinedRecord& operator=(const JoinedRecord&) = delete;
    const uint8_t* bytes() const { return bytes_; }

  private:
    const uint8_t* bytes_ = nullptr;
    uint8_t* owned_ = nullptr;
};
}  // namespace

BufferedFile::Reservation BufferedFile::reserveInNextWindow(uint32_t offset, uint32_t count) {
    if (!reservable() || window_ != data_ || offset < windowStart_ || count == 0 ||
        count > capacity_)
        return {nullptr, false};
    const uint32_t at = offset - windowStart_;
    if (at > windowFill_ || count <= capacity_ - at) return {nullptr, false};
    // seek's step, then write's: a write-out that fails leaves the window
    // as acknowledged, positioned at offset; one that lands leaves it empty
    // at offset.
    windowCursor_ = at;
    if (flush() != 0) return {nullptr, true};
    flags_ |= kDirty;
    windowCursor_ = windowFill_ = count;
    return {data_, false};
}

// A record that fits the window gathers there; any other write goes to the
// file at once.
int32_t BufferedFile::write(const void* source, uint32_t count, const void* tail,
                            uint32_t tailCount) {
    const uint64_t total = uint64_t{count} + tailCount;
    if (total == 0 || total > INT32_MAX || !caching() || total > capacity_ || !data_)
        return writeNow(source, count, tail, tailCount);
    landed_ = 0;
    const auto n = static_cast<uint32_t>(total);
    if (windowCursor_ > capacity_ - n) {
        if (flush() != 0) return -1;
        windowStart_ += windowCursor_;
        windowCursor_ = 0;
    }
    ownWindow();
    if (count) std::memcpy(data_ + windowCursor_, source, count);
    uint8_t* const tailAt = data_ + windowCursor_ + count;
    const auto* const tailBytes = static_cast<const uint8_t*>(tail);
    // A line's terminator is a byte or two: stores beat a call to memcpy
    // and the registers saved around it on every record.
    if (tailCount > 2) {
        std::memcpy(tailAt, tailBytes, tailCount);
    } else if (tailCount > 0) {
        tailAt[0] = tailBytes[0];
        if (tailCount == 2) tailAt[1] = tailBytes[1];
    }
    flags_ |= kDirty;
    windowCursor_ += n;
    windowFill_ = std::max(windowFill_, windowCursor_);
    return static_cast<int32_t>(n);
}

int32_t BufferedFile::writeNow(const void* source, uint32_t count, const void* tail,
                               uint32_t tailCount) {
    const uint64_t total = uint64_t{count} + tailCount;
    landed_ = 0;
    // The OS takes a write of no bytes as a truncation mark.
    if (total == 0) return 0;
    if (total > INT32_MAX) return -1;
    const auto n = static_cast<uint32_t>(total);
    // Without caching the buffer holds nothing that a read would use again:
    // every fetch loads it afresh, so it can join the parts.
    uint8_t* scratch = caching() ? nullptr : data_;
    const JoinedRecord record(source, count, tail, tailCount, scratch, capacity_);
    if (scratch) windowFill_ = windowCursor_ = 0;
    if (!record.bytes()) {
        osError_ = kErrNoMemory;
        return -1;
    }
    if (caching()) return writeThrough(record.bytes(), n);
    ahead_.forget();
    return writeOut(record.bytes(), n) == 0 ? static_cast<int32_t>(n) : -1;
}

// A write larger than the window goes straight to the file, behind whatever
// the window holds.
int32_t BufferedFile::writeThrough(const void* source, uint32_t count) {
    if (flush() != 0) return -1;
    uint32_t at = windowStart_ + windowCursor_;
    windowCursor_ = windowFill_ = 0;
    flags_ |= kUnloaded;
    windowStart_ = at;
    if (osSeek(at) != 0) return -1;
    if (writeOut(source, count) != 0) return -1;
    windowStart_ = at + count;
    ahead_.written(at, static_cast<const uint8_t*>(source), count);
    return static_cast<int32_t>(count);
}

// Writes count bytes at the OS position. A write that fails or falls short
// is taken back where it ran past the file's end, so that the file never
// gains bytes nobody was told were written, and the next append lands where
// the last complete one ended.
int32_t BufferedFile::writeOut(const void* source, uint32_t count) {
    const bool placed = osPositionKnown_;
    const uint64_t at = osPosition_;
    // A write that leaves a gap behind the known end would have the gap cut
    // back with it: where other opens may write, the end is asked first, so
    // that what they appended meanwhile is not taken for the gap.
    uint32_t size = 0;
    if (placed && endKnown_ && at > knownEnd_ && !deniesWrite(mode_) &&
        __OsGetFileLen(handle_, &size) == 0)
        knownEnd_ = size;
    uint32_t done = 0;
    osWrite(source, count, done);
    landed_ = done;
    if (osError_ == 0 && done == count) {
        landed_ = 0;
        if (placed) knownEnd_ = std::max(knownEnd_, at + done);
        return 0;
    }
    const int32_t error = osError_ != 0 ? osError_ : kErrAccessDenied;
    ahead_.forget();  // the file may hold any part of the bytes now
    if (placed && done > 0) cutBack(at + done);
    return osError_ = error;
}

// Bytes of a failed write that lie past the known end go, the gap of a
// write that began past it included, unless the file has grown behind them
// meanwhile (another open's bytes). Those before the known end were
// written over in place and stay as they are.
void BufferedFile::cutBack(uint64_t end) {
    if (!endKnown_ || end <= knownEnd_ || handle_ == 0) return;
    uint32_t size = 0;
    if (__OsGetFileLen(handle_, &size) != 0 || size != end) return;
    osCut(static_cast<uint32_t>(knownEnd_));
}

// Cuts the file at offset and leaves the OS position unknown; the window is
// the caller's.
int32_t BufferedFile::osCut(uint32_t offset) {
    if (osSeek(offset) != 0) return osError_;
    uint32_t done = 0;
    if (osWrite(nullptr, 0, done) != 0) return osError_;
    osError_ = __OsFileTruncate(handle_);
    osPositionKnown_ = false;
    if (osError_ == 0) {
        knownEnd_ = offset;
        endKnown_ = true;
    }
    return osError_;
}

// A window that cannot be written out stays dirty, as acknowledged; the
// file keeps no part of it past its old end.
int32_t BufferedFile::flush() {
    if ((flags_ & kDirty) && windowFill_ > 0) {
        if (osSeek(windowStart_) != 0) return osError_;
        if (writeOut(data_, windowFill_) != 0) return osError_;
        ahead_.written(windowStart_, data_, windowFill_);
    }
    flags_ &= static_cast<uint8_t>(~kDirty);
    // The window empties, keeping the logical position where it was.
    windowStart_ += windowCursor_;
    windowCursor_ = 0;
    windowFill_ = 0;
    window_ = data_;
    return 0;
}

// Window changes before the cut are written out first; those behind it go
// with the cut.
int32_t BufferedFile::truncate(uint32_t offset) {
    ahead_.forget();
    if (caching()) {
        int32_t error = flush();
        if (error != 0) return error;
    }
    if (osCut(offset) != 0) return osError_;
    windowStart_ = 0;
    windowCursor_ = 0;
    if (caching()) {
        flags_ |= kUnloaded;
        flags_ &= static_cast<uint8_t>(~kDirty);
    }
    return 0;
}

int64_t BufferedFile::length() {
    if (handle_ == 0) return 0;
    uint32_t position = 0;
    uint32_t size = 0;
    osError_ = __OsGetFilePos(handle_, &position);
    if (osError_ == 0) {
        osPosition_ = position;
        osPositionKnown_ = true;
        osError_ = __OsGetFileLen(handle_, &size);
    }
    if (osError_ != 0) return -1;
    knownEnd_ = size;
    endKnown_ = true;
    osSeek(position);
    return osError_ == 0 ? int64_t{size} : -1;
}

// A Flush, a Close or a lock is where a program may expect the file as the
// OS has it: nothing read ahead before it is served after it.
int32_t BufferedFile::commit() {
    ahead_.forget();
    return osError_ = handle_ ? __OsCommitFile(handle_) : kErrInvalidHandle;
}

// As commit.
int32_t BufferedFile::lock(uint32_t offset, uint32_t length) {
    ahead_.forget();
    return osError_ = handle_ ? __OsLockFile(handle_, offset, length) : kErrInvalidHandle;
}

int32_t BufferedFile::unlock(uint32_t offset, uint32_t length) {
    return osError_ = handle_ ? __OsUnlockFile(handle_, offset, length) : kErrInvalidHandle;
}

// A write-only open reads here too: the runtime lets its handle read where
// the user may read the file, without a share of its own (the look keeps no
// other open out), and the window's own lines go out first on the way.
int32_t BufferedFile::readBefore(uint32_t end, uint8_t* into, uint32_t count) {
    if (count > end) return osError_ = kErrAccessDenied;
    if (seek(end - count) != 0) return osError_;
    // A window smaller than the bytes reads them a window at a time.
    for (uint32_t got = 0; got < count;) {
        const uint32_t piece = caching() ? std::min(count - got, capacity_) : count - got;
        const int32_t n = read(into + got, piece);
        if (n <= 0) return osError_ = kErrAccessDenied;
        got += static_cast<uint32_t>(n);
    }
    return osError_ = 0;
}
