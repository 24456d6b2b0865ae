/*
 * Implements waitForRoom(): one writeRoom() question per turn, with a sleep between turns, until
 * room comes, the line closes or stop() holds.
 */
#include "port/serial_line.h"

namespace vrx {

qint64 waitForRoom(SerialLine& line, const std::function<bool()>& stop,
                   const std::function<void()>& sleep) {
    for (;;) {
        if (!line.isOpen()) return 0;
        const qint64 room = line.writeRoom();
        if (room > 0 || stop()) return room;
        sleep();
    }
}

}  // namespace vrx
