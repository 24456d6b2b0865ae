// The INI file as the window reads it: the start-up load and its "No file"
// box, the slot states an INI text leads to, and loading again from the menu.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/ini_location.h"
#include "tests/ui_test_support.h"

namespace vrx::test {
namespace {

// One slot's widgets, read back: the file-name box's text, its Tag property holding the full path,
// its tool tip, the start address box, the size label and the tick box. The defaulted == lets
// EXPECT_EQ compare whole slots.
struct SlotState {
    QString name;
    QString tag;
    QString tip;
    QString address;
    QString size;
    bool ticked;
    bool operator==(const SlotState&) const = default;
};

// Lets gtest print a SlotState readably when a comparison fails.
std::ostream& operator<<(std::ostream& out, const SlotState& s) {
    return out << "{" << s.name.toStdString() << ", tag " << s.tag.toStdString() << ", tip "
               << s.tip.toStdString() << ", " << s.address.toStdString() << ", "
               << s.size.toStdString() << ", " << (s.ticked ? "ticked" : "clear") << "}";
}

class IniTest : public WindowTest {
  protected:
    // The INI is written into the folder the window treats as the program's own, the place
    // searched first.
    void writeIni(const QByteArray& text) { writeFile(folder.path(), "VRX5520_Loader.INI", text); }

    SlotState slot(int i) {
        auto* name = control<QLineEdit>(indexedName("txtFilNam", i));
        return {name->text(),
                name->property("Tag").toString(),
                name->toolTip(),
                control<QLineEdit>(indexedName("txtStartAddress", i))->text(),
                control<QLabel>(indexedName("lblCodeSize", i))->text(),
                control<QCheckBox>(indexedName("chkExeURK", i))->isChecked()};
    }
    // The expected state of a slot whose file was found: the name box shows the file name and Tag
    // the full path. The tip shows "Path: " and the folder with a trailing slash, and the slot is
    // ticked.
    SlotState loaded(int, const QString& relative, const char* address, const char* size) {
        const QString path = folder.path() + "/" + relative;
        return {QFileInfo(path).fileName(),
                path,
                "Path: " + QFileInfo(path).path() + "/",
                address,
                size,
                true};
    }
    // The expected state when the named file is missing or empty: the name box shows CAN'T FIND
    // and the name, Tag and size are cleared, and the slot is unticked. The address is a fixed
    // per-slot value, not the INI's: ROOTFS=,0x80000010 still shows 0x80000004.
    SlotState missing(const char* name, const char* address) {
        return {QString("CAN'T FIND: ") + name,
                "",
                "File Not Found, check .INI file",
                address,
                "",
                false};
    }
    // Addresses each slot shows before any INI value reaches it; every slot is unnamed and
    // unticked.
    SlotState initial(int i) {
        const char* addresses[] = {"0x0",        "0x80000000", "0x80000000", "0x80000000",
                                   "0x80000000", "0x00000000", "0x0"};
        return {"", "", "", addresses[i], "", false};
    }
};

// Runs twice, once with no INI and once with an empty one. Each must give one information box
// naming both places searched and the examples folder, and leave Start Primary disabled. Resetting
// the window lets the second pass start fresh.
TEST_F(IniTest, MissingOrEmptyIniShowsTheNoFileBoxAndKeepsTheInitialSlots) {
    for (const bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile);
        if (emptyFile) writeIni("");
        makeWindow();
        ASSERT_EQ(startupBoxes.size(), 1u);
        EXPECT_EQ(startupBoxes[0].icon, MessageIcon::Information);
        EXPECT_EQ(startupBoxes[0].title, "No file");
        EXPECT_EQ(startupBoxes[0].text, "No INI File found. Expect " + folder.path() +
                                            "/VRX5520_Loader.INI or " + userIniFolder() +
                                            "/VRX5520_Loader.INI\r\nDefault values are NOT set!"
                                            "\r\nTo begin, copy the example " +
                                            ExamplesFolder(folder.path()) +
                                            "/VRX5520_Loader.INI into " + userIniFolder() +
                                            "/ and edit it.");
        for (int i = 0; i < kSlotCount; ++i) EXPECT_EQ(slot(i), initial(i)) << i;
        EXPECT_FALSE(control<QPushButton>("cmdStartPrimary")->isEnabled());
        window.reset();
    }
}

// An installed program sits in /usr/bin, which its users cannot write: the
// INI file in the user's configuration folder serves them, with paths
// relative to that folder, and the file dialogs start there.
// The package may be installed under another prefix than the build was
// configured with: the examples are found from where the program is.
TEST(ExamplesFolder, LiesBesideTheProgramsFolderUnderAnyPrefix) {
    // The examples folder is share/doc/vrx5520-loader/examples under the parent of the program's
    // folder, whatever that prefix is.
    for (const char* prefix : {"/usr", "/usr/local", "/opt/vrx5520"})
        EXPECT_EQ(ExamplesFolder(QString(prefix) + "/bin"),
                  QString(prefix) + "/share/doc/vrx5520-loader/examples");
}

// Both folders hold images/primary.bin, sized 0x10 and 0x20. The size label 0x10 proves that
// relative paths resolve against the user's folder, whose INI is read when none is beside the
// program.
TEST_F(IniTest, TheUsersConfigFolderServesWhenNoIniIsBesideTheProgram) {
    writeFile(userIniFolder(), "images/primary.bin", QByteArray(0x10, 'p'));
    writeFile(folder.path(), "images/primary.bin", QByteArray(0x20, 'x'));
    writeFile(userIniFolder(), "VRX5520_Loader.INI",
              "[BINFILES]\nPRIMARY=images/primary.bin,0x0\n");
    makeWindow();
    EXPECT_TRUE(startupBoxes.empty());
    EXPECT_EQ(loaderState().sIniFile, userIniFolder() + "/VRX5520_Loader.INI");
    const QString path = userIniFolder() + "/images/primary.bin";
    EXPECT_EQ(slot(0), (SlotState{"primary.bin", path, "Path: " + userIniFolder() + "/images/",
                                  "0x0000", "0x10", true}));

    // A nullopt answer means no file was chosen, so only the dialog's request is recorded.
    dialogs.fileAnswers.push_back(std::nullopt);
    control<QPushButton>(indexedName("cmdBrowse", 1))->click();
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].initialDir, QDir::homePath())
        << "images and scripts do not live beside the INI file in ~/.config";
}

// Both folders hold an INI naming different files; the slot's name shows which one was read.
TEST_F(IniTest, TheIniBesideTheProgramComesFirst) {
    writeFile(userIniFolder(), "VRX5520_Loader.INI", "[BINFILES]\nPRIMARY=user.bin\n");
    writeFile(folder.path(), "beside.bin", "b");
    writeIni("[BINFILES]\nPRIMARY=beside.bin\n");
    makeWindow();
    EXPECT_EQ(loaderState().sIniFile, folder.path() + "/VRX5520_Loader.INI");
    EXPECT_EQ(slot(0).name, "beside.bin");
}

TEST_F(IniTest, WithoutAnyIniTheFileDialogsStartInTheUsersHome) {
    makeWindow();
    dialogs.fileAnswers.push_back(std::nullopt);
    control<QPushButton>(indexedName("cmdBrowse", 0))->click();
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].initialDir, QDir::homePath());
}

// Slots 0 to 6 map to PRIMARY, SECONDARY, UBOOT, ROOTFS, KERNEL, FLASH and FL_BURN. The cases:
// decimal 4096 shows as 0x1000, and an extra third field is ignored. There is an absolute path, an
// unparsable 0x12G4 giving 0x0, and an empty path. An &h address is read, the 70000-byte kernel
// shows as 0x11170, and an empty file counts as missing.
TEST_F(IniTest, ValuesFillTheSlots) {
    writeFile(folder.path(), "boot/primary.bin", QByteArray(0x123, 'p'));
    writeFile(folder.path(), "second.bin", QByteArray(16, 's'));
    writeFile(folder.path(), "images/kernel.bin", QByteArray(70000, 'k'));
    writeFile(folder.path(), "flash.bin", QByteArray(2, 'f'));
    writeFile(folder.path(), "empty.bin", "");
    const QString absolute = writeFile(folder.path(), "abs/uboot.ubt", "u");
    writeIni(
        "[BINFILES]\r\n"
        "PRIMARY=boot\\primary.bin,4096\r\n"
        "SECONDARY=second.bin , 0x80000004 , extra\r\n"
        "FLASH=flash.bin\r\n"
        "FL_BURN=empty.bin,0x10\r\n"
        "[imgfiles]\r\n"
        "uboot=" +
        absolute.toUtf8() +
        ",0x12G4\r\n"
        "ROOTFS=,0x80000010\r\n"
        "KERNEL=images\\kernel.bin,&h80100000\r\n");
    makeWindow();
    EXPECT_TRUE(startupBoxes.empty());
    EXPECT_EQ(slot(0), loaded(0, "boot/primary.bin", "0x1000", "0x123"));
    EXPECT_EQ(slot(1), loaded(1, "second.bin", "0x80000004", "0x10"));
    EXPECT_EQ(slot(2), loaded(2, "abs/uboot.ubt", "0x0", "0x1"));
    EXPECT_EQ(slot(3), missing("", "0x80000004"));
    EXPECT_EQ(slot(4), loaded(4, "images/kernel.bin", "0x80100000", "0x11170"));
    EXPECT_EQ(slot(5), loaded(5, "flash.bin", "0x00000000", "0x2"));
    EXPECT_EQ(slot(6), missing("empty.bin", "0x80000004"));
    // Start Primary is enabled even though two slots lack their files.
    EXPECT_TRUE(control<QPushButton>("cmdStartPrimary")->isEnabled());
}

// A value with no address gives zero in the slot's width: four digits in slots 0 and 6, eight
// elsewhere. Every slot whose file is found is ticked.
TEST_F(IniTest, PathOnlyMeansAddressZeroInEachSlotsWidth) {
    writeFile(folder.path(), "a.bin", "a");
    writeIni(
        "[BINFILES]\nPRIMARY=a.bin\nSECONDARY=a.bin\nFLASH=a.bin\nFL_BURN=a.bin\n"
        "[IMGFILES]\nUBOOT=a.bin\nROOTFS=a.bin\nKERNEL=a.bin\n");
    makeWindow();
    const char* expected[kSlotCount] = {"0x0000",     "0x00000000", "0x00000000", "0x00000000",
                                        "0x00000000", "0x00000000", "0x0000"};
    for (int i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(slot(i).address, expected[i]) << i;
        EXPECT_TRUE(slot(i).ticked) << i;
    }
}

// Only the slots the INI names change; slots 1 to 4 keep their initial state. Clicking slot 0's
// tick box leaves it clear, and with no primary file Start Primary stays disabled.
TEST_F(IniTest, MissingFilesClearTheirSlots) {
    writeIni("[BINFILES]\nPRIMARY=nothere/p.bin,0x0\nFLASH=gone.bin,0x100\nFL_BURN=gone.bin\n");
    makeWindow();
    EXPECT_EQ(slot(0), missing("p.bin", "0x0000"));
    EXPECT_EQ(slot(5), missing("gone.bin", "0x0000"));
    EXPECT_EQ(slot(6), missing("gone.bin", "0x80000004"));
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(slot(i), initial(i)) << i;
    control<QCheckBox>("chkExeURK(0)")->click();
    EXPECT_FALSE(slot(0).ticked) << "a slot without a file cannot be ticked";
    EXPECT_FALSE(control<QPushButton>("cmdStartPrimary")->isEnabled());
}

// After the start-up load, slot 3 is filled from the file dialog and slot 0's address box is
// edited. Loading again, by the menu action or by calling the handler, restores slot 0 from the
// INI. Slot 3, which the INI leaves out, stays as chosen.
TEST_F(IniTest, LoadingAgainReplacesOnlySlotsWithValues) {
    writeFile(folder.path(), "p.bin", "pp");
    writeIni("[BINFILES]\nPRIMARY=p.bin,0x20\n");
    LoaderWindow& w = makeWindow();
    const SlotState first = slot(0);

    dialogs.fileAnswers.push_back(writeFile(folder.path(), "chosen.ubt", "ccc"));
    w.cmdBrowse_Click(3);
    control<QLineEdit>("txtStartAddress(0)")->setText("0x0040");
    const SlotState chosen = slot(3);

    w.findChild<QAction*>("mnuLoadIni")->trigger();
    EXPECT_EQ(slot(0), first);
    EXPECT_EQ(slot(3), chosen);
    w.mnuLoadIni_Click();
    EXPECT_EQ(slot(0), first);
    EXPECT_TRUE(dialogs.boxes.empty()) << "loading shows no box";
}

// Without any INI, a load from the menu keeps the browsed slot and, unlike the start-up load,
// shows no box.
TEST_F(IniTest, MenuLoadWithoutIniChangesNothing) {
    LoaderWindow& w = makeWindow();
    dialogs.fileAnswers.push_back(writeFile(folder.path(), "x.bin", "x"));
    w.cmdBrowse_Click(1);
    const SlotState before = slot(1);
    w.mnuLoadIni_Click();
    EXPECT_EQ(slot(1), before);
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace vrx::test
