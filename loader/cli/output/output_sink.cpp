#include "cli/output/output_sink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThread>
#include <algorithm>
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

}  // namespace

QString StalledOutputCause(const QString& what, std::optional<Clock::Duration> bound) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(bound.value_or(Clock::Duration{}));
    return QString("%1 was not read within %2 s (its reader stalled)")
        .arg(what)
        .arg(seconds.count());
}

// A pipe's, FIFO's or terminal's flags are the open file description's, which
// the shell and the programs beside us share: O_NONBLOCK set on fd 1 itself
// would make `cat` after us fail with EAGAIN on the same terminal. Opening
// the same object again gives a description of our own. Where that cannot be
// done (no /proc; another user's pipe or terminal; a FIFO whose reader is
// gone, whose first write then says EPIPE at once) the descriptor is a plain
// duplicate, written so that it never waits.
std::unique_ptr<OutputSink> OutputSink::forStream(int fd, Clock& clock) {
    struct stat facts {};
    if (fd < 0 || ::fstat(fd, &facts) != 0) return std::make_unique<OutputSink>(-1, clock);
    int own = -1;
    Way way = Way::OwnDescription;
    if (S_ISSOCK(facts.st_mode)) {
        way = Way::Socket;
    } else if (!S_ISREG(facts.st_mode) && !S_ISBLK(facts.st_mode)) {
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        own = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own < 0 && (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0) way = Way::SharedDescription;
    }
    if (own < 0) own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    auto sink = std::make_unique<OutputSink>(own, clock);
    sink->way_ = way;
    return sink;
}

std::unique_ptr<OutputSink> OutputSink::forStream(std::FILE* stream, Clock& clock) {
    std::fflush(stream);
    return forStream(fileno(stream), clock);
}

OutputSink::OutputSink(int ownedFd, Clock& clock, qsizetype limit)
    : fd_(ownedFd),
      clock_(clock),
      limit_(limit),
      stall_(clock, [this] { stallTimeUp(); }),
      sendHandedOver_(&home_, [this] {
          takeHandedOver();
          if (writeSome()) watch();
      }) {}

OutputSink::~OutputSink() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void OutputSink::write(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    {
        const std::lock_guard lock(handOverMutex_);
        handedOver_.append(bytes);
    }
    // Another thread's bytes wait for this thread's event loop; this
    // thread's own go out at once, after any handed over before them.
    if (QThread::currentThread() != home_.thread()) {
        sendHandedOver_.post();
        return;
    }
    takeHandedOver();
    if (writeSome()) watch();
}

void OutputSink::takeHandedOver() {
    QByteArray bytes;
    {
        const std::lock_guard lock(handOverMutex_);
        bytes.swap(handedOver_);
    }
    if (error_ != 0 || bytes.isEmpty()) return;
    if (fd_ < 0) {
        fail(EBADF, errorText(EBADF));
        return;
    }
    if (pending() + bytes.size() > limit_) {
        fail(ENOBUFS, QString("its reader fell %1 KiB behind").arg(limit_ >> 10));
        return;
    }
    queue_.append(bytes);
}

ssize_t OutputSink::writeNow(const char* from, size_t size) {
    switch (way_) {
        case Way::Socket:
            return ::send(fd_, from, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        case Way::OwnDescription:
            return ::write(fd_, from, size);
        case Way::SharedDescription: {
            // A reader that went away shows as an error here, and the write
            // then fails at once.
            pollfd room{fd_, POLLOUT, 0};
            const int ready = ::poll(&room, 1, 0);
            if (ready < 0) return -1;
            if (ready == 0) {
                errno = EAGAIN;
                return -1;
            }
            return ::write(fd_, from, std::min(size, size_t(PIPE_BUF)));
        }
    }
    return -1;
}

bool OutputSink::writeSome() {
    if (error_ != 0) return false;
    bool progress = false;
    while (pending() > 0) {
        const ssize_t n = writeNow(queue_.constData() + sentOfFront_, size_t(pending()));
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

void OutputSink::watch() {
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

void OutputSink::stallTimeUp() {
    stall_.stop();
    if (pending() == 0 || error_ != 0 || stallTold_) return;
    stallTold_ = true;
    if (stalled) stalled();
}

void OutputSink::fail(int error, const QString& why) {
    error_ = error;
    failure_ = why;
    queue_.clear();
    sentOfFront_ = 0;
    if (notifier_) notifier_->setEnabled(false);
    stall_.stop();
    if (failed) failed(error, why);
}

bool OutputSink::finish(std::optional<Clock::Duration> bound, int wakeFd) {
    takeHandedOver();
    if (!finishOrGiveUp(bound, wakeFd)) {
        queue_.clear();
        sentOfFront_ = 0;
        return false;
    }
    return true;
}

bool OutputSink::finishOrGiveUp(std::optional<Clock::Duration> bound, int wakeFd) {
    // Outside the event loop its alarm would never run: the deadline is
    // looked at after each poll instead.
    Deadline stall(clock_);
    if (bound) stall.start(*bound);
    for (;;) {
        const qsizetype before = pending();
        if (!writeSome()) return false;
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
