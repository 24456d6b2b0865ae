/*
 * Routes the pty's peer-opened and input-discarded signals into the board's matching slots.
 */
#include "sim/pty_board.h"

#include "sim/board.h"
#include "sim/pty_line.h"

namespace vrx::sim {

void connectBoard(PtyLine& pty, Board& board) {
    QObject::connect(&pty, &PtyLine::peerOpened, &board, &Board::loaderOpened);
    QObject::connect(&pty, &PtyLine::peerDiscardedInput, &board, &Board::loaderDiscardedInput);
}

}  // namespace vrx::sim
