// The boot ROM side of Link: the wait for the boot ID, the handshake from "A"
// to "R", the code transfer of a slot, and the primary load button.
#include <QCoreApplication>
#include <algorithm>

#include "files/image_file.h"
#include "link/hex_text.h"
#include "link/link.h"
#include "link/link_error.h"
#include "link/loader_state.h"
#include "link/wire_format.h"

namespace vrx {

namespace {

// The most SendCode hands the line in one turn of its loop.
constexpr qint64 kSendPiece = 512;
// The most received bytes the boot ID wait takes and logs in one turn.
constexpr qsizetype kBootIdBatch = 4096;

}  // namespace

bool Link::WaitForBootId() {
    auto& st = loaderState();
    LogStatus("Waiting for BootID .. ");
    // The front end runs the loop inside its dialog; an error must not unwind
    // through the dialog's event loop, so it is carried out and rethrown here.
    std::exception_ptr failure;
    expecting("boot ID");
    // One wait however much noise comes before the boot ID.
    const WaitDeadline::Scope wait = waits_.begin(WaitDeadline::Kind::Answer);
    front_.runBootIdWait([this, &st, &failure] {
        try {
            do {
                st.sRxChar = ReadChar();
                // Bytes already waiting are taken in the same turn, up to the
                // boot ID and no further, so a noisy line costs one log write
                // and one event-loop turn per batch instead of per byte. The
                // bytes are logged as they came: no "/n" mark is read in them.
                QString seen = readNothing_ ? QString() : st.sRxChar;
                while (st.sRxChar != QChar(wire::kBootId) && !stopped() &&
                       seen.size() < kBootIdBatch && line_.bytesWaiting() > 0) {
                    const QByteArray byte = line_.read(1);
                    if (byte.isEmpty()) break;
                    st.sRxChar = QChar(quint8(byte[0]));
                    seen += st.sRxChar;
                }
                if (!seen.isEmpty()) front_.writeLog(seen);
                QCoreApplication::processEvents();
            } while (st.sRxChar != QChar(wire::kBootId) && !stopped());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    if (stopped()) {
        failStep("no boot ID");
        LogStatus("cancelled!/n");
        return false;
    }
    LogStatus(" .. found!/n");
    return true;
}

bool Link::BootHandshake() {
    SetResponseTimeout(true);
    LogStatus("Sending 'A' .. ");
    protocol_.sendByte(wire::kBootAttention);
    LogStatus("done!/n");
    LogStatus("Expect 2-nd BootId .. ");
    if (!ExpectChar(QChar(wire::kBootId))) return false;
    LogStatus(" .. found!/n");
    LogStatus("Sending 'U','3'.. ");
    protocol_.sendByte(wire::kBootUpload);
    protocol_.sendByte(wire::kBootUploadMode);
    LogStatus("done!/n");
    LogStatus("Expect 'R' .. ");
    if (!ExpectChar(QChar(wire::kBootReady))) return false;
    LogStatus(" .. found!/n");
    SetResponseTimeout(false);
    return true;
}

// The image goes out as it was read here (or by a front end that checked
// the run before it began), once per sequence: the size announced, the flash
// header and every byte of the transfer come from the same bytes, whatever
// happens to the file meanwhile.
const QByteArray& Link::imageOf(int i) {
    auto& held = images_.at(i);
    if (held) return held->bytes;
    const QString path = front_.slotPath(i);
    ImageRead image;
    if (auto checked = front_.slotImage(i)) {
        if (StampOf(path) != checked->stamp)
            throw LinkError(("the image changed since it was checked: " + path).toStdString());
        image = std::move(*checked);
    } else {
        image = ReadImage(path);
    }
    refuseOtherSize(i, image.bytes.size());
    held = std::move(image);
    return held->bytes;
}

// The size field is what the target is told; bytes that do not match it
// would leave the target waiting or take the next command as image bytes.
void Link::refuseOtherSize(int i, qint64 size) {
    std::uint32_t announced = 0;
    try {
        announced = fieldValue(front_.slotSize(i));
    } catch (const LinkError&) {
        return;  // no number: the size field's own send reports it
    }
    if (announced != size) {
        throw LinkError(QString("the image is %1 bytes, not the %2 its size says: %3")
                            .arg(size)
                            .arg(announced)
                            .arg(front_.slotPath(i))
                            .toStdString());
    }
}

void Link::noteChangedAfterRead(int i) {
    const QString path = front_.slotPath(i);
    if (StampOf(path) == images_.at(i)->stamp) return;
    LogStatus("(" + path + " changed after it was read; the bytes read before went out)/n");
}

void Link::SendCode(int i, bool& ok) {
    auto& st = loaderState();
    ok = false;
    const ImageScope transfer(*this, i);
    const QByteArray& code = imageOf(i);
    // A stop that came before the transfer (while its command letter or its
    // frame's start waited for room) left those bytes unsent: going on after
    // a No would send the image without them.
    if (stopped()) {
        fail(*stop_);
        return;
    }
    // The flash image goes out inside a data frame, without log lines of its own.
    const bool framed = i == kFlashImageSlot;
    if (!framed) {
        clearProgress();
        LogStatus("Sending startaddress .. ");
        if (!sendField(front_.slotAddress(i))) return;
        LogStatus("done!/n");
        LogStatus("Sending size .. ");
        if (!sendField(front_.slotSize(i))) return;
        LogStatus("done!/n");
        if (isCommandSlot(i)) {
            LogStatus("Wait for acceptance from primary boot .. ");
            expecting("answer 'o'");
            SetResponseTimeout(true);
            st.sRxChar = ReadChar();
            logReadChar();
            SetResponseTimeout(false);
            if (st.sRxChar == QChar(wire::kRefused)) {
                fail(Outcome::Protocol,
                     "the primary loader refused the " + st.sSlotName[i] + " ('E')");
                LogStatus(" .. Error signalled back from primary boot./n");
                return;
            }
            if (st.sRxChar != QChar(wire::kAccepted)) {
                failStep("expected 'o', got " + receivedText());
                LogStatus(" .. invalid char! Cancelled./n");
                return;
            }
            LogStatus(" ..OK!/n");
        }
        LogStatus("Sending code .. ");
    }
    st.lBytesTotal = std::int32_t(code.size());
    st.lBytesSent = 0;
    timSentStatus_.start();
    // However the transfer ends, the progress timer must not outlive it.
    struct StopTimer {
        QTimer& timer;
        ~StopTimer() { timer.stop(); }
    } stopTimer{timSentStatus_};
    const bool complete = sendConfirmed(code, true);
    timSentStatus_Timer();
    timSentStatus_.stop();
    if (!complete) return;
    if (!framed) LogStatus("done!/n");
    noteChangedAfterRead(i);
    ok = true;
}

bool Link::sendConfirmed(const QByteArray& bytes, bool counted) {
    qsizetype n = 0;
    while (n < bytes.size()) {
        // As much as the line takes now, so the loop turns per piece, not per
        // byte. Only what the line took counts.
        const qint64 piece = protocol_.roomForPiece(std::min<qint64>(kSendPiece, bytes.size() - n));
        n += protocol_.sendPiece(bytes.mid(n, piece));
        if (counted) loaderState().lBytesSent = std::int32_t(n);
        QCoreApplication::processEvents();
        if (stopped() && confirmCancel()) return false;
    }
    return true;
}

bool Link::confirmCancel() {
    auto& st = loaderState();
    // Only a person is asked; a time-out or a lost device stops at once.
    if (stop_->kind != Outcome::Cancelled) {
        fail(*stop_);
        return true;
    }
    st.sMsg = "If you cancel now, you have to restart all over!\r\nAre you sure?";
    if (front_.dialogs().askYesNo(kProgramTitle, st.sMsg)) {
        fail(*stop_);
        return true;
    }
    stop_.reset();
    stopLasts_ = false;
    return false;
}

void Link::cmdStartPrimary_Click() {
    // One sequence at a time: a load started from inside another sequence's
    // wait would run to its end inside it and leave the outer one stale.
    if (loaderState().bBusy) return;
    const OutcomeScope scope(*this);
    if (!addressesAccepted()) return;
    startSequence({Control::StartPrimary, Control::StartSecondary, Control::URK});
    runSequence(
        kDownloadProblem,
        [this] {
            if (!runPrimaryLoad()) cancelPath(Control::StartPrimary);
        },
        [this] { cancelPath(Control::StartPrimary); });
}

void Link::startSequence(std::initializer_list<Control> off) {
    // A stop that came before the sequence began (a signal during start-up)
    // still stands: the sequence ends at its first step.
    loaderState().bBusy = true;
    for (Control c : off) front_.setControlEnabled(c, false);
}

bool Link::runPrimaryLoad() {
    auto& st = loaderState();
    ClosePort();
    bool programmed = false;
    SetTerminalMode(programmed);
    OpenPort();
    if (front_.slotTicked(kPrimarySlot)) {
        if (!WaitForBootId()) return false;
        if (!BootHandshake()) return false;
        bool ok = false;
        SendCode(kPrimarySlot, ok);
        if (!ok) return false;
    }
    if (front_.slotTicked(kSecondarySlot)) {
        if (!LoadSecondary()) return false;
        front_.setControlEnabled(Control::URK, true);
        front_.setControlEnabled(Control::StartSecondary, true);
    } else {
        bool terminal = true;
        SetTerminalMode(terminal);
    }
    st.bBusy = false;
    front_.setControlEnabled(Control::StartPrimary, true);
    return true;
}

// Debug mode lets the error out to the front end, but the window is left as
// the cancel path leaves it either way (runSequence's recovery): a start
// button left disabled or a response time-out left armed would outlive the
// error box.
void Link::cancelPath(Control startButton) {
    failStep("the sequence stopped");
    // A port that never opened is not closed here: the line says only what
    // happens.
    const bool open = line_.isOpen() || lineLost_;
    closePort(false);
    LogStatus(open ? "/n--- Cancel download, closing port ---/n" : "/n--- Cancel download ---/n");
    clearProgress();
    SetResponseTimeout(false);
    loaderState().bBusy = false;
    front_.setControlEnabled(startButton, true);
}

}  // namespace vrx
