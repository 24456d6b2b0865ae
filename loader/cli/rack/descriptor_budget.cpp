/*
 * Counts, once at construction, how many boards the open-file limit leaves room for, after raising
 * the soft limit to the hard one. take() then hands those boards out one at a time, and refusal()
 * explains a board that found none left.
 */
#include "cli/rack/descriptor_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>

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
        // Less the descriptor the listing itself holds.
        return count - 1;
    }
    long long count = 0;
    for (int fd = 0; fd < std::min<long long>(limit, 1 << 16); ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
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
    return limit.rlim_cur == RLIM_INFINITY ? (1LL << 40) : (long long)(limit.rlim_cur);
}

// limit_ is set before allowed_ because it is declared first. E.g. a limit of 256 with 20 open
// leaves 228, room for 57 boards.
DescriptorBudget::DescriptorBudget()
    : limit_(RaiseDescriptorLimit()), allowed_(BoardsAllowed(limit_, openDescriptors(limit_))) {}

bool DescriptorBudget::take() {
    if (taken_ >= allowed_) return false;
    ++taken_;
    return true;
}

QString DescriptorBudget::refusal() const {
    return QString("no descriptors left for it: the limit of open files (%1, ulimit -n) allows %2 "
                   "board%3 here")
        .arg(limit_)
        .arg(allowed_)
        .arg(allowed_ == 1 ? "" : "s");
}

}  // namespace vrx::cli
