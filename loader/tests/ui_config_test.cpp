// The window's widget-free helpers: path rules, the INI reader, the file
// dialog's filter list and the display check.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <map>

#include "app/display_check.h"
#include "app/ini_file.h"
#include "files/file_paths.h"
#include "tests/ui_test_support.h"
#include "ui/qt_dialogs.h"

namespace vrx {
namespace {

using test::writeFile;

// Paths split at '/'. DirectoryOf keeps the trailing slash, so joining it with FileNameOf gives
// back the input. ResolvePath keeps an absolute path and joins a relative one to the base with one
// slash; an empty one gives just the base and a slash.
TEST(FilePaths, SplitAndResolveWithLinuxRules) {
    EXPECT_EQ(DirectoryOf("/opt/vrx/boot.bin"), "/opt/vrx/");
    EXPECT_EQ(FileNameOf("/opt/vrx/boot.bin"), "boot.bin");
    EXPECT_EQ(DirectoryOf("boot.bin"), "");
    EXPECT_EQ(FileNameOf("boot.bin"), "boot.bin");
    EXPECT_EQ(DirectoryOf("/opt/vrx/"), "/opt/vrx/");
    EXPECT_EQ(FileNameOf("/opt/vrx/"), "");
    EXPECT_EQ(ResolvePath("/abs/k.bin", "/prog"), "/abs/k.bin");
    EXPECT_EQ(ResolvePath("images/k.bin", "/prog"), "/prog/images/k.bin");
    EXPECT_EQ(ResolvePath("", "/prog"), "/prog/");
}

// The second argument makes FileExists reject empty files, so the empty file passes only when it
// is false. A folder, a missing path and an empty string fail either way. FileSizeText gives hex
// text, "0x1" for one byte, and nullopt for a missing file.
TEST(FilePaths, FileExistsTellsFilesFromEmptyFilesAndFolders) {
    QTemporaryDir dir;
    const QString empty = writeFile(dir.path(), "empty.bin", "");
    const QString full = writeFile(dir.path(), "full.bin", "x");
    EXPECT_FALSE(FileExists(empty, true));
    EXPECT_TRUE(FileExists(empty, false));
    EXPECT_TRUE(FileExists(full, true));
    EXPECT_FALSE(FileExists(dir.path() + "/missing.bin", false));
    EXPECT_FALSE(FileExists(dir.path(), false));
    EXPECT_FALSE(FileExists("", false));
    EXPECT_EQ(FileSizeText(full), "0x1");
    EXPECT_EQ(FileSizeText(dir.path() + "/missing.bin"), std::nullopt);
}

// The text mixes CR LF and LF endings, padded keys and values, quotes and a comment line. Sections
// and keys match in any case, and the first of two equal keys wins. Outer spaces and quotes are
// stripped but inner ones kept, as in "boot/p.bin , 0x10". A missing key, section or file gives an
// empty string.
TEST(IniFile, ValuesAreFoundWithoutRegardToCase) {
    QTemporaryDir dir;
    const QString ini = writeFile(dir.path(), "t.INI",
                                  "; a comment\r\n"
                                  "[binfiles]\r\n"
                                  "  primary = boot/p.bin , 0x10 \r\n"
                                  "Secondary=\"quoted.bin\"\r\n"
                                  "PRIMARY=second-one-ignored\r\n"
                                  "[ImgFiles]\n"
                                  "kernel=k.bin\n"
                                  "[PORTS]\n"
                                  "COM1=/dev/pts/7\n"
                                  "com3 = /dev/ttyUSB0\n"
                                  "COM4=~/vrx-board\n"
                                  "COM5=~other/board\n"
                                  "COM9=/dev/ttyS9\n"
                                  "LPT1=/dev/lp0\n");
    EXPECT_EQ(ReadIniValue(ini, "BINFILES", "PRIMARY"), "boot/p.bin , 0x10");
    EXPECT_EQ(ReadIniValue(ini, "BinFiles", "SECONDARY"), "quoted.bin");
    EXPECT_EQ(ReadIniValue(ini, "IMGFILES", "KERNEL"), "k.bin");
    EXPECT_EQ(ReadIniValue(ini, "IMGFILES", "UBOOT"), "");
    EXPECT_EQ(ReadIniValue(ini, "NOSECTION", "KERNEL"), "");
    EXPECT_EQ(ReadIniValue(dir.path() + "/missing.INI", "BINFILES", "PRIMARY"), "");
    // Ports are keyed by the number after COM, in any case. A leading "~/" expands to the home
    // folder, while "~other" stays as written. COM9 and LPT1 are not returned.
    const QMap<int, QString> ports = ReadIniPorts(ini);
    EXPECT_EQ(ports, (QMap<int, QString>{{1, "/dev/pts/7"},
                                         {3, "/dev/ttyUSB0"},
                                         {4, QDir::homePath() + "/vrx-board"},
                                         {5, "~other/board"}}));
}

// Saved by an editor as "Unicode" or as UTF-8 with a byte order mark: the same
// values as the plain file.
TEST(IniFile, AByteOrderMarkSaysHowTheFileIsWritten) {
    QTemporaryDir dir;
    // The ö makes a wrong decoding change the value. Each encoding below writes the text with its
    // byte order mark, and all must read back alike.
    const QString text =
        "[BINFILES]\r\nPRIMARY=b\u00f6ot.bin,0x10\r\n[PORTS]\r\nCOM2=/dev/ttyUSB1\r\n";
    for (const auto encoding : {QStringConverter::Utf8, QStringConverter::Utf16LE,
                                QStringConverter::Utf16BE, QStringConverter::Utf32LE}) {
        SCOPED_TRACE(QStringConverter::nameForEncoding(encoding));
        QStringEncoder encode(encoding, QStringEncoder::Flag::WriteBom);
        const QByteArray bytes = encode(text);
        const QString ini = writeFile(dir.path(), "t.INI", bytes);
        EXPECT_EQ(ReadIniValue(ini, "BINFILES", "PRIMARY"), "b\u00f6ot.bin,0x10");
        EXPECT_EQ(ReadIniPorts(ini), (QMap<int, QString>{{2, "/dev/ttyUSB1"}}));
    }
}

// The 1000-character value has no line end after it; only its first 254 characters come back.
TEST(IniFile, LongValuesAreCutTo254Characters) {
    QTemporaryDir dir;
    const QByteArray longValue(1000, 'a');
    const QString ini = writeFile(dir.path(), "t.INI", "[BINFILES]\nPRIMARY=" + longValue);
    EXPECT_EQ(ReadIniValue(ini, "BINFILES", "PRIMARY"), QString(254, 'a'));
}

// ParseIniSlotValue takes the path before the first comma and the address after it, trimmed, and
// ignores any further field. Backslashes become slashes, and a relative path resolves against the
// second argument. With no comma the address is "0"; a trailing comma gives an empty address.
TEST(IniFile, SlotValueSplitsPathAndAddress) {
    struct Case {
        const char* value;
        const char* path;
        const char* address;
    } cases[] = {
        {"boot\\primary.bin,0x0", "/prog/boot/primary.bin", "0x0"},
        {"/work/second.bin, 0x80000004 ,ignored", "/work/second.bin", "0x80000004"},
        {"kernel.bin", "/prog/kernel.bin", "0"},
        {" kernel.bin , 0x10", "/prog/kernel.bin", "0x10"},
        {",0x10", "/prog/", "0x10"},
        {"images/kernel.bin,", "/prog/images/kernel.bin", ""},
    };
    for (const Case& c : cases) {
        const IniSlotValue v = ParseIniSlotValue(c.value, "/prog");
        EXPECT_EQ(v.path, c.path) << c.value;
        EXPECT_EQ(v.address, c.address) << c.value;
    }
}

// Each description|pattern pair becomes "description (patterns)", and the trailing empty field is
// dropped. Semicolons between patterns become spaces, and "*.*" becomes "*" so that names without
// a dot also match.
TEST(QtNameFilters, PipeListBecomesQtFilters) {
    EXPECT_EQ(QtNameFilters("Binary Files (.bin)|*.bin|Uboot Image (.ubt)|*.ubt|All Files "
                            "(*.*)|*.*|"),
              (QStringList{"Binary Files (.bin) (*.bin)", "Uboot Image (.ubt) (*.ubt)",
                           "All Files (*.*) (*)"}))
        << "All Files must show extensionless images such as zImage";
    EXPECT_EQ(QtNameFilters("Scripts|*.scr;*.txt"), (QStringList{"Scripts (*.scr *.txt)"}));
    EXPECT_EQ(QtNameFilters("Script Files (.scr)|*.scr|All Files (*.*)|*.*|"),
              (QStringList{"Script Files (.scr) (*.scr)", "All Files (*.*) (*)"}));
    EXPECT_EQ(QtNameFilters("Mixed|*.bin;*.*"), (QStringList{"Mixed (*.bin *)"}));
}

// MissingDisplayMessage gets the program path and a reader for environment variables. Any one of
// DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM being set gives nullopt.
TEST(DisplayCheck, AnyDisplayOrChosenPlatformIsEnough) {
    const std::map<std::string, QString> settings[] = {{{"DISPLAY", ":0"}},
                                                       {{"WAYLAND_DISPLAY", "wayland-0"}},
                                                       {{"QT_QPA_PLATFORM", "offscreen"}}};
    for (const auto& env : settings) {
        // This reader stands in for the environment: a variable the map lacks reads as an empty
        // QString.
        const auto reader = [&env](const char* name) {
            const auto it = env.find(name);
            return it == env.end() ? QString() : it->second;
        };
        EXPECT_EQ(MissingDisplayMessage("/opt/VRX5520_Loader", reader), std::nullopt);
    }
    const auto none = [](const char*) { return QString(); };
    // With nothing set, the message names xvfb-run with the program path passed in.
    const auto message = MissingDisplayMessage("/opt/VRX5520_Loader", none);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->contains("needs a display"));
    EXPECT_TRUE(message->contains("xvfb-run -a /opt/VRX5520_Loader"));
    // An installed program has no source tree to point into: the user is told
    // the package to install.
    EXPECT_TRUE(message->contains("apt-get install xvfb")) << message->toStdString();
    EXPECT_FALSE(message->contains("scripts/")) << message->toStdString();
}

}  // namespace
}  // namespace vrx
