// CLIP's kernels against the rule written plainly (the record up to its last
// byte that is no blank), in each form the processor can run: records of
// every length up to 300, and a few past two 256-byte rounds, with the last
// such byte at every place, on both sides of every step the kernels take,
// at three alignments, with blank
// runs, TABs and NUL bytes before it that must stay, and a byte that is no
// blank right behind the record, which a kernel reading past it would take.
// And each form against the edges of mapped memory: a record that ends
// where the next page is unmapped, and one that starts where the page
// before is, which a read outside the record would fault on.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// One page of memory between two that are mapped with no access.
class GuardedPage {
  public:
    GuardedPage() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* at = mmap(nullptr, 3 * size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return;
        region_ = static_cast<uint8_t*>(at);
        if (mprotect(region_ + size_, size_, PROT_READ | PROT_WRITE) != 0) {
            munmap(region_, 3 * size_);
            region_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (region_) munmap(region_, 3 * size_);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    uint8_t* begin() const { return region_ ? region_ + size_ : nullptr; }
    uint8_t* end() const { return begin() + size_; }
    std::size_t size() const { return size_; }

  private:
    std::size_t size_;
    uint8_t* region_ = nullptr;
};

TEST(Clip, EachFormReadsNothingOutsideTheRecordAtAPageEdge) {
    GuardedPage page;
    ASSERT_NE(page.begin(), nullptr);
    ASSERT_GE(page.size(), 600u);
    // Bytes that are no blank around the record, so that a kernel reading
    // past it within the page would take them.
    std::fill(page.begin(), page.end(), 'x');
    for (uint32_t length = 0; length <= 600; ++length) {
        // The last byte that is no blank at every place up to 300 bytes,
        // then on both sides of each 32-byte block.
        for (uint32_t last = 0; last <= length; last += (last < 300 || last % 32 > 1) ? 1 : 30) {
            for (uint8_t* bytes : {page.begin(), page.end() - length}) {
                std::fill(bytes, bytes + length, ' ');
                if (last > 0) bytes[last - 1] = 'z';
                ASSERT_EQ(ascii::clippedLength(bytes, length), last)
                    << "narrow, L=" << length << (bytes == page.begin() ? " at the start" : "");
#if defined(X9_WIDE_FORMS)
                if (drv::avx2Present) {
                    ASSERT_EQ(wideClip(bytes, length), last)
                        << "wide, L=" << length << (bytes == page.begin() ? " at the start" : "");
                }
#endif
                std::fill(bytes, bytes + length, 'x');
            }
        }
    }
}

}  // namespace
