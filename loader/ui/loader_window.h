// frmLoader, the loader's main window: the port controls, the seven image
// slots, the sequence buttons, the status log and terminal, the address table,
// the status bar with its progress bar, and the menus.
//
// Layouts place the controls: the slot frames in a column on the left; on the
// right the header, the port controls and the status log and terminal, which
// gets every extra pixel of width and height. On a screen too small for the
// whole form the form scrolls. The debug send and the address table stay out
// of sight in a panel that "View > Debug controls" (F12) brings in.
//
// The window is the LoaderFront of the link layer: the sequences of Link read
// the slot controls and write the log, button states and progress through it.
// The slot controls are the only store of slot data (file path in the dynamic
// property "Tag" of txtFilNam(i)). Every control carries its program name as
// objectName, control arrays with their index: "txtFilNam(3)", "chkExeURK(0)".
#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "app/ini_location.h"
#include "app/slot_rules.h"
#include "app/transfer_rate.h"
#include "link/dialogs.h"
#include "link/loader_front.h"
#include "port/serial_line.h"
#include "ui/port_combo_box.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QGridLayout;
class QLayout;
class QProgressBar;
class QPushButton;
class QScreen;
class QTreeWidget;

namespace vrx {

class ElidedLabel;
class Link;
class LogView;

// A port list entry: "COM1: /dev/ttyUSB0", or "COM1: (none)" without a device.
QString PortEntryText(int port, const QString& device);

// Room left on the screen for a title bar and the window's frame, which the
// window manager adds only once the window is shown.
inline constexpr QMargins kWindowFrameAllowance(8, 40, 8, 8);

// What the status bar says for a few seconds when a start button or "Execute
// Script" is pressed while a sequence runs.
inline constexpr const char* kBusyText =
    "A sequence is running: wait for its end, or press \"Cancel & Close port\" to stop it.";
inline constexpr int kBusyTextMs = 5000;

// Where a window that would like to be `wanted` large and can be no smaller
// than `least` opens on a screen whose free area is `available`: as large as
// wanted, or as the free area leaves room for its frame, centred on that area.
QRect WindowPlacement(QSize wanted, QSize least, const QRect& available);

// Where the window takes its program folder, its INI file and the devices
// behind COM1: .. COM8: from.
struct WindowSetup {
    // Full path of the program; its INI file is beside it or in the user's
    // configuration folder. Empty: the running executable.
    QString programPath;
    // The device each of COM1: .. COM8: maps to ("" when none).
    std::function<QString(int port)> portDevice;
    // Reads the port mapping again (INI file and devices present); called
    // each time the port list opens. Optional.
    std::function<void()> refreshPorts;
};

class LoaderWindow : public QMainWindow, public LoaderFront {
    Q_OBJECT
  public:
    // Builds the window and runs Form_Load (so the INI file is read, and its
    // message shown, before the window is first shown).
    LoaderWindow(SerialLine& line, Dialogs& dialogs, WindowSetup setup = {},
                 QWidget* parent = nullptr);
    ~LoaderWindow() override;

    Link& link() { return *link_; }
    QString programFolder() const { return programFolder_; }

    // --- LoaderFront ---
    bool slotTicked(int slot) const override;
    QString slotPath(int slot) const override;
    QString slotAddress(int slot) const override;
    QString slotSize(int slot) const override;
    bool fullErase() const override;
    int selectedPort() const override;
    QString deviceForPort(int port) const override;
    void writeLog(const QString& text, int replaceLast = 0) override;
    int logLength() const override;
    void focusLog() override;
    void setControlEnabled(Control control, bool enabled) override;
    void setTerminalCaption(const QString& caption) override;
    void setPortState(const QString& text) override;
    void setStatusPanel(const QString& text) override;
    void setProgress(float percent) override;
    void portOpening(const QString& device) override;
    Dialogs& dialogs() override { return dialogs_; }
    bool checkAddresses() override;
    void runBootIdWait(const std::function<void()>& waitLoop) override;
    void sequenceEnded(const SequenceOutcome& outcome) override;

    // The whole status log as the program keeps it (CR LF line breaks).
    const QString& logText() const { return logText_; }

    // --- the window's own handlers ---
    void Form_Resize();
    // True when closing is refused.
    bool Form_Unload();
    void chkExeURK_Click(int index);
    void cmdBrowse_Click(int index);
    void txtStartAddress_Validate(int index);
    void cmdValidateAdrs_Click();
    void mnuAbout_Click();
    void mnuLoadIni_Click();
    void mnuWriteIni_Click();
    void mnuExecScript_Click();

    // The debug send, "Validate Addresses" and the address table: hidden
    // until shown; showing them widens the window by their panel.
    void showDebugControls(bool show);
    // The size the window opens at: the log with 80 columns by 20 lines.
    QSize defaultSize() const;
    // The least size at which no two controls overlap, every caption shows
    // and nothing needs scrolling.
    QSize leastSize() const;
    // The least size the resize rule holds: leastSize(), or on a screen too
    // small for it, the screen's free area, where the form scrolls.
    QSize leastSizeOnScreen() const;
    // Opens at the default size, or as much of it as `screen` holds, centred
    // on the screen's free area.
    void placeOnScreen(const QScreen& screen);

    // Layout values kept between resizes.
    struct LayoutGaps {
        int iFraHeightGap = 0;
        int iTxtHeightGap = 0;
        int iFraWidthGap = 0;
        int iTxtWidthGap = 0;
        int iLastHeight = 0;
        int iLastWidth = 0;
    };
    const LayoutGaps& layoutGaps() const { return gaps_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Copies a slot filling into slot `index`'s controls.
    void applySlotFill(int index, const SlotFill& fill);
    void buildControls();
    QGroupBox* buildPortFrame();
    // The three slot frames, one above the other.
    QLayout* buildSlotColumn();
    QGroupBox* buildSlotFrame(const char* name, const char* caption, int firstSlot, int lastSlot);
    void buildSlotRow(QGroupBox* frame, QGridLayout* grid, int slot, int row);
    // A frame's row of sequence buttons below its slots.
    void addButtonRow(QGroupBox* frame, std::initializer_list<QWidget*> buttons);
    void buildStatusFrame();
    void buildHiddenControls();
    void alignSlotColumns();
    // Hidden, the debug panel waits right of the client area, out of sight.
    void parkDebugPanel();
    void buildMenus();
    void buildStatusBar();
    void buildTimers();
    void connectHandlers();
    // True, with the status bar saying so, while a sequence runs.
    bool sayBusy();

    void Form_Load();
    void iniStartupLoad();
    void placeProgressBar();
    void showPortDevice();
    // Runs a link handler; errors that a handler lets through (debug mode)
    // are shown instead of ending the program.
    void guarded(const std::function<void()>& handler);
    bool txtStatusKey(QKeyEvent* key);
    bool txtStartAddressKey(int index, QKeyEvent* key);

    SerialLine& line_;
    Dialogs& dialogs_;
    WindowSetup setup_;
    QString programPath_;
    QString programFolder_;
    IniLocation ini_;
    QString cdlInitDir_;
    std::unique_ptr<Link> link_;
    QString logText_;
    qsizetype logLineBreaks_ = 0;  // line feeds in logText_
    // Times the transfer the progress bar shows, for its rate and time left.
    TransferClock transferClock_;
    LayoutGaps gaps_;
    // How much wider the debug panel made the window.
    int debugPanelWidth_ = 0;

    // The form inside the window's scroll area.
    QWidget* client_ = nullptr;
    QLabel* lblHeader_ = nullptr;
    PortComboBox* cmbComPort_ = nullptr;
    ElidedLabel* lblDevice_ = nullptr;
    QLabel* lblState_ = nullptr;
    QPushButton* cmdTerminal_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
    QPushButton* cmdStartPrimary_ = nullptr;
    QPushButton* cmdStartSecondary_ = nullptr;
    QPushButton* cmdURK_ = nullptr;
    QCheckBox* chkErase_ = nullptr;
    QPushButton* cmdPrgFlash_ = nullptr;
    QPushButton* cmdValidateAdrs_ = nullptr;
    QTreeWidget* lvwAdrs_ = nullptr;
    QGroupBox* fraControl_ = nullptr;
    LogView* txtStatus_ = nullptr;
    QGroupBox* fraDebug_ = nullptr;
    QPushButton* cmdOutput_ = nullptr;
    QLineEdit* txtOut_ = nullptr;
    // The status bar's panels, by their index in staStatus.Panels.
    enum StatusPanel { kProgressCaptionPanel, kMessagePanel, kProgressBarPanel, kPanelCount };
    QLabel* statusPanel_[kPanelCount] = {};
    QLabel* lblRate_ = nullptr;  // the transfer's rate and time left, beside the bar
    QProgressBar* pgbDownload_ = nullptr;
    QAction* mnuLoadIni_ = nullptr;
    QAction* mnuWriteIni_ = nullptr;
    QAction* mnuExecScript_ = nullptr;
    QAction* mnuExit_ = nullptr;
    QAction* mnuAbout_ = nullptr;
    QAction* mnuDebugControls_ = nullptr;
    std::vector<QGridLayout*> slotGrids_;

    std::array<QCheckBox*, kSlotCount> chkExeURK_{};
    std::array<QLineEdit*, kSlotCount> txtFilNam_{};
    std::array<QPushButton*, kSlotCount> cmdBrowse_{};
    std::array<QLineEdit*, kSlotCount> txtStartAddress_{};
    std::array<QLabel*, kSlotCount> lblStart_{};
    std::array<QLabel*, kSlotCount> lblSize_{};
    std::array<QLabel*, kSlotCount> lblCodeSize_{};
};

}  // namespace vrx
