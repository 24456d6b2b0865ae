/*
 * Answers the link's dialogs on a console. Boxes are printed, the Yes/No question is settled by
 * flags or by a line read from /dev/tty, and the file dialog hands back one preset path. askYesNo
 * tries, in order, the silent Yes, the --yes Yes and then the terminal. A No answered there
 * withdraws the pending interrupt through InterruptWatch.
 */
#include "cli/console_dialogs.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/interrupt_watch.h"

namespace vrx::cli {

namespace {

// Closes the terminal it opened, however the question ends.
class TerminalFd {
  public:
    // O_NOCTTY keeps the open from making /dev/tty the controlling terminal, and O_CLOEXEC keeps
    // it from child processes. A failed open leaves fd_ negative.
    TerminalFd() : fd_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}
    ~TerminalFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    TerminalFd(const TerminalFd&) = delete;
    TerminalFd& operator=(const TerminalFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

ConsoleDialogs::ConsoleDialogs(ConsoleOutput& out, bool answerYes, InterruptWatch* interrupts)
    : out_(out), answerYes_(answerYes), interrupts_(interrupts) {}

void ConsoleDialogs::message(MessageIcon icon, const QString& title, const QString& text) {
    if (holdBack && holdBack(icon)) return;
    out_.box(title, text);
}

bool ConsoleDialogs::askYesNo(const QString& title, const QString& text) {
    // The silent Yes skips the box as well.
    if (silentYes_) return true;
    out_.box(title, text);
    if (answerYes_) return true;
    const std::optional<bool> answer = askTerminal();
    if (!answer) {
        out_.diagnostic("no terminal to ask on: the cancel stands");
        // With no terminal, or a prompt that cannot be written, the answer is Yes, so the cancel
        // goes ahead.
        return true;
    }
    // A No withdraws the Ctrl-C that raised the question.
    if (!*answer && interrupts_) interrupts_->withdraw();
    return *answer;
}

std::optional<bool> ConsoleDialogs::askTerminal() {
    const TerminalFd tty;
    if (tty.get() < 0) return std::nullopt;
    static const char prompt[] = "Yes or No? [y/N] ";
    if (::write(tty.get(), prompt, sizeof prompt - 1) < 0) return std::nullopt;
    QByteArray line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(tty.get(), &c, 1);
        // Reading stops at end of file, at an error, or at CR or LF. For example, " Yes" becomes
        // "yes" and counts as Yes; anything else, an empty line included, is No.
        if (n <= 0 || c == '\n' || c == '\r') break;
        line.append(c);
    }
    const QByteArray word = line.trimmed().toLower();
    return word == "y" || word == "yes";
}

std::optional<QString> ConsoleDialogs::openFile(const FileDialogRequest&) {
    // The path is handed out once; the next dialog gets nullopt until setNextFile is called again.
    std::optional<QString> file = nextFile_;
    nextFile_.reset();
    return file;
}

}  // namespace vrx::cli
