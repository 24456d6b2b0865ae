/*
 * Bytes written from any thread gather in one buffer under a mutex, and a single queued call per
 * batch lets the owning thread's event loop swap the buffer out and hand it to a
 * NonBlockingOutput. When no queue could be made, each write goes straight to the stream and waits
 * there. finish() sends what is left and flushes.
 */
#include "cli/cross_thread_output.h"

#include <cerrno>

namespace vrx::cli {

std::function<void(const QByteArray&)> BlockingSink(std::FILE* stream) {
    return [stream](const QByteArray& bytes) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        // The flush pushes each piece past stdio's buffer before the write returns.
        std::fflush(stream);
    };
}

QString JsonCutShort(const QString& failure) {
    QString text = "the JSON events could not be written to their end";
    if (!failure.isEmpty()) text += ": " + failure;
    return text;
}

CrossThreadOutput::CrossThreadOutput(std::FILE* stream, Clock& clock) : stream_(stream) {
    // Bytes already sitting in stdio's buffer go out first, ahead of anything the queue later
    // writes through its own descriptor.
    std::fflush(stream_);
    const int fd = fileno(stream_);
    if (fd >= 0) queue_ = NonBlockingOutput::forStream(fd, clock);
}

void CrossThreadOutput::write(const QByteArray& bytes) {
    const std::lock_guard lock(mutex_);
    if (!queue_) {
        BlockingSink(stream_)(bytes);
        return;
    }
    handedOver_.append(bytes);
    // One send waits in the event loop for everything handed over meanwhile.
    if (sendPosted_) return;
    sendPosted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { sendHandedOver(); }, Qt::QueuedConnection);
}

void CrossThreadOutput::sendHandedOver() {
    QByteArray bytes;
    {
        const std::lock_guard lock(mutex_);
        // Swapping and clearing the flag under one lock means a write that comes after this posts
        // a fresh send instead of being left behind.
        bytes.swap(handedOver_);
        sendPosted_ = false;
    }
    if (queue_) queue_->write(bytes);
}

void CrossThreadOutput::watch(std::optional<Clock::Duration> bound) {
    if (!queue_) return;
    queue_->setStallBound(bound);
    queue_->stalled = [this] {
        if (stalled) stalled();
    };
    queue_->failed = [this](int error, const QString&) {
        if (error == EPIPE && closed) closed();
    };
}

bool CrossThreadOutput::finish(std::optional<Clock::Duration> bound, int wakeFd) {
    // A send still posted then finds the buffer empty, and NonBlockingOutput::write ignores empty
    // bytes.
    sendHandedOver();
    return !queue_ || queue_->flush(bound, wakeFd);
}

}  // namespace vrx::cli
