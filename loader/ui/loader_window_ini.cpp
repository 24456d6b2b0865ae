// frmLoader and its INI file: the start-up load, the "Load INI file" menu
// entry filling the slots, and what a slot shows when its file is missing.

#include "app/slot_rules.h"
#include "files/file_paths.h"
#include "link/loader_state.h"
#include "ui/loader_window.h"

namespace vrx {

void LoaderWindow::iniStartupLoad() {
    const QString& iniFile = loaderState().sIniFile;
    if (FileExists(iniFile, true)) {
        mnuLoadIni_Click();
        return;
    }
    dialogs_.message(MessageIcon::Information, "No file", MissingIniText(ini_));
}

void LoaderWindow::mnuLoadIni_Click() {
    const auto fills = IniSlotFills(loaderState().sIniFile, ini_.folder());
    for (int i = 0; i < kSlotCount; ++i) {
        if (fills[i]) applySlotFill(i, *fills[i]);
    }
}

}  // namespace vrx
