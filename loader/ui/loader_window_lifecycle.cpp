// frmLoader's life: start-up (Form_Load), closing (refused while an operation
// runs), and the menu entries that belong to the window itself.
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>

#include "app/slot_rules.h"
#include "app/version.h"
#include "link/link.h"
#include "link/loader_state.h"
#include "port/port_map.h"
#include "ui/about_box.h"
#include "ui/elided_label.h"
#include "ui/loader_window.h"
#include "ui/log_view.h"
#include "ui/port_combo_box.h"

namespace vrx {

void LoaderWindow::Form_Load() {
    for (int port = 1; port <= kPortCount; ++port)
        cmbComPort_->addItem(QStringLiteral("COM%1:").arg(port), port);
    cmbComPort_->setCurrentIndex(0);
    showPortDevice();

    LoaderState& state = loaderState();
    state.sSlotName = SlotNames();
    link_->SetResponseTimeout(false);
    txtStatus_->clear();
    logText_.clear();
    logLineBreaks_ = 0;
    cmdStartPrimary_->setEnabled(false);
    cmdStartSecondary_->setEnabled(false);
    cmdURK_->setEnabled(false);
    lblHeader_->setText(lblHeader_->text() + HeaderVersionSuffix());

    programPath_ =
        setup_.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : setup_.programPath;
    const QFileInfo program(programPath_);
    programFolder_ = program.absolutePath();
    ini_ = FindIniFile(programFolder_, program.completeBaseName() + ".INI");
    state.sIniFile = ini_.file;
    iniStartupLoad();
    placeProgressBar();
    // Never the program's folder (installed, that is /usr/bin) nor the INI
    // file's (~/.config/...): images and scripts live elsewhere. The dialogs
    // then start where the user last chose a file.
    cdlInitDir_ = QDir::homePath();
}

void LoaderWindow::placeProgressBar() {
    // The bar fills its panel exactly and follows it when it resizes.
    auto* fill = new QHBoxLayout(statusPanel_[kProgressBarPanel]);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(pgbDownload_);
    // The rate's label keeps its width as the figures change, so neither the
    // bar nor the message panel jumps during a transfer.
    lblRate_->setMinimumWidth(lblRate_->fontMetrics().horizontalAdvance("999.9 KiB/s  99:59 left"));
    pgbDownload_->show();
    pgbDownload_->setValue(0);
}

QString PortEntryText(int port, const QString& device) {
    return QStringLiteral("COM%1: ").arg(port) +
           (device.isEmpty() ? QStringLiteral("(none)") : device);
}

void LoaderWindow::showPortDevice() {
    const int port = selectedPort();
    const QString device = port > 0 ? deviceForPort(port) : QString();
    lblDevice_->setText(device.isEmpty() ? QStringLiteral("(no device)") : device);
    lblDevice_->setToolTip(lblDevice_->text());
    for (int i = 0; i < cmbComPort_->count(); ++i) {
        const int item = cmbComPort_->itemData(i).toInt();
        const QString mapped = deviceForPort(item);
        cmbComPort_->setItemText(i, PortEntryText(item, mapped));
        cmbComPort_->setItemData(i, mapped.isEmpty() ? QStringLiteral("no device") : mapped,
                                 Qt::ToolTipRole);
    }
    cmbComPort_->setToolTip(cmbComPort_->currentText());
}

void LoaderWindow::closeEvent(QCloseEvent* event) {
    if (Form_Unload())
        event->ignore();
    else
        event->accept();
}

bool LoaderWindow::Form_Unload() {
    // Closing is the user's cancel: a running sequence (or a network port's
    // opening) stops at its next wait.
    link_->stopSequence(Outcome::Cancelled, kCancelledByUser);
    // A running sequence keeps its port: a transfer asks first, and its
    // cancel path closes the port, dropping what is still in flight; a No
    // lets the transfer go on. Closed here, the bytes in flight would become
    // a failure, and a No would go on over a closed port.
    if (loaderState().bBusy) return true;
    if (line_.isOpen()) guarded([this] { link_->ClosePort(); });
    return false;
}

void LoaderWindow::mnuAbout_Click() {
    AboutBox box(dialogs_, this);
    box.exec();
}

void LoaderWindow::mnuWriteIni_Click() {
    LoaderState& state = loaderState();
    state.sMsg = QStringLiteral("Not yet implemented. Please edit ") + state.sIniFile +
                 QStringLiteral(" yourselfes");
    dialogs_.message(MessageIcon::Information, "Not yet implemented", state.sMsg);
}

void LoaderWindow::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        // Only debug mode lets errors out of the handlers. Show them and keep
        // the program running; a sequence that ended this way left the run
        // state busy, which would refuse every later close of the window.
        dialogs_.message(MessageIcon::Exclamation, "Error", QString::fromLocal8Bit(e.what()));
        LoaderState& state = loaderState();
        if (state.bBusy) {
            state.bBusy = false;
            try {
                link_->ClosePort();
            } catch (const std::exception&) {
                // The port is already unusable; closing it is all that was left.
            }
            if (!slotPath(kPrimarySlot).isEmpty()) cmdStartPrimary_->setEnabled(true);
        }
    }
}

}  // namespace vrx
