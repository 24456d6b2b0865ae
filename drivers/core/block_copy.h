// The copy of a record into the window on the AVX2 forms of the short
// paths: records of 33 to 128 bytes, the commonest, in two or four 32-byte
// blocks without a call; the others by memcpy.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/processor_features.h"

namespace drv {

#if defined(X9_WIDE_FORMS)
// The last block ends where the record ends, over bytes the one before
// wrote already, so that no byte outside [into, into + count) is written.
// The record and the window never overlap. False, with nothing copied, for
// the other lengths, which the caller copies by memcpy.
[[gnu::target("avx2"), gnu::always_inline]] inline bool copyInBlocks(uint8_t* into,
                                                                     const uint8_t* from,
                                                                     uint32_t count) {
    if (count <= 32 || count > 128) return false;
    using Block = __attribute__((vector_size(32), aligned(1))) char;
    auto move = [ into, from ](uint32_t offset) __attribute__((target("avx2"), always_inline)) {
        Block block;
        std::memcpy(&block, from + offset, sizeof block);
        std::memcpy(into + offset, &block, sizeof block);
    };
    if (count > 64) {
        move(32);
        move(count - 64);
    }
    move(0);
    move(count - 32);
    return true;
}
#endif

}  // namespace drv
