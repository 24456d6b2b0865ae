/*
 * Carries vrxload's message boxes, Yes/No questions and file dialog to a console. A box goes out
 * through ConsoleOutput unless holdBack withholds it. A question is answered Yes silently once
 * setAnswerYes is on, Yes after showing it with --yes, and otherwise on the terminal. There, no
 * terminal, a hang-up or a lapsed bound all count as Yes, and a No also withdraws the pending
 * interrupt.
 */
#include "cli/board/console_dialogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "cli/board/interrupt_watch.h"
#include "port/deadline.h"
#include "port/owned_fd.h"

namespace vrx::cli {

ConsoleDialogs::ConsoleDialogs(ConsoleOutput& out, bool answerYes, InterruptWatch* interrupts)
    : out_(out), answerYes_(answerYes), interrupts_(interrupts) {}

void ConsoleDialogs::message(MessageIcon icon, const QString& title, const QString& text) {
    if (holdBack && holdBack(icon)) return;
    out_.box(title, text);
}

bool ConsoleDialogs::askYesNo(const QString& title, const QString& text) {
    // setAnswerYes sets this flag too, so even the box is skipped.
    if (silentYes_) return true;
    out_.box(title, text);
    if (answerYes_) return true;
    const std::optional<bool> answer = askTerminal();
    // No terminal, a hang-up or no answer within the bound all give nullopt, and the cancel stands
    // as a Yes.
    if (!answer) return true;
    // A No withdraws the Ctrl-C that raised the question.
    if (!*answer && interrupts_) interrupts_->withdraw();
    return *answer;
}

std::optional<bool> ConsoleDialogs::askTerminal() {
    // Non-blocking on a description of its own: the shell's terminal keeps its flags.
    const OwnedFd tty(
        ::open(terminalPath_.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    static const char prompt[] = "Yes or No? [y/N] ";
    // The size minus one leaves out the terminating NUL.
    if (tty.get() < 0 || ::write(tty.get(), prompt, sizeof prompt - 1) < 0) {
        out_.diagnostic("no terminal to ask on: the cancel stands");
        return std::nullopt;
    }
    QByteArray line;
    bool answered = false;
    bool gone = false;  // the terminal ended (a hang-up): nobody answered
    QSocketNotifier input(tty.get(), QSocketNotifier::Read);
    // Drains the terminal a byte at a time until it would block. A newline or carriage return ends
    // the answer. A read of 0 or any other error marks the terminal gone. Either way the notifier
    // is disabled so it stops firing.
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        for (char c = 0;;) {
            const ssize_t n = ::read(tty.get(), &c, 1);
            if (n < 0 && errno == EINTR) continue;
            // The rest of the line is still to come.
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                gone = true;
            } else if (c == '\n' || c == '\r') {
                answered = true;
            } else {
                line.append(c);
                continue;
            }
            input.setEnabled(false);
            return;
        }
    });
    // The wait is bounded by questionBound_ only when one was set.
    Deadline bound(*clock_);
    if (questionBound_) bound.start(*questionBound_);
    bound.waitUntil([&] { return answered || gone; });
    if (gone) {
        out_.diagnostic("the terminal closed unanswered: the cancel stands");
        return std::nullopt;
    }
    if (!answered) {
        // Truncated to whole seconds: a 1500 ms bound reads as 1 s.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(*questionBound_).count();
        out_.diagnostic(QString("no answer within %1 s: the cancel stands").arg(seconds));
        return std::nullopt;
    }
    // Case and surrounding blanks are ignored: " Yes " counts, while "yep" or an empty line is a
    // No.
    const QByteArray word = line.trimmed().toLower();
    return word == "y" || word == "yes";
}

std::optional<QString> ConsoleDialogs::openFile(const FileDialogRequest&) {
    // Each file is handed out once: a second dialog with no new setNextFile gets nullopt.
    std::optional<QString> file = nextFile_;
    nextFile_.reset();
    return file;
}

}  // namespace vrx::cli
