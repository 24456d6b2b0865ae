// Line operations of Link: port, line modes, sends and waits, the response
// time-out, the status log, progress, the cancel button and the DTR pulse.
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>
#include <chrono>
#include <exception>
#include <utility>

#include "files/file_error.h"
#include "link/hex_text.h"
#include "link/link.h"
#include "link/link_error.h"
#include "link/loader_state.h"
#include "port/deadline.h"
#include "port/port_url.h"

namespace vrx {

namespace {

QString lostText(qint64 unsent) {
    return QString("%1 bytes did not go out (the device went away)").arg(unsent);
}

}  // namespace

Link::Link(SerialLine& line, LoaderFront& front, QObject* parent)
    : Link(line, front, steadyClock(), parent) {}

Link::Link(SerialLine& line, LoaderFront& front, Clock& clock, QObject* parent)
    : QObject(parent),
      line_(line),
      front_(front),
      waits_(clock,
             [this](WaitDeadline::Kind kind, const QString& cause) { onWaitExpired(kind, cause); }),
      protocol_(line, clock, waits_,
                {[this] { return stopped(); }, [] { return loaderState().bDebug; },
                 [this] { timTimeOut_Timer(); }}) {
    timSentStatus_.setObjectName("timSentStatus");
    timCommReceive_.setObjectName("timCommReceive");
    timSentStatus_.setInterval(kSentStatusIntervalMs);
    timCommReceive_.setInterval(kCommReceiveIntervalMs);
    connect(&timSentStatus_, &QTimer::timeout, this, [this] { timSentStatus_Timer(); });
    connect(&timCommReceive_, &QTimer::timeout, this, [this] { timCommReceive_Timer(); });
    connect(&line_, &SerialLine::lineLost, this, [this] { onLineLost(); });
    // An opening that waits (for a network port's server) ends at the stop.
    // The line may outlive the link (a test's line, a front end's member
    // order): the query then finds no link and no stop.
    line_.setStopQuery([link = QPointer<Link>(this)] { return link && link->stop_.has_value(); });
    loaderState().bCancel.attach(this, [this] { return stop_.has_value(); });
    connect(&line_, &SerialLine::notice, this, [this](const QString& text) { LogStatus(text); });
}

Link::~Link() {
    loaderState().bCancel.detach(this);
}

void Link::OpenPort() {
    if (line_.isOpen()) return;
    commPort_ = front_.selectedPort();
    commPortSet_ = true;
    const QString device = front_.deviceForPort(commPort_);
    if (device.isEmpty()) {
        const QString error =
            QString("COM%1: no serial device is mapped to this port").arg(commPort_);
        fail(Outcome::PortUnavailable, error);
        throw SerialError(error.toStdString());
    }
    // A network port's opening waits for its server, for seconds: the
    // user sees that it waits, and for what.
    if (IsPortUrl(device)) front_.portOpening(device);
    opening_ = true;
    try {
        const auto opened = qScopeGuard([this] { opening_ = false; });
        line_.open(device, kLineSettings);
    } catch (const SerialError& e) {
        front_.setPortState("Closed...");
        // An opening that a stop cut short (a network port waits for its
        // server) ends as the stop, not as a port that cannot be opened.
        if (stopped())
            fail(*stop_);
        else
            fail(Outcome::PortUnavailable, QString::fromLocal8Bit(e.what()));
        throw;
    }
    // Whatever the target said before we listened belongs to no exchange of ours.
    line_.discardInput();
    receivedText_.reset();
    front_.setPortState("Open...");
    front_.setControlEnabled(Control::ComPort, false);
}

void Link::ClosePort() {
    closePort(true);
}

// Only the cancel path drops what has not gone out: a target that holds XOFF
// must not keep a cancel waiting.
void Link::closePort(bool drain) {
    if (!line_.isOpen()) return;
    if (drain) drainOutput();
    line_.close();
    front_.setPortState("Closed...");
    front_.setControlEnabled(Control::ComPort, true);
}

// A vanished device leaves the port closed; show it, so the next wait ends with
// an error instead of waiting for bytes that cannot come.
void Link::onLineLost() {
    // Not a stop request: the window's waits end on the closed port with the
    // communication error message, as they always did.
    lineLost_ = true;
    lossCause_ = line_.lossCause();
    // What was written and never went out is lost with the device: inside a
    // sequence it fails that sequence, after the last one the run's close.
    if (const qint64 unsent = line_.unsentBytes(); unsent > 0) {
        if (outcomeDepth_ > 0)
            fail(Outcome::DeviceGone, lostText(unsent));
        else
            lostUnsent_ += unsent;
    }
    if (line_.isOpen()) line_.close();
    front_.setPortState("Closed...");
    front_.setControlEnabled(Control::ComPort, true);
}

void Link::applyTerminalMode(bool enable) {
    auto& st = loaderState();
    modeApplied_ = enable;
    st.bTerminalMode = enable;
    if (enable) {
        clearProgress();
        front_.setTerminalCaption("Disable Terminal mode");
        LogStatus("/n--- Enabling terminal mode ---/n");
        timCommReceive_.start();
        line_.setFlowControl(FlowControl::XonXoff);
        front_.setControlEnabled(Control::ExecScript, true);
    } else {
        front_.setTerminalCaption("Enable Terminal mode");
        LogStatus("/n--- Switching to programmed mode ---/n");
        line_.setFlowControl(FlowControl::None);
        timCommReceive_.stop();
        front_.setControlEnabled(Control::ExecScript, false);
    }
}

void Link::SetTerminalMode(bool& enable) {
    // The retry after an error runs with the port closed; should even that fail,
    // the mode is recorded without touching the line rather than retried forever.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool applied = runSequence(
            kIoProblem,
            [&] {
                if (enable != modeApplied_) applyTerminalMode(enable);
                front_.focusLog();
            },
            [&] {
                ClosePort();
                if (loaderState().bDebug) {
                    recordProgrammedMode();
                    return;
                }
                LogStatus("/n--- closing port ---/n");
                enable = false;
                modeApplied_ = true;
            });
        if (applied) return;
    }
    recordProgrammedMode();
}

// Programmed mode on the front end without touching the line.
void Link::recordProgrammedMode() {
    timCommReceive_.stop();
    modeApplied_ = false;
    loaderState().bTerminalMode = false;
    front_.setTerminalCaption("Enable Terminal mode");
    front_.setControlEnabled(Control::ExecScript, false);
}

void Link::SendText(const QByteArray& text) {
    protocol_.send(text);
}

bool Link::sendField(const QString& numberText) {
    return sendConfirmed(LinkProtocol::fieldBytes(fieldValue(numberText)), false);
}

QString Link::ReadChar() {
    const std::optional<std::uint8_t> byte = protocol_.readByte();
    readNothing_ = !byte;
    return QString(QChar(byte.value_or(0)));
}

// The character with code 0 that stands for "nothing came" is no byte of
// the target's: the log shows only what the target sent.
void Link::logReadChar() {
    if (!readNothing_) LogStatus(loaderState().sRxChar);
}

bool Link::ExpectChar(const QString& expected) {
    auto& st = loaderState();
    const QString shown = charText(expected);
    // A control byte is part of something larger the caller already named.
    if (shown.startsWith('\'')) expecting("answer " + shown);
    st.sRxChar = ReadChar();
    logReadChar();
    if (st.sRxChar == expected) return true;
    failStep("expected " + shown + ", got " + charText(st.sRxChar));
    LogStatus("invalid character received! Cancelling./n");
    return false;
}

void Link::LogStatus(const QString& text) {
    QString out = text;
    out.replace(QLatin1String("/n"), QLatin1String("\r\n"));
    front_.writeLog(out);
    QCoreApplication::processEvents();
}

void Link::SetResponseTimeout(bool on) {
    if (!on) {
        protocol_.disarmDeadline();
        return;
    }
    responseTimeoutMs_ = loaderState().bDebug ? kResponseTimeoutDebugMs : kResponseTimeoutMs;
    protocol_.armDeadline(std::chrono::milliseconds(responseTimeoutMs_));
}

void Link::timTimeOut_Timer() {
    auto& st = loaderState();
    stopSequence(Outcome::TimedOut, QString("no %1 within %2 s")
                                        .arg(awaiting_.isEmpty() ? "answer" : awaiting_)
                                        .arg(responseTimeoutMs_ / 1000));
    // The timer keeps running until the sequence disarms it; one box is enough
    // for a user who leaves it open.
    if (timeoutBoxOpen_) return;
    st.sMsg = QString("No valid serial response received within %1 second\r\nAborting operation")
                  .arg(QString(" ") + QString::number(responseTimeoutMs_ / 1000));
    timeoutBoxOpen_ = true;
    front_.dialogs().message(MessageIcon::Exclamation, "TimeOut", st.sMsg);
    timeoutBoxOpen_ = false;
}

void Link::timSentStatus_Timer() {
    const auto& st = loaderState();
    front_.setStatusPanel(QString("bytes sent %1 / %2").arg(st.lBytesSent).arg(st.lBytesTotal));
    float percent = 0;
    if (st.lBytesTotal > 0) {
        percent = static_cast<float>(st.lBytesSent) / static_cast<float>(st.lBytesTotal) * 100.0f;
    }
    front_.setProgress(percent);
}

// The last transfer's count and bar are no news once another activity
// begins, or a transfer was cut short.
void Link::clearProgress() {
    front_.setStatusPanel("");
    front_.setProgress(0);
}

void Link::cmdCancel_Click() {
    auto& st = loaderState();
    // An opening outside a long sequence (the terminal button's) waits for a
    // network port's server as well: Cancel ends that wait.
    if (st.bBusy || opening_) {
        stopSequence(Outcome::Cancelled, kCancelledByUser);
        return;
    }
    closePort(false);
    LogStatus("/n--- Closing port ---/n");
    if (!front_.slotPath(kPrimarySlot).isEmpty())
        front_.setControlEnabled(Control::StartPrimary, true);
    front_.setControlEnabled(Control::URK, false);
    front_.setControlEnabled(Control::StartSecondary, false);
    bool programmed = false;
    SetTerminalMode(programmed);
}

void Link::PulseDtr() {
    if (!line_.isOpen()) return;
    line_.setDtr(false);
    Deadline pulse(protocol_.clock());
    pulse.start(std::chrono::milliseconds(kDtrPulseMs));
    pulse.waitOut();
    if (line_.isOpen()) line_.setDtr(true);
}

int Link::commPort() const {
    return commPortSet_ ? commPort_ : front_.selectedPort();
}

bool Link::runSequence(const char* cause, const std::function<void()>& body,
                       const std::function<void()>& recover) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        // What a user's own cancel cut short (a network port's opening, say)
        // is no error to tell the user about.
        if (stop_ && stop_->kind == Outcome::Cancelled) {
            fail(*stop_);
            if (recover) recover();
            return false;
        }
        // A closed port's error says less than the line's word on why it closed.
        const QString error =
            lineLost_ && !lossCause_.isEmpty() ? lossCause_ : QString::fromLocal8Bit(e.what());
        if (lineLost_)
            fail(deviceGone());
        else if (dynamic_cast<const LinkError*>(&e) != nullptr ||
                 dynamic_cast<const FileError*>(&e) != nullptr)
            fail(Outcome::Refused, error);
        else
            fail(Outcome::PortFailure, error);
        const bool debug = loaderState().bDebug;
        if (!debug) showCommError(cause, error);
        if (recover) recover();
        if (debug) throw;
        return false;
    }
}

void Link::showCommError(const QString& cause, const QString& error) {
    auto& st = loaderState();
    st.sMsg = QString("Error communicating with %1\r\n%2\r\nError: %3")
                  .arg(front_.portName(commPort()))
                  .arg(cause, error);
    front_.dialogs().message(MessageIcon::Exclamation, "Error", st.sMsg);
}

Link::OutcomeScope::OutcomeScope(Link& link) : link_(link) {
    if (link_.outcomeDepth_++ > 0) return;
    link_.outcome_ = {};
    link_.lostUnsent_ = 0;
    link_.keyFailure_.reset();
    link_.clearStopCause();
    link_.awaiting_.clear();
    link_.images_ = {};
    link_.imageSlot_ = -1;
}

Link::OutcomeScope::~OutcomeScope() {
    if (--link_.outcomeDepth_ > 0) return;
    link_.images_ = {};
    link_.front_.sequenceEnded(link_.outcome_);
}

void Link::fail(Outcome kind, const QString& cause) {
    if (outcome_.done()) outcome_ = {kind, cause, imageSlot_};
}

Link::ImageScope::ImageScope(Link& link, int slot)
    : link_(link), previous_(link.imageSlot_), exceptions_(std::uncaught_exceptions()) {
    link_.imageSlot_ = slot;
}

Link::ImageScope::~ImageScope() {
    const bool failing = std::uncaught_exceptions() > exceptions_ || !link_.outcome_.done() ||
                         link_.stop_.has_value() || link_.lineLost_;
    if (!failing) link_.imageSlot_ = previous_;
}

void Link::stopSequence(Outcome kind, const QString& cause) {
    if (!stop_) stop_ = SequenceOutcome{kind, cause};
}

void Link::stopRun(Outcome kind, const QString& cause) {
    stopSequence(kind, cause);
    stopLasts_ = true;
}

bool Link::stopped() {
    // A wait past its deadline latches its time-out here, should its alarm
    // not have gone off yet.
    if (!stop_) waits_.check();
    return stop_.has_value();
}

SequenceOutcome Link::deviceGone() const {
    return {Outcome::DeviceGone,
            lossCause_.isEmpty() ? QStringLiteral("the device went away") : lossCause_};
}

std::optional<SequenceOutcome> Link::stopCause() const {
    if (stop_) return stop_;
    if (lineLost_) return deviceGone();
    return std::nullopt;
}

void Link::clearStopCause() {
    lineLost_ = false;
    if (!stopLasts_) stop_.reset();
}

bool Link::addressesAccepted() {
    if (front_.checkAddresses()) return true;
    fail(Outcome::Refused, "an address was refused");
    return false;
}

void Link::failStep(const QString& unexpected) {
    if (stopped())
        fail(*stop_);
    else if (lineLost_)
        fail(deviceGone());
    else
        fail(Outcome::Protocol, unexpected);
}

// A character as a message shows it: printable ones quoted, the rest as
// their code.
QString Link::charText(const QString& rx) {
    if (rx.isEmpty()) return "nothing";
    const ushort code = rx.at(0).unicode();
    if (code > 0x20 && code < 0x7F) return "'" + rx + "'";
    return "byte 0x" + QString("%1").arg(code, 2, 16, QChar('0')).toUpper();
}

namespace {

QString secondsText(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return QString::number(ms.count() / 1000);
    return QString::number(double(ms.count()) / 1000.0, 'f', 1);
}

}  // namespace

void Link::setWaitBound(std::optional<std::chrono::milliseconds> bound) {
    waits_.setBound(bound ? std::optional<Clock::Duration>(*bound) : std::nullopt);
}

void Link::onWaitExpired(WaitDeadline::Kind kind, const QString& cause) {
    if (kind == WaitDeadline::Kind::Drain) return;  // drainOutput() says how many bytes stayed
    const QString seconds = secondsText(waitBound().value_or(std::chrono::milliseconds(0)));
    if (kind == WaitDeadline::Kind::Room) {
        // What the device did not take stays in the line's queue: say how much.
        const QString said = cause.isEmpty() ? "the device took no more bytes within " + seconds +
                                                   " s (held XOFF or a stalled line)"
                                             : cause;
        const qint64 left = line_.isOpen() ? line_.unsentBytes() : 0;
        stopSequence(
            Outcome::TimedOut,
            left > 0 ? said + QString("; %1 bytes written did not go out").arg(left) : said);
        return;
    }
    if (kind == WaitDeadline::Kind::Text && awaited_.cameSplit()) {
        const QString said =
            cause.isEmpty() ? "the awaited text did not come within " + seconds + " s" : cause;
        stopSequence(Outcome::TimedOut, said +
                                            " in one read (it came split across two, which a "
                                            "\"<\" line does not recognise)");
        return;
    }
    if (!cause.isEmpty()) {
        stopSequence(Outcome::TimedOut, cause);
        return;
    }
    switch (kind) {
        case WaitDeadline::Kind::Answer:
            stopSequence(Outcome::TimedOut,
                         QString("no %1 within %2 s")
                             .arg(awaiting_.isEmpty() ? "answer" : awaiting_, seconds));
            break;
        case WaitDeadline::Kind::Text:
            stopSequence(Outcome::TimedOut,
                         "the awaited text did not come within " + seconds + " s");
            break;
        case WaitDeadline::Kind::Room:
        case WaitDeadline::Kind::Drain:
            break;
    }
}

void Link::beginScript() {
    clearStopCause();
    awaited_.beginScript();
}

void Link::endScript() {
    awaited_.endScript();
}

void Link::sendScriptText(const QByteArray& bytes, const QString& stallCause) {
    // What the line holds already came before these lines: shown now, and
    // forgotten as an answer with the rest.
    if (!awaited_.sending()) {
        timCommReceive_Timer();
        awaited_.sendBegins();
    }
    protocol_.sendPaced(bytes, stallCause);
}

qint64 Link::drainOutput() {
    const qint64 left = protocol_.drainOutput();
    if (left > 0) {
        if (lineLost_)
            fail(Outcome::DeviceGone, lostText(left));
        else
            fail(Outcome::Undelivered, QString("%1 bytes did not go out").arg(left));
    }
    return left;
}

SequenceOutcome Link::closeAtEnd() {
    const qint64 lost = std::exchange(lostUnsent_, 0);
    const OutcomeScope scope(*this);
    if (lost > 0) fail(Outcome::DeviceGone, lostText(lost));
    ClosePort();
    return outcome_;
}

}  // namespace vrx
