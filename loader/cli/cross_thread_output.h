// An output that the boards of a rack write from their own threads: the bytes
// are handed to the main thread, whose event loop sends them without
// blocking (NonBlockingOutput), so a stalled reader holds up neither a board
// nor the loop. Lines keep the order in which the writers handed them over.
// Without a descriptor of its own (a closed stream), it writes to the stream
// as it is.
#pragma once

#include <QByteArray>
#include <QObject>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/non_blocking_output.h"

namespace vrx::cli {

// Writes each piece to `stream` at once and waits for it to be taken: for
// output made before or without an event loop.
std::function<void(const QByteArray&)> BlockingSink(std::FILE* stream);

// The run's last words when its --json lines could not all be written.
QString JsonCutShort(const QString& failure);

class CrossThreadOutput : public QObject {
  public:
    // Made on the thread whose event loop sends; `stream` stays the caller's.
    CrossThreadOutput(std::FILE* stream, Clock& clock);

    // From any thread.
    void write(const QByteArray& bytes);

    // A reader that takes nothing for `bound` while bytes wait is told to
    // `stalled` once; one that went away (EPIPE) to `closed` once. Any other
    // failure is kept in failure() and ends nothing.
    void watch(std::optional<Clock::Duration> bound);
    std::function<void()> stalled;
    std::function<void()> closed;
    // Why the output could not be written to its end; empty while it could.
    QString failure() const { return queue_ ? queue_->failure() : QString(); }

    // On the sending thread, at the program's end: what was handed over goes
    // out as NonBlockingOutput::flush says.
    bool finish(std::optional<Clock::Duration> bound, int wakeFd);

  private:
    void sendHandedOver();

    std::FILE* stream_;
    std::unique_ptr<NonBlockingOutput> queue_;
    std::mutex mutex_;
    QByteArray handedOver_;
    bool sendPosted_ = false;
};

}  // namespace vrx::cli
