// The text driver's line scan: how the bytes of one line, seen through a
// window of the file, become a record (terminator, Ctrl-Z and TAB rules).
// A memory-search fast path serves ordinary short lines; the byte-by-byte
// scan is the rule both must follow.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/processor_features.h"

#if defined(X9_WIDE_FORMS)
#include <immintrin.h>
#endif

namespace ascii {

inline constexpr uint8_t kCtrlZ = 0x1A;
inline constexpr uint8_t kTab = 0x09;
inline constexpr uint8_t kBlank = 0x20;
// A tabSize of this value keeps TAB bytes in the record.
inline constexpr int32_t kTabKept = -100;

struct ScanSettings {
    const uint8_t* terminator;
    uint32_t terminatorLength;  // at least 1
    int32_t tabSize;
    bool ctrlZIsData;
};

struct LineScan {
    uint32_t consumed = 0;  // bytes taken from the file
    uint32_t column = 0;    // bytes stored in the record
    bool terminatorMet = false;
};

// Whether the whole terminator starts at `at`, with `left` bytes there.
// Terminators are a byte or two, where a loop beats a call to memcmp.
inline bool terminatorAt(const uint8_t* at, uint32_t left, const ScanSettings& settings) {
    if (left < settings.terminatorLength) return false;
    for (uint32_t i = 0; i < settings.terminatorLength; ++i)
        if (at[i] != settings.terminator[i]) return false;
    return true;
}

// terminatorAt for the scan of an ordinary line: a two-byte terminator, the
// usual CR LF, is compared in one step.
inline bool wholeTerminatorAt(const uint8_t* at, uint32_t left, const ScanSettings& settings) {
    if (settings.terminatorLength != 2) return terminatorAt(at, left, settings);
    if (left < 2) return false;
    uint16_t seen;
    uint16_t wanted;
    std::memcpy(&seen, at, 2);
    std::memcpy(&wanted, settings.terminator, 2);
    return seen == wanted;
}

// The byte-by-byte scan of the line starting at window[0]; available is the
// number of window bytes before the end of the file (at most recordLength
// plus the terminator length matter). The record must be blank-filled
// beforehand.
LineScan scanLineBytewise(const uint8_t* window, uint32_t available, uint8_t* record,
                          uint32_t recordLength, const ScanSettings& settings);

// Whether the terminator's bytes start at `at`, with `left` bytes there.
inline bool terminatorMatches(const uint8_t* at, uint32_t left, const uint8_t* terminator,
                              uint32_t terminatorLength) {
    const ScanSettings settings{terminator, terminatorLength, 0, false};
    return wholeTerminatorAt(at, left, settings);
}

// copyPlainLine with a 16-byte screen and a separate blank fill; serves
// every line. The settings come one by one, so that a caller needs no
// ScanSettings in memory for it.
uint32_t copyPlainLineNarrow(const uint8_t* window, uint32_t available, uint8_t* record,
                             uint32_t recordLength, const uint8_t* terminator,
                             uint32_t terminatorLength, bool ctrlZIsData);

// What copyPlainLineWide answers where its screen does not serve (fewer
// than 32 bytes within reach, or a printable terminator).
inline constexpr uint32_t kNotScreened = UINT32_MAX;

#if defined(X9_WIDE_FORMS)
[[gnu::target("avx2"), gnu::always_inline]] inline void storeBlock(uint8_t* to, __m256i bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
}

// What copyToPlainStopWide answers for a line that is no plain one.
inline constexpr uint32_t kNoPlainStop = UINT32_MAX;

// The index of the first stop byte of a plain line within window[0, reach),
// reach at least 32, every 32-byte block up to it copied into the record:
// blocks from the line's start, the last one flush with reach, overlapping
// bytes already passed. kNoPlainStop where the line is no plain one: no stop
// byte within reach, or a TAB or a counting Ctrl-Z first. `first` must be a
// control byte (below 0x20): TAB and Ctrl-Z are control bytes too, so a
// screen for control bytes finds every stop, and the few control bytes of a
// text are looked at one by one. Blocks go by an index, not a pointer: one
// index serves the window and the record.
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t copyToPlainStopWide(
    const uint8_t* window, uint32_t reach, uint8_t* record, uint8_t first, bool ctrlZIsData) {
    const __m256i ceiling = _mm256_set1_epi8(0x1F);
    const std::size_t last = reach - 32;
    std::size_t at = 0;
    for (;;) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + at));
        storeBlock(record + at, bytes);
        const __m256i controls = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, ceiling), bytes);
        auto marked = static_cast<uint32_t>(_mm256_movemask_epi8(controls));
        if (marked != 0) [[unlikely]] {
            do {
                const std::size_t stop = at + static_cast<uint32_t>(__builtin_ctz(marked));
                if (window[stop] == first) return static_cast<uint32_t>(stop);
                if (window[stop] == kTab || (window[stop] == kCtrlZ && !ctrlZIsData))
                    return kNoPlainStop;
                marked &= marked - 1;
            } while (marked != 0);
        }
        at += 32;
        if (at > last) [[unlikely]] {
            if (at - 32 == last) return kNoPlainStop;
            at = last;
        }
    }
}

// Blanks record[stop, recordLength) behind the bytes copyToPlainStopWide
// copied, stop < reach <= recordLength, with stores of 32 blanks as memset
// would make them, without memset's call.
[[gnu::target("avx2"), gnu::always_inline]] inline void blankBehindStopWide(
    const uint8_t* window, uint32_t reach, uint8_t* record, uint32_t stop,
    uint32_t recordLength) {
    const __m256i blanks = _mm256_set1_epi8(static_cast<char>(kBlank));
    uint8_t* const to = record + stop;
    uint8_t* const end = record + recordLength;
    const uint32_t rest = recordLength - stop;
    if (rest >= 32) [[likely]] {
        // One block flush with the record's end, and blocks from the stop on
        // up to it: one store for each 32 bytes of the rest, reached by one
        // jump, not a test for each.
        // The blanks are hidden from the compiler as a value in a register:
        // it would otherwise make them afresh at every case, and make the
        // long run a call of memset (a caller with no call keeps its
        // registers and stack as they are).
        __m256i held = blanks;
        asm("" : "+x"(held));
        storeBlock(end - 32, held);
        switch ((rest + 31) / 32) {
            default:
                for (uint8_t* block = to + 224; block < end - 32; block += 32)
                    storeBlock(block, held);
                [[fallthrough]];
            case 8: storeBlock(to + 192, held); [[fallthrough]];
            case 7: storeBlock(to + 160, held); [[fallthrough]];
            case 6: storeBlock(to + 128, held); [[fallthrough]];
            case 5: storeBlock(to + 96, held); [[fallthrough]];
            case 4: storeBlock(to + 64, held); [[fallthrough]];
            case 3: storeBlock(to + 32, held); [[fallthrough]];
            case 2: storeBlock(to, held); [[fallthrough]];
            case 1: break;
        }
        return;
    }
    // A block flush with the record's end starts at or behind the window's
    // block flush with reach (reach <= recordLength), which holds the stop
    // (stop > recordLength - 32 >= reach - 32); that block goes last, its
    // bytes from the stop on blanked.
    storeBlock(end - 32, blanks);
    const uint32_t at = reach - 32;
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                           16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                           30, 31);
    const __m256i kept = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(stop - at)), lanes);
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + at));
    storeBlock(record + at, _mm256_blendv_epi8(blanks, bytes, kept));
}

// copyPlainLine with a 32-byte screen and the blank fill in the same pass.
// Answers kNotScreened where reach is below 32 or the terminator is
// printable. Inline, so that a caller built for AVX2 saves no registers
// around a call on every line.
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t copyPlainLineWide(
    const uint8_t* window, uint32_t available, uint8_t* record, uint32_t recordLength,
    const uint8_t* terminator, uint32_t terminatorLength, bool ctrlZIsData) {
    const uint32_t reach = available < recordLength ? available : recordLength;
    const uint8_t first = terminator[0];
    if (reach < 32 || first >= 0x20) return kNotScreened;
    const uint32_t stop = copyToPlainStopWide(window, reach, record, first, ctrlZIsData);
    if (stop == kNoPlainStop) return 0;
    // A terminator cut short: no plain line.
    if (!terminatorMatches(window + stop, available - stop, terminator, terminatorLength))
        return 0;
    blankBehindStopWide(window, reach, record, stop, recordLength);
    return stop + terminatorLength;
}

// copyPlainLineWide out of line, for callers not built for AVX2.
uint32_t copyPlainLineWideCall(const uint8_t* window, uint32_t available, uint8_t* record,
                               uint32_t recordLength, const uint8_t* terminator,
                               uint32_t terminatorLength, bool ctrlZIsData);
#endif

// The scan of an ordinary line: the first stop byte within the record's
// reach (available bytes, at most recordLength) begins the whole terminator,
// so the byte-by-byte scan would copy the bytes before it and stop there.
// Fills the whole record (the line, then blanks) and answers the file bytes
// it takes, line and terminator; 0 for any other line, with record bytes
// written that the byte-by-byte scan writes over.
inline uint32_t copyPlainLine(const uint8_t* window, uint32_t available, uint8_t* record,
                              uint32_t recordLength, const ScanSettings& settings) {
#if defined(X9_WIDE_FORMS)
    if (drv::wideFormsInUse) {
        const uint32_t consumed =
            copyPlainLineWideCall(window, available, record, recordLength, settings.terminator,
                                  settings.terminatorLength, settings.ctrlZIsData);
        if (consumed != kNotScreened) return consumed;
    }
#endif
    return copyPlainLineNarrow(window, available, record, recordLength, settings.terminator,
                               settings.terminatorLength, settings.ctrlZIsData);
}

// copyPlainLine as a LineScan. Inline, so that the result stays in
// registers instead of taking a round trip through the stack.
inline bool scanPlainLine(const uint8_t* window, uint32_t available, uint8_t* record,
                          uint32_t recordLength, const ScanSettings& settings, LineScan& scan) {
    const uint32_t consumed = copyPlainLine(window, available, record, recordLength, settings);
    if (consumed == 0) return false;
    scan = LineScan{consumed, consumed - settings.terminatorLength, true};
    return true;
}

// The same scan, filling the whole record itself: the line, then blanks.
inline LineScan scanLine(const uint8_t* window, uint32_t available, uint8_t* record,
                         uint32_t recordLength, const ScanSettings& settings) {
    LineScan scan;
    if (scanPlainLine(window, available, record, recordLength, settings, scan)) return scan;
    if (recordLength > 0) std::memset(record, kBlank, recordLength);
    return scanLineBytewise(window, available, record, recordLength, settings);
}

}  // namespace ascii
