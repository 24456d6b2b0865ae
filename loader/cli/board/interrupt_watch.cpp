#include "cli/board/interrupt_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace vrx::cli {

namespace {

// SIGPIPE is not among them: it cannot say which output closed. It is
// ignored, and each output acts on its own EPIPE (outputClosed for standard
// output; a trace or a log fails the run at its end).
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int pipeFds[2] = {-1, -1};
std::atomic<int> standing{0};
std::atomic<bool> pipeSeen{false};
termios savedTerminal{};
volatile std::sig_atomic_t haveSavedTerminal = 0;
// Written only while no signal can need it yet (before the port opens or
// after it closed), read by the handler.
char lockFile[4096] = {};
volatile std::sig_atomic_t haveLockFile = 0;
volatile std::sig_atomic_t portFd = -1;

void onSignal(int signal) {
    if (standing.fetch_add(1) >= 1) {
        if (haveSavedTerminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        if (haveLockFile) ::unlink(lockFile);
        if (portFd >= 0) ::ioctl(portFd, TIOCNXCL);
        // Said only where it cannot wait: a standard error nobody reads
        // must not keep the second signal from ending the program.
        static const char text[] = "\nvrxload: interrupted\n";
        pollfd room{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0) {
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
        }
        ::_exit(128 + signal);
    }
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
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
    ::sigemptyset(&action.sa_mask);
    for (int signal : kWatched) {
        if (::sigaction(signal, &action, nullptr) != 0) return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        if (const int signal = take()) emit interrupted(signal);
    });
}

InterruptWatch::~InterruptWatch() {
    // A closed output must not kill the program while it flushes on its way out.
    // SIGPIPE stays ignored: a closed output must not kill the program while
    // it flushes on its way out.
    for (int signal : kWatched) ::signal(signal, SIG_DFL);
    notifier_.reset();
    for (int& fd : pipeFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

int InterruptWatch::fd() const {
    return pipeFds[0];
}

int InterruptWatch::take() {
    char buffer[16];
    int first = 0;
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        if (first == 0) first = static_cast<unsigned char>(buffer[0]);
    }
    return first;
}

void InterruptWatch::outputClosed() {
    if (pipeSeen.exchange(true) || pipeFds[1] < 0) return;
    const char byte = char(SIGPIPE);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
}

void InterruptWatch::withdraw() {
    standing.store(0);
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

void InterruptWatch::setPortToRelease(int fd) {
    portFd = fd;
}

void InterruptWatch::setLockFileToRemove(const QString& path) {
    haveLockFile = 0;
    const QByteArray bytes = path.toLocal8Bit();
    if (bytes.isEmpty() || bytes.size() >= qsizetype(sizeof lockFile)) return;
    std::memcpy(lockFile, bytes.constData(), size_t(bytes.size()) + 1);
    haveLockFile = 1;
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
