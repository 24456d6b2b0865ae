// The boot ROM side of Link: the wait for the boot ID, the handshake from "A"
// to "R", the code transfer of a slot, and the primary load button.
#include <QCoreApplication>
#include <algorithm>

#include "link/hex_text.h"
#include "link/image_file.h"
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
                st.sRxChar = QString(QChar(protocol_.readByte().value_or(0)));
                // Bytes already waiting are taken in the same turn, up to the
                // boot ID and no further, so a noisy line costs one log write
                // and one event-loop turn per batch instead of per byte. The
                // bytes are logged as they came: no "/n" mark is read in them.
                QString seen = st.sRxChar;
                while (st.sRxChar != QChar(wire::kBootId) && !stopped() &&
                       seen.size() < kBootIdBatch && line_.bytesWaiting() > 0) {
                    const QByteArray byte = line_.read(1);
                    if (byte.isEmpty()) break;
                    st.sRxChar = QChar(quint8(byte[0]));
                    seen += st.sRxChar;
                }
                front_.writeLog(seen);
                QCoreApplication::processEvents();
            } while (st.sRxChar != QChar(wire::kBootId) && !stopped());
        } catch (...) {
            failure = std::current_exception();
            st.bCancel = true;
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

void Link::refuseOversizedImage(int i) {
    std::uint32_t size = 0;
    try {
        size = fieldValue(front_.slotSize(i));
    } catch (const LinkError&) {
        return;  // no number: the size field's own send reports it
    }
    if (size > kMaxImageSize) {
        throw LinkError(QString("the image of %1 bytes is larger than a transfer can count: %2")
                            .arg(size)
                            .arg(front_.slotPath(i))
                            .toStdString());
    }
}

// A front end that checked the files before the run gives each one's size
// and time then: a file rebuilt since (while the loader waited for the boot
// ID, say) is refused before any byte of its transfer goes out, as the size
// on the line would not be the file's.
void Link::refuseChangedImage(int i) {
    refuseOversizedImage(i);
    const QString path = front_.slotPath(i);
    if (const auto checked = front_.slotStamp(i); checked && StampOf(path) != *checked)
        throw LinkError(("the image changed since it was checked: " + path).toStdString());
}

void Link::SendCode(int i, bool& ok) {
    auto& st = loaderState();
    ok = false;
    refuseChangedImage(i);
    // The flash image goes out inside a data frame, without log lines of its own.
    const bool framed = i == kFlashImageSlot;
    if (!framed) {
        front_.setStatusPanel("");
        front_.setProgress(0);
        LogStatus("Sending startaddress .. ");
        sendField(front_.slotAddress(i));
        LogStatus("done!/n");
        LogStatus("Sending size .. ");
        sendField(front_.slotSize(i));
        LogStatus("done!/n");
        if (isCommandSlot(i)) {
            LogStatus("Wait for acceptance from primary boot .. ");
            expecting("answer 'o'");
            SetResponseTimeout(true);
            st.sRxChar = ReadChar();
            LogStatus(st.sRxChar);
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
    // The bound is taken once: whatever changes lBytesTotal meanwhile (a
    // window handler run from the event loop) cannot end this transfer early.
    const std::int32_t total = HexTextToLong(front_.slotSize(i));
    const QByteArray code = ReadImageFile(front_.slotPath(i), total);
    st.lBytesTotal = total;
    timSentStatus_.start();
    // However the transfer ends, the progress timer must not outlive it.
    struct StopTimer {
        QTimer& timer;
        ~StopTimer() { timer.stop(); }
    } stopTimer{timSentStatus_};

    bool complete = true;
    std::int32_t n = 0;
    while (n < total) {
        // As much as the line takes now, so the loop turns per piece, not per
        // byte; bytes past the end of the file are counted, not sent.
        const qint64 piece = protocol_.roomForPiece(std::min<qint64>(kSendPiece, total - n));
        const qint64 fromFile = std::clamp<qint64>(code.size() - n, 0, piece);
        if (fromFile > 0) protocol_.sendPiece(code.mid(n, fromFile));
        n += std::int32_t(piece);
        st.lBytesSent = n;
        QCoreApplication::processEvents();
        if (stopped() && confirmCancel()) {
            complete = false;
            break;
        }
    }
    st.lBytesSent = n;
    timSentStatus_Timer();
    timSentStatus_.stop();
    if (!complete) return;
    if (!framed) LogStatus("done!/n");
    ok = true;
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
    st.bCancel = false;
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
    auto& st = loaderState();
    st.bBusy = true;
    // A stop that came before the sequence began (a signal during start-up)
    // still stands: the sequence ends at its first step.
    st.bCancel = stopped();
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
    closePort(false);
    LogStatus("/n--- Cancel download, closing port ---/n");
    SetResponseTimeout(false);
    loaderState().bBusy = false;
    front_.setControlEnabled(startButton, true);
}

}  // namespace vrx
