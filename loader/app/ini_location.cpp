/*
 * Finds the loader's INI file by trying the program folder and then the user's configuration
 * folder, and builds the message shown when neither holds one. FindIniFile records every place it
 * tried, so MissingIniText can name them.
 */
#include "app/ini_location.h"

#include <QDir>
#include <QFileInfo>

#include "app/install_paths.h"
#include "files/file_paths.h"

namespace vrx {

// Derived from file each time it is called, so it also gives the folder of the fallback path when
// nothing was found.
QString IniLocation::folder() const {
    return QFileInfo(file).absolutePath();
}

QString UserConfigFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME must be absolute; a relative value is ignored, as other desktop programs do.
    if (!base.startsWith(QLatin1Char('/'))) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + QLatin1String(kUserConfigFolderName);
}

IniLocation FindIniFile(const QString& programFolder, const QString& iniName) {
    IniLocation location;
    const QString beside = programFolder + QLatin1Char('/') + iniName;
    const QString user = UserConfigFolder() + QLatin1Char('/') + iniName;
    location.places = {beside, user};
    location.programFolder = programFolder;
    for (const QString& place : std::as_const(location.places)) {
        // FileExists with rejectEmpty set skips an empty file, so an empty file beside the program
        // lets the user's copy win.
        if (FileExists(place, true)) {
            location.file = place;
            location.found = true;
            return location;
        }
    }
    // With nothing found, a program in a folder the user cannot write, such as an installed
    // /usr/bin, points at the user's folder instead.
    location.file = QFileInfo(programFolder).isWritable() ? beside : user;
    return location;
}

QString ExamplesFolder(const QString& programFolder) {
    return QDir::cleanPath(programFolder + QLatin1Char('/') + QLatin1String(kExamplesFromPrograms));
}

QString MissingIniText(const IniLocation& location) {
    return QStringLiteral("No INI File found. Expect ") +
           location.places.join(QStringLiteral(" or ")) +
           QStringLiteral("\r\nDefault values are NOT set!") +
           QStringLiteral(
               "\r\nTo begin, copy the example %1/VRX5520_Loader.INI into %2/ and edit it.")
               .arg(ExamplesFolder(location.programFolder), UserConfigFolder());
}

}  // namespace vrx
