#include "cli/board/interrupt_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "cli/board/signal_tally.h"

namespace vrx::cli {

namespace {

// SIGPIPE is not among them: it cannot say which output closed. It is
// ignored, and each output acts on its own EPIPE (outputClosed for standard
// output; a trace or a log fails the run at its end).
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int pipeFds[2] = {-1, -1};
SignalTally tally;
std::atomic<bool> pipeSeen{false};
// The signal that ends the program at once (a second one); 0 while none came.
std::atomic<int> ending{0};
// Marks a byte in the pipe as the second signal's.
constexpr unsigned char kEndingMark = 0x80;
// How long the program may take to tell its end after a second signal
// before the handler ends it without: an event loop that does not come
// back (a board's thread hung in a call) must not keep it alive.
constexpr unsigned kEndingLimitSeconds = 2;
termios savedTerminal{};
volatile std::sig_atomic_t haveSavedTerminal = 0;

// A board's open port as the handler sees it. The lock file's name is written
// only while haveLockFile is 0, so the handler never reads a half-written one.
// Lock-free atomics: safe in the handler, and between a board's thread and
// the main thread that releases every port at a second signal's end.
struct PortSlot {
    char lockFile[4096] = {};
    std::atomic<int> haveLockFile{0};
    std::atomic<int> fd{-1};
};
// One slot a board, made before any board runs and kept until the program ends.
std::vector<PortSlot>* portSlots = nullptr;
std::atomic<int> portSlotCount{0};

PortSlot* slotOf(int board) {
    if (portSlots == nullptr || board < 0 || board >= portSlotCount.load()) return nullptr;
    return &(*portSlots)[size_t(board)];
}

// What a program ending abruptly must still put back: the user's terminal,
// and every board's port, its exclusive mode and its lock file.
void releaseAll() {
    if (haveSavedTerminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    const int count = portSlotCount.load();
    for (int board = 0; board < count; ++board) {
        PortSlot& slot = (*portSlots)[size_t(board)];
        if (slot.haveLockFile.exchange(0) != 0) ::unlink(slot.lockFile);
        if (const int fd = slot.fd.load(); fd >= 0) ::ioctl(fd, TIOCNXCL);
    }
}

[[noreturn]] void endNow(int signal) {
    releaseAll();
    // Said only where it cannot wait: a standard error nobody reads
    // must not keep the second signal from ending the program.
    static const char text[] = "\nvrxload: interrupted\n";
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0) {
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
    }
    ::_exit(128 + signal);
}

std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A first signal is written to the pipe for the event loop; its echo is
// dropped. A second asks the event loop to tell the run's end, release the
// ports and exit at once (the boards' own closes meanwhile remove their lock
// files as ever); a third, or an event loop that does not answer within
// kEndingLimitSeconds, releases them and ends the program from here.
void onSignal(int signal) {
    const int savedErrno = errno;
    switch (tally.count(signal, monotonicNs())) {
        case SignalCount::Echo:
            break;
        case SignalCount::First: {
            const char byte = char(signal);
            [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
            break;
        }
        case SignalCount::Second: {
            int none = 0;
            if (!ending.compare_exchange_strong(none, signal)) endNow(ending.load());
            const char byte = char(kEndingMark | signal);
            if (::write(pipeFds[1], &byte, 1) != 1) endNow(signal);
            ::alarm(kEndingLimitSeconds);
            break;
        }
    }
    errno = savedErrno;
}

void onEndingLimit(int) {
    endNow(ending.load());
}

// A stop from outside (kill -TSTP; a raw terminal sends Ctrl-Z to the board
// instead): the user's own terminal settings while stopped, the session's raw
// mode again once continued, as full-screen terminal programs do. Every call
// here is async-signal-safe.
void onStop(int) {
    const int savedErrno = errno;
    termios session{};
    const bool restore = haveSavedTerminal && ::tcgetattr(STDIN_FILENO, &session) == 0;
    if (restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    sigset_t stop;
    ::sigemptyset(&stop);
    ::sigaddset(&stop, SIGTSTP);
    // The stop takes effect here, and the handler goes on after SIGCONT.
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    ::signal(SIGTSTP, onStop);
    if (restore) ::tcsetattr(STDIN_FILENO, TCSANOW, &session);
    errno = savedErrno;
}

}  // namespace

InterruptWatch::InterruptWatch(QObject* parent) : QObject(parent) {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    // One handler at a time: the tally is read and written whole.
    ::sigemptyset(&action.sa_mask);
    for (int signal : kWatched) ::sigaddset(&action.sa_mask, signal);
    for (int signal : kWatched) {
        if (::sigaction(signal, &action, nullptr) != 0) return;
    }
    struct sigaction limit = action;
    limit.sa_handler = onEndingLimit;
    ::sigaction(SIGALRM, &limit, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        const Taken taken = take();
        if (taken.first != 0) emit interrupted(taken.first);
        if (taken.ending != 0) emit ended(taken.ending);
    });
}

InterruptWatch::~InterruptWatch() {
    // A closed output must not kill the program while it flushes on its way out.
    // SIGPIPE stays ignored: a closed output must not kill the program while
    // it flushes on its way out.
    for (int signal : kWatched) ::signal(signal, SIG_DFL);
    // The end a second signal asked for is told; nothing is left to cut short.
    ::alarm(0);
    ::signal(SIGALRM, SIG_DFL);
    notifier_.reset();
    for (int& fd : pipeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

InterruptWatch::HeldBack::HeldBack() {
    sigset_t watched;
    ::sigemptyset(&watched);
    for (int signal : kWatched) ::sigaddset(&watched, signal);
    ::pthread_sigmask(SIG_BLOCK, &watched, &before_);
}

InterruptWatch::HeldBack::~HeldBack() {
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

int InterruptWatch::fd() const {
    return pipeFds[0];
}

InterruptWatch::Taken InterruptWatch::take() {
    unsigned char buffer[16];
    Taken taken;
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            if ((buffer[i] & kEndingMark) != 0)
                taken.ending = buffer[i] & ~kEndingMark;
            else if (taken.first == 0)
                taken.first = buffer[i];
        }
    }
    return taken;
}

void InterruptWatch::releasePorts() {
    releaseAll();
}

int InterruptWatch::endingSignal() {
    return ending.load();
}

void InterruptWatch::reserveBoards(int boards) {
    if (portSlots != nullptr) return;
    // Kept to the program's end: the handler may read it until then.
    static std::vector<PortSlot> made(size_t(std::max(boards, 0)));
    portSlots = &made;
    portSlotCount.store(int(made.size()));
}

void InterruptWatch::outputClosed() {
    if (pipeSeen.exchange(true) || pipeFds[1] < 0) return;
    const char byte = char(SIGPIPE);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
}

void InterruptWatch::withdraw() {
    tally.withdraw();
    emit withdrawn();
}

void InterruptWatch::setTerminalToRestore(const termios* settings) {
    haveSavedTerminal = 0;
    if (settings == nullptr) {
        ::signal(SIGTSTP, SIG_DFL);
        return;
    }
    savedTerminal = *settings;
    haveSavedTerminal = 1;
    struct sigaction action {};
    action.sa_handler = onStop;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTSTP, &action, nullptr);
}

void InterruptWatch::setPortToRelease(int board, int fd) {
    if (PortSlot* slot = slotOf(board)) slot->fd.store(fd);
}

void InterruptWatch::setLockFileToRemove(int board, const QString& path) {
    PortSlot* slot = slotOf(board);
    if (slot == nullptr) return;
    slot->haveLockFile.store(0);
    const QByteArray bytes = path.toLocal8Bit();
    if (bytes.isEmpty() || bytes.size() >= qsizetype(sizeof slot->lockFile)) return;
    std::memcpy(slot->lockFile, bytes.constData(), size_t(bytes.size()) + 1);
    slot->haveLockFile.store(1);
}

QString InterruptWatch::causeText(int signal) {
    switch (signal) {
        case SIGINT:
            return "interrupted (Ctrl-C)";
        case SIGTERM:
            return "terminated (SIGTERM)";
        case SIGHUP:
            return "hung up (SIGHUP)";
        case SIGQUIT:
            return "quit (SIGQUIT)";
        case SIGPIPE:
            return "standard output was closed";
        default:
            return QString("signal %1").arg(signal);
    }
}

}  // namespace vrx::cli
