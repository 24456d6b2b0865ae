// The SerialLine on a serial port served over the network (ser2net and the
// like), named by a port URL (port_url.h): rfc2217:// speaks telnet with the
// serial port control option, socket:// is raw TCP.
//
// Over rfc2217:// the line asks the server for what a local port sets itself:
// speed and framing, DTR, and a purge of what the server holds from before
// the opening. Requests the server does not acknowledge (ser2net never
// answers DTR on a pseudo-terminal) are harmless, as a DTR call that fails on
// a local pseudo-terminal is. Line and modem state notifications are read and
// kept, never taken for data.
//
// XON/XOFF is done here, in band, as the OS does it on a local port: the
// server is asked for no flow control of its own (over socket:// it must be
// configured without), so the board's XOFF and XON reach us as data. With
// XON/XOFF on, XOFF holds what is written in this line's own queue, where
// writeRoom(), unsentBytes() and close() see it, and XON sends it on;
// neither byte is passed on as received data. A server that held the bytes
// itself instead would leave us counting them as gone. A server that asks us
// to hold (RFC 2217 FLOWCONTROL-SUSPEND) is obeyed as well.
//
// Pace: the far line is what carries the bytes, at its baud rate. Bytes count
// as ahead of it until the socket has handed them to the network and the far
// line's rate could have carried them since, or while the network has not
// acknowledged them, whichever is longer. Of what is written, the line hands
// the network no more than kNetworkInFlight bytes ahead of the far line, as a
// UART holds only its FIFO: the rest waits in the line's queue, so a board's
// XOFF finds it there rather than in the server's buffer (the pace's hand-over
// cap, paced_output.h). writeRoom() paces the writer as the local line does,
// counting the queue, what the network has not taken and the far line's
// backlog. close() hands the network what the socket holds; the bytes the
// socket could not take, and those still queued, are reported as dropped.
// That the far line carried out what the server took nobody can tell from
// here: the first close after data went out says so once, as a notice.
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

#include "port/clock.h"
#include "port/deadline.h"
#include "port/line_settings.h"
#include "port/paced_output.h"
#include "port/port_url.h"
#include "port/post_once.h"
#include "port/serial_line.h"
#include "port/telnet_codec.h"

namespace vrx {

// How long opening a network port may take unless told otherwise.
inline constexpr std::chrono::milliseconds kDefaultOpenLimit{10000};
// The most the line hands the network ahead of the far line: what can still
// reach a board after its XOFF, besides what the network's round trip adds.
inline constexpr qint64 kNetworkInFlight = 512;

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
    double lineRate() const override { return pace_.rate(); }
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
    void sendData(const QByteArray& bytes);
    // Hands the network as much of the queue as the far line has room for.
    void feed();
    // Takes the board's XON and XOFF out of what was received from `from` on.
    void takeFlowControl(qsizetype from);
    void setHeld(bool held);
    void resumeSending();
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
    // Tells the pace what the network took since it was last asked.
    void countTaken();
    void onConnectionLost();
    // Closes the line whose connection went and says so; from the event loop.
    void closeLostLine();
    // "the server closed the connection`when`" and what it said first.
    QString serverClosedText(const QString& when);
    void reset();

    Clock& clock_;
    QTcpSocket socket_;
    PacedOutput pace_;
    std::chrono::milliseconds openLimit_ = kDefaultOpenLimit;
    // The opening's bound; each of its waits sleeps until an event or this.
    Deadline openDeadline_{clock_};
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
    // Runs from the opening for kClosedAtOnce: a close within it turned us away.
    Deadline atOnce_{clock_};
    bool wroteData_ = false;   // write() was given bytes since the opening
    bool lossSeen_ = false;    // the socket said the connection is gone; its close is queued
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
    // The board's XOFF stands: the queue waits for its XON.
    bool xoffHeld_ = false;
    QByteArray queued_;  // written, not yet handed to the network
    bool deliveryNoticeGiven_ = false;
    bool dtrNoticeGiven_ = false;
    std::uint8_t lineState_ = 0;
    std::uint8_t modemState_ = 0;
    FlowControl flow_ = FlowControl::None;
    // Outgoing bookkeeping, see "Pace" above.
    std::deque<Segment> segments_;  // handed to the socket, not yet taken by the network
    qint64 handedOver_ = 0;         // bytes handed to the socket since opening
    qint64 takenSeen_ = 0;          // of those, taken by the network when last counted
    qint64 partTaken_ = 0;          // of segments_.front(), bytes already taken
    qint64 unsentData_ = 0;         // data bytes in segments_
    QString lossText_;
    qint64 lostUnsent_ = 0;  // written bytes the connection took with it when it closed
    PostOnce loss_{this, [this] { closeLostLine(); }};
};

}  // namespace vrx
