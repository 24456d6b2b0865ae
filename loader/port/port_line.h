// The line the programs talk over: a local device (QSerialPortLine) or a port
// served over the network (NetworkLine), chosen each time by the name it
// opens, so the link and its sequences never know which kind they run on.
#pragma once

#include <chrono>

#include "port/network_line.h"
#include "port/qserialport_line.h"

namespace vrx {

class PortLine : public SerialLine {
    Q_OBJECT
  public:
    // Both kinds pace their output and time their opening on `clock`.
    explicit PortLine(Clock& clock = steadyClock(), QObject* parent = nullptr);

    void open(const QString& device, const QString& settings) override;
    void close() override { current_->close(); }
    bool isOpen() const override { return current_->isOpen(); }
    void discardInput() override { current_->discardInput(); }
    void write(const QByteArray& bytes) override { current_->write(bytes); }
    qint64 writeRoom() override { return current_->writeRoom(); }
    qint64 bytesWaiting() override { return current_->bytesWaiting(); }
    QByteArray read(qint64 maxBytes) override { return current_->read(maxBytes); }
    void setFlowControl(FlowControl flow) override;
    void setDtr(bool on) override { current_->setDtr(on); }
    qint64 unsentBytes() override { return current_->unsentBytes(); }
    double lineRate() const override { return current_->lineRate(); }
    QString lossCause() const override { return current_->lossCause(); }

    // Bounds the opening of a network port (connection and negotiation).
    void setOpenLimit(std::chrono::milliseconds limit) { remote_.setOpenLimit(limit); }
    bool isRemote() const { return current_ == &remote_; }

  protected:
    // The line took the next `count` bytes of what write() was given, in order.
    virtual void bytesTaken(qint64 /*count*/) {}
    // close() abandoned `count` bytes the line never took.
    virtual void bytesDropped(qint64 /*count*/) {}

  private:
    template <typename Line>
    class Reporting : public Line {
      public:
        Reporting(PortLine& owner, Clock& clock) : Line(clock), owner_(owner) {}

      protected:
        void bytesTaken(qint64 count) override { owner_.bytesTaken(count); }
        void bytesDropped(qint64 count) override { owner_.bytesDropped(count); }

      private:
        PortLine& owner_;
    };
    void relay(SerialLine& line);

    Reporting<QSerialPortLine> local_;
    Reporting<NetworkLine> remote_;
    SerialLine* current_ = &local_;
};

}  // namespace vrx
