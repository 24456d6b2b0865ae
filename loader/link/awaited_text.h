// The text a script's "<" line waits for, as the receive timer sees it; the
// caller holds the text and clears it when a match ends the wait. A chunk the
// timer reads that holds the text ends the wait, as in the window. While a
// script runs and no "<" waits (its ">" lines waiting for room give the timer
// its turns), the chunks are kept, so an answer that came during a long send
// is not lost. A "<" sees what came since the ">" lines before it began to go
// out, plus, when no ">" came between, the rest of the piece the previous "<"
// matched: a prompt the board printed twice is no answer to the next line
// sent. Each chunk is searched on its own, as the timer searches it.
#pragma once

#include <QString>
#include <deque>

namespace vrx {

// How much received text a script keeps for its next "<": a board that
// talks for hours while a script only sends must not fill the memory.
inline constexpr qsizetype kAwaitedKeptMax = 16 * 1024 * 1024;

class AwaitedText {
  public:
    // A script begins (what came before is not its answer) or ends.
    void beginScript();
    void endScript();
    // The first ">" line after a "<" (or the script's start) begins to go
    // out: what came before it answers nothing after it.
    void sendBegins();
    // Whether ">" lines go out since the last "<" began.
    bool sending() const { return sending_; }
    // A chunk the receive timer read: true when it holds `awaited` (what
    // follows the match is kept), else it is kept while a script runs.
    bool received(const QString& awaited, const QString& chunk);
    // A "<" begins waiting for `awaited`: true when a kept chunk holds it.
    // Chunks up to that one and its text up to the match are gone; its rest
    // and the chunks after it stay for the next "<". Without a match every
    // kept chunk is gone.
    bool cameAlready(const QString& awaited);
    // Whether the running "<"'s text came across two chunks since it began:
    // unrecognised, but on the screen for the user to see.
    bool cameSplit() const { return split_; }

  private:
    void keep(const QString& chunk);
    void noteUnmatched(const QString& awaited, const QString& chunk);

    bool keeping_ = false;
    bool sending_ = false;
    std::deque<QString> kept_;
    qsizetype keptSize_ = 0;
    QString tail_;  // the end of the last unmatched chunk, for a text split across two
    bool split_ = false;
};

}  // namespace vrx
