// One output of vrxload (standard output or error, --trace, --log) written
// without ever blocking the event loop: what the reader does not take at once
// waits in a bounded queue and goes out as the reader takes it (a write
// notifier). A pipe, a FIFO or a terminal gets a descriptor of its own opened
// non-blocking, so the file status flags of the description it shares with
// the user's shell stay as they were; a regular file is written through (it
// never stalls, but a full disk is an error).
//
// Two things end the output: a write that fails (EPIPE: its reader went away;
// ENOSPC, EIO...), and a reader that falls a whole queue behind; `failed` is
// told once and nothing more is written. A reader that takes nothing while
// bytes wait for longer than the stall bound is told to `stalled` once (the
// run ends on it); any byte it takes starts the bound again.
#pragma once

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "port/clock.h"
#include "port/deadline.h"

namespace vrx::cli {

// "standard output was not read within 5 s (its reader stalled)": what ends
// a run whose output `what` stalled past `bound`.
QString StalledOutputCause(const QString& what, std::optional<Clock::Duration> bound);

class NonBlockingOutput {
  public:
    // Bytes that may wait for a slow reader; more than this and the output fails.
    static constexpr qsizetype kQueueLimit = qsizetype(4) << 20;

    // Writes to a descriptor of its own for `fd` (which stays the caller's).
    static std::unique_ptr<NonBlockingOutput> forStream(int fd, Clock& clock);
    // Takes `fd`, which the caller opened non-blocking (or is a regular file).
    NonBlockingOutput(int ownedFd, Clock& clock, qsizetype limit = kQueueLimit);
    ~NonBlockingOutput();
    NonBlockingOutput(const NonBlockingOutput&) = delete;
    NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

    void write(const QByteArray& bytes);
    // Bytes still waiting for the reader.
    qsizetype pending() const { return queue_.size() - sentOfFront_; }
    // The errno of the failure (EPIPE when the reader went away; 0 while fine).
    int error() const { return error_; }
    // The failure's text; empty while fine.
    const QString& failure() const { return failure_; }

    // How long the reader may take nothing while bytes wait; none: for ever.
    void setStallBound(std::optional<Clock::Duration> bound) { stallBound_ = bound; }
    std::optional<Clock::Duration> stallBound() const { return stallBound_; }

    // Outside the event loop (the program's end): writes what waits until it
    // is all out, the output fails or stalls past `bound` (none: for ever), or
    // `wakeFd` (>= 0) becomes readable. True when nothing is left; else
    // what was left is dropped.
    bool flush(std::optional<Clock::Duration> bound, int wakeFd);

    std::function<void(int error, const QString& why)> failed;
    std::function<void()> stalled;

  private:
    // Writes what the reader takes now; false when it failed.
    bool writeSome();
    bool flushOrGiveUp(std::optional<Clock::Duration> bound, int wakeFd);
    void fail(int error, const QString& why);
    void watch();
    void stallTimeUp();

    int fd_;
    bool socket_ = false;
    Clock& clock_;
    qsizetype limit_;
    QByteArray queue_;
    qsizetype sentOfFront_ = 0;
    int error_ = 0;
    QString failure_;
    std::optional<Clock::Duration> stallBound_;
    bool stallTold_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Runs while bytes wait and the reader takes none of them.
    Deadline stall_;
};

}  // namespace vrx::cli
