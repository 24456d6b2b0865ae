// frmLoader's "Execute Script" menu entry: choose a script file and run it on
// the open port, with its progress and summary in the status bar.
#include <QAction>
#include <QFileInfo>
#include <QLabel>

#include "app/script_runner.h"
#include "link/link.h"
#include "link/loader_state.h"
#include "ui/loader_window.h"

namespace vrx {

void LoaderWindow::mnuExecScript_Click() {
    FileDialogRequest request;
    request.title = "Open script file";
    request.filter = "Script Files (.scr)|*.scr|All Files (*.*)|*.*|";
    request.filterIndex = 0;  // the position last used by any file dialog
    request.initialDir = cdlInitDir_;
    request.mustExist = true;
    // A script in the middle of a transfer would write into it.
    if (loaderState().bBusy) return;
    const std::optional<QString> chosen = dialogs_.openFile(request);
    if (!chosen || chosen->isEmpty()) return;
    cdlInitDir_ = QFileInfo(*chosen).absolutePath();

    mnuExecScript_->setEnabled(false);
    ScriptHooks hooks =
        LineScriptHooks(*link_, line_, [this](const QString& text) { setStatusPanel(text); });
    // While a "<" line waits, the status line also says for what.
    hooks.waiting = [this](bool waiting) {
        if (!waiting) return;
        setStatusPanel(statusPanel_[kMessagePanel]->text() + ": waiting for \"" +
                       ScriptTextShown(loaderState().sWaitFor) + "\"");
    };
    const int lines = RunScript(*chosen, hooks).lines;
    mnuExecScript_->setEnabled(true);
    setStatusPanel(QStringLiteral("%1 script lines executed.").arg(lines));
}

}  // namespace vrx
