// frmLoader as the LoaderFront of the link layer: slot getters reading the
// controls, the status log, button states, progress and the waiting dialog.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "link/link.h"
#include "link/loader_state.h"
#include "ui/loader_window.h"
#include "ui/log_view.h"
#include "ui/wait_for_comm.h"

namespace vrx {

bool LoaderWindow::slotTicked(int slot) const {
    return chkExeURK_.at(slot)->isChecked();
}

QString LoaderWindow::slotPath(int slot) const {
    return txtFilNam_.at(slot)->property("Tag").toString();
}

QString LoaderWindow::slotAddress(int slot) const {
    return txtStartAddress_.at(slot)->text();
}

QString LoaderWindow::slotSize(int slot) const {
    return lblCodeSize_.at(slot)->text();
}

bool LoaderWindow::fullErase() const {
    return chkErase_->isChecked();
}

int LoaderWindow::selectedPort() const {
    return cmbComPort_->currentData().toInt();
}

QString LoaderWindow::deviceForPort(int port) const {
    return setup_.portDevice ? setup_.portDevice(port) : QString();
}

void LoaderWindow::writeLog(const QString& text, int replaceLast) {
    QString dropped;
    if (replaceLast > 0 && !logText_.isEmpty()) {
        dropped = logText_.right(std::min<qsizetype>(replaceLast, logText_.size()));
        logText_.chop(dropped.size());
        logLineBreaks_ -= dropped.count(u'\n');
    }
    logText_ += text;
    logLineBreaks_ += text.count(u'\n');
    txtStatus_->replaceEnd(dropped, text);
    // A line that never ends is cut inside; the lines before it stay.
    if (const qsizetype inside = LogLastLineCut(logText_); inside > 0) {
        const qsizetype at = logText_.size() - kLogBound.keptLastLine - inside;
        txtStatus_->dropBeforeEnd(QStringView(logText_).mid(at, inside),
                                  QStringView(logText_).right(kLogBound.keptLastLine));
        logText_.remove(at, inside);
    }
    if (const qsizetype cut = LogFrontCut(logText_, logLineBreaks_); cut > 0) {
        const QStringView front = QStringView(logText_).left(cut);
        txtStatus_->dropFront(front);
        logLineBreaks_ -= front.count(u'\n');
        logText_.remove(0, cut);
    }
}

int LoaderWindow::logLength() const {
    return int(logText_.size());
}

void LoaderWindow::focusLog() {
    txtStatus_->setFocus();
}

void LoaderWindow::setControlEnabled(Control control, bool enabled) {
    switch (control) {
        case Control::StartPrimary:
            cmdStartPrimary_->setEnabled(enabled);
            break;
        case Control::StartSecondary:
            cmdStartSecondary_->setEnabled(enabled);
            break;
        case Control::URK:
            cmdURK_->setEnabled(enabled);
            break;
        case Control::PrgFlash:
            cmdPrgFlash_->setEnabled(enabled);
            break;
        case Control::ComPort:
            cmbComPort_->setEnabled(enabled);
            break;
        case Control::ExecScript:
            mnuExecScript_->setEnabled(enabled);
            break;
    }
}

void LoaderWindow::setTerminalCaption(const QString& caption) {
    cmdTerminal_->setText(caption);
}

void LoaderWindow::setPortState(const QString& text) {
    lblState_->setText(text);
    unsetCursor();
}

// The opening of a network port waits for its server, up to its bound: the
// log says so, and the window shows it waits (Cancel stays live).
void LoaderWindow::portOpening(const QString& device) {
    writeLog("\r\n--- Opening " + device + ": waiting for the server (Cancel stops) ---\r\n");
    lblState_->setText("Opening...");
    setCursor(Qt::BusyCursor);
}

void LoaderWindow::setStatusPanel(const QString& text) {
    statusPanel_[kMessagePanel]->setText(text);
}

void LoaderWindow::setProgress(float percent) {
    if (!std::isfinite(percent)) percent = 0;
    pgbDownload_->setValue(int(std::clamp(percent, 0.0f, 100.0f)));
    // The rate and the time left, as vrxload shows them, beside the bar (in
    // it they would cover the percentage) while a transfer's count shows:
    // the status panel keeps its "bytes sent" text as it is.
    if (!statusPanel_[kMessagePanel]->text().startsWith(QLatin1String("bytes sent"))) {
        transferClock_.reset();
        lblRate_->clear();
        return;
    }
    const LoaderState& st = loaderState();
    const double seconds =
        transferClock_.secondsAt(st.lBytesSent, st.lBytesTotal, link_->clock().now());
    lblRate_->setText(
        RateAndTimeLeft(st.lBytesSent, st.lBytesTotal, seconds, line_.lineRate()).trimmed());
}

// A close that could not deliver what was written fails the sequence without
// an error of the line: it is shown as the line's errors are, in the log and
// in the communication error box.
void LoaderWindow::sequenceEnded(const SequenceOutcome& outcome) {
    // A wait that ended on the port a vanished device closed leaves no error
    // of the line behind, only the cancel path's line: the log says what
    // happened, and how many written bytes were lost with the device.
    if (outcome.kind == Outcome::DeviceGone) {
        // A server's refusal (the cause a network line gives) runs over lines.
        writeLog("\r\n--- " + QString(outcome.cause).replace('\n', "\r\n") + " ---\r\n");
        return;
    }
    if (outcome.kind != Outcome::Undelivered) return;
    writeLog("\r\n--- " + outcome.cause + " ---\r\n");
    LoaderState& st = loaderState();
    st.sMsg =
        QString("Error communicating with %1\r\n%2").arg(portName(selectedPort()), outcome.cause);
    dialogs_.message(MessageIcon::Exclamation, "Error", st.sMsg);
}

void LoaderWindow::runBootIdWait(const std::function<void()>& waitLoop) {
    Link& link = *link_;
    WaitForCommDialog dialog([&link](const QByteArray& text) { link.cmdOut_Click(text); },
                             [&link] { link.PulseDtr(); },
                             [&link] { link.stopSequence(Outcome::Cancelled, kCancelledByUser); });
    dialog.setPort(PortEntryText(selectedPort(), deviceForPort(selectedPort())));
    dialog.run(waitLoop);
}

}  // namespace vrx
