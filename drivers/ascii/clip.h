// CLIP's rule: a record written as a line keeps its bytes up to the last one
// that is no blank. One kernel for each form of the processor; a test holds
// both to the rule byte by byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "ascii/line_scan.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ascii {

// clippedLength's rounds, for a record that ends in a blank: sixty-four
// blanks at a time first where SSE2 is there (every 64-bit build), the
// round that meets a byte that is no blank finding it from the compares it
// has made, then sixteen; else eight at a time: records are often mostly
// trailing blanks.
inline uint32_t clippedRounds(const uint8_t* bytes, uint32_t length) {
#ifdef __SSE2__
    const __m128i blanks = _mm_set1_epi8(static_cast<char>(kBlank));
    // A bit for each of 16 bytes that is no blank, given their compares.
    auto others = [](__m128i lanes) {
        return static_cast<uint32_t>(~_mm_movemask_epi8(lanes) & 0xFFFF);
    };
    // The length up to the last byte that is no blank among the 16 that end
    // `end`, given their bits (not all zero): the place of the highest bit
    // (31 - clz) is one instruction, and the sum one more.
    auto upTo = [](uint32_t end, uint32_t bits) {
        return end - 15 + (static_cast<uint32_t>(__builtin_clz(bits)) ^ 31);
    };
    while (length >= 64) {
        const auto* at = reinterpret_cast<const __m128i*>(bytes + length - 64);
        auto lanes = [&](int i) { return _mm_cmpeq_epi8(_mm_loadu_si128(at + i), blanks); };
        const __m128i b0 = lanes(0), b1 = lanes(1), b2 = lanes(2), b3 = lanes(3);
        if (others(_mm_and_si128(_mm_and_si128(b0, b1), _mm_and_si128(b2, b3)))) {
            // The block that holds it, from the compares made.
            if (uint32_t bits = others(b3)) return upTo(length, bits);
            if (uint32_t bits = others(b2)) return upTo(length - 16, bits);
            if (uint32_t bits = others(b1)) return upTo(length - 32, bits);
            return upTo(length - 48, others(b0));
        }
        length -= 64;
    }
    while (length >= 16) {
        const __m128i chunk =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + length - 16));
        if (uint32_t bits = others(_mm_cmpeq_epi8(chunk, blanks))) return upTo(length, bits);
        length -= 16;
    }
#endif
    constexpr uint64_t kEightBlanks = 0x2020202020202020;
    while (length >= sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bytes + length - sizeof word, sizeof word);
        if (word != kEightBlanks) break;
        length -= sizeof word;
    }
    while (length > 0 && bytes[length - 1] == kBlank) --length;
    return length;
}

// The length CLIP leaves of a record: up to its last byte that is no blank.
// The last byte first: a record that is exactly its line (its last byte no
// blank) needs no more.
[[gnu::always_inline]] inline uint32_t clippedLength(const uint8_t* bytes, uint32_t length) {
    if (length == 0 || bytes[length - 1] != kBlank) return length;
    return clippedRounds(bytes, length);
}

#if defined(X9_WIDE_FORMS)
// A bit for each of the 32 bytes at `at` that is no blank.
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t othersAt(const uint8_t* at,
                                                                     __m256i blanks) {
    const __m256i lanes =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), blanks);
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
}

// clipWide's rounds, for a record that ends in a blank: two hundred and
// fifty-six blanks a round, then a hundred and twenty-eight, then
// thirty-two. The round that meets a byte that is no blank finds it from the
// compares it has already made instead of going over the same bytes again:
// the 256-byte round tests its upper half, then each lower pair of blocks
// (a line of some sixty bytes in a 256-byte record: one round, three tests
// and the block's bits); the others halve the blocks left at each step. The
// last bytes of a record of 32 or more are looked at in its first 32,
// without a call.
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t clipWideRounds(const uint8_t* bytes,
                                                                           uint32_t length) {
    const uint32_t whole = length;
    const __m256i blanks = _mm256_set1_epi8(static_cast<char>(kBlank));
    auto blank = [](__m256i lanes) __attribute__((target("avx2"), always_inline)) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(lanes)) == UINT32_MAX;
    };
    // The length up to the last byte that is no blank among the 32 that end
    // `end`, given their bits (not all zero): end - 32 + the place of the
    // highest bit + 1, the place (31 - clz) being one instruction and the
    // sum one more.
    auto upTo = [](uint32_t end, uint32_t bits) {
        return end - 31 + (static_cast<uint32_t>(__builtin_clz(bits)) ^ 31);
    };
    // The same among the 64 bytes that end `end`, given the compares of
    // their two blocks (not both blank).
    auto upToInPair = [&](uint32_t end, __m256i lower, __m256i upper)
        __attribute__((target("avx2"), always_inline)) {
        if (auto bits = ~static_cast<uint32_t>(_mm256_movemask_epi8(upper))) return upTo(end, bits);
        return upTo(end - 32, ~static_cast<uint32_t>(_mm256_movemask_epi8(lower)));
    };
    while (length >= 256) {
        const auto* at = reinterpret_cast<const __m256i*>(bytes + length - 256);
        auto lanes = [&](int i) __attribute__((target("avx2"), always_inline)) {
            return _mm256_cmpeq_epi8(_mm256_loadu_si256(at + i), blanks);
        };
        const __m256i b0 = lanes(0), b1 = lanes(1), b2 = lanes(2), b3 = lanes(3), b4 = lanes(4),
                      b5 = lanes(5), b6 = lanes(6), b7 = lanes(7);
        const __m256i pair67 = _mm256_and_si256(b6, b7);
        if (!blank(_mm256_and_si256(_mm256_and_si256(b4, b5), pair67))) {
            if (!blank(pair67)) return upToInPair(length, b6, b7);
            return upToInPair(length - 64, b4, b5);
        }
        if (!blank(_mm256_and_si256(b2, b3))) return upToInPair(length - 128, b2, b3);
        if (!blank(_mm256_and_si256(b0, b1))) return upToInPair(length - 192, b0, b1);
        length -= 256;
    }
    while (length >= 128) {
        const auto* at = reinterpret_cast<const __m256i*>(bytes + length - 128);
        const __m256i first = _mm256_cmpeq_epi8(_mm256_loadu_si256(at), blanks);
        const __m256i second = _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 1), blanks);
        const __m256i third = _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 2), blanks);
        const __m256i fourth = _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 3), blanks);
        const __m256i upper = _mm256_and_si256(third, fourth);
        if (!blank(_mm256_and_si256(_mm256_and_si256(first, second), upper))) {
            if (!blank(upper)) return upToInPair(length, third, fourth);
            return upToInPair(length - 64, first, second);
        }
        length -= 128;
    }
    while (length >= 32) {
        if (uint32_t bits = othersAt(bytes + length - 32, blanks)) return upTo(length, bits);
        length -= 32;
    }
    if (length == 0) return 0;
    // Fewer than 32 bytes left: the record's first 32, of which those from
    // `length` on are blanks already seen, where the record has 32.
    if (whole < 32) return clippedRounds(bytes, length);
    const uint32_t bits = othersAt(bytes, blanks) & ((1u << length) - 1);
    return bits ? upTo(32, bits) : 0;
}

// clippedLength where the processor has AVX2. The last byte first: a record
// that is exactly its line (its last byte no blank) needs no more.
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t clipWide(const uint8_t* bytes,
                                                                     uint32_t length) {
    if (length == 0 || bytes[length - 1] != kBlank) return length;
    return clipWideRounds(bytes, length);
}
#endif

}  // namespace ascii
