#include "port/qserialport_line.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "port/line_settings.h"
#include "port/own_lock_file.h"
#include "port/port_error_hint.h"

namespace vrx {

namespace {

QSerialPort::FlowControl toQt(FlowControl flow) {
    return flow == FlowControl::XonXoff ? QSerialPort::SoftwareControl : QSerialPort::NoFlowControl;
}

}  // namespace

QSerialPortLine::QSerialPortLine(Clock& clock, QObject* parent)
    : SerialLine(parent), pace_(clock, [this] { emit roomAvailable(); }) {
    port_.setReadBufferSize(kReadAhead);
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        try {
            flushPending();
        } catch (const SerialError& e) {
            // Nobody to report to from a timer: the next write reports it.
            lossText_ = QString::fromLocal8Bit(e.what());
        }
    });
    connect(&port_, &QSerialPort::readyRead, this, &SerialLine::dataArrived);
    connect(&port_, &QSerialPort::bytesWritten, this, [this] { onBytesWritten(); });
    connect(&port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onError(error); });
}

QSerialPortLine::~QSerialPortLine() = default;

void QSerialPortLine::fail(const QString& what) {
    const QString text = what + ": " + port_.errorString();
    port_.clearError();
    throw SerialError(text.toStdString());
}

void QSerialPortLine::open(const QString& device, const QString& settings) {
    if (port_.isOpen()) close();
    lossText_.clear();
    lostUnsent_ = 0;
    pending_.clear();
    pace_.reset();
    handedOver_ = takenSeen_ = takenReported_ = 0;
    // A full path is used as it is; QSerialPort would otherwise prefix /dev/.
    // The lock file is named after the path QSerialPort is given: the device
    // behind any link, so that a by-id link and its device meet one lock.
    port_.setPortName(ResolvedDevice(device));
    device_ = device;
    // QLockFile takes a lock in another program's form (no program line) for
    // left over, and would delete it under the live program that wrote it.
    const QString held = HeldPortRefusal(device);
    if (!held.isEmpty()) throw SerialError(held.toStdString());
    if (!port_.open(QIODevice::ReadWrite))
        throw SerialError(PortOpenFailure(device, port_).toStdString());
    lock_.taken(port_.portName());
    const QString flocked = FlockedPortRefusal(device, int(port_.handle()));
    if (!flocked.isEmpty()) {
        closeDevice();
        throw SerialError(flocked.toStdString());
    }
    try {
        applySettings(settings);
    } catch (...) {
        closeDevice();
        throw;
    }
    // Pseudo-terminals have no modem lines: refusing DTR there is harmless.
    port_.setDataTerminalReady(true);
    port_.clearError();
}

void QSerialPortLine::applySettings(const QString& settings) {
    const LineSettings line = ParseLineSettings(settings);
    static constexpr QSerialPort::Parity kParity[] = {
        QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    static constexpr QSerialPort::StopBits kStop[] = {
        QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    pace_.setRate(line.bytesPerSecond());
    if (!port_.setBaudRate(line.baud) || !port_.setParity(kParity[int(line.parity)]) ||
        !port_.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits)) ||
        !port_.setStopBits(kStop[int(line.stopBits)]) || !port_.setFlowControl(toQt(flow_))) {
        fail("cannot apply \"" + settings + "\" to " + device_);
    }
}

void QSerialPortLine::close() {
    flushTimer_.stop();
    pace_.reset();
    if (!port_.isOpen()) {
        pending_.clear();
        return;
    }
    // Bytes already handed to us belong on the wire, even when the port closes
    // right after the last send: the device gets what it takes now.
    try {
        flushPending();
    } catch (const SerialError&) {
        // Closing anyway; what could not be written is lost with the device.
    }
    port_.flush();
    reportTaken();
    const qint64 dropped = port_.bytesToWrite();
    dropOutput();
    if (dropped > 0) bytesDropped(dropped);
    closeDevice();
    port_.clearError();
    pending_.clear();
    pace_.reset();
    handedOver_ = takenSeen_ = takenReported_ = 0;
}

void QSerialPortLine::closeDevice() {
    lock_.close([this] { port_.close(); });
}

void QSerialPortLine::reportTaken() {
    const qint64 taken = handedOver_ - port_.bytesToWrite();
    if (taken <= takenReported_) return;
    const qint64 count = taken - std::exchange(takenReported_, taken);
    bytesTaken(count);
}

// What the device holds is counted twice on purpose: its own queue as the
// kernel reports it, and what the line's rate cannot have carried yet, since
// a pseudo-terminal's queue is empty the moment the other side could read.
qint64 QSerialPortLine::unsentBytes() {
    if (!port_.isOpen()) return lostUnsent_;
    int queued = 0;
    if (::ioctl(int(port_.handle()), TIOCOUTQ, &queued) != 0) queued = 0;
    countTaken();
    const double onWire = std::max(pace_.backlog(), double(queued));
    return pending_.size() + port_.bytesToWrite() + qint64(std::ceil(onWire));
}

// A target that holds XOFF, or a device that takes nothing, would keep the
// closing of a real serial port waiting until the driver gives up (half a
// minute). What it has not taken by now is abandoned instead.
void QSerialPortLine::dropOutput() {
    int unsent = 0;
    const bool held = flow_ == FlowControl::XonXoff &&
                      ::ioctl(int(port_.handle()), TIOCOUTQ, &unsent) == 0 && unsent > 0;
    if (port_.bytesToWrite() > 0 || held) port_.clear(QSerialPort::Output);
}

void QSerialPortLine::discardInput() {
    if (port_.isOpen()) {
        port_.clear(QSerialPort::Input);
        port_.readAll();
    }
}

void QSerialPortLine::write(const QByteArray& bytes) {
    if (!port_.isOpen()) {
        throw SerialError(lossText_.isEmpty() ? std::string("write on a closed port")
                                              : lossText_.toStdString());
    }
    if (!lossText_.isEmpty()) throw SerialError(std::exchange(lossText_, {}).toStdString());
    pending_.append(bytes);
    if (pending_.size() >= kWriteChunk) {
        flushPending();
    } else if (!flushTimer_.isActive()) {
        flushTimer_.start(kWriteDelayMs);
    }
}

// Hands the gathered bytes to QSerialPort, which writes them whenever the
// device is writable; a device that is not is left to the event loop.
void QSerialPortLine::flushPending() {
    flushTimer_.stop();
    if (pending_.isEmpty() || !port_.isOpen()) return;
    const QByteArray bytes = std::exchange(pending_, {});
    if (port_.write(bytes) != bytes.size()) fail("write to " + device_ + " failed");
    handedOver_ += bytes.size();
}

qint64 QSerialPortLine::writeRoom() {
    if (!port_.isOpen()) return 0;
    // Room the device makes shows as bytesWritten; room the wire makes, as
    // the pace's own wake-up.
    countTaken();
    return pace_.writeRoom(port_.bytesToWrite() + pending_.size());
}

// QSerialPort announces what the device took (bytesWritten) only on a later
// turn; the bytes have already left its buffer, so they are counted from the
// buffer itself.
void QSerialPortLine::countTaken() {
    const qint64 taken = handedOver_ - port_.bytesToWrite();
    pace_.taken(taken - std::exchange(takenSeen_, taken));
}

void QSerialPortLine::onBytesWritten() {
    reportTaken();
    if (port_.bytesToWrite() + pending_.size() < kWriteHighWater) emit roomAvailable();
}

qint64 QSerialPortLine::bytesWaiting() {
    return port_.isOpen() ? port_.bytesAvailable() : 0;
}

QByteArray QSerialPortLine::read(qint64 maxBytes) {
    if (!port_.isOpen()) return {};
    return maxBytes <= 0 ? port_.readAll() : port_.read(maxBytes);
}

void QSerialPortLine::setFlowControl(FlowControl flow) {
    flow_ = flow;
    if (port_.isOpen() && !port_.setFlowControl(toQt(flow))) {
        fail("cannot set flow control on " + device_);
    }
}

void QSerialPortLine::setDtr(bool on) {
    if (!port_.isOpen()) return;
    port_.setDataTerminalReady(on);
    port_.clearError();
}

bool QSerialPortLine::deviceHungUp() {
    pollfd probe{int(port_.handle()), POLLIN | POLLOUT, 0};
    if (::poll(&probe, 1, 0) < 0) return false;
    return (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A device that went away (an unplugged adapter, a closed pseudo-terminal)
// shows as read or resource errors, repeated on every turn of the event loop
// for as long as the port stays open. They are reported from inside
// QSerialPort's own notifier or write, where closing would pull the notifier
// out from under it, so the port closes on the next turn.
//
// A device that cannot take more yet also reports a resource error, with the
// text of EAGAIN: that is back pressure, and the bytes stay queued. So does a
// hung-up device whose read ends without a new error number, hence the probe.
void QSerialPortLine::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::ResourceError && port_.errorString() == qt_error_string(EAGAIN) &&
        !deviceHungUp()) {
        port_.clearError();
        return;
    }
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::WriteError) {
        return;
    }
    loss_.post();
}

void QSerialPortLine::closeLostPort() {
    if (!port_.isOpen()) return;
    lossText_ = device_ + ": the device went away";
    lostUnsent_ = unsentBytes();
    flushTimer_.stop();
    pace_.reset();
    pending_.clear();
    closeDevice();
    port_.clearError();
    emit lineLost();
}

}  // namespace vrx
