// The main window: start-up state and captions, the resize rule, closing,
// the cancel button when idle, the check box rule, keys in the status log,
// file selection and address entry.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <map>

#include "link/link.h"
#include "tests/link_test_peer.h"
#include "tests/ui_test_support.h"
#include "ui/about_box.h"
#include "ui/log_view.h"

namespace vrx::test {
namespace {

// Expected start-up values for one file slot: the check box caption, the object name of the group
// box that holds it, the default start address, and the caption of the label beside that address.
struct SlotExpectation {
    int slot;
    const char* check;
    const char* frame;
    const char* address;
    const char* addressCaption;
};

// One row for each of the seven slots, 0 to 6. Slot 0 and slot 6 start at "0x0" under an IRAM
// caption, slots 1 to 4 at "0x80000000" under an SDRAM caption, and slot 5 at eight zero digits
// under a Flash caption.
const SlotExpectation kSlots[] = {
    {0, "&Primary Boot (IRAM)", "fraExecutables", "0x0", "IRAM Address"},
    {1, "&Secondary Executable (SDRAM)", "fraExecutables", "0x80000000", "SDRAM Address"},
    {2, "&UBoot image", "fraImages", "0x80000000", "SDRAM Address"},
    {3, "&RootFS image", "fraImages", "0x80000000", "SDRAM Address"},
    {4, "&Kernel image", "fraImages", "0x80000000", "SDRAM Address"},
    {5, "&Flash image", "fraFlashLdr", "0x00000000", "Flash Address"},
    {6, "fl_burn", "fraFlashLdr", "0x0", "IRAM Address"},
};

// Each slot starts unticked with an empty file name and an empty Tag. Tag is the property that
// later holds the full path of the chosen file. The size label stays blank until a file is
// browsed.
TEST_F(WindowTest, StartsWithTheSlotTableValues) {
    makeWindow();
    for (const SlotExpectation& e : kSlots) {
        // The slot number goes into the failure trace, so a failed check names the row it came
        // from.
        SCOPED_TRACE(e.slot);
        auto* check = control<QCheckBox>(indexedName("chkExeURK", e.slot));
        ASSERT_TRUE(check);
        EXPECT_EQ(check->text(), e.check);
        EXPECT_FALSE(check->isChecked());
        EXPECT_EQ(check->parentWidget()->objectName(), e.frame);
        EXPECT_EQ(control<QLineEdit>(indexedName("txtStartAddress", e.slot))->text(), e.address);
        EXPECT_EQ(control<QLabel>(indexedName("lblStart", e.slot))->text(), e.addressCaption);
        EXPECT_EQ(control<QLabel>(indexedName("lblSize", e.slot))->text(), "Size");
        EXPECT_EQ(control<QLabel>(indexedName("lblCodeSize", e.slot))->text(), "");
        EXPECT_EQ(control<QPushButton>(indexedName("cmdBrowse", e.slot))->text(), "Browse");
        auto* file = control<QLineEdit>(indexedName("txtFilNam", e.slot));
        EXPECT_EQ(file->text(), "");
        EXPECT_EQ(file->property("Tag").toString(), "");
    }
}

// The injected port lookup reads a map the test changes while it runs. The label of each of the
// eight combo entries must therefore come from a fresh lookup each time the list opens, not from
// the values read at start-up.
TEST_F(WindowTest, PortListIsReadAgainEachTimeItOpens) {
    // At start-up one adapter; it is unplugged and comes back as ttyUSB1.
    std::map<int, QString> devices{{1, "/dev/ttyUSB0"}};
    int refreshes = 0;
    WindowSetup setup;
    // A port missing from the map gives an empty string, which the combo box shows as "(none)".
    setup.portDevice = [&devices](int port) {
        const auto it = devices.find(port);
        return it == devices.end() ? QString() : it->second;
    };
    // This counts how often the window asks for a new port scan. It must be exactly once per
    // opening of the list.
    setup.refreshPorts = [&refreshes] { ++refreshes; };
    makeWindow(setup);
    auto* ports = control<QComboBox>("cmbComPort");
    EXPECT_EQ(ports->itemText(0), "COM1: /dev/ttyUSB0");
    EXPECT_EQ(ports->itemText(1), "COM2: (none)");
    EXPECT_EQ(ports->count(), 8) << "the eight entries stay";

    // Port 1 now maps to a different device and port 2 gets one. The combo box only sees this if
    // it reads the ports again when the list opens.
    devices = {{1, "/dev/ttyUSB1"}, {2, "/dev/ttyACM0"}};
    ports->showPopup();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(ports->itemText(0), "COM1: /dev/ttyUSB1");
    EXPECT_EQ(ports->itemText(1), "COM2: /dev/ttyACM0");
    EXPECT_EQ(ports->itemText(7), "COM8: (none)");
    EXPECT_EQ(control<QLabel>("lblDevice")->text(), "/dev/ttyUSB1");
    ports->hidePopup();
    // The selected entry still carries port number 1 after the refresh, so the selection survives
    // the labels being rewritten.
    EXPECT_EQ(ports->currentData().toInt(), 1);
}

// With the fixture's default setup, every port has a device, and item n carries port number n as
// its data.
TEST_F(WindowTest, StartsWithCaptionsPortsAndDisabledButtons) {
    LoaderWindow& w = makeWindow();
    EXPECT_EQ(w.windowTitle(), "VRX5520 Loader");
    EXPECT_EQ(control<QLabel>("lblHeader")->text(),
              "VRX5640 loader, V" VRX_VERSION_MAJOR "." VRX_VERSION_MINOR " (rev " VRX_VERSION_PATCH
              ")");

    auto* ports = control<QComboBox>("cmbComPort");
    ASSERT_EQ(ports->count(), 8);
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(ports->itemText(n - 1), QString("COM%1: /dev/ttyTEST%1").arg(n));
        EXPECT_EQ(ports->itemData(n - 1).toInt(), n);
    }
    EXPECT_EQ(ports->currentIndex(), 0);
    EXPECT_EQ(control<QLabel>("lblDevice")->text(), "/dev/ttyTEST1");
    // Index 2 is the third entry, so both the device label and selectedPort follow it: port 3 and
    // "/dev/ttyTEST3".
    ports->setCurrentIndex(2);
    EXPECT_EQ(control<QLabel>("lblDevice")->text(), "/dev/ttyTEST3");
    EXPECT_EQ(w.selectedPort(), 3);

    const std::pair<const char*, const char*> captions[] = {
        {"lblState", "Closed..."},
        {"cmdTerminal", "Enable &Terminal mode"},
        {"cmdCancel", "&Cancel && Close port"},
        {"cmdStartPrimary", "Load bin's / Start primary"},
        {"cmdStartSecondary", "Start Secondary Executable"},
        {"cmdURK", "Download U/R/K images"},
        {"chkErase", "Full Erase (be patient!)"},
        {"cmdPrgFlash", "Program Flash"},
        {"cmdValidateAdrs", "Validate Addresses"},
        {"cmdOutput", "Debug Send String:"},
        {"txtOut", "4R"},
    };
    // Each control's "text" property is read generically, so one loop covers buttons, labels,
    // check boxes and line edits. The doubled ampersand in the cancel caption is how Qt shows a
    // literal "&".
    for (const auto& [control_, caption] : captions) {
        QWidget* widget = control<QWidget>(control_);
        ASSERT_TRUE(widget);
        QString text = widget->property("text").toString();
        EXPECT_EQ(text, caption) << control_;
    }
    const std::pair<const char*, const char*> frames[] = {
        {"fraComPort", "Comport control"},           {"fraExecutables", "Executables"},
        {"fraImages", "Uboot/RootFS/Kernel Images"}, {"fraFlashLdr", "Program Flash"},
        {"fraControl", "Status / Terminal output"},
    };
    for (const auto& [frame, caption] : frames)
        EXPECT_EQ(control<QGroupBox>(frame)->title(), caption) << frame;

    // Before any file is chosen, the three start buttons are disabled but Program Flash is
    // enabled. The log is empty, and the link's time-out timer has not been started.
    EXPECT_FALSE(control<QPushButton>("cmdStartPrimary")->isEnabled());
    EXPECT_FALSE(control<QPushButton>("cmdStartSecondary")->isEnabled());
    EXPECT_FALSE(control<QPushButton>("cmdURK")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("cmdPrgFlash")->isEnabled());
    EXPECT_TRUE(w.logText().isEmpty());
    EXPECT_FALSE(peer(w.link()).timTimeOut().isActive());

    auto* log = control<QPlainTextEdit>("txtStatus");
    // The status log uses a fixed-pitch font, so terminal output lines up in columns.
    EXPECT_TRUE(QFontInfo(log->font()).fixedPitch());
    EXPECT_EQ(log->parentWidget()->objectName(), "fraControl");

    // The address table starts with three columns and no rows. Rows only appear after Validate
    // Addresses runs.
    auto* table = control<QTreeWidget>("lvwAdrs");
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->headerItem()->text(0), "index");
    EXPECT_EQ(table->headerItem()->text(1), "start");
    EXPECT_EQ(table->headerItem()->text(2), "size");
    EXPECT_EQ(table->topLevelItemCount(), 0);

    // The INI path is the fixture's temporary folder joined with the INI file name. The slot name
    // table has eight entries: index 0 is empty, and indices 5 to 7 name the two boot markers and
    // the top address, which validation lists with the file slots.
    const LoaderState& state = loaderState();
    EXPECT_EQ(state.sIniFile, folder.path() + "/VRX5520_Loader.INI");
    EXPECT_FALSE(state.bCancel);
    // These are the names that the overlap messages in the validation test are built from.
    const QString names[8] = {"",
                              "Secondary Executable",
                              "UBoot image",
                              "Root FS image",
                              "Kernel image",
                              "UBoot marker (0x80000000)",
                              "UBoot marker (0x82000000)",
                              "maximum address"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(state.sSlotName[i], names[i]);
}

// Execute Script is greyed out until terminal mode is on; the entry itself
// says so, where a user who finds it greyed out looks.
TEST_F(WindowTest, ExecuteScriptSaysItWantsTerminalMode) {
    // The tool tip and the status tip carry the same text, which names the button to press first
    // and the required start of a script.
    makeWindow();
    const QAction* script = window->findChild<QAction*>("mnuExecScript");
    ASSERT_TRUE(script);
    EXPECT_FALSE(script->isEnabled());
    EXPECT_TRUE(script->toolTip().contains("\"Enable Terminal mode\" first"));
    EXPECT_EQ(script->statusTip(), script->toolTip());
    EXPECT_TRUE(script->toolTip().contains("Begin with a < line"));
}

// The progress bar sits in the third status panel. Panel 0 is a fixed caption and panel 1 holds
// free text from setStatusPanel. The monitor timer ticks every 250 ms.
TEST_F(WindowTest, StatusBarHoldsTheProgressBarAndMenusCarryTheirEntries) {
    LoaderWindow& w = makeWindow();
    auto* bar = control<QStatusBar>("staStatus");
    auto* progress = control<QProgressBar>("pgbDownload");
    ASSERT_TRUE(bar && progress);
    EXPECT_TRUE(bar->isAncestorOf(progress));
    EXPECT_EQ(progress->parentWidget()->objectName(), "staStatus.Panels(2)");
    auto* monitor = w.findChild<QTimer*>("timMonitor");
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->interval(), 250);
    EXPECT_EQ(progress->value(), 0);
    EXPECT_EQ(control<QLabel>("staStatus.Panels(0)")->text(), "Progress -->");
    w.setStatusPanel("bytes sent 1024 / 8192");
    // A fractional percentage of 12.5 shows as 12 on the progress bar.
    w.setProgress(12.5f);
    EXPECT_EQ(control<QLabel>("staStatus.Panels(1)")->text(), "bytes sent 1024 / 8192");
    EXPECT_EQ(progress->value(), 12);

    const std::pair<const char*, const char*> entries[] = {
        {"mnuLoadIni", "&Load INI file"},
        {"mnuWriteIni", "&Write INI file"},
        {"mnuExecScript", "&Execute Script"},
        {"mnuExit", "&Exit"},
        {"mnuAbout", " &About"},
    };
    // Each menu entry is found by object name and checked by caption. The leading spaces in the
    // About and File captions are part of the expected text.
    for (const auto& [entry, caption] : entries) {
        auto* action = w.findChild<QAction*>(entry);
        ASSERT_TRUE(action) << entry;
        EXPECT_EQ(action->text(), caption);
    }
    EXPECT_EQ(w.findChild<QMenu*>("mnuFile")->title(), " &File");
    EXPECT_FALSE(w.findChild<QAction*>("mnuExecScript")->isEnabled());
}

// The debug send controls and the address table sit at x positions at or beyond the window width.
// They exist, but they lie outside the visible client area.
TEST_F(WindowTest, DebugControlsAndAddressTableLieRightOfTheLaidOutArea) {
    LoaderWindow& w = makeWindow();
    w.show();
    for (const char* hidden : {"cmdOutput", "txtOut", "lvwAdrs", "cmdValidateAdrs"}) {
        QWidget* widget = control<QWidget>(hidden);
        EXPECT_GE(widget->mapTo(&w, QPoint(0, 0)).x(), w.width()) << hidden;
    }
}

// The window measures four gaps between its own size and the sizes of the status frame and the
// log. After every resize it sets those two widgets to the window size minus the gaps.
TEST_F(WindowTest, ResizeFollowsTheGapsAndSnapsBackWhenTooSmall) {
    LoaderWindow& w = makeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* frame = control<QWidget>("fraControl");
    auto* log = control<QWidget>("txtStatus");
    // The gaps are read once here, and every later check compares against these first values.
    const auto gaps = w.layoutGaps();
    ASSERT_GT(gaps.iFraHeightGap, 0);
    EXPECT_EQ(gaps.iFraHeightGap, w.height() - frame->height());
    EXPECT_EQ(gaps.iTxtWidthGap, w.width() - log->width());

    w.resize(w.width() + 100, w.height() + 50);
    // The resize is handled through events, so the test waits until the window records the new
    // width as its last width.
    ASSERT_TRUE(spinUntil([&] { return w.layoutGaps().iLastWidth == w.width(); }));
    EXPECT_EQ(frame->height(), w.height() - gaps.iFraHeightGap);
    EXPECT_EQ(log->height(), w.height() - gaps.iTxtHeightGap);
    EXPECT_EQ(frame->width(), w.width() - gaps.iFraWidthGap);
    EXPECT_EQ(log->width(), w.width() - gaps.iTxtWidthGap);
    const QSize good = w.size();

    // So small that the log would get a negative height: back to the last good size.
    w.resize(good.width(), gaps.iTxtHeightGap - 20);
    spinUntil([&] { return w.size() == good; }, 1000);
    EXPECT_EQ(w.size(), good);
    EXPECT_EQ(log->height(), good.height() - gaps.iTxtHeightGap);

    // Minimizing and restoring must leave the gaps unchanged. Otherwise a height of zero while
    // minimized would skew every later layout.
    w.showMinimized();
    QCoreApplication::processEvents();
    w.showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.layoutGaps().iFraHeightGap, gaps.iFraHeightGap);
    EXPECT_EQ(w.layoutGaps().iTxtWidthGap, gaps.iTxtWidthGap);
}

// While busy, the close is refused and cancels; the port is the running
// sequence's to close on its cancel path. Once idle, the close closes it.
TEST_F(WindowTest, ClosingWhileBusyIsRefusedButCancelsAndClosesThePortWhenIdle) {
    // OpenPort is called through the test peer, so the port is open without a load sequence
    // running. bBusy is then set by hand to make the window look busy.
    LoaderWindow& w = makeWindow();
    w.show();
    peer(w.link()).OpenPort();
    ASSERT_TRUE(pair.loaderEnd->isOpen());
    loaderState().bBusy = true;

    // close() returns false while busy, and it sets bCancel so the running sequence can stop. The
    // port is left open.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(loaderState().bCancel);
    EXPECT_TRUE(pair.loaderEnd->isOpen()) << "closed under the running sequence";

    // Once idle, the same close succeeds. It closes the port, shows "Closed..." and enables the
    // port combo box again.
    loaderState().bBusy = false;
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(pair.loaderEnd->isOpen());
    EXPECT_EQ(control<QLabel>("lblState")->text(), "Closed...");
    EXPECT_TRUE(control<QComboBox>("cmbComPort")->isEnabled());
}

// The Exit entry goes through the same close path: with nothing busy, the window hides and the
// port is closed.
TEST_F(WindowTest, ExitMenuClosesWhenIdle) {
    LoaderWindow& w = makeWindow();
    w.show();
    peer(w.link()).OpenPort();
    w.findChild<QAction*>("mnuExit")->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(pair.loaderEnd->isOpen());
}

// Each run starts from a fresh loader state, because the state is shared across windows and the
// first run would otherwise leak into the second.
TEST_F(WindowTest, CancelButtonWhenIdleClosesThePortAndLogs) {
    for (const bool slot0HasFile : {false, true}) {
        SCOPED_TRACE(slot0HasFile);
        resetLoaderState();
        LoaderWindow& w = makeWindow();
        // After browsing slot 0, the primary button is switched off by hand. The test can then see
        // whether cancel turns it back on from the slot's file rather than leaving it as it was.
        if (slot0HasFile) {
            dialogs.fileAnswers.push_back(writeFile(folder.path(), "p.bin", "xyz"));
            w.cmdBrowse_Click(0);
            control<QPushButton>("cmdStartPrimary")->setEnabled(false);
        }
        peer(w.link()).OpenPort();
        control<QPushButton>("cmdCancel")->click();
        EXPECT_FALSE(pair.loaderEnd->isOpen());
        EXPECT_EQ(control<QLabel>("lblState")->text(), "Closed...");
        // Cancel appends a closing line framed by CRLF and dashes to the log.
        EXPECT_TRUE(w.logText().endsWith("\r\n--- Closing port ---\r\n"));
        // After cancel, the primary button is enabled exactly when slot 0 has a file. The
        // secondary and image buttons stay off either way.
        EXPECT_EQ(control<QPushButton>("cmdStartPrimary")->isEnabled(), slot0HasFile);
        EXPECT_FALSE(control<QPushButton>("cmdURK")->isEnabled());
        EXPECT_FALSE(control<QPushButton>("cmdStartSecondary")->isEnabled());
    }
}

// Clicking an empty slot's box leaves it unticked. A browsed file ticks it, and after that the box
// toggles normally.
TEST_F(WindowTest, SlotBoxCanOnlyBeTickedWithAFile) {
    LoaderWindow& w = makeWindow();
    auto* check = control<QCheckBox>("chkExeURK(3)");
    check->click();
    EXPECT_FALSE(check->isChecked());
    dialogs.fileAnswers.push_back(writeFile(folder.path(), "rootfs.ubt", "data"));
    w.cmdBrowse_Click(3);
    EXPECT_TRUE(check->isChecked());
    check->click();
    EXPECT_FALSE(check->isChecked());
    check->click();
    EXPECT_TRUE(check->isChecked());
}

TEST_F(WindowTest, BrowseFillsTheSlotFromTheChosenFile) {
    LoaderWindow& w = makeWindow();
    // The file is 70000 bytes, written into a subfolder so the dialog's starting folder can be
    // checked later. The slot's address is set first, so the test can show that browsing does not
    // touch it.
    const QString path = writeFile(folder.path(), "images/kernel.bin", QByteArray(70000, 'k'));
    control<QLineEdit>("txtStartAddress(4)")->setText("0x80100000");
    dialogs.fileAnswers.push_back(path);
    control<QPushButton>("cmdBrowse(4)")->click();

    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    const FileDialogRequest& request = dialogs.fileRequests[0];
    EXPECT_EQ(request.title, "Open binary file");
    // The filter is a list of caption and pattern pairs separated by "|". filterIndex 2 selects
    // the second pair, the ".ubt" pattern, for slot 4.
    EXPECT_EQ(request.filter,
              "Binary Files (.bin)|*.bin|Uboot Image (.ubt)|*.ubt|All Files (*.*)|*.*|");
    EXPECT_EQ(request.filterIndex, 2);
    EXPECT_EQ(request.initialDir, QDir::homePath()) << "no INI file: the user's home";
    EXPECT_TRUE(request.mustExist);

    auto* file = control<QLineEdit>("txtFilNam(4)");
    // The text box shows only the file name, while the Tag property and slotPath hold the full
    // path. The tool tip holds the folder with a trailing slash.
    EXPECT_EQ(file->text(), "kernel.bin");
    EXPECT_EQ(file->property("Tag").toString(), path);
    EXPECT_EQ(w.slotPath(4), path);
    EXPECT_EQ(file->toolTip(), "Path: " + folder.path() + "/images/");
    // The size shows in hex without padding: 70000 bytes is 0x11170 (65536 + 4096 + 256 + 112).
    EXPECT_EQ(control<QLabel>("lblCodeSize(4)")->text(), "0x11170");
    EXPECT_TRUE(control<QCheckBox>("chkExeURK(4)")->isChecked());

    // The next dialog starts where this file was chosen.
    dialogs.fileAnswers.push_back(std::nullopt);
    // This answer is a cancelled dialog for slot 2. The request still records the folder of the
    // previous choice, and cancelling changes nothing, including the primary button, which only
    // slot 0 affects.
    control<QPushButton>("cmdBrowse(2)")->click();
    ASSERT_EQ(dialogs.fileRequests.size(), 2u);
    EXPECT_EQ(dialogs.fileRequests[1].initialDir, folder.path() + "/images");
    EXPECT_FALSE(control<QPushButton>("cmdStartPrimary")->isEnabled());

    // A second choice replaces name, path, size and tick but not the address.
    const QString second = writeFile(folder.path(), "k2.bin", QByteArray(0x1F, 'x'));
    // The box is unticked by hand first, so the test proves that a new choice ticks it again.
    control<QCheckBox>("chkExeURK(4)")->setChecked(false);
    dialogs.fileAnswers.push_back(second);
    w.cmdBrowse_Click(4);
    EXPECT_EQ(file->text(), "k2.bin");
    EXPECT_EQ(file->property("Tag").toString(), second);
    // The second file is 31 bytes, shown as 0x1F.
    EXPECT_EQ(control<QLabel>("lblCodeSize(4)")->text(), "0x1F");
    EXPECT_TRUE(control<QCheckBox>("chkExeURK(4)")->isChecked());
    EXPECT_EQ(control<QLineEdit>("txtStartAddress(4)")->text(), "0x80100000");
}

TEST_F(WindowTest, BrowseFilterPositionAndPrimaryButtonPerSlot) {
    LoaderWindow& w = makeWindow();
    const QString path = writeFile(folder.path(), "a.bin", "1234");
    auto* primary = control<QPushButton>("cmdStartPrimary");
    // Filter positions: 1 "Binary Files", 2 "Uboot Image". The primary slot
    // comes last, so a slot that wrongly enabled the button would show.
    const struct {
        int slot;
        int filterIndex;
        bool primaryEnabled;
    } cases[] = {
        {6, 1, false}, {5, 1, false}, {4, 2, false}, {3, 2, false},
        {2, 2, false}, {1, 1, false}, {0, 1, true},
    };
    // Before each browse, the primary button is switched off, so each row shows only what that one
    // slot's browse does to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        primary->setEnabled(false);
        dialogs.fileAnswers.push_back(path);
        w.cmdBrowse_Click(c.slot);
        // Slots 2 to 4, the image slots, open the dialog on position 2. Slots 0, 1, 5 and 6 open
        // it on position 1.
        EXPECT_EQ(dialogs.fileRequests.back().filterIndex, c.filterIndex);
        EXPECT_EQ(primary->isEnabled(), c.primaryEnabled);
    }
}

TEST_F(WindowTest, CancelledOrEmptyBrowseChangesNothing) {
    LoaderWindow& w = makeWindow();
    // A cancelled dialog (no value) and an empty path are both treated as no choice. Both requests
    // are recorded, but slot 0 stays empty and unticked.
    dialogs.fileAnswers.push_back(std::nullopt);
    dialogs.fileAnswers.push_back(QString());
    w.cmdBrowse_Click(0);
    w.cmdBrowse_Click(0);
    EXPECT_EQ(dialogs.fileRequests.size(), 2u);
    EXPECT_EQ(control<QLineEdit>("txtFilNam(0)")->text(), "");
    EXPECT_FALSE(control<QCheckBox>("chkExeURK(0)")->isChecked());
    EXPECT_FALSE(control<QPushButton>("cmdStartPrimary")->isEnabled());
}

// The second path names a file that does not exist. The name and tick follow the choice, but the
// size label keeps 0x5 from the earlier five-byte file.
TEST_F(WindowTest, BrowsedFileThatVanishedKeepsTheOldSize) {
    LoaderWindow& w = makeWindow();
    dialogs.fileAnswers.push_back(writeFile(folder.path(), "one.bin", "12345"));
    w.cmdBrowse_Click(2);
    dialogs.fileAnswers.push_back(folder.path() + "/gone.bin");
    w.cmdBrowse_Click(2);
    EXPECT_EQ(control<QLineEdit>("txtFilNam(2)")->text(), "gone.bin");
    EXPECT_EQ(control<QLabel>("lblCodeSize(2)")->text(), "0x5");
    EXPECT_TRUE(control<QCheckBox>("chkExeURK(2)")->isChecked());
}

// An address is rewritten into its normal form both when Enter is pressed and when the box loses
// focus.
TEST_F(WindowTest, AddressIsNormalisedOnEnterAndOnFocusLoss) {
    LoaderWindow& w = makeWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* box = control<QLineEdit>("txtStartAddress(0)");
    box->setFocus();
    box->setText("4096");
    // Decimal 4096 becomes 0x1000, and Enter leaves the cursor in the box.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->text(), "0x1000");
    EXPECT_TRUE(box->hasFocus()) << "Enter must not move the focus";

    auto* other = control<QLineEdit>("txtStartAddress(2)");
    other->setFocus();
    other->setText("0x1000");
    box->setFocus();
    QCoreApplication::processEvents();
    // The same value in slot 2 is padded to eight hex digits, 0x00001000, while slot 0 above kept
    // the short 0x1000. This matches the forms of the two slots' defaults.
    EXPECT_EQ(other->text(), "0x00001000");

    box->setText("0x12G4");
    other->setFocus();
    QCoreApplication::processEvents();
    // Text that does not parse as hex, here because of the G, is replaced by 0x0 when focus
    // leaves.
    EXPECT_EQ(box->text(), "0x0");
}

// Keys typed into the log are only sent while terminal mode is on. They are never echoed into the
// log text.
TEST_F(WindowTest, TypingInTerminalModeSendsTheKeyAndLeavesTheLogAlone) {
    LoaderWindow& w = makeWindow();
    w.show();
    auto* log = control<QPlainTextEdit>("txtStatus");

    // Programmed mode, port closed: nothing goes anywhere.
    QTest::keyClicks(log, "x");
    EXPECT_TRUE(pair.loaderEnd->written().isEmpty());

    // The terminal button opens the port, sets bTerminalMode and changes its own caption to the
    // disable form.
    control<QPushButton>("cmdTerminal")->click();
    ASSERT_TRUE(loaderState().bTerminalMode);
    ASSERT_TRUE(pair.loaderEnd->isOpen());
    EXPECT_EQ(control<QPushButton>("cmdTerminal")->text(), "Disable Terminal mode");
    const QString logBefore = w.logText();
    QTest::keyClicks(log, "ls");
    QTest::keyClick(log, Qt::Key_Return);
    // Return goes out as a single carriage return, so "ls" then Return is written as "ls\r".
    EXPECT_EQ(pair.loaderEnd->written(), QByteArray("ls\r"));
    EXPECT_EQ(w.logText(), logBefore);

    // Debug mode silences SendText, not typing.
    loaderState().bDebug = true;
    pair.loaderEnd->clearWritten();
    QTest::keyClicks(log, "q");
    EXPECT_EQ(pair.loaderEnd->written(), QByteArray("q"));
}

// In the log, Alt+B pulses DTR: the line goes low and then high, and no bytes are written.
TEST_F(WindowTest, AltBInTheLogPulsesDtr) {
    LoaderWindow& w = makeWindow();
    w.show();
    std::vector<bool> dtr;
    // Every DTR change seen on the board end is recorded, so the exact order of the pulse can be
    // checked.
    QObject::connect(pair.boardEnd.get(), &MemoryLine::dtrChanged,
                     [&](bool on) { dtr.push_back(on); });
    auto* log = control<QPlainTextEdit>("txtStatus");
    QTest::keyClick(log, Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(dtr.empty()) << "no pulse with the port closed";

    peer(w.link()).OpenPort();
    // Alt together with Ctrl or Shift does not trigger the pulse. Only plain Alt+B does.
    QTest::keyClick(log, Qt::Key_B, Qt::AltModifier | Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_B, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(dtr.empty()) << "Alt with another modifier is not Alt+B";
    QTest::keyClick(log, Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(dtr, (std::vector<bool>{false, true}));
    EXPECT_TRUE(pair.loaderEnd->written().isEmpty());
}

// What a close could not deliver fails the sequence without a line error: the
// window says so in the log and in the communication error box.
TEST_F(WindowTest, UndeliveredBytesAtTheCloseAreLoggedAndBoxed) {
    // Outcomes Done and Cancelled raise no box from sequenceEnded. Only Undelivered logs its text
    // inside a dashed line and shows an error box.
    LoaderWindow& w = makeWindow();
    w.sequenceEnded(SequenceOutcome{Outcome::Done, {}});
    w.sequenceEnded(SequenceOutcome{Outcome::Cancelled, "Ctrl-C"});
    EXPECT_TRUE(dialogs.boxes.empty()) << "other ends keep their own messages";
    w.sequenceEnded(SequenceOutcome{Outcome::Undelivered, "6 bytes did not go out"});
    EXPECT_TRUE(w.logText().endsWith("\r\n--- 6 bytes did not go out ---\r\n"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(dialogs.boxes[0].title, "Error");
    // The box names the selected port, COM1 by default, then a CRLF, then the outcome's text.
    EXPECT_EQ(dialogs.boxes[0].text, "Error communicating with COM1\r\n6 bytes did not go out");
}

// The debug send button writes the text of txtOut, "4R", through an open port. bDebug stays off.
TEST_F(WindowTest, DebugSendWritesTheTextWhateverTheMode) {
    LoaderWindow& w = makeWindow();
    peer(w.link()).OpenPort();
    control<QPushButton>("cmdOutput")->click();
    EXPECT_EQ(pair.loaderEnd->written(), QByteArray("4R"));
    EXPECT_FALSE(loaderState().bDebug);
}

// The log text keeps raw control characters, while the text box shows a converted form: CRLF
// becomes one line break and NUL shows as "^@".
TEST_F(WindowTest, LogKeepsControlCharactersAndReplacesTheLastOne) {
    LoaderWindow& w = makeWindow();
    auto* log = control<QPlainTextEdit>("txtStatus");
    w.writeLog("ab\r\nc");
    w.writeLog(QString(QChar(0)));
    // Six characters are stored: a, b, CR, LF, c and the NUL.
    EXPECT_EQ(w.logLength(), 6);
    EXPECT_EQ(log->toPlainText(), "ab\nc^@") << "a NUL shows in caret form";
    // A second argument of 1 replaces the last stored character, here the NUL, before appending
    // "d\r\n".
    w.writeLog("d\r\n", 1);
    EXPECT_EQ(w.logText(), "ab\r\ncd\r\n");
    EXPECT_EQ(log->toPlainText(), "ab\ncd\n");
    w.writeLog("x", 1);  // replaces the LF of the last line break
    // After the LF is replaced, a lone CR is left. The text box shows nothing for it, so "cd" and
    // "x" join on one line.
    EXPECT_EQ(w.logText(), "ab\r\ncd\rx");
    EXPECT_EQ(log->toPlainText(), "ab\ncdx");
}

// The text box's content for a log text.
QString shownForm(QStringView logText) {
    // This rebuilds what the text box should hold by joining every shown run that WindowLogRuns
    // makes from the log text.
    QString shown;
    for (const ShownLogRun& run : WindowLogRuns(logText)) shown += run.text;
    return shown;
}

// LogFrontCut returns how many characters to drop from the front. The result is 0 while within the
// bound.
TEST(LogFrontCut, DropsWholeLinesUnlessOneLineIsLongerThanTheStretchKept) {
    struct Case {
        const char* text;
        LogBound bound;
        qsizetype expected;
        const char* why;
    };
    // These bounds make each rule trigger on short strings. The last bound leaves characters and
    // lines loose and only limits an unended last line.
    const LogBound chars{4, 8, 100, 100};               // keep 4 once there are more than 8
    const LogBound lines{100, 100, 2, 3};               // keep 2 lines once there are more than 3
    const LogBound lastLine{100, 100, 100, 100, 3, 6};  // an unended line: keep 3 past 6
    // Worked example from the second case: of "abc\r\nde\r\nfg" (11 characters, more than 8), the
    // last four start at index 7, and the first line start at or after 7 is "fg" at index 9.
    const Case cases[] = {
        {"abcdefgh", chars, 0, "within the bound"},
        {"abc\r\nde\r\nfg", chars, 9, "to the start of the first whole line among the last four"},
        {"abcde\r\nfg\r\n", chars, 7, "a line that starts at the cut"},
        {"abcd\r\nefg\r\n", chars, 7, "whole lines would leave less than half: cut inside a line"},
        {"ab\r\ncdefghij", chars, 8, "one line longer than what is kept: cut inside it"},
        {"abcdefgh\r\n\r\n", chars, 10, "the first of two empty lines"},
        {"a\nb\nc\n", lines, 0, "three lines are within the bound"},
        {"a\nb\nc\nd\ne", lines, 4, "too many lines: the last two line feeds stay"},
        {"a\nb\nc\nd\n", lines, 4, "short lines keep all characters but not all lines"},
        {"ab\r\ncdefghij", lastLine, 0, "a long last line leaves the front alone"},
    };
    // The line count passed in is the number of LF characters, which is how each case is measured
    // against the line bounds.
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(LogFrontCut(text, text.count(u'\n'), c.bound), c.expected) << c.why;
    }
}

// LogLastLineCut returns how many characters to drop from the front of an unended last line. For
// example, "cdefghij" is 8 characters, more than 6, so 8 - 3 = 5 are dropped and "hij" is kept.
TEST(LogLastLineCut, CutsInsideAnOverlongLastLineOnly) {
    struct Case {
        const char* text;
        qsizetype expected;
        const char* why;
    };
    const LogBound lastLine{100, 100, 100, 100, 3, 6};  // an unended line: keep 3 past 6
    const Case cases[] = {
        {"ab\r\ncdefghij", 5, "past its mark: all but its last three, nothing before it"},
        {"ab\r\ncdefgh", 0, "at its mark"},
        {"abcdefghij\r\n", 0, "an ended line is no last line"},
        {"abcdefghij", 7, "a log of one line"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogLastLineCut(QString::fromLatin1(c.text), lastLine), c.expected) << c.why;
}

// A board that talks for hours: the log keeps its last stretch in whole
// lines, the text box shows exactly that stretch (caret forms included), and
// a replaced last character still works after a trim.
TEST_F(WindowTest, AFloodIntoTheLogKeepsItsLastStretchInWholeLines) {
    // The four line kinds mix escape sequences, NUL and other control characters, a line of more
    // than 700 characters, an empty line and an unended prompt. Trimming must keep working with
    // all of them.
    LoaderWindow& w = makeWindow();
    auto* log = control<QPlainTextEdit>("txtStatus");
    const QString lines[] = {
        QStringLiteral("U-Boot 2026.01 \x1b[31mred\x1b[0m\r\n"),
        QString(QChar(0)) + QStringLiteral("\x01\x7f\u0085 noise ") + QString(700, 'n') + "\r\n",
        QStringLiteral("\r\n"),
        QStringLiteral("=> "),
    };
    QString written;
    qsizetype longest = 0;
    // Writing stops only after three times the kept stretch has gone in, so the log has been
    // trimmed several times.
    for (int i = 0; written.size() < 3 * kLogBound.keptChars; ++i) {
        QString chunk;
        while (chunk.size() < 16384) chunk += lines[(i + chunk.size()) % 4];
        w.writeLog(chunk);
        written += chunk;
        // The largest size seen after any write must stay within the trim bound, not just the
        // final size.
        longest = std::max(longest, w.logText().size());
    }
    EXPECT_LE(longest, kLogBound.trimChars) << "the log grew past its bound";
    const QString kept = w.logText();
    // The longest line written is a bit over 700 characters. Cutting at a line start can therefore
    // keep up to that much less than keptChars, and 800 covers it.
    EXPECT_GE(kept.size(), kLogBound.keptChars - 800);
    ASSERT_TRUE(written.endsWith(kept)) << "the newest text must stay";
    // The character just before the kept text must be an LF, which shows the cut fell at the start
    // of a line.
    EXPECT_EQ(written[written.size() - kept.size() - 1], QChar('\n')) << "cut at a line start";
    EXPECT_EQ(log->toPlainText(), shownForm(kept)) << "the text box went out of step";
    EXPECT_EQ(w.logLength(), kept.size());

    // Replacing the last character must still work after trimming, in both the stored text and the
    // text box.
    w.writeLog("x", 1);
    EXPECT_EQ(w.logText(), kept.chopped(1) + "x");
    EXPECT_EQ(log->toPlainText(), shownForm(w.logText()));

    // Carriage returns become line breaks: lines are bounded as well as
    // characters, since every line costs the text box far more than a character.
    QString shortLines;
    while (shortLines.size() < 16384) shortLines += "ab\r\n";
    // Each write adds 16384 / 4 = 4096 lines, so n counts the lines written. The loop runs until
    // three times the line bound has gone in.
    for (qsizetype n = 0; n < 3 * kLogBound.trimLines; n += 4096) w.writeLog(shortLines);
    EXPECT_LE(w.logText().count(u'\n'), kLogBound.trimLines);
    EXPECT_GE(w.logText().count(u'\n'), kLogBound.keptLines);
    // Each CRLF is one block in the text box, so the block count is the LF count plus one.
    EXPECT_EQ(log->blockCount(), w.logText().count(u'\n') + 1);
    EXPECT_EQ(log->toPlainText(), shownForm(w.logText()));

    // Noise that never ends its line: the text box lays that line out again
    // on every append, so the line keeps only its last stretch.
    const QString noise = QString(4000, 'z') + QChar(0) + QStringLiteral("\x1b");
    const QString history = w.logText();
    QString tail;
    for (int i = 0; i < 64; ++i) {
        w.writeLog(noise);
        tail += noise;
        const qsizetype lastLine = w.logText().size() - (w.logText().lastIndexOf(u'\n') + 1);
        EXPECT_LE(lastLine, kLogBound.trimLastLine) << "chunk " << i;
    }
    // The final log is the earlier history unchanged, followed by only the last keptLastLine
    // characters of all the noise.
    EXPECT_EQ(w.logText(), history + tail.right(kLogBound.keptLastLine))
        << "the lines before the endless one stay";
    EXPECT_EQ(log->toPlainText(), shownForm(w.logText()));
}

// A board that ends its lines with LF alone, in terminal mode (LF is not
// shown): one endless line after the load sequence's log, which stays.
TEST_F(WindowTest, AnEndlessLineKeepsTheLinesBeforeIt) {
    LoaderWindow& w = makeWindow();
    auto* log = control<QPlainTextEdit>("txtStatus");
    // Two CRLF-ended lines stand for the load sequence's output that must survive.
    w.writeLog("Sending size .. done!\r\nSending code .. done!\r\n");
    const QString before = w.logText();
    // arg(i, 3) pads the number to three characters, so every write is 15 characters with no line
    // end. The 1000 writes make one line of 15000 characters.
    for (int i = 0; i < 1000; ++i) w.writeLog(QStringLiteral("board line %1 ").arg(i, 3));
    const qsizetype lastLine = w.logText().size() - (w.logText().lastIndexOf(u'\n') + 1);
    EXPECT_LE(lastLine, kLogBound.trimLastLine);
    EXPECT_TRUE(w.logText().startsWith(before)) << "the load sequence's lines were dropped";
    EXPECT_TRUE(w.logText().endsWith("board line 999 "));
    EXPECT_EQ(log->toPlainText(), shownForm(w.logText()));
}

// Slots 1 to 3 each get a 16-byte file. Slot 1 starts on the 0x80000000 marker, and slot 2 ends 8
// bytes past the 0x82000000 marker.
TEST_F(WindowTest, ValidateAddressesFillsTheTableAndShowsOneBoxPerProblem) {
    LoaderWindow& w = makeWindow();
    const QString image = writeFile(folder.path(), "img.bin", QByteArray(0x10, 'i'));
    for (int slot : {1, 2, 3}) {
        dialogs.fileAnswers.push_back(image);
        w.cmdBrowse_Click(slot);
    }
    control<QLineEdit>("txtStartAddress(1)")->setText("0x80000000");
    control<QLineEdit>("txtStartAddress(2)")->setText("0x81FFFFF8");
    control<QLineEdit>("txtStartAddress(3)")->setText("0x80001000");
    control<QPushButton>("cmdValidateAdrs")->click();

    // Each overlap gets its own box: marker 5 [0, 4) overlaps slot 1 [0, 0x10), and slot 2
    // [0x01FFFFF8, 0x02000008) overlaps marker 6 at 0x02000000. sMsg keeps the text of the last
    // box.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    for (const auto& box : dialogs.boxes) {
        EXPECT_EQ(box.icon, MessageIcon::Exclamation);
        EXPECT_EQ(box.title, "Address overlap or too large");
    }
    EXPECT_EQ(dialogs.boxes[0].text,
              "Address range for the UBoot marker (0x80000000)\r\noverlaps the address range "
              "for Secondary Executable");
    EXPECT_EQ(dialogs.boxes[1].text,
              "Address range for the UBoot image\r\noverlaps the address range for UBoot "
              "marker (0x82000000)");
    EXPECT_EQ(loaderState().sMsg, dialogs.boxes[1].text);

    auto* table = control<QTreeWidget>("lvwAdrs");
    // Rows are sorted by start, and each start shows without its 0x80000000 base. Index 5 is the
    // marker with size 4, and indices 6 and 7 are the second marker and the top address, with no
    // size.
    const QStringList expected[] = {{"5", "0x00000000", "0x4"},  {"1", "0x00000000", "0x10"},
                                    {"3", "0x00001000", "0x10"}, {"2", "0x01FFFFF8", "0x10"},
                                    {"6", "0x02000000", ""},     {"7", "0x04000000", ""}};
    ASSERT_EQ(table->topLevelItemCount(), 6);
    for (int row = 0; row < 6; ++row) {
        const QTreeWidgetItem* item = table->topLevelItem(row);
        EXPECT_EQ((QStringList{item->text(0), item->text(1), item->text(2)}), expected[row])
            << "row " << row;
    }

    // Fixed: the table is rebuilt, no box, true.
    dialogs.boxes.clear();
    // Slot 1 now starts at offset 4, just after the 4-byte marker, and slot 2 ends exactly at
    // 0x02000000. Touching ranges are not overlaps, so checkAddresses returns true and clears
    // sMsg.
    control<QLineEdit>("txtStartAddress(1)")->setText("0x80000004");
    control<QLineEdit>("txtStartAddress(2)")->setText("0x81FFFFF0");
    EXPECT_TRUE(w.checkAddresses());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(loaderState().sMsg, "");
    EXPECT_EQ(table->topLevelItemCount(), 6);
}

TEST_F(WindowTest, ErrorsLetThroughInDebugModeAreShownNotFatal) {
    LoaderWindow& w = makeWindow();
    // The port is set to refuse to open, and debug mode is on. Start primary then shows the error
    // in a box instead of failing, and the window is left not busy with the port closed.
    pair.loaderEnd->setRefusedDevices({"/dev/ttyTEST1"});
    loaderState().bDebug = true;
    control<QPushButton>("cmdStartPrimary")->setEnabled(true);
    control<QPushButton>("cmdStartPrimary")->click();
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().title, "Error");
    EXPECT_EQ(dialogs.boxes.back().icon, MessageIcon::Exclamation);
    EXPECT_FALSE(loaderState().bBusy) << "the window can still be closed";
    EXPECT_FALSE(pair.loaderEnd->isOpen());
    w.show();
    EXPECT_TRUE(w.close());
}

// The write INI entry only shows an information box naming the INI path. No file is created.
TEST_F(WindowTest, WriteIniMenuOnlyTellsTheUserToEditTheFile) {
    LoaderWindow& w = makeWindow();
    w.findChild<QAction*>("mnuWriteIni")->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, MessageIcon::Information);
    EXPECT_EQ(dialogs.boxes[0].title, "Not yet implemented");
    EXPECT_EQ(dialogs.boxes[0].text, "Not yet implemented. Please edit " + folder.path() +
                                         "/VRX5520_Loader.INI yourselfes");
    EXPECT_FALSE(QFile::exists(loaderState().sIniFile));
}

TEST_F(WindowTest, AboutBoxShowsTitleVersionAndStartsTheSystemInfoTool) {
    makeWindow();
    // The about box is built with the fixture's dialog recorder, so its message boxes show up in
    // dialogs.boxes.
    AboutBox box(dialogs);
    EXPECT_EQ(box.windowTitle(), "About VRX5520_Loader");
    EXPECT_EQ(box.findChild<QLabel*>("lblTitle")->text(), "VRX5520_Loader");
    EXPECT_EQ(box.findChild<QLabel*>("lblVersion")->text(),
              "Version " VRX_VERSION_MAJOR "." VRX_VERSION_MINOR "." VRX_VERSION_PATCH);

    QStringList started;
    // The starter and the tool finder are injected, so clicking System Info starts the path the
    // finder returned and shows no box when the start succeeds.
    box.setStarter([&](const QString& program) {
        started << program;
        return true;
    });
    box.setToolFinder([] { return QString("/usr/bin/hardinfo"); });
    box.findChild<QPushButton*>("cmdSysInfo")->click();
    EXPECT_EQ(started, QStringList{"/usr/bin/hardinfo"});
    EXPECT_TRUE(dialogs.boxes.empty());

    // A tool that is not found and a tool that fails to start give the same message box.
    for (const bool found : {false, true}) {
        box.setToolFinder([found] { return found ? QString("/usr/bin/broken") : QString(); });
        box.setStarter([](const QString&) { return false; });
        box.cmdSysInfo_Click();
        ASSERT_FALSE(dialogs.boxes.empty());
        EXPECT_EQ(dialogs.boxes.back().text, "System Information Is Unavailable At This Time");
        EXPECT_EQ(dialogs.boxes.back().title, "VRX5520_Loader");
    }
}

// Two executable files are made in a temporary folder. The expected result shows that the order of
// the tool list, not the folder, decides which one is returned. An unknown name gives an empty
// string.
TEST(FindSystemInfoTool, TakesTheFirstToolOnThePath) {
    QTemporaryDir dir;
    for (const char* name : {"kinfocenter", "hardinfo"}) {
        QFile tool(dir.path() + "/" + name);
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    EXPECT_EQ(FindSystemInfoTool(kSystemInfoTools, {dir.path()}), dir.path() + "/hardinfo");
    EXPECT_EQ(FindSystemInfoTool({"no-such-tool"}, {dir.path()}), "");
}

}  // namespace
}  // namespace vrx::test
