// The SerialLine on QSerialPort: a real adapter (/dev/ttyUSB0, /dev/ttyS0) or
// a pseudo-terminal, opened by its full device path. Failing DTR control (a
// pseudo-terminal has none) is ignored. A device that goes away under an open
// port closes the port and emits lineLost().
//
// Writes are gathered for a moment (up to kWriteChunk bytes or kWriteDelayMs)
// and handed to the device together, so a transfer that sends byte by byte
// does not pay a system call per byte; a byte sent before a wait still leaves
// within milliseconds.
//
// A device that cannot take more yet (a full UART buffer, a target holding
// XOFF) is back pressure, not a failure: the bytes stay queued and go out when
// the device is writable again. writeRoom() paces the writer (paced_output.h):
// what is ahead counts both the bytes the device has not taken and those it
// took but cannot have sent yet at the line's rate (an operating system
// buffers far more than a UART's few KiB), so a response time-out armed after
// the last byte starts when the bytes are nearly out. Nothing here blocks; a
// writer waits with waitForRoom(). The pace is kept on the clock the line is
// given.
//
// Reading ahead is capped at kReadAhead bytes. A device that sends faster than
// the loader takes (a noisy line, a flooding target) then fills the operating
// system's buffer and meets back pressure, instead of growing our buffer
// without end while a sequence is busy elsewhere.
#pragma once

#include <QSerialPort>
#include <QTimer>

#include "port/clock.h"
#include "port/own_lock_file.h"
#include "port/paced_output.h"
#include "port/post_once.h"
#include "port/serial_line.h"

namespace vrx {

inline constexpr qsizetype kWriteChunk = 512;
inline constexpr int kWriteDelayMs = 2;
// Over a second of the line at 115200 baud: the terminal's 200 ms receive timer
// never finds it full on a real line, a flood is held to it.
inline constexpr qint64 kReadAhead = 16384;

class QSerialPortLine : public SerialLine {
    Q_OBJECT
  public:
    // The writer is paced on `clock`.
    explicit QSerialPortLine(Clock& clock = steadyClock(), QObject* parent = nullptr);
    ~QSerialPortLine() override;

    void open(const QString& device, const QString& settings) override;
    void close() override;
    bool isOpen() const override { return port_.isOpen(); }
    void discardInput() override;
    void write(const QByteArray& bytes) override;
    qint64 writeRoom() override;
    qint64 bytesWaiting() override;
    QByteArray read(qint64 maxBytes) override;
    void setFlowControl(FlowControl flow) override;
    void setDtr(bool on) override;

    qint64 unsentBytes() override;
    double lineRate() const override { return pace_.rate(); }

    QString device() const { return device_; }
    // The most received bytes held before the device is left to push back.
    qint64 readAheadLimit() const { return port_.readBufferSize(); }

  protected:
    // The device took the next `count` bytes of what write() was given, in
    // order (a trace records them now, not when they were queued).
    virtual void bytesTaken(qint64 /*count*/) {}
    // close() abandoned `count` bytes the device never took.
    virtual void bytesDropped(qint64 /*count*/) {}

  private:
    // QSerialPort's close, which removes our lock file and no other.
    void closeDevice();
    void applySettings(const QString& settings);
    void flushPending();
    void onError(QSerialPort::SerialPortError error);
    // Closes the port that went away and says so; from the event loop.
    void closeLostPort();
    void onBytesWritten();
    // Tells the pace what the device took since it was last asked.
    void countTaken();
    void dropOutput();
    void reportTaken();
    bool deviceHungUp();
    [[noreturn]] void fail(const QString& what);

    QSerialPort port_;
    OwnLockFile lock_;
    QString device_;
    QByteArray pending_;
    QTimer flushTimer_;
    PacedOutput pace_;
    qint64 handedOver_ = 0;     // bytes given to QSerialPort since opening
    qint64 takenSeen_ = 0;      // of those, taken by the device when last counted
    qint64 takenReported_ = 0;  // of those, told to bytesTaken()
    QString lossText_;          // why the port closed under us, for the next write
    qint64 lostUnsent_ = 0;     // written bytes the device took with it when it went away
    FlowControl flow_ = FlowControl::None;
    PostOnce loss_{this, [this] { closeLostPort(); }};
};

}  // namespace vrx
