// Message boxes of vrxload: every box goes to standard error as one
// "TITLE: TEXT" entry. The Yes/No question (a cancel during a transfer) is
// answered Yes with --yes, else asked on the controlling terminal; with no
// terminal to ask on, the cancel the user requested stands. The answer is
// read while the event loop goes on (the line's room, the receive timer and
// the deadlines keep running), and a question left unanswered for the
// question bound (--wait) lets the cancel stand as well: nobody said No. The file dialog
// answers with the file named on the command line (script FILE). A box that
// only repeats what the run's summary line will say (holdBack) is left out,
// so a failure is told once.
#pragma once

#include <functional>
#include <optional>

#include "cli/output/console_output.h"
#include "link/dialogs.h"
#include "port/clock.h"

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
    // The clock the question waits on and how long it waits for an answer;
    // none: until one comes.
    void setQuestionBound(Clock& clock, std::optional<Clock::Duration> bound) {
        clock_ = &clock;
        questionBound_ = bound;
    }
    // Where the question is asked; the controlling terminal unless a test
    // gives a terminal of its own.
    void setTerminalPath(const QByteArray& path) { terminalPath_ = path; }
    // What the next file dialog answers (once).
    void setNextFile(const QString& path) { nextFile_ = path; }
    // Asked before each message box; true leaves it out.
    std::function<bool(MessageIcon icon)> holdBack;

  private:
    // The answer, or nothing when there is no terminal or no answer came.
    std::optional<bool> askTerminal();

    ConsoleOutput& out_;
    bool answerYes_;
    bool silentYes_ = false;
    InterruptWatch* interrupts_;
    std::optional<QString> nextFile_;
    Clock* clock_ = &steadyClock();
    std::optional<Clock::Duration> questionBound_;
    QByteArray terminalPath_ = "/dev/tty";
};

}  // namespace vrx::cli
