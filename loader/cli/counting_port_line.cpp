/*
 * Gives SerialLockFile's lock file for a serial `device`.
 */
#include "cli/counting_port_line.h"

#include "link/port_error_hint.h"

namespace vrx::cli {

QString PortLockFile(const QString& device) {
    return SerialLockFile(device);
}

}  // namespace vrx::cli
