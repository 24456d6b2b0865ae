// The instruction text shown while the loader waits for the boot ROM's boot
// ID: the waiting dialog's label and vrxload's notice. No widget types.
#pragma once

#include <QString>

namespace vrx {

// The instruction text of lblMsg.
QString WaitForCommMessage();

// What to do about a boot ID that does not come, in one line.
QString WaitForCommHint();

// The port waited on (`portText`, "COM1: /dev/ttyUSB0") and the key that
// resets the board, for the waiting dialog's lblPort.
QString WaitForCommPortText(const QString& portText);

}  // namespace vrx
