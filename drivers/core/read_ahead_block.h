// ReadAheadBlock: 64 KiB of a file read at once beside BufferedFile's
// window, so that a scan costs one OS read per block instead of one per
// window; the window loads (or views) its bytes from here. BufferedFile
// makes the OS calls and decides where a block may be read at all (opens
// that keep other writers out); this type keeps what the block holds and
// when that can no longer be trusted.
//
// When the block is stale - every rule in one place:
//  - Only this open writes the file (the owner reads ahead nowhere else),
//    so the block goes stale only through what this open does.
//  - Bytes written here land in the block where it holds them (written);
//    a write past the end the block saw drops it, as it cannot tell what
//    lies behind such a write.
//  - A seek outside the window keeps the block only where it holds the new
//    position (seekedTo).
//  - Everything after which the file may hold other bytes than the block's,
//    or after which a program may expect the file as the OS has it, drops
//    it (forget): a write that failed or fell short, a write that bypasses
//    the window, a cut, a commit (Flush, Close), a lock, a change of caching
//    or of the window, a close.
//  - A refill drops it until the new bytes are in (beginRefill, refilled).
// A dropped block keeps its bytes in memory until the next refill or
// write: BufferedFile's window may be a view of them, and is made an owned
// copy before either can happen.
#pragma once

#include <cstdint>

class ReadAheadBlock {
  public:
    // Bytes read from the file at a time.
    static constexpr uint32_t kBytes = 64 * 1024;

    ReadAheadBlock() = default;
    ~ReadAheadBlock();
    ReadAheadBlock(const ReadAheadBlock&) = delete;
    ReadAheadBlock& operator=(const ReadAheadBlock&) = delete;

    // Whether the block holds the file from offset on (its end included).
    bool holds(uint32_t offset) const {
        return valid_ && offset >= start_ && offset - start_ <= fill_;
    }
    // The count bytes at offset in place, when the block holds all of them;
    // else null.
    const uint8_t* whole(uint32_t offset, uint32_t count) const {
        if (!holds(offset)) return nullptr;
        const uint32_t at = offset - start_;
        return fill_ - at >= count ? bytes_ + at : nullptr;
    }
    // A window of capacity bytes at offset as an OS read there would fill
    // it, when the block holds that much: the whole window, or the rest of
    // the file. Null otherwise; got is the count the read would give.
    const uint8_t* asRead(uint32_t offset, uint32_t capacity, uint32_t& got) const;

    // Whether a load at offset follows the previous one (starts inside or
    // right behind it): only then is a block read ahead, so that loads here
    // and there in the file cost no larger reads than a window's.
    bool follows(uint32_t offset) const {
        return lastLoadStart_ < offset && offset <= lastLoadEnd_;
    }
    void loaded(uint32_t offset, uint32_t got) {
        lastLoadStart_ = offset;
        lastLoadEnd_ = uint64_t{offset} + got;
    }

    // A refill at offset: the bytes the block holds from offset on move to
    // its front (kept), and the caller reads up to room bytes from
    // offset + kept into `into`. False when no block could be allocated.
    struct Refill {
        uint8_t* into = nullptr;
        uint32_t kept = 0;
        uint32_t room = 0;
    };
    bool beginRefill(uint32_t offset, Refill& refill);
    // The read of a refill at offset brought got bytes.
    void refilled(uint32_t offset, const Refill& refill, uint32_t got);

    // The staleness events, as listed at the top.
    void written(uint32_t offset, const uint8_t* bytes, uint32_t count);
    void seekedTo(uint32_t offset) {
        if (!holds(offset)) forget();
    }
    void forget() { valid_ = false; }
    void closed() {
        forget();
        lastLoadStart_ = lastLoadEnd_ = 0;
    }

  private:
    // While valid_, file bytes [start_, start_ + fill_) are in bytes_ as the
    // file holds them now. A fill below kBytes means the file ended there
    // when it was read; as only this open writes it, and every write here
    // updates the block or drops it, it still ends there.
    uint8_t* bytes_ = nullptr;  // owned; allocated at the first refill
    uint32_t start_ = 0;
    uint32_t fill_ = 0;
    bool valid_ = false;
    uint64_t lastLoadStart_ = 0;
    uint64_t lastLoadEnd_ = 0;
};
