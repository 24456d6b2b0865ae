// The SerialLine on a serial port served over the network (ser2net and the
// like), named by a port URL (port_url.h): rfc2217:// speaks telnet with the
// serial port control option, socket:// is raw TCP.
//
// Over rfc2217:// the line asks the server for what a local port sets itself:
// speed and framing, flow control, DTR, and a purge of what the server holds
// from before the opening. Flow control is asked of the server rather than
// done here: XOFF from the board has to stop the far UART at once, and only
// the server sees the far line in time (done here, everything already sent
// would still go out after the board said stop). Requests the server does not
// acknowledge (ser2net never answers DTR on a pseudo-terminal) are harmless,
// as a DTR call that fails on a local pseudo-terminal is. Line and modem state
// notifications are read and kept, never taken for data.
//
// Pace: the far line is what carries the bytes, at its baud rate. Bytes count
// as ahead of it until the socket has handed them to the network and the far
// line's rate could have carried them since, or while the network has not
// acknowledged them, whichever is longer; writeRoom() keeps the writer no more
// than kWriteHighWater bytes ahead, as the local line does. close() hands what
// is written to the network; the bytes the socket could not take are reported
// as dropped.
//
// open() waits, giving the event loop its turns, for the connection and, over
// rfc2217://, for the server to take up the serial port control and answer the
// speed and the purge; the whole opening is bounded (setOpenLimit()) and ends
// early on Cancel. A closed connection is the device going away: lineLost()
// at once. A server that closes during the opening, or (raw TCP) at once
// after it before anything was written, turned the client away: its first
// words are the reason shown.
#pragma once

#include <QTcpSocket>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "link/clock.h"
#include "link/line_settings.h"
#include "link/port_url.h"
#include "link/serial_line.h"
#include "link/telnet_codec.h"

namespace vrx {

// How long opening a network port may take unless told otherwise.
inline constexpr std::chrono::milliseconds kDefaultOpenLimit{10000};

class NetworkLine : public SerialLine {
    Q_OBJECT
  public:
    explicit NetworkLine(QObject* parent = nullptr) : NetworkLine(steadyClock(), parent) {}
    explicit NetworkLine(Clock& clock, QObject* parent = nullptr);
    ~NetworkLine() override;

    void open(const QString& device, const QString& settings) override;
    void close() override;
    bool isOpen() const override { return open_; }
    void discardInput() override;
    void write(const QByteArray& bytes) override;
    qint64 writeRoom() override;
    qint64 bytesWaiting() override { return received_.size(); }
    QByteArray read(qint64 maxBytes) override;
    void setFlowControl(FlowControl flow) override;
    void setDtr(bool on) override;
    qint64 unsentBytes() override;
    double lineRate() const override { return bytesPerSecond_; }
    QString lossCause() const override { return turnedAway_ ? lossText_ : QString(); }

    // Bounds the whole opening (connection and negotiation).
    void setOpenLimit(std::chrono::milliseconds limit) { openLimit_ = limit; }
    QString device() const { return device_; }
    // The server's last line state and modem state notifications (RFC 2217).
    std::uint8_t lineState() const { return lineState_; }
    std::uint8_t modemState() const { return modemState_; }
    int malformedFromServer() const { return decoder_.malformed(); }

  protected:
    // The network took the next `count` bytes of what write() was given.
    virtual void bytesTaken(qint64 /*count*/) {}
    // close() abandoned `count` bytes the network never took.
    virtual void bytesDropped(qint64 /*count*/) {}

  private:
    struct Segment {
        qint64 onWire;  // bytes handed to the socket, telnet escapes included
        qint64 data;    // of them, data bytes of write()
    };
    void connectTo(const PortUrl& url);
    void negotiate(const LineSettings& settings);
    bool waitUntil(const std::function<bool()>& done);
    [[noreturn]] void failOpen(const QString& why);
    void failIfCancelled();
    void sendRaw(const QByteArray& bytes, qint64 dataBytes);
    void control(std::uint8_t command, const QByteArray& value);
    void controlValue(std::uint8_t command, std::uint8_t value);
    void onReadyRead();
    void pump();
    void onEvent(const telnet::Event& event);
    void onNegotiation(std::uint8_t verb, std::uint8_t option);
    void onServerReply(std::uint8_t command, const QByteArray& value);
    // Compares a SET-* answer with what was asked.
    void checkSettingAnswer(std::uint8_t command, const QByteArray& value);
    void onBytesWritten();
    void countTaken();
    double wireBacklog();
    void onConnectionLost();
    // "the server closed the connection`when`" and what it said first.
    QString serverClosedText(const QString& when);
    void reset();

    Clock& clock_;
    QTcpSocket socket_;
    std::unique_ptr<ClockTimer> roomTimer_;
    std::chrono::milliseconds openLimit_ = kDefaultOpenLimit;
    std::optional<Clock::TimePoint> openDeadline_;
    QString device_;
    QString host_;
    quint16 port_ = 0;
    bool telnet_ = false;
    bool open_ = false;
    bool connecting_ = false;
    bool opening_ = false;  // the serial port control is being agreed
    bool closing_ = false;
    QString openError_;
    telnet::Decoder decoder_;
    QByteArray received_;
    QByteArray heard_;  // the first data bytes since the connection, to show as a reason
    Clock::TimePoint openedAt_{};
    bool wroteData_ = false;   // write() was given bytes since the opening
    bool turnedAway_ = false;  // the connection closed at once after the opening
    // Requests answered with DONT (WILL option) or WONT (DO option, from 256),
    // so a peer that repeats a request is answered once, not once per request.
    std::vector<bool> refusedOptions_ = std::vector<bool>(512, false);
    bool comPortAgreed_ = false;
    bool comPortRefused_ = false;
    bool baudAnswered_ = false;
    bool purgeAnswered_ = false;
    // What the opening asked of the server, and every setting it answered
    // with something else ("speed 9600 (asked 115200)").
    LineSettings asked_;
    QStringList otherSettings_;
    bool suspended_ = false;  // the server asked us to hold our data
    bool dtrNoticeGiven_ = false;
    std::uint8_t lineState_ = 0;
    std::uint8_t modemState_ = 0;
    FlowControl flow_ = FlowControl::None;
    double bytesPerSecond_ = kDefaultLineRate;
    // Outgoing bookkeeping, see "Pace" above.
    std::deque<Segment> segments_;  // handed to the socket, not yet taken by the network
    qint64 handedOver_ = 0;         // bytes handed to the socket since opening
    qint64 takenSeen_ = 0;          // of those, taken by the network when last counted
    qint64 partTaken_ = 0;          // of segments_.front(), bytes already taken
    qint64 unsentData_ = 0;         // data bytes in segments_
    double backlog_ = 0;            // data bytes taken that the far line cannot have carried yet
    std::optional<Clock::TimePoint> backlogAt_;
    bool refilling_ = false;
    QString lossText_;
    qint64 lostUnsent_ = 0;  // written bytes the connection took with it when it closed
    bool lossQueued_ = false;
};

}  // namespace vrx
