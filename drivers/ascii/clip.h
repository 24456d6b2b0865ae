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

// Thirty-two blanks at a time first where SSE2 is there (every 64-bit
// build), then sixteen to find the last byte that is none; else eight at a
// time: records are often mostly trailing blanks.
inline uint32_t clippedLength(const uint8_t* bytes, uint32_t length) {
#ifdef __SSE2__
    const __m128i blanks = _mm_set1_epi8(static_cast<char>(kBlank));
    while (length >= 32) {
        const auto* at = reinterpret_cast<const __m128i*>(bytes + length - 32);
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(at), blanks),
                                           _mm_cmpeq_epi8(_mm_loadu_si128(at + 1), blanks));
        if (_mm_movemask_epi8(both) != 0xFFFF) break;
        length -= 32;
    }
    while (length >= 16) {
        const __m128i chunk =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + length - 16));
        // A bit for each byte of the chunk that is no blank.
        const auto others =
            static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, blanks)) & 0xFFFF);
        if (others != 0) return length - 16 + (32 - static_cast<uint32_t>(__builtin_clz(others)));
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

#if defined(X9_WIDE_FORMS)
// clippedLength a hundred and twenty-eight blanks a round, then thirty-two,
// where the processor has AVX2. The round that meets a byte that
// is no blank finds it from the four compares it has already made, instead
// of going over the same bytes again: a line of some sixty bytes in a
// 256-byte record takes two rounds. The rest as clippedLength.
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t clipWide(const uint8_t* bytes,
                                                                     uint32_t length) {
    const __m256i blanks = _mm256_set1_epi8(static_cast<char>(kBlank));
    auto blankLanes = [&](const uint8_t* at) __attribute__((target("avx2"))) {
        return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), blanks);
    };
    // A bit for each byte of the 32 that is no blank.
    auto others = [](__m256i lanes) __attribute__((target("avx2"))) {
        return ~static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
    };
    // The length up to the last byte that is no blank among the 32 that end
    // `end`, given their bits (not all zero).
    auto upTo = [](uint32_t end, uint32_t bits) {
        return end - static_cast<uint32_t>(__builtin_clz(bits));
    };
    while (length >= 128) {
        const uint8_t* at = bytes + length - 128;
        const __m256i first = blankLanes(at), second = blankLanes(at + 32),
                      third = blankLanes(at + 64), fourth = blankLanes(at + 96);
        const __m256i all =
            _mm256_and_si256(_mm256_and_si256(first, second), _mm256_and_si256(third, fourth));
        if (static_cast<uint32_t>(_mm256_movemask_epi8(all)) != UINT32_MAX) {
            if (uint32_t bits = others(fourth)) return upTo(length, bits);
            if (uint32_t bits = others(third)) return upTo(length - 32, bits);
            if (uint32_t bits = others(second)) return upTo(length - 64, bits);
            return upTo(length - 96, others(first));
        }
        length -= 128;
    }
    while (length >= 32) {
        if (uint32_t bits = others(blankLanes(bytes + length - 32))) return upTo(length, bits);
        length -= 32;
    }
    return clippedLength(bytes, length);
}
#endif

}  // namespace ascii
