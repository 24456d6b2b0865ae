// BufferedFile: one OS file handle from the host's __Os services plus an
// optional cache window, through which the record layers read and write.
// Where no other open may write the file, window loads of a scan are served
// from a larger block read ahead beside the window (ReadAheadBlock): a
// window the block holds whole is a view of the block's bytes, so that
// moving it costs no copy; it becomes a copy in the window buffer before
// anything is written into it or the buffer changes. The window's rules,
// every answer and every OS write stay as they are without the block; only
// OS reads and copies are fewer.
#pragma once

#include <cstdint>

#include "core/read_ahead_block.h"

class BufferedFile {
  public:
    BufferedFile() = default;
    ~BufferedFile();  // closes the handle and frees an owned buffer
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    int32_t open(const char* name, int32_t mode);
    int32_t create(const char* name);
    int32_t close();  // the OS close's answer; 0 when nothing was open

    // caching: 0 switches caching on, 1 off, anything else leaves it. With
    // data the buffer is adopted (not owned); without, one is allocated.
    // Returns the buffer in use.
    uint8_t* setBuffer(int32_t caching, uint8_t* data, uint32_t size);

    // Inline inside the window, where every append and most reads seek.
    int32_t seek(uint32_t offset) {
        if ((flags_ & kCaching) && windowStart_ <= offset && offset - windowStart_ <= windowFill_) {
            windowCursor_ = offset - windowStart_;
            return 0;
        }
        return seekOutside(offset);
    }
    // Makes [offset, offset + count) readable in the window; null on failure.
    // Inline while the window already holds the bytes, as it does for all
    // but one record in a window's worth of a sequential scan.
    const uint8_t* fetch(uint32_t offset, uint32_t count) {
        const uint8_t* held = fromWindow(offset, count);
        return held ? held : load(offset, count);
    }
    // fromWindow, else the window moved to offset when that asks nothing of
    // the OS (viewReadAhead); null, with nothing changed, otherwise.
    const uint8_t* fetchIfInMemory(uint32_t offset, uint32_t count) {
        const uint8_t* held = fromWindow(offset, count);
        return held ? held : fromReadAheadView(offset, count);
    }
    // The load a fetch of [offset, offset + count) would make, when the
    // window is clean and the read-ahead block holds the whole new window:
    // the window becomes a view of the block, with every field as that load
    // leaves it. False, with nothing changed, otherwise.
    bool viewReadAhead(uint32_t offset, uint32_t count);
    // Whether the loaded window holds the whole of [offset, offset + count).
    // The end is summed in 64 bits, where it cannot wrap.
    // Never in a write-only open, whose caller reads nothing: its short
    // paths go the long way, which refuses them.
    bool windowHolds(uint32_t offset, uint32_t count) const {
        return (flags_ & (kCaching | kUnloaded | kWriteOnly)) == kCaching &&
               offset >= windowStart_ && uint64_t{offset - windowStart_} + count <= windowFill_;
    }
    // fetch without the load: null, with nothing changed, when the loaded
    // window does not hold the whole range.
    const uint8_t* fromWindow(uint32_t offset, uint32_t count) {
        return windowHolds(offset, count) ? seekInWindow(offset) : nullptr;
    }
    // The bytes at offset that windowHolds vouched for, with the position
    // there, as fromWindow leaves it. Never null, so that a caller that has
    // asked windowHolds tests nothing more.
    const uint8_t* seekInWindow(uint32_t offset) {
        windowCursor_ = offset - windowStart_;
        return window_ + windowCursor_;
    }
    // seekInWindow, with the position moved behind the count bytes, as a seek
    // there and a read would leave it.
    const uint8_t* readInWindow(uint32_t offset, uint32_t count) {
        const uint8_t* held = seekInWindow(offset);
        windowCursor_ += count;
        return held;
    }
    int32_t read(void* destination, uint32_t count);  // count read or -1
    // A seek to offset and a write of count bytes, as they go when the
    // window's own buffer takes them where it stands: caching on, the
    // window no view of the read-ahead block, offset inside what the window
    // holds or right behind it, and room for all count bytes without a
    // write-out. Then the window is left as that write leaves it, and `into`
    // says where its bytes go, for the caller to fill before anything else
    // reads or moves the window (the copy can then come last, with nothing
    // kept across it). False, with nothing changed, otherwise, for the
    // caller to take the long way: seek and write.
    bool reserveInWindow(uint32_t offset, uint32_t count, uint8_t*& into) {
        if (!reservable() || window_ != data_ || offset < windowStart_) return false;
        const uint32_t at = offset - windowStart_;
        // windowFill_ <= capacity_, so the difference does not wrap.
        if (at > windowFill_ || count > capacity_ - at || count == 0) return false;
        flags_ |= kDirty;
        windowCursor_ = at + count;
        if (windowCursor_ > windowFill_) windowFill_ = windowCursor_;
        into = data_ + at;
        return true;
    }
    // What reserveInNextWindow answers: where the bytes go; or null, with failed
    // telling a failed write-out (the bytes are refused, as write refuses
    // them) from a case of the long way (nothing changed).
    struct Reservation {
        uint8_t* into;
        bool failed;
    };
    // reserveInWindow where the only thing missing is room behind the bytes the
    // window holds: the window goes out, as write sends it then, and the
    // count bytes open the next window at offset. Out of line: it comes once
    // a window.
    [[gnu::noinline]] Reservation reserveInNextWindow(uint32_t offset, uint32_t count);
    // One record: the count bytes of source, then the tailCount bytes of
    // tail (a line's terminator), reach the OS in one write. All of it is
    // taken or none: a refused write leaves the window as it was, and the
    // file cut back to where it ended before (see writeOut). Answers the
    // count of both parts, or -1.
    int32_t write(const void* source, uint32_t count, const void* tail = nullptr,
                  uint32_t tailCount = 0);
    // write, past the window, straight to the file at the position (the
    // window's changes go out first): every write in a file others may
    // write reaches the file while the writer holds the lock.
    int32_t writeNow(const void* source, uint32_t count, const void* tail = nullptr,
                     uint32_t tailCount = 0);
    int32_t flush();
    int32_t truncate(uint32_t offset);
    int64_t length();  // -1 when the OS cannot tell
    int32_t commit();
    int32_t lock(uint32_t offset, uint32_t length);
    int32_t unlock(uint32_t offset, uint32_t length);
    // The count bytes that end at offset `end` of the file, through this
    // object's handle, window and all (a write-only open's too, where the
    // runtime lets it read). The OS's answer, or 5 when the bytes cannot all
    // be had; the window is left as a seek and a read leave it.
    int32_t readBefore(uint32_t end, uint8_t* into, uint32_t count);
    // Bytes the last write put into the file before it failed or fell
    // short (0 when it landed whole, or went into the window).
    uint32_t landedOfFailedWrite() const { return landed_; }

    int32_t handle() const { return handle_; }
    int32_t osError() const { return osError_; }
    bool caching() const { return flags_ & kCaching; }
    // Whether other opens may write the file (it denies them no writing):
    // then every write goes straight to the file while the writer holds the
    // lock (writeNow), never into the window (the reservations refuse them),
    // so that the window is never dirty and no write-out carries bytes
    // another open changed; appends go to the file's end as the OS has it.
    bool othersMayWrite() const { return flags_ & kOthersWrite; }
    // Whether the open was asked for reading: a write-only open reads
    // nothing for its caller, whatever its handle can do.
    bool callerReads() const { return !(flags_ & kWriteOnly); }
    // A bit the record layer keeps for its short paths, set and read by it
    // alone (the text layer: its terminator and record length let the
    // short Add serve the block), so that an Add tests one bit for them.
    bool layerMark() const { return flags_ & kLayerMark; }
    void setLayerMark(bool on) {
        flags_ = on ? (flags_ | kLayerMark) : (flags_ & static_cast<uint8_t>(~kLayerMark));
    }
    bool dirty() const { return flags_ & kDirty; }
    bool unloaded() const { return flags_ & kUnloaded; }
    uint32_t capacity() const { return capacity_; }
    uint32_t windowStart() const { return windowStart_; }
    uint32_t windowFill() const { return windowFill_; }
    uint32_t windowCursor() const { return windowCursor_; }
    // The window's bytes: the window buffer's, or the block's it views.
    const uint8_t* data() const { return window_; }
    bool viewsBlock() const { return window_ != data_; }

    // Bytes read from the file at a time for the read-ahead block.
    static constexpr uint32_t kReadAheadBytes = ReadAheadBlock::kBytes;

  private:
    static constexpr uint8_t kDirty = 0x1;
    static constexpr uint8_t kCaching = 0x2;
    static constexpr uint8_t kOwned = 0x4;
    static constexpr uint8_t kUnloaded = 0x8;
    static constexpr uint8_t kOthersWrite = 0x10;
    // The reservations take appends: caching on, and no other open writes.
    // Kept as a bit of its own (settleReservations, wherever one of the two
    // changes), so that every Add tests one bit.
    static constexpr uint8_t kReservable = 0x20;
    static constexpr uint8_t kWriteOnly = 0x40;
    static constexpr uint8_t kLayerMark = 0x80;

    bool reservable() const { return flags_ & kReservable; }
    void settleReservations();
    void setCaching(bool on);

    const uint8_t* load(uint32_t offset, uint32_t count);  // fetch from the file
    // viewReadAhead, then fromWindow; out of line, so that the callers' paths
    // inside the window keep no registers for it.
    [[gnu::noinline]] const uint8_t* fromReadAheadView(uint32_t offset, uint32_t count);
    int32_t seekOutside(uint32_t offset);
    // Reads capacity_ bytes at offset into the window; false on an OS failure.
    bool loadWindow(uint32_t offset, uint32_t& got);
    bool readsAhead() const;
    bool trustsPosition() const;
    bool loadFromAhead(uint32_t offset, uint32_t& got);
    // unavailable: no block could be allocated; failed: an OS call failed.
    enum class AheadRefill { done, unavailable, failed };
    AheadRefill refillAhead(uint32_t offset);
    // A window that views the block becomes a copy in the window buffer.
    void ownWindow();
    void adopt(uint8_t* data, uint32_t size, bool owned);
    void releaseBuffer();
    int32_t writeThrough(const void* source, uint32_t count);
    int32_t writeOut(const void* source, uint32_t count);
    void cutBack(uint64_t end);
    int32_t osCut(uint32_t offset);
    int32_t osSeek(uint32_t offset);
    int32_t osRead(void* destination, uint32_t count, uint32_t& done);
    int32_t osWrite(const void* source, uint32_t count, uint32_t& done);

    int32_t handle_ = 0;   // 0 while closed
    int32_t osError_ = 0;  // answer of the last OS call made here
    int32_t mode_ = 0;     // mode given at open
    uint32_t landed_ = 0;  // see landedOfFailedWrite
    // The window: file bytes [windowStart_, windowStart_ + windowFill_) are
    // in data_. windowCursor_ <= windowFill_ <= capacity_; while caching,
    // the logical file position is windowStart_ + windowCursor_. When
    // loaded (kUnloaded clear) the bytes came from the file, possibly changed
    // since (kDirty); when unloaded they are only what was written since the
    // last seek outside. A short load leaves byte 26 right after the data.
    uint32_t windowStart_ = 0;
    uint32_t windowFill_ = 0;
    uint32_t windowCursor_ = 0;
    uint32_t capacity_ = 0;
    uint8_t* data_ = nullptr;
    uint8_t flags_ = 0;
    // Where the window's bytes are: data_, or inside the read-ahead block
    // while the window is a view of it. A view is always a whole window
    // (windowFill_ == capacity_), loaded, clean, and caching on; it lasts
    // until the window empties or moves (flush, load) or is about to change
    // (ownWindow: a write into it, a new buffer, caching switched). The
    // block's bytes under a view never change meanwhile: a refill comes
    // only after the window emptied, and written bytes reach the block
    // only after the window was flushed.
    const uint8_t* window_ = nullptr;

    // Where the OS file position stands, so that a seek to it is not asked
    // for: valid while osPositionKnown_, and trusted only on files whose
    // opens keep other writers out (trustsPosition).
    uint64_t osPosition_ = 0;
    bool osPositionKnown_ = false;
    // Where the file ended when this object last knew: from the last length
    // query, raised by every write that landed, set by every cut; while
    // endKnown_ is false (from open to the first length query) nothing is
    // cut back. A failed write-out cuts back to it.
    uint64_t knownEnd_ = 0;
    bool endKnown_ = false;

    // The block read ahead beside the window; its staleness rules are its
    // own (read_ahead_block.h). Read ahead only where readsAhead().
    ReadAheadBlock ahead_;
};
