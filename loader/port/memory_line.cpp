/*
 * Simulates both ends of a serial line in memory: a write appends to the peer's received bytes, or
 * to this end's held bytes while held, and the peer hears of it through a notice posted to the
 * event loop. Reading posts a room notice back to a writer whose capacity is bounded. connectLines
 * must pair the ends first, since write() throws without a peer.
 */
#include "port/memory_line.h"

#include <QMetaObject>
#include <limits>
#include <utility>

namespace vrx {

MemoryLine::MemoryLine(QObject* parent) : SerialLine(parent) {}

void MemoryLine::open(const QString& device, const QString& settings) {
    // A refused device leaves the previous device, settings and open count as they were.
    if (refused_.contains(device)) {
        throw SerialError("cannot open " + device.toStdString() + ": no such device");
    }
    device_ = device;
    settings_ = settings;
    open_ = true;
    ++openCount_;
}

void MemoryLine::close() {
    open_ = false;
    held_.clear();
}

void MemoryLine::setHeld(bool held) {
    holding_ = held;
    if (held || held_.isEmpty()) return;
    // Emptied before delivering, so writeRoom() and unsentBytes() already count the released bytes
    // as gone when roomAvailable() is emitted.
    const QByteArray bytes = std::exchange(held_, {});
    if (peer_) peer_->deliver(bytes);
    emit roomAvailable();
}

void MemoryLine::discardInput() {
    received_.clear();
    if (peer_) emit peer_->peerDiscardedInput();
}

void MemoryLine::write(const QByteArray& bytes) {
    if (!open_) throw SerialError("write on a closed port");
    if (writeFails_ || !peer_) throw SerialError("write failed: the device is gone");
    written_.append(bytes);
    if (holding_) {
        held_.append(bytes);
        return;
    }
    peer_->deliver(bytes);
}

qint64 MemoryLine::writeRoom() {
    if (capacity_ <= 0) return std::numeric_limits<qint64>::max();
    // With a capacity of 64, 40 bytes unread at the peer and 10 held here leave 14; without a peer
    // there is no room.
    return peer_ ? capacity_ - peer_->received_.size() - held_.size() : 0;
}

QByteArray MemoryLine::read(qint64 maxBytes) {
    // A maxBytes of zero or less, or above what is waiting, takes everything.
    const qint64 n = (maxBytes <= 0 || maxBytes > received_.size()) ? received_.size() : maxBytes;
    QByteArray out = received_.left(n);
    received_.remove(0, n);
    // The writer at the other end may be asleep waiting for this room.
    if (n > 0 && peer_ && peer_->capacity_ > 0) peer_->roomNotice_.post();
    return out;
}

void MemoryLine::setDtr(bool on) {
    // An unchanged level emits nothing, so the peer never sees a pulse that did not happen.
    if (on == dtr_) return;
    dtr_ = on;
    if (peer_) emit peer_->dtrChanged(on);
}

void MemoryLine::inject(const QByteArray& bytes) {
    deliver(bytes);
}

void MemoryLine::simulateLoss() {
    writeFails_ = true;
    if (peer_) {
        peer_->writeFails_ = true;
        QMetaObject::invokeMethod(peer_, &SerialLine::lineLost, Qt::QueuedConnection);
    }
}

// Bytes become readable at once (bytesWaiting() sees them), but the signal goes
// through the event loop, one per batch, so the receiver never runs inside the
// sender's write().
void MemoryLine::deliver(const QByteArray& bytes) {
    received_.append(bytes);
    arrivalNotice_.post();
}

void MemoryLine::tellArrival() {
    if (!received_.isEmpty()) emit dataArrived();
}

void connectLines(MemoryLine& a, MemoryLine& b) {
    a.peer_ = &b;
    b.peer_ = &a;
}

MemoryLinePair::MemoryLinePair()
    : loaderEnd(std::make_unique<MemoryLine>()), boardEnd(std::make_unique<MemoryLine>()) {
    connectLines(*loaderEnd, *boardEnd);
}

}  // namespace vrx
