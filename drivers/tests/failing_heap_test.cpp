// The plug-ins' entries under a C++ heap that fails: the N-th allocation of
// the process (operator new, replaced here, which the plug-ins' own calls
// reach as well) fails for every N in turn through a few operations that
// allocate (an open, an option text, a file name handed back). No exception
// may leave the entry, whose caller is no C++ program: an operation that met
// the failure answers 8, and the host goes on.
#include <atomic>
#include <cstdlib>
#include <new>

#include "abi/drv_op.h"
#include "tests/ascii_fixture.h"

namespace {

std::atomic<int> allocationsToFailure{0};  // 0: none fails
std::atomic<bool> failed{false};

void* allocate(std::size_t size) {
    if (allocationsToFailure.load() > 0 && allocationsToFailure.fetch_sub(1) == 1) {
        failed = true;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

using x9host::Declaration;

class FailingHeap : public x9test::TextDriverTest {};

TEST_F(FailingHeap, AnAllocationThatFailsAnswers8AndNeverLeavesTheEntry) {
    const std::string longOption = "ENDOFRECORD=" + std::string(40, '1');
    struct Plugin {
        const char* name;
        const x9host::Plugin& (*plugin)();
    };
    for (const Plugin& p : {Plugin{"binary", x9test::dosPlugin}, Plugin{"text", x9test::asciiPlugin}}) {
        SCOPED_TRACE(p.name);
        // A long name, so that handing it back needs memory of its own.
        const std::string path = dir.file(std::string(60, 'n') + ".dat");
        x9test::writeFile(path, "0123456789\r\n");
        int answered8 = 0;
        bool ranThrough = false;
        for (int nth = 1; nth <= 400 && !ranThrough; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            Declaration decl(x9host::textFieldParams(path, 10));
            failed = false;
            std::vector<int32_t> answers;
            try {
                allocationsToFailure = nth;
                answers.push_back(x9host::callDriver(p.plugin(), decl, Open, {0x42}).err);
                answers.push_back(x9host::callDriver(p.plugin(), decl, Send, {}, {longOption}).err);
                answers.push_back(x9host::callDriver(p.plugin(), decl, Name).err);
                answers.push_back(x9host::callDriver(p.plugin(), decl, Close).err);
            } catch (const std::bad_alloc&) {
                // The failure met the test's own side of a call: nothing to
                // judge this time.
            }
            allocationsToFailure = 0;
            ranThrough = !failed;
            for (int32_t answer : answers) {
                EXPECT_TRUE(answer == 0 || answer == kErrNoMemory || answer == 80 ||
                            answer == kErrAccessDenied)
                    << "an operation answered " << answer;
                answered8 += answer == kErrNoMemory;
            }
            x9host::callDriver(p.plugin(), decl, Close);
            x9host::releaseDeclaration(p.plugin(), decl);
        }
        EXPECT_TRUE(ranThrough) << "the operations never ran without a failure";
        EXPECT_GT(answered8, 0) << "no failure reached a plug-in";
    }
}

}  // namespace
