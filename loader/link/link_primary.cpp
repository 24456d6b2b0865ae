// The primary loader's command protocol in Link: one image per command letter
// (SendImage), the secondary load that ends the primary load, and the start of
// the secondary executable.
#include "link/link.h"
#include "link/loader_state.h"
#include "link/wire_format.h"

namespace vrx {

void Link::SendImage(int i, bool& ok) {
    auto& st = loaderState();
    ok = false;
    const ImageScope transfer(*this, i);
    // Read before the command letter: an image that cannot go out leaves the
    // primary loader waiting for no command of ours.
    imageOf(i);
    const QByteArray letter =
        isCommandSlot(i) ? QByteArray(1, char(wire::kCommandLetters[i])) : QByteArray();
    LogStatus("-- Sending command .. " + QString::fromLatin1(letter) + " ..");
    SendText(letter);
    LogStatus("done!/n");
    bool sent = false;
    SendCode(i, sent);
    if (!sent) {
        LogStatus("Sending code aborted...!/n");
        return;
    }
    LogStatus("Expect final 't' .. ");
    expecting("answer 't'");
    SetResponseTimeout(true);
    st.sRxChar = ReadChar();
    logReadChar();
    SetResponseTimeout(false);
    if (st.sRxChar != QChar(wire::kLoaded)) {
        failStep("expected 't', got " + receivedText());
        LogStatus("invalid char! Cancelled./n");
    } else {
        LogStatus(" .. found, ");
        LogStatus("/n---- " + st.sSlotName[i] + " loaded. ---/n");
        ok = true;
    }
    LogStatus("/n");
}

bool Link::LoadSecondary() {
    SetResponseTimeout(true);
    LogStatus("/n--- Loading Secondary executable ---/n");
    LogStatus("Wait for 'X' .. ");
    if (!ExpectChar(QChar(wire::kPrimaryReady))) return false;
    SetResponseTimeout(false);
    LogStatus(" .. found!/n");
    bool ok = false;
    SendImage(kSecondarySlot, ok);
    return ok;
}

void Link::cmdStartSecondary_Click() {
    // "d" in the middle of another sequence's transfer would corrupt it.
    if (loaderState().bBusy) return;
    const OutcomeScope scope(*this);
    bool programmed = false;
    SetTerminalMode(programmed);
    LogStatus("/n-- Starting Secondary Executable --/n");
    // Only a port closed by a failed mode switch fails here; starting the
    // terminal on it would just reopen a line the target never heard "d" on.
    if (!runSequence(kIoProblem, [this] { protocol_.sendByte(wire::kStartSecondary); })) return;
    cmdTerminal_Click();
}

}  // namespace vrx
