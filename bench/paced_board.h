// A simulated board paced at 115200 baud on a pseudo-terminal, in a thread of
// its own so that its work is not the loader's, with the clock and CPU
// readings the loader benchmarks measure it by.
#pragma once

#include <sys/resource.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <future>
#include <memory>

#include "sim/board.h"
#include "sim/pty_line.h"

namespace vrx::bench {

inline constexpr double kLineRate = 115200.0 / 10.0;

inline qint64 nowNs() {
    static QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.nsecsElapsed();
}

inline double cpuOf(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class BoardThread {
  public:
    BoardThread() {
        std::promise<QString> path;
        auto pathReady = path.get_future();
        thread_.reset(QThread::create([this, &path] {
            QEventLoop loop;
            vrx::sim::PtyLine pty;
            vrx::sim::Board board(pty, vrx::sim::Mode::Boot);
            board.setRecording(false);
            board.setLinePace(vrx::sim::kDefaultBaud);
            QObject::connect(&pty, &vrx::sim::PtyLine::peerOpened, &board,
                             &vrx::sim::Board::loaderOpened);
            QObject::connect(&pty, &vrx::sim::PtyLine::peerDiscardedInput, &board,
                             &vrx::sim::Board::loaderOpened);
            QObject::connect(&board, &vrx::sim::Board::bytesTaken, [this](qint64 n) {
                const qint64 t = nowNs();
                if (taken_ == 0) first_ = t;
                last_ = t;
                taken_ += n;
            });
            loop_ = &loop;
            path.set_value(pty.slavePath());
            loop.exec();
        }));
        thread_->start();
        device_ = pathReady.get();
    }
    ~BoardThread() {
        QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
        thread_->wait();
    }
    BoardThread(const BoardThread&) = delete;
    BoardThread& operator=(const BoardThread&) = delete;

    QString device() const { return device_; }
    void reset() { taken_ = 0; }
    // Bytes taken and the time between the first and the last of them.
    double utilisation() const {
        const double seconds = double(last_ - first_) / 1e9;
        return seconds > 0 ? double(taken_) / seconds / kLineRate : 0;
    }
    qint64 taken() const { return taken_; }

  private:
    std::unique_ptr<QThread> thread_;
    QEventLoop* loop_ = nullptr;
    QString device_;
    std::atomic<qint64> first_{0};
    std::atomic<qint64> last_{0};
    std::atomic<qint64> taken_{0};
};

}  // namespace vrx::bench
