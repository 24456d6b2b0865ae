/*
 * Plays the window's side of LoaderFront on a console. Slot contents come from the SlotModel,
 * button states live in a map, and log text, progress and notices go to ConsoleOutput. The
 * optional hooks are called only when set. The constructor seeds the start-up button states and
 * ties the primary load's state to the SlotModel's primary file. logLength_ tracks the log's
 * length so that replaceLast can take back earlier text.
 */
#include "cli/board/console_front.h"

#include "app/wait_for_comm_text.h"
#include "link/loader_state.h"

namespace vrx::cli {

ConsoleFront::ConsoleFront(SlotModel& slotModel, ConsoleOutput& out, ConsoleDialogs& dialogs,
                           int port, PortDevice portDevice)
    : slots_(slotModel),
      out_(out),
      dialogs_(dialogs),
      port_(port),
      portDevice_(std::move(portDevice)) {
    // The window's start-up states; a file in the primary slot enables the primary load.
    enabled_[Control::StartPrimary] = !slots_.slot(kPrimarySlot).path.isEmpty();
    enabled_[Control::StartSecondary] = false;
    enabled_[Control::URK] = false;
    enabled_[Control::PrgFlash] = true;
    enabled_[Control::ComPort] = true;
    enabled_[Control::ExecScript] = false;
    slots_.primaryFileChanged = [this](bool hasFile) { enabled_[Control::StartPrimary] = hasFile; };
}

QString ConsoleFront::deviceForPort(int port) const {
    return portDevice_ ? portDevice_(port) : QString();
}

void ConsoleFront::writeLog(const QString& text, int replaceLast) {
    // replaceLast is capped at the current length so the count never goes negative: with 5
    // characters logged, writing 3 with replaceLast 8 leaves 3.
    logLength_ += text.size() - std::min<qsizetype>(replaceLast, logLength_);
    out_.log(text, replaceLast);
    if (logWritten) logWritten();
}

void ConsoleFront::setControlEnabled(Control control, bool enabled) {
    enabled_[control] = enabled;
}

bool ConsoleFront::isEnabled(Control control) const {
    const auto it = enabled_.find(control);
    // A control never set reads as disabled.
    return it != enabled_.end() && it->second;
}

void ConsoleFront::setPortState(const QString& text) {
    portState_ = text;
    if (portStateChanged) portStateChanged();
}

void ConsoleFront::setProgress(float) {
    // Progress shows only while the status panel begins with "bytes sent". The percent is ignored,
    // and the counters come from the loader state.
    if (!statusPanel_.startsWith(QLatin1String("bytes sent"))) return;
    const LoaderState& st = loaderState();
    if (progressed) progressed(st.lBytesSent, st.lBytesTotal);
    out_.progress(st.lBytesSent, st.lBytesTotal);
    // The progress line ends once sent reaches total.
    if (st.lBytesSent >= st.lBytesTotal) out_.endProgress();
}

bool ConsoleFront::checkAddresses() {
    const AddressCheckResult result =
        CheckAddresses(AddressInputsOf(*this), loaderState().sSlotName);
    // Kept for addressRows; every message of the check is shown through the dialogs.
    rows_ = result.rows;
    ShowAddressMessages(result, dialogs_);
    return result.ok;
}

void ConsoleFront::runBootIdWait(const std::function<void()>& waitLoop) {
    if (describeDevice) out_.info(describeDevice());
    out_.notice(WaitForCommMessage());
    if (bootIdWaiting) bootIdWaiting(true);
    // The loop carries its own errors out: it returns, whatever it met.
    waitLoop();
    // Told false after the loop, whatever the loop met.
    if (bootIdWaiting) bootIdWaiting(false);
}

QString ConsoleFront::portName(int port) const {
    return explicitDevice_.isEmpty() ? LoaderFront::portName(port) : explicitDevice_;
}

QString ConsoleFront::deviceName() const {
    const QString device = portDevice_ ? portDevice_(port_) : QString();
    // Port 4 with no mapping, or an empty one, reads "COM4".
    return device.isEmpty() ? QString("COM%1").arg(port_) : device;
}

}  // namespace vrx::cli
