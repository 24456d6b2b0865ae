// The line vrxload talks over (a local device or a network port URL). It tells where the open
// port's lock file is (a signal's way out removes it). With a trace (--trace FILE) it records every
// byte both ways: what it sends when the device takes it, in order, so bytes a close dropped never
// show as sent (the close notes how many it dropped).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "cli/output/line_trace.h"
#include "port/port_line.h"

namespace vrx::cli {

// The lock file QSerialPort holds for `device` while it is open
// ("/var/lock/LCK..ttyUSB0"), or "" when there is none to be found.
QString PortLockFile(const QString& device);
// The descriptor this process holds open on the character device `device`,
// or -1.
int OpenDescriptorOf(const QString& device);

class CountingPortLine : public PortLine {
    Q_OBJECT
  public:
    using PortLine::PortLine;

    void open(const QString& device, const QString& settings) override {
        if (trace_) trace_->note("open " + device + " " + settings);
        PortLine::open(device, settings);
        queued_.clear();
        if (lockFileChanged) lockFileChanged(isRemote() ? QString() : PortLockFile(device));
        if (descriptorChanged)
            descriptorChanged(isOpen() && !isRemote() ? OpenDescriptorOf(device) : -1);
    }
    void close() override {
        const bool wasOpen = isOpen();
        PortLine::close();
        if (trace_ && wasOpen) trace_->note("close");
        queued_.clear();
        if (wasOpen && lockFileChanged) lockFileChanged(QString());
        if (wasOpen && descriptorChanged) descriptorChanged(-1);
    }
    void write(const QByteArray& bytes) override {
        PortLine::write(bytes);
        if (trace_) queued_.append(bytes);
    }
    QByteArray read(qint64 maxBytes) override {
        QByteArray bytes = PortLine::read(maxBytes);
        if (trace_) trace_->bytes(TraceDirection::Received, bytes);
        return bytes;
    }
    // Told the lock file of the port when it opens, and "" when it closes.
    std::function<void(const QString&)> lockFileChanged;
    // Told the open local device's descriptor when it opens, and -1 when it closes.
    std::function<void(int fd)> descriptorChanged;
    void setTrace(LineTrace* trace) { trace_ = trace; }
    // Bytes the device took from the loader since the program began.
    qint64 bytesSent() const { return sent_; }

  protected:
    void bytesTaken(qint64 count) override {
        sent_ += count;
        if (!trace_) return;
        trace_->bytes(TraceDirection::Sent, queued_.left(count));
        queued_.remove(0, count);
    }
    void bytesDropped(qint64 count) override {
        if (trace_) trace_->note(QString("close drops %1 unsent bytes").arg(count));
    }

  private:
    LineTrace* trace_ = nullptr;
    QByteArray queued_;  // written, not yet taken by the device
    qint64 sent_ = 0;
};

}  // namespace vrx::cli
