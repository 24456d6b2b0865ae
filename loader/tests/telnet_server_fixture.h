// A serial port server of the tests' own, on 127.0.0.1 and a free port: it
// records every serial port control command (RFC 2217) a client sends and the
// data between them, and plays the server it is told to be, kind or hostile.
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "port/telnet_codec.h"

namespace vrx::test {

class TelnetServer : public QObject {
  public:
    enum class Play {
        Kind,       // agrees to the serial port control, answers every command
        Refusing,   // refuses every option
        Silent,     // accepts the connection and never sends a byte
        Malformed,  // a kind server whose data is laced with broken telnet commands
        Held,       // silent until release(), then kind: a server slow to answer
        Closing,    // accepts the connection and closes it at once
        Turning,    // says `turnAway` as data, then closes (a port in use)
    };

    explicit TelnetServer(Play play) : play_(play) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                client_.reset(s);
                // Its answers go at once, as the line's own writes do: a
                // line on virtual time must not wait out Nagle's delay.
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connect(s, &QTcpSocket::readyRead, this, [this] { onReadable(); });
                if (play_ == Play::Turning) sendRaw(turnAway);
                if (play_ == Play::Closing || play_ == Play::Turning) s->disconnectFromHost();
            }
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QString url(const char* scheme = "rfc2217") const {
        return QString("%1://127.0.0.1:%2").arg(scheme).arg(port());
    }
    bool connected() const {
        return client_ && client_->state() == QAbstractSocket::ConnectedState;
    }

    // Serial port control commands received: the command byte and its value.
    struct Command {
        std::uint8_t code;
        QByteArray value;
        bool operator==(const Command&) const = default;
    };
    std::vector<Command> commands;
    QByteArray data;  // data received, telnet escapes removed
    std::vector<telnet::Event> negotiations;
    // Answers for some commands (by their client code) other than the value
    // asked: a server whose port cannot take what was asked.
    std::map<std::uint8_t, QByteArray> otherAnswers;
    QByteArray turnAway = "Port already in use\r\n";

    // Sends raw bytes (telnet commands as they are) to the client.
    void sendRaw(const QByteArray& bytes) {
        client_->write(bytes);
        client_->flush();
    }
    void sendData(const QByteArray& bytes) { sendRaw(telnet::EscapeData(bytes)); }
    // A held server answers now what it was asked so far, and every
    // question from now on.
    void release() {
        released_ = true;
        for (const telnet::Event& e : negotiations) answer(e);
        for (const Command& c : commands) answerCommand(c);
    }
    // Drops the connection, as a server that went away.
    void dropClient() {
        if (client_) client_->abort();
    }

  private:
    void onReadable() {
        std::vector<telnet::Event> events;
        decoder_.feed(client_->readAll(), data, events);
        for (const telnet::Event& e : events) {
            if (e.kind == telnet::Event::Kind::Negotiation) {
                negotiations.push_back(e);
                answer(e);
            } else if (e.option == telnet::kComPortOption && !e.payload.isEmpty()) {
                const Command c{std::uint8_t(e.payload[0]), e.payload.mid(1)};
                commands.push_back(c);
                answerCommand(c);
            }
        }
    }
    bool holding() const { return play_ == Play::Held && !released_; }
    void answerCommand(const Command& c) {
        if (play_ == Play::Silent || play_ == Play::Refusing || holding()) return;
        const auto other = otherAnswers.find(c.code);
        const QByteArray value = other == otherAnswers.end() ? c.value : other->second;
        sendRaw(telnet::Subnegotiation(telnet::kComPortOption, char(c.code + 100) + value));
    }
    void answer(const telnet::Event& e) {
        using namespace telnet;
        if (play_ == Play::Silent || holding()) return;
        if (e.verb == kWill) sendRaw(Negotiation(play_ == Play::Refusing ? kDont : kDo, e.option));
        if (e.verb == kDo) sendRaw(Negotiation(play_ == Play::Refusing ? kWont : kWill, e.option));
    }

    Play play_;
    bool released_ = false;
    QTcpServer server_;
    std::unique_ptr<QTcpSocket> client_;
    telnet::Decoder decoder_;
};

}  // namespace vrx::test
