// The text driver's line scan on arbitrary window bytes and settings: the
// fast path must give exactly what the byte-by-byte rule gives, stay inside
// the record and the window, and take at least one byte whenever a line can
// go on (so a reader loop always advances). CLIP's kernels on the record the
// scan made and on the window's bytes: each form must keep exactly the bytes
// up to the last one that is no blank, reading nothing outside them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ascii/clip.h"
#include "ascii/line_scan.h"
#include "fuzz_bytes.h"

namespace {

constexpr uint8_t kGuard = 0xEE;

void check(bool ok) {
    if (!ok) std::abort();
}

#if defined(X9_WIDE_FORMS)
[[gnu::target("avx2")]] uint32_t wideClip(const uint8_t* bytes, uint32_t length) {
    return ascii::clipWide(bytes, length);
}
#endif

// The bytes are exactly as many as length: the sanitizer sees a read past
// them.
void checkClip(const std::vector<uint8_t>& bytes, uint32_t length) {
    uint32_t kept = length;
    while (kept > 0 && bytes[kept - 1] == ascii::kBlank) --kept;
    check(ascii::clippedLength(bytes.data(), length) == kept);
#if defined(X9_WIDE_FORMS)
    if (drv::avx2Present) check(wideClip(bytes.data(), length) == kept);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    x9fuzz::ByteReader in(data, size);
    std::vector<uint8_t> terminator(1 + in.byte() % 4);
    for (auto& b : terminator) b = in.byte();
    const int32_t tabChoices[] = {8, 1, 3, 0, -1, -4, ascii::kTabKept, -7, 2147483647, -2147483647};
    ascii::ScanSettings settings{terminator.data(), static_cast<uint32_t>(terminator.size()),
                                 tabChoices[in.byte() % std::size(tabChoices)], in.flag()};
    const uint32_t recordLength = in.byte() % 64;
    std::string bytes = in.rest();
    std::vector<uint8_t> window(bytes.begin(), bytes.end());
    // The window as the driver hands it: exactly `available` readable bytes.
    const auto available = static_cast<uint32_t>(window.size());

    std::vector<uint8_t> bytewise(recordLength + 1, ' ');
    bytewise[recordLength] = kGuard;
    ascii::LineScan a =
        ascii::scanLineBytewise(window.data(), available, bytewise.data(), recordLength, settings);
    // Both widths of the fast screen, where the processor has the wider.
    for (bool wide : {false, true}) {
        if (drv::useWideForms(wide) != wide) continue;
        // scanLine fills the whole record itself, so its record starts as litter.
        std::vector<uint8_t> fast(recordLength + 1, 0xA5);
        fast[recordLength] = kGuard;
        ascii::LineScan b =
            ascii::scanLine(window.data(), available, fast.data(), recordLength, settings);
        check(a.consumed == b.consumed);
        check(a.column == b.column);
        check(a.terminatorMet == b.terminatorMet);
        check(bytewise == fast);
    }
    check(bytewise[recordLength] == kGuard);
    check(a.column <= recordLength);
    check(a.consumed <= available);
    const bool endOfText = !settings.ctrlZIsData && available > 0 && window[0] == ascii::kCtrlZ;
    if (available > 0 && recordLength > 0 && !endOfText) check(a.consumed > 0);

    checkClip(std::vector<uint8_t>(bytewise.begin(), bytewise.begin() + recordLength),
              recordLength);
    checkClip(window, available);
    return 0;
}
