// Where the loader's INI file is looked for: beside the program first (the
// program's own place, which a build tree or an unpacked copy uses), then in
// the user's configuration folder, $XDG_CONFIG_HOME/vrx5520-loader/ (or
// ~/.config/vrx5520-loader/), which is the only place a user who is not root
// can write for an installed program in /usr/bin. The first file that opens
// and is not empty wins; relative paths in it resolve against its folder.
#pragma once

#include <QString>
#include <QStringList>

namespace vrx {

// The folder under the configuration folder that holds the INI file.
inline constexpr const char* kUserConfigFolderName = "vrx5520-loader";

struct IniLocation {
    QString file;            // the INI file found; when none, where one would go
    bool found = false;      // `file` opens and is not empty
    QStringList places;      // every file looked for, in the order looked at
    QString programFolder;   // the folder of the program that looked
    QString folder() const;  // `file`'s folder, without a trailing "/"
};

// $XDG_CONFIG_HOME/vrx5520-loader, or ~/.config/vrx5520-loader when the
// variable is unset, empty or not an absolute path.
QString UserConfigFolder();

// Looks for `iniName` (VRX5520_Loader.INI) in `programFolder`, then in
// UserConfigFolder(). With none found, `file` is the one beside the program
// when the user may write that folder, else the one in the user's folder.
IniLocation FindIniFile(const QString& programFolder, const QString& iniName);

// The installed package's examples (the INI file and demo images) for a
// program in `programFolder`.
QString ExamplesFolder(const QString& programFolder);

// The start-up message for a missing INI file, naming every place looked at:
// "No INI File found. Expect A or B", CR LF, "Default values are NOT set!",
// and a line that points at the shipped example and the user's folder.
QString MissingIniText(const IniLocation& location);

}  // namespace vrx
