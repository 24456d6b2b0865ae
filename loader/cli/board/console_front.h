// vrxload's LoaderFront: what the window's controls are to the sequences, on
// a console. Slots come from the SlotModel, the status log and boxes go to
// ConsoleOutput, button states are remembered (a command whose button the
// window would show disabled is refused), and the waiting dialog prints its
// instruction text once and runs the wait. How each sequence ended comes from
// the link as a typed outcome; --wait is the link's (Link::setWaitBound).
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "app/address_check.h"
#include "cli/board/console_dialogs.h"
#include "cli/output/console_output.h"
#include "cli/plan/slot_model.h"
#include "link/loader_front.h"

namespace vrx::cli {

class ConsoleFront : public LoaderFront {
  public:
    using PortDevice = std::function<QString(int port)>;

    ConsoleFront(SlotModel& slotModel, ConsoleOutput& out, ConsoleDialogs& dialogs, int port,
                 PortDevice portDevice);

    bool slotTicked(int slot) const override { return slots_.slot(slot).ticked; }
    QString slotPath(int slot) const override { return slots_.slot(slot).path; }
    QString slotAddress(int slot) const override { return slots_.slot(slot).address; }
    QString slotSize(int slot) const override { return slots_.slot(slot).size; }
    std::optional<ImageRead> slotImage(int slot) const override { return slots_.slot(slot).image; }
    bool fullErase() const override { return fullErase_; }
    int selectedPort() const override { return port_; }
    QString deviceForPort(int port) const override;
    QString portName(int port) const override;

    void writeLog(const QString& text, int replaceLast = 0) override;
    int logLength() const override { return int(logLength_); }
    void focusLog() override {}

    void setControlEnabled(Control control, bool enabled) override;
    void setTerminalCaption(const QString&) override {}
    void setPortState(const QString& text) override;
    void setStatusPanel(const QString& text) override { statusPanel_ = text; }
    void setProgress(float percent) override;

    Dialogs& dialogs() override { return dialogs_; }
    bool checkAddresses() override;
    void runBootIdWait(const std::function<void()>& waitLoop) override;
    void sequenceEnded(const SequenceOutcome& outcome) override { outcome_ = outcome; }

    void setFullErase(bool erase) { fullErase_ = erase; }
    // The device the chosen port stands for, or "COMn" when none is mapped.
    QString deviceName() const;
    // --port named a device: errors name it instead of "COM1".
    void setExplicitDevice(const QString& device) { explicitDevice_ = device; }
    bool isEnabled(Control control) const;
    QString portState() const { return portState_; }
    // The rows of the last address check.
    const std::vector<AddressRow>& addressRows() const { return rows_; }

    // Forgets the last outcome: a command that runs no sequence has none.
    void startCommand() { outcome_ = {}; }
    // How the last sequence of this command ended.
    const SequenceOutcome& outcome() const { return outcome_; }

    // Told whenever a log text is written (the terminal waits for quiet).
    std::function<void()> logWritten;
    // What the opened port is ("COM1 is /dev/ttyS0, a built-in serial port"),
    // said before the wait for the boot ID, which may last until Ctrl-C.
    std::function<QString()> describeDevice;
    // Told when the port state changes (the port opened or closed).
    std::function<void()> portStateChanged;
    // Told true as the wait for the boot ID begins, false as it ends.
    std::function<void(bool waiting)> bootIdWaiting;
    // Told the counters of a transfer as its progress is shown.
    std::function<void(qint64 sent, qint64 total)> progressed;

  private:
    SlotModel& slots_;
    ConsoleOutput& out_;
    ConsoleDialogs& dialogs_;
    int port_;
    PortDevice portDevice_;
    QString explicitDevice_;
    bool fullErase_ = false;
    qsizetype logLength_ = 0;
    std::map<Control, bool> enabled_;
    QString portState_ = "Closed...";
    QString statusPanel_;
    std::vector<AddressRow> rows_;
    SequenceOutcome outcome_;
};

}  // namespace vrx::cli
