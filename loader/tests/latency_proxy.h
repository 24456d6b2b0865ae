// A TCP relay on 127.0.0.1 that delays every byte by a fixed time each way,
// as a slow network between the loader and a ser2net host does. Runs in the
// test's event loop: what it holds goes on when its time has come, never
// earlier, and a side that closes is closed on the other side once its last
// bytes went through.
#pragma once

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vrx::test {

class LatencyProxy : public QObject {
  public:
    // Relays connections to 127.0.0.1:`target`, `delayMs` late each way.
    LatencyProxy(quint16 target, int delayMs) : target_(target), delayMs_(delayMs) {
        server_.listen(QHostAddress::LocalHost, 0);
        clock_.start();
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* near = server_.nextPendingConnection()) relay(near);
        });
        next_.setSingleShot(true);
        next_.setTimerType(Qt::PreciseTimer);
        connect(&next_, &QTimer::timeout, this, [this] { forwardDue(); });
    }

    // The sockets go first and tell nobody: their last signals would name
    // sockets already gone.
    ~LatencyProxy() override {
        for (const auto& socket : sockets_) socket->disconnect(this);
    }

    quint16 port() const { return server_.serverPort(); }

  private:
    // One direction of one connection: chunks with the time they may go on.
    struct Leg {
        QTcpSocket* from = nullptr;
        QTcpSocket* to = nullptr;
        std::deque<std::pair<qint64, QByteArray>> held;
        std::optional<qint64> closedAt;  // when `from` closed
        bool done = false;
    };

    void relay(QTcpSocket* near) {
        auto far = std::make_unique<QTcpSocket>();
        far->connectToHost(QHostAddress::LocalHost, target_);
        QTcpSocket* farSocket = far.get();
        sockets_.emplace_back(near);
        sockets_.push_back(std::move(far));
        hold(near, farSocket);
        hold(farSocket, near);
        connect(farSocket, &QTcpSocket::connected, this, [this] { forwardDue(); });
    }

    void hold(QTcpSocket* from, QTcpSocket* to) {
        legs_.push_back(std::make_unique<Leg>());
        Leg* leg = legs_.back().get();
        leg->from = from;
        leg->to = to;
        connect(from, &QTcpSocket::readyRead, this, [this, leg] {
            leg->held.emplace_back(clock_.elapsed(), leg->from->readAll());
            forwardDue();
        });
        connect(from, &QTcpSocket::disconnected, this, [this, leg] {
            if (leg->from->isOpen()) leg->held.emplace_back(clock_.elapsed(), leg->from->readAll());
            leg->closedAt = clock_.elapsed();
            forwardDue();
        });
    }

    // Sends what is due and sets the timer for the next that will be.
    void forwardDue() {
        const qint64 now = clock_.elapsed();
        std::optional<qint64> nextDue;
        const auto due = [&](qint64 at) { nextDue = std::min(nextDue.value_or(at), at); };
        for (const auto& leg : legs_) {
            if (leg->done) continue;
            // The far side connects in its own time; bytes wait for it.
            if (leg->to->state() != QAbstractSocket::ConnectedState && !leg->closedAt) continue;
            while (!leg->held.empty() && leg->held.front().first + delayMs_ <= now) {
                leg->to->write(leg->held.front().second);
                leg->held.pop_front();
            }
            if (!leg->held.empty()) {
                due(leg->held.front().first + delayMs_);
            } else if (leg->closedAt && *leg->closedAt + delayMs_ <= now) {
                leg->to->disconnectFromHost();
                leg->done = true;
            } else if (leg->closedAt) {
                due(*leg->closedAt + delayMs_);
            }
        }
        if (nextDue) next_.start(int(std::max<qint64>(*nextDue - now, 0)));
    }

    QTcpServer server_;
    quint16 target_;
    int delayMs_;
    QElapsedTimer clock_;
    QTimer next_;
    // The legs outlive the sockets, whose last signals may still name them.
    std::vector<std::unique_ptr<Leg>> legs_;
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
};

}  // namespace vrx::test
