// A call queued to an object's event loop at most once at a time: asked for
// again while it waits, it still runs once, for all the askings. So a
// burst of bytes, or of writes from other threads, costs one turn of the loop
// and the receiver never runs inside the caller. May be asked for from any
// thread; the call runs on the thread of `context`, and never after
// `context` is gone.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>

namespace vrx {

class PostOnce {
  public:
    PostOnce(QObject* context, std::function<void()> call)
        : context_(context), call_(std::move(call)) {}
    PostOnce(const PostOnce&) = delete;
    PostOnce& operator=(const PostOnce&) = delete;

    void post() {
        if (queued_.exchange(true)) return;
        QMetaObject::invokeMethod(
            context_,
            [this] {
                // Cleared first: what is asked for during the call gets a turn of its own.
                queued_ = false;
                call_();
            },
            Qt::QueuedConnection);
    }

  private:
    QObject* context_;
    std::function<void()> call_;
    std::atomic<bool> queued_{false};
};

}  // namespace vrx
