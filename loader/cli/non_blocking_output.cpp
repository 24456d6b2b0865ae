#include "cli/non_blocking_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vrx::cli {

namespace {

// Once this much of the queue's front went out it is dropped, so a queue that
// never quite empties costs no more than its bound.
constexpr qsizetype kCompactAfter = qsizetype(64) << 10;

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A pipe's, FIFO's or terminal's flags are the open file description's, which
// the shell and the programs beside us share: O_NONBLOCK set on fd 1 itself
// would make `cat` after us fail with EAGAIN on the same terminal. Opening
// the same object again gives a description of our own. Where that cannot be
// done (no /proc; a FIFO whose reader is gone, whose first write then says
// EPIPE at once) the descriptor is a plain duplicate.
int ownDescriptor(int fd, bool& socket) {
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) return -1;
    socket = S_ISSOCK(facts.st_mode);
    if (!S_ISREG(facts.st_mode) && !S_ISBLK(facts.st_mode) && !socket) {
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        const int own = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own >= 0) return own;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

QString StalledOutputCause(const QString& what, std::optional<Clock::Duration> bound) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(bound.value_or(Clock::Duration{}));
    return QString("%1 was not read within %2 s (its reader stalled)")
        .arg(what)
        .arg(seconds.count());
}

std::unique_ptr<NonBlockingOutput> NonBlockingOutput::forStream(int fd, Clock& clock) {
    bool socket = false;
    const int own = ownDescriptor(fd, socket);
    if (own < 0) return nullptr;
    auto output = std::make_unique<NonBlockingOutput>(own, clock);
    // A socket's description is shared too; MSG_DONTWAIT asks per call instead.
    output->socket_ = socket;
    return output;
}

NonBlockingOutput::NonBlockingOutput(int ownedFd, Clock& clock, qsizetype limit)
    : fd_(ownedFd), clock_(clock), limit_(limit), stall_(clock, [this] { stallTimeUp(); }) {}

NonBlockingOutput::~NonBlockingOutput() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void NonBlockingOutput::write(const QByteArray& bytes) {
    if (error_ != 0 || bytes.isEmpty()) return;
    if (pending() + bytes.size() > limit_) {
        fail(ENOBUFS, QString("its reader fell %1 KiB behind").arg(limit_ >> 10));
        return;
    }
    queue_.append(bytes);
    if (writeSome()) watch();
}

bool NonBlockingOutput::writeSome() {
    bool progress = false;
    while (pending() > 0) {
        const char* from = queue_.constData() + sentOfFront_;
        const size_t size = size_t(pending());
        const ssize_t n = socket_ ? ::send(fd_, from, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : ::write(fd_, from, size);
        if (n > 0) {
            sentOfFront_ += n;
            progress = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            const int error = n < 0 ? errno : EIO;
            fail(error, errorText(error));
            return false;
        }
    }
    if (pending() == 0) {
        queue_.clear();
        sentOfFront_ = 0;
    } else if (sentOfFront_ >= kCompactAfter) {
        queue_.remove(0, sentOfFront_);
        sentOfFront_ = 0;
    }
    // The reader took something: the stall bound counts from now.
    if (progress && pending() > 0) stall_.stop();
    return true;
}

void NonBlockingOutput::watch() {
    const bool waiting = pending() > 0 && error_ == 0;
    if (waiting && !notifier_) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            if (writeSome()) watch();
        });
    }
    if (notifier_) notifier_->setEnabled(waiting);
    if (!waiting) {
        stall_.stop();
    } else if (stallBound_ && !stall_.running()) {
        stall_.start(*stallBound_);
    }
}

void NonBlockingOutput::stallTimeUp() {
    stall_.stop();
    if (pending() == 0 || error_ != 0 || stallTold_) return;
    stallTold_ = true;
    if (stalled) stalled();
}

void NonBlockingOutput::fail(int error, const QString& why) {
    error_ = error;
    failure_ = why;
    queue_.clear();
    sentOfFront_ = 0;
    if (notifier_) notifier_->setEnabled(false);
    stall_.stop();
    if (failed) failed(error, why);
}

bool NonBlockingOutput::flush(std::optional<Clock::Duration> bound, int wakeFd) {
    if (!flushOrGiveUp(bound, wakeFd)) {
        queue_.clear();
        sentOfFront_ = 0;
        return false;
    }
    return true;
}

bool NonBlockingOutput::flushOrGiveUp(std::optional<Clock::Duration> bound, int wakeFd) {
    // Outside the event loop its alarm would never run: the deadline is
    // looked at after each poll instead.
    Deadline stall(clock_);
    if (bound) stall.start(*bound);
    for (;;) {
        const qsizetype before = pending();
        if (!writeSome()) return false;
        if (error_ != 0) return false;
        if (pending() == 0) return true;
        if (bound && pending() < before) stall.start(*bound);
        int timeoutMs = -1;
        if (stall.running()) {
            if (stall.passed()) return false;
            timeoutMs = int(
                std::chrono::ceil<std::chrono::milliseconds>(*stall.end() - clock_.now()).count());
        }
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) return false;
    }
}

}  // namespace vrx::cli
