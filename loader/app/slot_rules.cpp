/*
 * Builds the SlotFill values that the INI file or a browsed file puts into slots, and serves the
 * fixed slot names and initial address texts. IniSlotFills reads every slot's value before it
 * parses any of them. Each non-empty value then becomes a found or a missing fill, depending on
 * whether its file exists. The only stored state is the static table of names.
 */
#include "app/slot_rules.h"

#include "app/address_check.h"
#include "app/ini_file.h"
#include "files/file_paths.h"

namespace vrx {

namespace {

// One entry per slot, indexed by slot number; InitialAddressText indexes it directly, so slot must
// lie in 0..kSlotCount-1.
constexpr const char* kInitialAddress[kSlotCount] = {
    "0x0", "0x80000000", "0x80000000", "0x80000000", "0x80000000", "0x00000000", "0x0",
};

// An unreadable size becomes an empty text rather than nullopt, so it still replaces the size the
// slot shows.
SlotFill foundFile(const QString& path, const QString& addressText, int slot) {
    SlotFill fill;
    fill.address = NormalizeAddressText(addressText, slot);
    fill.size = FileSizeText(path).value_or(QString());
    fill.name = FileNameOf(path);
    fill.path = path;
    fill.toolTip = QStringLiteral("Path: ") + DirectoryOf(path);
    fill.ticked = true;
    return fill;
}

// The path stays empty, so the slot counts as having no file; the INI path is kept in missingPath,
// and the primary and flash image slots get 0x0000 while the others get 0x80000004.
SlotFill missingFile(const QString& path, int slot) {
    SlotFill fill;
    fill.name = QStringLiteral("CAN'T FIND: ") + FileNameOf(path);
    fill.toolTip = QStringLiteral("File Not Found, check .INI file");
    fill.address = (slot == kPrimarySlot || slot == kFlashImageSlot) ? QStringLiteral("0x0000")
                                                                     : QStringLiteral("0x80000004");
    fill.size = QString();
    fill.ticked = false;
    fill.missingPath = path;
    return fill;
}

}  // namespace

const std::array<QString, 8>& SlotNames() {
    static const std::array<QString, 8> names = {
        QString(),
        QStringLiteral("Secondary Executable"),
        QStringLiteral("UBoot image"),
        QStringLiteral("Root FS image"),
        QStringLiteral("Kernel image"),
        QStringLiteral("UBoot marker (0x80000000)"),
        QStringLiteral("UBoot marker (0x82000000)"),
        QStringLiteral("maximum address"),
    };
    return names;
}

QString InitialAddressText(int slot) {
    return QString::fromLatin1(kInitialAddress[slot]);
}

std::array<std::optional<SlotFill>, kSlotCount> IniSlotFills(const QString& iniFile,
                                                             const QString& folder) {
    std::array<QString, kSlotCount> values;
    for (int i = 0; i < kSlotCount; ++i)
        values[i] = ReadIniValue(iniFile, kIniSlotKeys[i].section, kIniSlotKeys[i].key);

    std::array<std::optional<SlotFill>, kSlotCount> fills;
    for (int i = 0; i < kSlotCount; ++i) {
        if (values[i].isEmpty()) continue;
        const IniSlotValue entry = ParseIniSlotValue(values[i], folder);
        fills[i] = FileExists(entry.path, true) ? foundFile(entry.path, entry.address, i)
                                                : missingFile(entry.path, i);
    }
    return fills;
}

SlotFill BrowsedSlotFill(const QString& path) {
    SlotFill fill;
    fill.name = FileNameOf(path);
    fill.path = path;
    fill.toolTip = QStringLiteral("Path: ") + DirectoryOf(path);
    // The size keeps FileSizeText's optional as it is, and the address is never set, so both can
    // leave the slot's old text.
    fill.size = FileSizeText(path);
    fill.ticked = true;
    return fill;
}

}  // namespace vrx
