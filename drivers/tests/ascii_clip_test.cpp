// CLIP's kernels against the rule written plainly (the record up to its last
// byte that is no blank), in each form the processor can run: records of
// every length up to 300, and a few past two 256-byte rounds, with the last
// such byte at every place, on both sides of every step the kernels take,
// at three alignments, with blank
// runs, TABs and NUL bytes before it that must stay, and a byte that is no
// blank right behind the record, which a kernel reading past it would take.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ascii/clip.h"

namespace {

uint32_t plainClip(const uint8_t* bytes, uint32_t length) {
    while (length > 0 && bytes[length - 1] == ' ') --length;
    return length;
}

#if defined(X9_WIDE_FORMS)
[[gnu::target("avx2")]] uint32_t wideClip(const uint8_t* bytes, uint32_t length) {
    return ascii::clipWide(bytes, length);
}
#endif

TEST(Clip, EachFormKeepsTheRecordUpToItsLastByteThatIsNoBlank) {
    std::vector<uint32_t> lengths;
    for (uint32_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (uint32_t length : {511u, 512u, 513u, 600u}) lengths.push_back(length);
    std::mt19937 random(20261214);
    std::vector<uint8_t> buffer(lengths.back() + 64);
    int wideChecks = 0;
    for (uint32_t length : lengths) {
        for (uint32_t last = 0; last <= length; ++last) {
            for (uint32_t shift : {0u, 1u, 31u}) {
                uint8_t* const bytes = buffer.data() + shift;
                // Blanks alone before the last byte, or a mix with blank
                // runs of any length.
                const bool mixed = (length + last + shift) % 2 == 0;
                for (uint32_t i = 0; i < length; ++i)
                    bytes[i] = mixed && i < last ? " a\t\0  "[random() % 6] : ' ';
                if (last > 0) bytes[last - 1] = 'z';
                bytes[length] = 'x';
                ASSERT_EQ(plainClip(bytes, length), last);
                ASSERT_EQ(ascii::clippedLength(bytes, length), last)
                    << "narrow, L=" << length << " shift=" << shift;
#if defined(X9_WIDE_FORMS)
                if (drv::avx2Present) {
                    ASSERT_EQ(wideClip(bytes, length), last)
                        << "wide, L=" << length << " shift=" << shift;
                    ++wideChecks;
                }
#endif
            }
        }
    }
#if defined(X9_WIDE_FORMS)
    if (drv::avx2Present) {
        EXPECT_GT(wideChecks, 0);
    }
#endif
}

}  // namespace
