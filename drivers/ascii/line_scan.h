// The text driver's line scan: how the bytes of one line, seen through a
// window of the file, become a record (terminator, Ctrl-Z and TAB rules).
// A memory-search fast path serves ordinary short lines; the byte-by-byte
// scan is the rule both must follow.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define X9_WIDE_SCAN 1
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

// Copies window bytes into the record up to the first byte in [0, reach)
// that stops a plain copy: the terminator's first byte, a TAB, or a Ctrl-Z
// that counts. Answers that byte's index, reach when there is none. Record
// bytes from there up to reach may have been written as well.
uint32_t copyToStop(const uint8_t* window, uint32_t reach, uint8_t* record, uint8_t terminator,
                    bool ctrlZIsData);

// copyToStop screens 32 bytes at a time where the processor has AVX2, 16
// otherwise. Tests hold both to the rule: false keeps to 16 bytes; true
// takes 32 where it can. Answers whether 32 is now in use.
bool setWideScan(bool on);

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

#if defined(X9_WIDE_SCAN)
// Whether the 32-byte screen is in use (setWideScan): callers built for it
// take copyPlainLineWide in line.
extern bool wideScan;

[[gnu::target("avx2"), gnu::always_inline]] inline void storeBlock(uint8_t* to, __m256i bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
}

// copyPlainLine with a 32-byte screen and the blank fill in the same pass:
// stores of 32 blanks from both ends of the rest of the record, as memset
// would make them, without memset's call. Answers kNotScreened where reach
// is below 32 or the terminator is printable. Inline, so that a caller
// built for AVX2 saves no registers around a call on every line.
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t copyPlainLineWide(
    const uint8_t* window, uint32_t available, uint8_t* record, uint32_t recordLength,
    const uint8_t* terminator, uint32_t terminatorLength, bool ctrlZIsData) {
    const uint32_t reach = available < recordLength ? available : recordLength;
    const uint8_t first = terminator[0];
    // TAB and Ctrl-Z are control bytes: a control terminator makes every
    // stop byte one, and the screen serves.
    if (reach < 32 || first >= 0x20) return kNotScreened;
    const __m256i ceiling = _mm256_set1_epi8(0x1F);
    // Blocks of 32 from the line's start; the last one flush with reach,
    // overlapping bytes already passed, none of them a stop.
    const uint8_t* const last = window + reach - 32;
    const uint8_t* from = window;
    // The record's address of a window byte: one add, the same for every
    // block.
    const std::uintptr_t toRecord =
        reinterpret_cast<std::uintptr_t>(record) - reinterpret_cast<std::uintptr_t>(window);
    const uint8_t* stopAt;
    for (;;) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        storeBlock(reinterpret_cast<uint8_t*>(reinterpret_cast<std::uintptr_t>(from) + toRecord),
                   bytes);
        // The few control bytes of a text are looked at one by one; the
        // first stop byte among them decides.
        const __m256i controls = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, ceiling), bytes);
        for (auto marked = static_cast<unsigned>(_mm256_movemask_epi8(controls)); marked != 0;
             marked &= marked - 1) {
            stopAt = from + __builtin_ctz(marked);
            if (*stopAt == first) goto found;
            // A TAB or a counting Ctrl-Z first: no plain line.
            if (*stopAt == kTab || (*stopAt == kCtrlZ && !ctrlZIsData)) return 0;
        }
        if (from == last) return 0;
        from = from + 32 < last ? from + 32 : last;
    }
found:
    const auto stop = static_cast<uint32_t>(stopAt - window);
    const auto at = static_cast<uint32_t>(from - window);
    // A terminator cut short: no plain line.
    if (!terminatorMatches(stopAt, available - stop, terminator, terminatorLength)) return 0;
    const __m256i blanks = _mm256_set1_epi8(static_cast<char>(kBlank));
    uint8_t* const to = record + stop;
    uint8_t* const end = record + recordLength;
    const auto rest = static_cast<uint32_t>(recordLength - stop);
    if (rest >= 32) {
        // Blocks from both ends, each pair covering twice the rest it
        // leaves; a middle run only past 256 bytes.
        storeBlock(to, blanks);
        storeBlock(end - 32, blanks);
        if (rest > 64) {
            storeBlock(to + 32, blanks);
            storeBlock(end - 64, blanks);
            if (rest > 128) {
                storeBlock(to + 64, blanks);
                storeBlock(to + 96, blanks);
                storeBlock(end - 96, blanks);
                storeBlock(end - 128, blanks);
                for (uint8_t* middle = to + 128; middle < end - 128; middle += 32)
                    storeBlock(middle, blanks);
            }
        }
    } else {
        // reach <= recordLength: a block flush with the record's end starts
        // at or behind the block that holds the stop, which goes last,
        // blanked from the stop on.
        storeBlock(end - 32, blanks);
        const __m256i lanes =
            _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                             20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m256i kept =
            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(stop - at)), lanes);
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + at));
        storeBlock(record + at, _mm256_blendv_epi8(blanks, bytes, kept));
    }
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
#if defined(X9_WIDE_SCAN)
    if (wideScan) {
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
