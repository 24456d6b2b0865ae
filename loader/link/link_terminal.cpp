// Terminal mode of Link: the terminal button, the receive timer with the
// script runner's awaited text, the display rules for received text, typing
// into the log, and the debug send buttons.
#include <utility>

#include "link/link.h"
#include "link/loader_state.h"

namespace vrx {

namespace {
constexpr QChar kBackspace(8);
constexpr QChar kLineFeed(10);
constexpr QChar kCarriageReturn(13);
}  // namespace

void Link::cmdTerminal_Click() {
    const OutcomeScope scope(*this);
    auto& st = loaderState();
    st.bTerminalMode = !st.bTerminalMode;
    SetTerminalMode(st.bTerminalMode);
    if (!st.bTerminalMode) return;
    // A missing or busy device leaves the line as SetTerminalMode's own error
    // path would: closed, in programmed mode.
    runSequence(
        kIoProblem, [this] { OpenPort(); },
        [this, &st] {
            ClosePort();
            LogStatus("/n--- closing port ---/n");
            st.bTerminalMode = false;
            SetTerminalMode(st.bTerminalMode);
        });
}

void Link::timCommReceive_Timer() {
    if (!line_.isOpen() || line_.bytesWaiting() == 0) return;
    const QByteArray bytes = line_.read(0);
    // A script's awaited text is compared byte for byte, as it was read.
    QString& awaited = loaderState().sWaitFor;
    if (awaited_.received(awaited, QString::fromLatin1(bytes))) awaited.clear();
    if (passReceived) {
        passReceived(bytes);
        return;
    }
    QString text = receivedText_.decode(bytes);
    ShowReceived(text);
}

// The display rules read as edits repeated until none applies (drop the first
// backspace with the character before it, remove the line feeds, give every
// carriage return a line feed). Applied one by one they cost time in
// proportion to the chunk for every backspace or carriage return, and a line
// may bring millions in one chunk; here each rule takes one pass. The
// backspaces' pass keeps the text as a stack: a backspace pops the character
// before it, or, with none left in the chunk, selects the log's last character.
void Link::ShowReceived(QString& text) {
    const int n = front_.logLength();
    int replaceLast = 0;
    qsizetype kept = 0;
    QChar* chars = text.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = chars[i];
        if (c != kBackspace) {
            chars[kept++] = c;
        } else if (kept > 0) {
            --kept;
        } else if (n > 0) {
            replaceLast = 1;
        }
    }
    text.truncate(kept);
    QString shown;
    shown.reserve(text.size() + text.count(kCarriageReturn));
    for (const QChar c : std::as_const(text)) {
        if (c == kLineFeed) continue;
        shown += c;
        if (c == kCarriageReturn) shown += kLineFeed;
    }
    text = std::move(shown);
    if (text.isEmpty() && replaceLast == 0) return;
    front_.writeLog(text, replaceLast);
}

int Link::txtStatus_KeyPress(int keyAscii) {
    if (line_.isOpen() && loaderState().bTerminalMode) {
        try {
            line_.write(QByteArray(1, static_cast<char>(keyAscii)));
        } catch (const SerialError& e) {
            // A key lost on a failing line is not worth a box per keystroke,
            // but the run that typed it has failed.
            if (!keyFailure_) {
                keyFailure_ =
                    SequenceOutcome{Outcome::PortFailure, "a typed key did not go out: " +
                                                              QString::fromLocal8Bit(e.what())};
            }
        }
    }
    return 0;
}

void Link::txtStatus_KeyDown(int keyCode, int shift) {
    if (keyCode == kKeyCodeB && shift == kShiftAlt) PulseDtr();
}

void Link::cmdOutput_Click(const QByteArray& text) {
    try {
        line_.write(text);
    } catch (const SerialError& e) {
        showCommError(kIoProblem, QString::fromLocal8Bit(e.what()));
    }
}

void Link::cmdOut_Click(const QByteArray& text) {
    loaderState().bDebug = true;
    cmdOutput_Click(text);
}

}  // namespace vrx
