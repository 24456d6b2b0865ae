/*
 * Sizes a rack before its boards start: the constructor raises the open-file limit, then counts
 * how many boards that limit and the address-space limit each leave room for, given what the
 * process holds now. take() hands boards out one at a time until either count is used up, and
 * refusal() names the limit that stopped it.
 */
#include "cli/rack/board_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace vrx::cli {

namespace {

// The descriptors open now: those /proc lists (less the listing's own), or,
// without /proc, those below the limit that are open.
long long openDescriptors(long long limit) {
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        long long count = 0;
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
        // Less the descriptor opendir holds, which the listing includes; dot entries are skipped.
        return count - 1;
    }
    long long count = 0;
    // Probing stops at 65536 so that a huge or unlimited limit still gives a bounded loop.
    for (int fd = 0; fd < std::min<long long>(limit, 1 << 16); ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

// The address space the process has mapped now, or -1 when unknown.
long long mappedNow() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return -1;
    long long pages = -1;
    if (std::fscanf(statm, "%lld", &pages) != 1) pages = -1;
    std::fclose(statm);
    return pages < 0 ? -1 : pages * ::sysconf(_SC_PAGESIZE);
}

// The stack a new thread reserves.
long long threadStack() {
    pthread_attr_t attr;
    size_t size = 8 << 20;
    if (::pthread_getattr_default_np(&attr) == 0) {
        ::pthread_attr_getstacksize(&attr, &size);
        ::pthread_attr_destroy(&attr);
    }
    return (long long)size;
}

}  // namespace

long long RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // An unlimited limit counts as 2^40, and BoardsAllowed then caps the boards at 2^30.
    return limit.rlim_cur == RLIM_INFINITY ? (1LL << 40) : (long long)(limit.rlim_cur);
}

BoardBudget::BoardBudget() : fileLimit_(RaiseDescriptorLimit()) {
    // E.g. a limit of 1024 with 10 open leaves 1024 - 10 - 8 = 1006, room for 251 boards of 4.
    byFiles_ = BoardsAllowed(fileLimit_ - openDescriptors(fileLimit_) - kDescriptorsForTheRun,
                             kDescriptorsPerBoard);
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        spaceLimit_ = (long long)space.rlim_cur;
        // Each thread's own arena would reserve 64 MiB of it.
        ::mallopt(M_ARENA_MAX, 2);
        // E.g. 1 GiB allowed and 200 MiB mapped leave 760 MiB after the run's 64 MiB; at an 8 MiB
        // stack plus 1 MiB each, 84 boards fit. Without a limit, or when statm cannot be read,
        // bySpace_ keeps its 2^30.
        if (const long long mapped = mappedNow(); mapped >= 0)
            bySpace_ = BoardsAllowed(spaceLimit_ - mapped - kAddressSpaceForTheRun,
                                     threadStack() + kAddressSpacePerBoard);
    }
}

bool BoardBudget::take() {
    if (taken_ >= byFiles_ || taken_ >= bySpace_) return false;
    ++taken_;
    return true;
}

QString BoardBudget::refusal() const {
    const auto boards = [](int n) { return QString::number(n) + (n == 1 ? " board" : " boards"); };
    if (taken_ >= byFiles_)
        return QString(
                   "no descriptors left for it: the limit of open files (%1, ulimit -n) "
                   "allows %2 here")
            .arg(fileLimit_)
            .arg(boards(byFiles_));
    return QString(
               "no address space left for its thread: the limit of virtual memory (%1 MiB, "
               "ulimit -v) allows %2 here")
        .arg(spaceLimit_ >> 20)
        .arg(boards(bySpace_));
}

}  // namespace vrx::cli
