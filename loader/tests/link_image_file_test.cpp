// Reading an image costs memory in proportion to the image, not to the
// largest image a transfer could carry: a loader run under a memory limit
// (ulimit -v, a container, strict overcommit) loads small images.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <fstream>
#include <string>

#include "files/image_file.h"
#include "testing/temp_folder.h"

namespace {

// Sanitizers reserve terabytes of address space for their shadow: a limit on
// it means nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceIsOurs = false;
#else
constexpr bool kAddressSpaceIsOurs = true;
#endif

// The process's address space now, from /proc/self/status (VmSize, in KiB).
rlim_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

TEST(ImageFileTest, AnImageIsReadWithinAMemoryLimitFarBelowTheLargestImage) {
    if (!kAddressSpaceIsOurs) GTEST_SKIP() << "a sanitizer's shadow owns the address space";
    x9testing::TempFolder folder("vrx-image");
    const std::string path = folder.file("primary.bin");
    std::ofstream(path, std::ios::binary) << std::string(64 * 1024, '\x5A');

    // The child reads under a limit of what it uses now and 256 MiB more;
    // the largest image alone is 2 GiB.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlim_t limit = addressSpaceInUse() + (rlim_t{256} << 20);
        const rlimit bound{limit, limit};
        if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(3);
        try {
            const vrx::ImageRead image = vrx::ReadImage(QString::fromStdString(path));
            _exit(image.bytes.size() == 64 * 1024 ? 0 : 2);
        } catch (...) {
            _exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the read died under the limit (signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: wrong bytes, 3: no limit set, 4: the read threw (out of memory)";
}

}  // namespace
