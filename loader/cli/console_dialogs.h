// Message boxes of vrxload: every box goes to standard error as one
// "TITLE: TEXT" entry. The Yes/No question (a cancel during a transfer) is
// answered Yes with --yes, else asked on the controlling terminal; with no
// terminal to ask on, the cancel the user requested stands. The file dialog
// answers with the file named on the command line (script FILE). A box that
// only repeats what the run's summary line will say (holdBack) is left out,
// so a failure is told once.
#pragma once

#include <functional>
#include <optional>

#include "cli/console_output.h"
#include "link/dialogs.h"

namespace vrx::cli {

class InterruptWatch;

class ConsoleDialogs : public Dialogs {
  public:
    ConsoleDialogs(ConsoleOutput& out, bool answerYes, InterruptWatch* interrupts = nullptr);

    void message(MessageIcon icon, const QString& title, const QString& text) override;
    bool askYesNo(const QString& title, const QString& text) override;
    std::optional<QString> openFile(const FileDialogRequest& request) override;

    // Answers every following Yes/No question Yes without asking or showing
    // it (a cancel nobody is there to confirm: SIGTERM, a closed output).
    void setAnswerYes(bool yes) { answerYes_ = silentYes_ = yes; }
    // What the next file dialog answers (once).
    void setNextFile(const QString& path) { nextFile_ = path; }
    // Asked before each message box; true leaves it out.
    std::function<bool(MessageIcon icon)> holdBack;

  private:
    std::optional<bool> askTerminal();

    ConsoleOutput& out_;
    bool answerYes_;
    bool silentYes_ = false;
    InterruptWatch* interrupts_;
    std::optional<QString> nextFile_;
};

}  // namespace vrx::cli
