// NAND flash programming in Link: load fl_burn through the boot ROM, wake it
// with "F"/"S", then drive it with frames (version, header, data, end of
// data, complete), each acknowledged.
#include "link/hex_text.h"
#include "link/link.h"
#include "link/loader_state.h"
#include "link/wire_format.h"

namespace vrx {

void Link::cmdPrgFlash_Click() {
    if (loaderState().bBusy) return;  // one sequence at a time
    const OutcomeScope scope(*this);
    startSequence({Control::PrgFlash});
    runSequence(
        kDownloadProblem,
        [this] {
            if (!runFlashProgramming()) cancelPath(Control::PrgFlash);
        },
        [this] { cancelPath(Control::PrgFlash); });
}

bool Link::runFlashProgramming() {
    auto& st = loaderState();
    ClosePort();
    bool programmed = false;
    SetTerminalMode(programmed);
    OpenPort();
    if (!front_.slotTicked(kFlBurnSlot)) {
        st.sMsg = "No fl_burn binary specified in INI file";
        front_.dialogs().message(MessageIcon::Exclamation, "Error", st.sMsg);
    }
    if (!WaitForBootId()) return false;
    if (!BootHandshake()) return false;
    bool ok = false;
    SendCode(kFlBurnSlot, ok);
    if (!ok) return false;

    LogStatus("Sending 'F' .. ");
    protocol_.sendByte(wire::kFlashWake);
    LogStatus("done!/n");
    LogStatus("Expect 'F' .. ");
    if (!ExpectChar(QChar(wire::kFlashWake))) return false;
    LogStatus(" .. found!/n");
    LogStatus("Sending 'S' .. ");
    protocol_.sendByte(wire::kFlashStart);
    LogStatus("done!/n");

    LogStatus("Sending VERSION REQUEST .. ");
    SendCommandFrame(wire::kVersionRequest);
    LogStatus("done!/n");
    LogStatus("Reading VERSION INFORMATION frame .. ");
    expecting("version information frame");
    QString version;
    if (!ReadInfoFrame(version)) return false;
    LogStatus(">" + version + "< done!/n");

    if (!sendFlashHeader()) return false;
    if (!sendFlashData()) return false;

    LogStatus("Sending END-OF-DATA frame .. ");
    protocol_.sendEndOfData();
    if (!GetAck()) return false;

    LogStatus("Sending NAND FLASH COMPLETE.. ");
    SendCommandFrame(wire::kFlashComplete);
    if (!GetAck()) return false;

    st.bBusy = false;
    front_.setControlEnabled(Control::PrgFlash, true);
    ClosePort();
    return true;
}

bool Link::sendFlashHeader() {
    const ImageScope transfer(*this, kFlashImageSlot);
    LogStatus("Sending NAND FLASH HEADER frame .. ");
    // The header announces the image the data frame sends: both from one read.
    const auto size = std::uint32_t(imageOf(kFlashImageSlot).size());
    const std::uint32_t address = fieldValue(front_.slotAddress(kFlashImageSlot));
    const bool erase = front_.fullErase();
    if (erase) LogStatus("(ERASING FLASH) .. ");
    protocol_.sendFlashHeader(address, size, erase);
    return GetAck();
}

bool Link::sendFlashData() {
    const ImageScope transfer(*this, kFlashImageSlot);
    LogStatus("Sending NAND FLASH DATA frame .. ");
    protocol_.beginFrame(wire::kFlashData, std::uint32_t(imageOf(kFlashImageSlot).size()));
    // A stopped transfer sends nothing more, not even the frame's trailer:
    // the stop ends the acknowledgement's wait at once, and the cancel path
    // closes the port.
    bool sent = false;
    SendCode(kFlashImageSlot, sent);
    protocol_.endFrame();
    return GetAck();
}

}  // namespace vrx
