// Where every output of vrxload goes: standard output and error, --trace,
// --log, --json and a rack's display. A sink never blocks whatever it is
// handed, and keeps the order of the bytes it was given, from one thread or
// several. What the reader does not take at once waits in a bounded queue and
// goes out from the event loop of the thread that made the sink, as the
// reader takes it (a write notifier).
//
// A pipe, a FIFO or a terminal gets a descriptor of its own opened
// non-blocking, so the file status flags of the description it shares with
// the user's shell stay as they were. Where the object cannot be opened again
// (another user's pipe or terminal: sudo -u, su, docker exec -u), the
// description stays the shared, blocking one, and the sink asks whether
// there is room before each write and writes at most PIPE_BUF bytes, which a
// pipe with room takes whole without waiting. A regular file is written
// through (it never stalls, but a full disk is an error); a socket is asked
// not to wait, per call.
//
// Two things end the output: a write that fails (EPIPE: its reader went away;
// ENOSPC, EIO...), and a reader that falls a whole queue behind; `failed` is
// told once and nothing more is written. A reader that takes nothing while
// bytes wait for longer than the stall bound is told to `stalled` once (the
// run ends on it); any byte it takes starts the bound again.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "port/clock.h"
#include "port/deadline.h"
#include "port/post_once.h"

namespace vrx::cli {

// "standard output was not read within 5 s (its reader stalled)": what ends
// a run whose output `what` stalled past `bound`.
QString StalledOutputCause(const QString& what, std::optional<Clock::Duration> bound);

class OutputSink {
  public:
    // Bytes that may wait for a slow reader; more than this and the output fails.
    static constexpr qsizetype kQueueLimit = qsizetype(4) << 20;

    // Writes to a descriptor of its own for `fd`, which stays the caller's.
    // A closed `fd` gives a sink whose first write fails (EBADF).
    static std::unique_ptr<OutputSink> forStream(int fd, Clock& clock);
    // The same for a stdio stream, whose buffer is flushed first.
    static std::unique_ptr<OutputSink> forStream(std::FILE* stream, Clock& clock);
    // Takes `ownedFd`, which the caller opened non-blocking (or is a regular file).
    OutputSink(int ownedFd, Clock& clock, qsizetype limit = kQueueLimit);
    ~OutputSink();
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    // From any thread.
    void write(const QByteArray& bytes);

    // The rest is for the thread that made the sink.

    // Bytes still waiting for the reader.
    qsizetype pending() const { return queue_.size() - sentOfFront_; }
    // The errno of the failure (EPIPE when the reader went away; 0 while fine).
    int error() const { return error_; }
    // The failure's text; empty while fine.
    const QString& failure() const { return failure_; }

    // How long the reader may take nothing while bytes wait; none: for ever.
    void setStallBound(std::optional<Clock::Duration> bound) { stallBound_ = bound; }

    // Outside the event loop (the program's end): writes what was handed over
    // until it is all out, the output fails or stalls past `bound` (none: for
    // ever), or `wakeFd` (>= 0) becomes readable. True when nothing is left;
    // else what was left is dropped.
    bool finish(std::optional<Clock::Duration> bound, int wakeFd);

    std::function<void(int error, const QString& why)> failed;
    std::function<void()> stalled;

  private:
    // How a write is kept from waiting.
    enum class Way {
        OwnDescription,     // non-blocking, ours alone (or a regular file)
        Socket,             // MSG_DONTWAIT per call
        SharedDescription,  // blocking and shared: poll first, PIPE_BUF at most
    };
    // Moves what other threads handed over into the queue, in order.
    void takeHandedOver();
    // What the descriptor takes now; -1 with EAGAIN when it takes nothing yet.
    ssize_t writeNow(const char* from, size_t size);
    // Writes what the reader takes now; false when it failed.
    bool writeSome();
    bool finishOrGiveUp(std::optional<Clock::Duration> bound, int wakeFd);
    void fail(int error, const QString& why);
    void watch();
    void stallTimeUp();

    int fd_;
    Way way_ = Way::OwnDescription;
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
    // Bytes other threads wrote, for the sink's own thread to send.
    std::mutex handOverMutex_;
    QByteArray handedOver_;
    // The sink's own thread, whose event loop sends what was handed over.
    QObject home_;
    PostOnce sendHandedOver_;
};

}  // namespace vrx::cli
