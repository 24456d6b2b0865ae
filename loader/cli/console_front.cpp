/*
 * Takes the window's front part on the console. It keeps the controls' enable states, passes the
 * status log on to ConsoleOutput, and records for each command what the runner needs to choose an
 * exit status. startCommand clears that record; writeLog, deviceForPort, checkAddresses and the
 * dialogs' error count fill it; outcome and failingStep read it afterwards. A WaitLimit, when
 * present, is armed around the boot ID wait.
 */
#include "cli/console_front.h"

#include <QStringList>

#include "app/shown_log_text.h"
#include "app/wait_for_comm_text.h"
#include "link/loader_state.h"

namespace vrx::cli {

namespace {

// writeLog matches this exact text to mark a cancel, and failingStep searches before its last
// occurrence for the step that failed.
const QString kCancelLine = QStringLiteral("\r\n--- Cancel download, closing port ---\r\n");
// Enough to hold the last few log lines of any step.
constexpr qsizetype kCommandLogKept = 4096;

}  // namespace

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
    // Keeps the primary load's enable state in step with the primary slot's file after start-up.
    slots_.primaryFileChanged = [this](bool hasFile) { enabled_[Control::StartPrimary] = hasFile; };
}

QString ConsoleFront::deviceForPort(int port) const {
    // Only OpenPort asks, right before it opens.
    ++openAttempts_;
    return portDevice_ ? portDevice_(port) : QString();
}

void ConsoleFront::writeLog(const QString& text, int replaceLast) {
    // replaceLast never removes more than the log holds. For example, length 10, replaceLast 4 and
    // a 6-character text give 12.
    logLength_ += text.size() - std::min<qsizetype>(replaceLast, logLength_);
    if (text == kCancelLine) outcome_.cancelPath = true;
    commandLog_.chop(std::min<qsizetype>(replaceLast, commandLog_.size()));
    commandLog_ += text;
    // Trimming only above twice the kept size avoids a copy on every write; for example, at 8193
    // characters the log drops to its last 4096.
    if (commandLog_.size() > 2 * kCommandLogKept) commandLog_ = commandLog_.right(kCommandLogKept);
    out_.log(text, replaceLast);
    if (logWritten) logWritten();
}

void ConsoleFront::setControlEnabled(Control control, bool enabled) {
    enabled_[control] = enabled;
}

bool ConsoleFront::isEnabled(Control control) const {
    const auto it = enabled_.find(control);
    return it != enabled_.end() && it->second;
}

void ConsoleFront::setPortState(const QString& text) {
    portState_ = text;
    if (portStateChanged) portStateChanged();
}

void ConsoleFront::setProgress(float) {
    // Only a panel showing "bytes sent" drives the bar, and the counts come from the loader state
    // rather than from the argument.
    if (!statusPanel_.startsWith(QLatin1String("bytes sent"))) return;
    const LoaderState& st = loaderState();
    out_.progress(st.lBytesSent, st.lBytesTotal);
    // The bar ends once the bytes sent reach the total, a total of 0 included.
    if (st.lBytesSent >= st.lBytesTotal) out_.endProgress();
}

bool ConsoleFront::checkAddresses() {
    const AddressCheckResult result =
        CheckAddresses(AddressInputsOf(*this), loaderState().sSlotName);
    rows_ = result.rows;
    ShowAddressMessages(result, dialogs_);
    if (!result.ok) outcome_.addressRefused = true;
    return result.ok;
}

void ConsoleFront::runBootIdWait(const std::function<void()>& waitLoop) {
    if (describeDevice) out_.info(describeDevice());
    out_.notice(WaitForCommMessage());
    if (waitLimit_) waitLimit_->arm();
    waitLoop();
    // A true result from disarm means the limit ran out during the wait, and the reason is then
    // given on standard error.
    if (waitLimit_ && waitLimit_->disarm()) {
        out_.diagnostic(QString("no boot ID from %1 within %2 s (is the board powered, the "
                                "service jumper fitted, the right port chosen?)")
                            .arg(deviceName())
                            .arg(waitLimit_->seconds()));
    }
}

QString ConsoleFront::portName(int port) const {
    // A device named explicitly replaces the mapped name for every port number.
    return explicitDevice_.isEmpty() ? LoaderFront::portName(port) : explicitDevice_;
}

QString ConsoleFront::deviceName() const {
    // This calls portDevice_ directly, so looking up the name is not counted as an open attempt.
    // With no device, port 2 shows as "COM2".
    const QString device = portDevice_ ? portDevice_(port_) : QString();
    return device.isEmpty() ? QString("COM%1").arg(port_) : device;
}

void ConsoleFront::startCommand() {
    outcome_ = {};
    commandLog_.clear();
    // The dialogs count comm errors as a running total, so outcome subtracts this starting value
    // to report only this command's errors.
    commErrorsAtStart_ = dialogs_.commErrors();
    openAttempts_ = 0;
}

QString ConsoleFront::failingStep() const {
    const qsizetype cancel = commandLog_.lastIndexOf(kCancelLine);
    const QString before = cancel < 0 ? commandLog_ : commandLog_.left(cancel);
    // The log is split on CRLF, and the last line whose shown text is not blank is taken as the
    // failing step.
    const QStringList lines = before.split(QStringLiteral("\r\n"));
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const QString shown = ShownLogText(*it).trimmed();
        if (!shown.isEmpty()) return shown;
    }
    return QString();
}

CommandOutcome ConsoleFront::outcome() const {
    CommandOutcome o = outcome_;
    o.commErrors = dialogs_.commErrors() - commErrorsAtStart_;
    o.openAttempts = openAttempts_;
    return o;
}

}  // namespace vrx::cli
