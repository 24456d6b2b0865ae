#include "port/network_line.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "port/qserialport_line.h"

namespace vrx {

namespace {

// RFC 2217 commands, client to server; the server answers with 100 more.
enum ComPortCommand : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
inline constexpr std::uint8_t kServerReply = 100;

// SET-CONTROL values.
inline constexpr std::uint8_t kOutboundNone = 1;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kInboundNone = 14;
// PURGE-DATA: what the server received from the device and not yet passed on.
inline constexpr std::uint8_t kPurgeReceived = 1;
// Overrun, parity, framing errors and break: what says the far line is amiss.
inline constexpr std::uint8_t kLineStateMask = 0x1e;
// Carrier detect, ring, DSR and CTS as they are, not their changes.
inline constexpr std::uint8_t kModemStateMask = 0xf0;

inline constexpr char kXon = 0x11;
inline constexpr char kXoff = 0x13;

// A connection the server closes this soon after the opening was turned away.
constexpr std::chrono::seconds kClosedAtOnce{1};
// The most of what a server says first that is kept to show as its reason.
constexpr qsizetype kHeardMax = 200;

QByteArray bigEndian(std::uint32_t value) {
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, sizeof bytes);
}

std::uint8_t parityCode(LineSettings::Parity parity) {
    static constexpr std::uint8_t kCodes[] = {1, 3, 2, 4, 5};  // none, even, odd, mark, space
    return kCodes[int(parity)];
}

std::uint8_t stopCode(LineSettings::StopBits stop) {
    static constexpr std::uint8_t kCodes[] = {1, 3, 2};  // 1, 1.5, 2
    return kCodes[int(stop)];
}

QString parityName(std::uint8_t code) {
    static constexpr const char* kNames[] = {"none", "odd", "even", "mark", "space"};
    return code >= 1 && code <= 5 ? kNames[code - 1] : QString("code %1").arg(code);
}

QString stopName(std::uint8_t code) {
    static constexpr const char* kNames[] = {"1", "2", "1.5"};
    return code >= 1 && code <= 3 ? kNames[code - 1] : QString("code %1").arg(code);
}

}  // namespace

NetworkLine::NetworkLine(Clock& clock, QObject* parent)
    : SerialLine(parent), clock_(clock), pace_(clock, [this] { emit roomAvailable(); }) {
    pace_.capHandOver(kNetworkInFlight, [this] { resumeSending(); });
    socket_.setReadBufferSize(kReadAhead);
    connect(&socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(&socket_, &QTcpSocket::bytesWritten, this, [this] { onBytesWritten(); });
    connect(&socket_, &QTcpSocket::disconnected, this, [this] { onConnectionLost(); });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (connecting_) {
            openError_ = socket_.errorString();
            return;
        }
        if (socket_.state() != QAbstractSocket::ConnectedState) onConnectionLost();
    });
}

NetworkLine::~NetworkLine() {
    closing_ = true;
    socket_.abort();
}

void NetworkLine::reset() {
    received_.clear();
    heard_.clear();
    wroteData_ = false;
    lossSeen_ = false;
    atOnce_.stop();
    decoder_ = {};
    std::fill(refusedOptions_.begin(), refusedOptions_.end(), false);
    comPortAgreed_ = comPortRefused_ = baudAnswered_ = purgeAnswered_ = suspended_ = false;
    xoffHeld_ = false;
    queued_.clear();
    otherSettings_.clear();
    lineState_ = modemState_ = 0;
    segments_.clear();
    handedOver_ = takenSeen_ = partTaken_ = unsentData_ = 0;
    pace_.reset();
    openError_.clear();
}

void NetworkLine::open(const QString& device, const QString& settings) {
    if (open_) close();
    lossText_.clear();
    turnedAway_ = false;
    lostUnsent_ = 0;
    device_ = device.trimmed();
    const std::optional<PortUrl> url = ParsePortUrl(device_);
    if (!url) {
        throw SerialError("cannot open " + device_.toStdString() +
                          ": not a port address (rfc2217://HOST:PORT or socket://HOST:PORT)");
    }
    const LineSettings line = ParseLineSettings(settings);
    pace_.setRate(line.bytesPerSecond());
    telnet_ = url->kind == PortUrl::Kind::Rfc2217;
    host_ = url->host;
    port_ = url->port;
    reset();
    openDeadline_.start(openLimit_);
    connectTo(*url);
    open_ = true;
    try {
        opening_ = true;
        if (telnet_) negotiate(line);
        opening_ = false;
        atOnce_.start(kClosedAtOnce);
    } catch (...) {
        opening_ = false;
        open_ = false;
        closing_ = true;
        socket_.abort();
        closing_ = false;
        throw;
    }
    received_.clear();
}

void NetworkLine::failOpen(const QString& why) {
    throw SerialError(("cannot open " + device_ + ": " + why).toStdString());
}

void NetworkLine::connectTo(const PortUrl& url) {
    connecting_ = true;
    closing_ = false;
    socket_.connectToHost(url.host, url.port);
    const bool connected = waitUntil([this] {
        return socket_.state() == QAbstractSocket::ConnectedState || !openError_.isEmpty() ||
               socket_.state() == QAbstractSocket::UnconnectedState;
    });
    connecting_ = false;
    if (connected && socket_.state() == QAbstractSocket::ConnectedState) {
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return;
    }
    const QAbstractSocket::SocketError error = socket_.error();
    QString why = openError_.isEmpty() ? socket_.errorString() : openError_;
    closing_ = true;
    socket_.abort();
    closing_ = false;
    if (stopRequested()) failOpen("cancelled while connecting");
    if (!connected) why = QString("no connection within %1 s").arg(openLimit_.count() / 1000.0);
    if (error == QAbstractSocket::HostNotFoundError) {
        failOpen(why + QString("\nNo host is known by the name %1: check the name in the port "
                               "address, or give the host's IP address.")
                           .arg(host_));
    }
    failOpen(why + QString("\nNothing answers on port %1 of %2: is ser2net running there?")
                       .arg(port_)
                       .arg(host_));
}

// What a local port sets as it opens, asked of the server. Only the serial
// port control itself and the answers to the speed and the purge are waited
// for: a server that answers those serves a serial port; one that does not
// is the wrong kind of port (or none at all), and the opening fails.
void NetworkLine::negotiate(const LineSettings& line) {
    using namespace telnet;
    sendRaw(Negotiation(kWill, kComPortOption) + Negotiation(kWill, kBinary) +
                Negotiation(kDo, kBinary) + Negotiation(kWill, kSuppressGoAhead) +
                Negotiation(kDo, kSuppressGoAhead),
            0);
    const auto refusal = [this] {
        return QString(
                   "the server at %1 port %2 does not take serial port control (RFC 2217); "
                   "for a raw TCP port use socket://%1:%2")
            .arg(host_)
            .arg(port_);
    };
    if (!waitUntil([this] { return comPortAgreed_ || comPortRefused_ || !open_; }) ||
        comPortRefused_) {
        failIfCancelled();
        failOpen(comPortRefused_ ? refusal() : refusal() + " (no answer)");
    }
    if (!open_) {
        failIfCancelled();
        failOpen(lossText_.isEmpty() ? QStringLiteral("the connection closed") : lossText_);
    }
    asked_ = line;
    control(kSetBaudRate, bigEndian(std::uint32_t(line.baud)));
    controlValue(kSetDataSize, std::uint8_t(line.dataBits));
    controlValue(kSetParity, parityCode(line.parity));
    controlValue(kSetStopSize, stopCode(line.stopBits));
    // XON/XOFF is ours to do (see the header): the server passes both on.
    controlValue(kSetControl, kOutboundNone);
    controlValue(kSetControl, kInboundNone);
    controlValue(kSetControl, kDtrOn);
    controlValue(kSetLineStateMask, kLineStateMask);
    controlValue(kSetModemStateMask, kModemStateMask);
    controlValue(kPurgeData, kPurgeReceived);
    if (!waitUntil([this] { return (baudAnswered_ && purgeAnswered_) || !open_; })) {
        failIfCancelled();
        failOpen(QString("the server at %1 port %2 did not answer the line settings within %3 s")
                     .arg(host_)
                     .arg(port_)
                     .arg(openLimit_.count() / 1000.0));
    }
    // The server answers in the order asked: by the purge's answer every
    // setting it answers at all has been answered.
    if (!otherSettings_.isEmpty()) {
        failOpen(QString("the server at %1 port %2 set %3")
                     .arg(host_)
                     .arg(port_)
                     .arg(otherSettings_.join(", ")));
    }
    if (!open_) failOpen(lossText_.isEmpty() ? "the connection closed" : lossText_);
}

// A wait of the opening that Cancel (or a signal) ended is no fault of the
// server's: it must not be reported as one.
void NetworkLine::failIfCancelled() {
    if (stopRequested()) failOpen("cancelled while opening");
}

// Waits in the event loop until `done`, the opening's bound or Cancel. Each
// of them comes with an event (the socket's, a timer's, the Cancel button's
// or a signal's), so the wait sleeps until one comes.
bool NetworkLine::waitUntil(const std::function<bool()>& done) {
    return openDeadline_.waitUntil([&] { return done() || stopRequested(); }) && done();
}

void NetworkLine::close() {
    pace_.reset();
    if (!open_) return;
    // A server that went away (its close may still wait for its turn of the
    // loop) took what it held with it: there is no delivery to speak of.
    const bool serverGone = lossSeen_ || socket_.state() != QAbstractSocket::ConnectedState;
    open_ = false;
    closing_ = true;
    // What the socket still holds goes to the network now, as far as it takes it.
    socket_.flush();
    countTaken();
    const qint64 dropped = unsentData_ + queued_.size();
    if (dropped > 0) bytesDropped(dropped);
    if (socket_.bytesToWrite() > 0)
        socket_.abort();
    else
        socket_.disconnectFromHost();
    if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.abort();
    closing_ = false;
    const bool wrote = wroteData_;
    reset();
    if (wrote && !serverGone && !std::exchange(deliveryNoticeGiven_, true)) {
        emit notice("/n-- " + device_ +
                    ": the server took the bytes sent; that its serial line carried the last of "
                    "them out to the board cannot be confirmed over the network --/n");
    }
}

void NetworkLine::onConnectionLost() {
    if (closing_ || !open_) return;
    lossSeen_ = true;
    // Reported from inside the socket's own notifier: the line closes on the next turn.
    loss_.post();
}

void NetworkLine::closeLostLine() {
    if (!open_) return;
    // Over raw TCP a server can turn a client away only once the
    // connection stands (there is no opening to refuse it in; over
    // rfc2217:// it refuses during the opening): closed at once,
    // before anything was written, it is the server's refusal, not
    // a device gone.
    const bool atOnce =
        !telnet_ && !opening_ && !wroteData_ && atOnce_.running() && !atOnce_.passed();
    turnedAway_ = atOnce;
    if (opening_)
        lossText_ = serverClosedText(QString());
    else if (atOnce)
        lossText_ = serverClosedText(QStringLiteral(" at once"));
    else
        lossText_ = QStringLiteral("the device went away (the connection closed)");
    // What the far line had not carried yet went with the connection.
    lostUnsent_ = unsentBytes();
    open_ = false;
    closing_ = true;
    socket_.abort();
    closing_ = false;
    reset();
    emit lineLost();
}

// A server that turns a client away (its port busy, the client not allowed)
// often says why before it closes: that text is the reason to show. ser2net
// says its port is "in use" while another client holds it. Its words can be
// lost on the way (a server that closes with our opening unread resets the
// connection, and TCP drops what it had not sent yet): a refusal without
// words is most often the same one.
QString NetworkLine::serverClosedText(const QString& when) {
    pump();
    const QString said = QString::fromLatin1(heard_).simplified();
    QString text = "the server closed the connection" + when;
    const QString oneClient = QStringLiteral(
        "ser2net serves a port to one client at a time: end the other client's "
        "connection, or give the port ser2net's kickolduser option, so that a new client "
        "takes the port over");
    if (said.isEmpty()) return text + "; another client may hold the port\n" + oneClient;
    text += QString(", saying \"%1\"").arg(said);
    if (said.contains(QLatin1String("in use"), Qt::CaseInsensitive)) text += "\n" + oneClient;
    return text;
}

void NetworkLine::discardInput() {
    if (!open_) return;
    received_.clear();
    if (telnet_) controlValue(kPurgeData, kPurgeReceived);
}

void NetworkLine::write(const QByteArray& bytes) {
    if (!open_) {
        throw SerialError(lossText_.isEmpty() ? std::string("write on a closed port")
                                              : lossText_.toStdString());
    }
    wroteData_ = wroteData_ || !bytes.isEmpty();
    queued_.append(bytes);
    feed();
}

void NetworkLine::feed() {
    if (!open_ || xoffHeld_ || suspended_ || queued_.isEmpty()) return;
    countTaken();
    const qint64 room = pace_.handOverRoom(unsentData_);
    if (room > 0) {
        const qsizetype piece = qsizetype(std::min<qint64>(room, queued_.size()));
        sendData(queued_.left(piece));
        queued_.remove(0, piece);
    }
    if (queued_.isEmpty()) return;
    countTaken();
    pace_.feedLater(unsentData_);
}

void NetworkLine::sendData(const QByteArray& bytes) {
    sendRaw(telnet_ ? telnet::EscapeData(bytes) : bytes, bytes.size());
}

// The board's XON and XOFF, wherever they fall in what came: the last one
// decides, and neither is data.
void NetworkLine::takeFlowControl(qsizetype from) {
    if (flow_ != FlowControl::XonXoff) return;
    std::optional<bool> held;
    qsizetype kept = from;
    for (qsizetype k = from; k < received_.size(); ++k) {
        const char byte = received_.at(k);
        if (byte == kXoff || byte == kXon) {
            held = byte == kXoff;
            continue;
        }
        received_[kept++] = byte;
    }
    received_.truncate(kept);
    if (held && *held != xoffHeld_) setHeld(*held);
}

void NetworkLine::setHeld(bool held) {
    xoffHeld_ = held;
    resumeSending();
}

// Sends on what the queue holds, unless the board or the server holds us.
void NetworkLine::resumeSending() {
    if (xoffHeld_ || suspended_) return;
    try {
        feed();
    } catch (const SerialError&) {
        // The connection is going: its loss counts the queue as not sent.
        return;
    }
    emit roomAvailable();
}

void NetworkLine::sendRaw(const QByteArray& bytes, qint64 dataBytes) {
    if (bytes.isEmpty()) return;
    // A socket the server closed is not written to: Qt would warn on
    // standard error about a device that is not open.
    const bool connected = socket_.state() == QAbstractSocket::ConnectedState;
    if (!connected || socket_.write(bytes) != bytes.size()) {
        if (opening_) failOpen(lossText_.isEmpty() ? serverClosedText(QString()) : lossText_);
        if (!connected) throw SerialError("the device went away (the connection closed)");
        throw SerialError((device_ + ": " + socket_.errorString()).toStdString());
    }
    handedOver_ += bytes.size();
    segments_.push_back({bytes.size(), dataBytes});
    unsentData_ += dataBytes;
}

void NetworkLine::control(std::uint8_t command, const QByteArray& value) {
    sendRaw(telnet::Subnegotiation(telnet::kComPortOption, char(command) + value), 0);
}

void NetworkLine::controlValue(std::uint8_t command, std::uint8_t value) {
    control(command, QByteArray(1, char(value)));
}

// The socket's buffer shrinks as the network takes bytes; bytesWritten()
// reports it a turn later, so the buffer itself is looked at.
void NetworkLine::countTaken() {
    const qint64 taken = handedOver_ - socket_.bytesToWrite();
    qint64 fresh = taken - std::exchange(takenSeen_, taken);
    qint64 dataTaken = 0;
    while (fresh > 0 && !segments_.empty()) {
        Segment& front = segments_.front();
        const qint64 part = std::min(fresh, front.onWire - partTaken_);
        partTaken_ += part;
        fresh -= part;
        if (partTaken_ < front.onWire) break;
        dataTaken += front.data;
        unsentData_ -= front.data;
        partTaken_ = 0;
        segments_.pop_front();
    }
    if (dataTaken == 0) return;
    pace_.taken(dataTaken);
    bytesTaken(dataTaken);
}

qint64 NetworkLine::unsentBytes() {
    if (!open_) return lostUnsent_;
    int unacknowledged = 0;
    if (::ioctl(int(socket_.socketDescriptor()), SIOCOUTQ, &unacknowledged) != 0)
        unacknowledged = 0;
    countTaken();
    const double onWire = std::max(pace_.backlog(), double(unacknowledged));
    return queued_.size() + unsentData_ + qint64(std::ceil(onWire));
}

qint64 NetworkLine::writeRoom() {
    // XON, or the server's FLOWCONTROL-RESUME, wakes the writer.
    if (!open_ || xoffHeld_ || suspended_) return 0;
    countTaken();
    return pace_.writeRoom(queued_.size() + unsentData_);
}

void NetworkLine::onBytesWritten() {
    countTaken();
    if (unsentData_ < kWriteHighWater && !suspended_ && !xoffHeld_) emit roomAvailable();
}

void NetworkLine::onReadyRead() {
    pump();
}

// Takes from the socket no more than the read-ahead allows; the rest stays
// with the network, which then holds the server back.
void NetworkLine::pump() {
    const qsizetype before = received_.size();
    std::vector<telnet::Event> events;
    while (received_.size() < kReadAhead && socket_.bytesAvailable() > 0) {
        const QByteArray chunk = socket_.read(kReadAhead - received_.size());
        if (chunk.isEmpty()) break;
        if (!telnet_) {
            received_.append(chunk);
            continue;
        }
        decoder_.feed(chunk, received_, events);
        for (const telnet::Event& event : events) onEvent(event);
        events.clear();
    }
    takeFlowControl(before);
    if (heard_.size() < kHeardMax) heard_ += received_.mid(before, kHeardMax - heard_.size());
    if (open_ && received_.size() > before) emit dataArrived();
}

QByteArray NetworkLine::read(qint64 maxBytes) {
    if (!open_) return {};
    const qint64 n =
        maxBytes <= 0 ? received_.size() : std::min<qint64>(maxBytes, received_.size());
    QByteArray out = received_.left(n);
    received_.remove(0, n);
    if (socket_.bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this, [this] { pump(); }, Qt::QueuedConnection);
    return out;
}

void NetworkLine::onEvent(const telnet::Event& event) {
    if (event.kind == telnet::Event::Kind::Negotiation) {
        onNegotiation(event.verb, event.option);
    } else if (event.option == telnet::kComPortOption && !event.payload.isEmpty()) {
        onServerReply(std::uint8_t(event.payload[0]), event.payload.mid(1));
    }
}

// Our side offered the serial port control, binary and no go-ahead at the
// start, so agreement needs no answer; anything else is declined once.
void NetworkLine::onNegotiation(std::uint8_t verb, std::uint8_t option) {
    using namespace telnet;
    const bool ours = option == kBinary || option == kSuppressGoAhead ||
                      (verb == kDo && option == kComPortOption);
    if (option == kComPortOption) {
        if (verb == kDo) comPortAgreed_ = true;
        if (verb == kDont) comPortRefused_ = true;
        return;
    }
    if (ours || (verb != kDo && verb != kWill)) return;
    const size_t answered = (verb == kDo ? 256 : 0) + option;
    // Options a closing server offered need no answer.
    if (refusedOptions_[answered] || socket_.state() != QAbstractSocket::ConnectedState) return;
    refusedOptions_[answered] = true;
    sendRaw(Negotiation(verb == kDo ? kWont : kDont, option), 0);
}

void NetworkLine::onServerReply(std::uint8_t command, const QByteArray& value) {
    if (command <= kServerReply) return;
    checkSettingAnswer(std::uint8_t(command - kServerReply), value);
    switch (command - kServerReply) {
        case kSetBaudRate:
            baudAnswered_ = true;
            break;
        case kPurgeData:
            purgeAnswered_ = true;
            break;
        case kNotifyLineState:
            if (!value.isEmpty()) lineState_ = std::uint8_t(value[0]);
            break;
        case kNotifyModemState:
            if (!value.isEmpty()) modemState_ = std::uint8_t(value[0]);
            break;
        case kFlowControlSuspend:
            suspended_ = true;
            break;
        case kFlowControlResume:
            suspended_ = false;
            resumeSending();
            break;
        default:
            break;
    }
}

void NetworkLine::checkSettingAnswer(std::uint8_t command, const QByteArray& value) {
    if (value.isEmpty()) return;
    const auto first = std::uint8_t(value[0]);
    switch (command) {
        case kSetBaudRate: {
            if (value.size() < 4) return;
            std::uint32_t baud = 0;
            for (int k = 0; k < 4; ++k) baud = (baud << 8) | std::uint8_t(value[k]);
            if (baud != std::uint32_t(asked_.baud))
                otherSettings_ << QString("speed %1 (asked %2)").arg(baud).arg(asked_.baud);
            break;
        }
        case kSetDataSize:
            if (first != asked_.dataBits)
                otherSettings_
                    << QString("data size %1 (asked %2)").arg(first).arg(asked_.dataBits);
            break;
        case kSetParity:
            if (first != parityCode(asked_.parity))
                otherSettings_ << QString("parity %1 (asked %2)")
                                      .arg(parityName(first),
                                           parityName(parityCode(asked_.parity)));
            break;
        case kSetStopSize:
            if (first != stopCode(asked_.stopBits))
                otherSettings_ << QString("stop size %1 (asked %2)")
                                      .arg(stopName(first), stopName(stopCode(asked_.stopBits)));
            break;
        default:
            break;
    }
}

// As a local port whose IXON is switched off, a line leaving XON/XOFF sends
// what an XOFF held.
void NetworkLine::setFlowControl(FlowControl flow) {
    flow_ = flow;
    if (flow == FlowControl::None && xoffHeld_) setHeld(false);
}

void NetworkLine::setDtr(bool on) {
    if (!open_) return;
    if (telnet_) {
        controlValue(kSetControl, on ? kDtrOn : kDtrOff);
        return;
    }
    if (dtrNoticeGiven_) return;
    dtrNoticeGiven_ = true;
    emit notice("/n-- " + device_ +
                " is raw TCP: it carries no DTR, so the board is not reset (an rfc2217:// "
                "port would) --/n");
}

}  // namespace vrx
