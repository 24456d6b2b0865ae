// The flash loader's frame operations in Link, under the program's names: the
// short command frame, the fixed acknowledgement and the information frame.
// The bytes are the protocol layer's; the log lines are the program's.
#include "link/link.h"
#include "link/link_error.h"
#include "link/wire_format.h"

namespace vrx {

void Link::SendCommandFrame(int code) {
    protocol_.sendCommandFrame(std::uint8_t(code));
}

bool Link::GetAck() {
    LogStatus("get ACK .. ");
    expecting("acknowledgement");
    if (!protocol_.readAck()) {
        failStep("the acknowledgement was not the expected one");
        return false;
    }
    LogStatus("done!/n");
    return true;
}

bool Link::ReadInfoFrame(QString& payload) {
    const QString awaited = awaiting_;
    // The frame is one answer, from its STX to its last byte.
    const WaitDeadline::Scope wait = waits_.begin(WaitDeadline::Kind::Answer);
    if (!ExpectChar(QString(QChar(wire::kStx)))) return false;
    expecting(awaited);
    std::optional<QByteArray> frame;
    try {
        frame = protocol_.readInfoFrameAfterStx();
    } catch (const LinkError& e) {
        // The target's frame is at fault here, not the user's input.
        fail(Outcome::Protocol, QString::fromLocal8Bit(e.what()));
        throw;
    }
    // A frame cut short by a stop is no frame: whatever follows it in the
    // sequence (the flash header, perhaps with its erase flag) must not go out.
    if (!frame) {
        failStep("the information frame was cut short");
        return false;
    }
    payload = QString::fromLatin1(*frame);
    return true;
}

}  // namespace vrx
