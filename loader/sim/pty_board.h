// A board on a pseudo-terminal: what it hears of the far end.
#pragma once

namespace vrx::sim {

class Board;
class PtyLine;

// Every opening of the device resets the board (as an adapter's DTR does when a
// port opens it; Board::loaderOpened()), and a discard of the peer's input is
// Board::loaderDiscardedInput(), never a reset.
void connectBoard(PtyLine& pty, Board& board);

}  // namespace vrx::sim
