/*
 * Returns fixed instruction texts for the boot-ID wait; only the port text varies with its
 * argument.
 */
#include "app/wait_for_comm_text.h"

namespace vrx {

QString WaitForCommMessage() {
    // Lines break with CR LF, and the last line ends without one.
    return QStringLiteral(
        "Cycle power off/on on the VRX5520 demo board, \r\n"
        "Make sure that service jumper is installed\r\n"
        "\r\n"
        "Waiting for Boot_ID from VRX5520....");
}

QString WaitForCommHint() {
    return QStringLiteral(
        "cycle power off/on on the VRX5520 demo board and make sure that its service jumper is "
        "installed");
}

QString WaitForCommPortText(const QString& portText) {
    // The port text goes in as given, followed by a CR LF before the DTR note.
    return "Watching " + portText +
           ".\r\nAlt+B pulses DTR: it resets a board whose reset is wired to DTR.";
}

}  // namespace vrx
