/*
 * Keeps the read-ahead block in step with the file. asRead and whole serve loads from it,
 * beginRefill and refilled bracket the owner's OS read, and written patches the block after a
 * write or drops it.
 */
#include "core/read_ahead_block.h"

#include <algorithm>
#include <cstring>

#include "abi/host_imports.h"

ReadAheadBlock::~ReadAheadBlock() {
    Hrt$free(bytes_);
}

const uint8_t* ReadAheadBlock::asRead(uint32_t offset, uint32_t capacity, uint32_t& got) const {
    if (!holds(offset)) return nullptr;
    const uint32_t at = offset - start_;
    const uint32_t held = fill_ - at;
    const bool fileEndsThere = fill_ < kBytes;
    // A full block does not show where the file ends. With start 0, fill 65536, offset 65000 and
    // capacity 4096, only 536 bytes are held, so the answer is null and the caller reads.
    if (held < capacity && !fileEndsThere) return nullptr;
    got = std::min(held, capacity);
    return bytes_ + at;
}

bool ReadAheadBlock::beginRefill(uint32_t offset, Refill& refill) {
    if (!bytes_) bytes_ = static_cast<uint8_t*>(Hrt$calloc(kBytes, 1));
    if (!bytes_) return false;
    refill.kept = 0;
    if (holds(offset)) {
        refill.kept = fill_ - (offset - start_);
        std::memmove(bytes_, bytes_ + (offset - start_), refill.kept);
    }
    forget();
    refill.into = bytes_ + refill.kept;
    refill.room = kBytes - refill.kept;
    return true;
}

void ReadAheadBlock::refilled(uint32_t offset, const Refill& refill, uint32_t got) {
    start_ = offset;
    fill_ = refill.kept + got;
    valid_ = true;
}

void ReadAheadBlock::written(uint32_t offset, const uint8_t* bytes, uint32_t count) {
    if (!valid_) return;
    const uint64_t end = uint64_t{offset} + count;
    const uint64_t blockEnd = uint64_t{start_} + fill_;
    // A short block claims the file ends at its end; a write past that end breaks the claim, so
    // the block is dropped instead of kept with a wrong end.
    if (end > blockEnd && fill_ < kBytes) {
        forget();
        return;
    }
    const uint64_t from = std::max<uint64_t>(offset, start_);
    const uint64_t to = std::min(end, blockEnd);
    if (from < to) std::memcpy(bytes_ + (from - start_), bytes + (from - offset), to - from);
}
