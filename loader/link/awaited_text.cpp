/*
 * Keeps received chunks for a script's "<" lines. beginScript turns keeping on, sendBegins drops
 * what came before a send, received matches or keeps each chunk, and cameAlready searches the kept
 * chunks one at a time when a "<" starts. noteUnmatched carries the last awaited.size()-1
 * characters from one unmatched chunk to the next, so a text split across two chunks is flagged,
 * not matched.
 */
#include "link/awaited_text.h"

namespace vrx {

void AwaitedText::beginScript() {
    sending_ = false;
    kept_.clear();
    keptSize_ = 0;
    keeping_ = true;
}

void AwaitedText::endScript() {
    keeping_ = false;
    kept_.clear();
    keptSize_ = 0;
}

void AwaitedText::sendBegins() {
    sending_ = true;
    kept_.clear();
    keptSize_ = 0;
}

bool AwaitedText::received(const QString& awaited, const QString& chunk) {
    if (!awaited.isEmpty()) {
        const qsizetype at = chunk.indexOf(awaited);
        if (at < 0) {
            noteUnmatched(awaited, chunk);
            return false;
        }
        // What follows the match in the same chunk is the next "<"'s to see.
        keep(chunk.mid(at + awaited.size()));
        return true;
    }
    keep(chunk);
    return false;
}

void AwaitedText::keep(const QString& chunk) {
    if (!keeping_ || chunk.isEmpty()) return;
    kept_.push_back(chunk);
    keptSize_ += chunk.size();
    // Oldest chunks go first, but the newest always stays even when it alone is over the limit:
    // one 20 MiB chunk is kept whole.
    while (keptSize_ > kAwaitedKeptMax && kept_.size() > 1) {
        keptSize_ -= kept_.front().size();
        kept_.pop_front();
    }
}

void AwaitedText::noteUnmatched(const QString& awaited, const QString& chunk) {
    // Once a split is seen it stays set until cameAlready resets it; a one-character text cannot
    // be split.
    if (split_ || awaited.size() < 2) return;
    const QString joined = tail_ + chunk;
    split_ = joined.contains(awaited);
    tail_ = joined.right(awaited.size() - 1);
}

bool AwaitedText::cameAlready(const QString& awaited) {
    sending_ = false;
    tail_.clear();
    split_ = false;
    while (!kept_.empty()) {
        const QString chunk = std::move(kept_.front());
        kept_.pop_front();
        keptSize_ -= chunk.size();
        const qsizetype at = awaited.isEmpty() ? -1 : chunk.indexOf(awaited);
        if (at >= 0) {
            const QString rest = chunk.mid(at + awaited.size());
            if (!rest.isEmpty()) {
                kept_.push_front(rest);
                keptSize_ += rest.size();
            }
            return true;
        }
        noteUnmatched(awaited, chunk);
    }
    return false;
}

}  // namespace vrx
