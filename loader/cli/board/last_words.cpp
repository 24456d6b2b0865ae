/*
 * Two deadlines on the link's clock race to end(): the quiet one restarts on each output and the
 * limit never does. Whichever fires first stops both, so `over` is told once.
 */
#include "cli/board/last_words.h"

namespace vrx::cli {

LastWords::LastWords(Clock& clock, std::function<void()> over)
    : told_(std::move(over)), quiet_(clock, [this] { end(); }), limit_(clock, [this] { end(); }) {}

void LastWords::listen() {
    over_ = false;
    quiet_.start(kLastWordsQuiet);
    limit_.start(kLastWordsLimit);
}

void LastWords::heard() {
    // Output before listen() or after the end restarts nothing.
    if (quiet_.running()) quiet_.start(kLastWordsQuiet);
}

void LastWords::stop() {
    quiet_.stop();
    limit_.stop();
}

void LastWords::end() {
    stop();
    over_ = true;
    if (told_) told_();
}

void LastWords::waitOver(const std::function<bool()>& cut) {
    limit_.waitUntil([&] { return over_ || cut(); });
}

}  // namespace vrx::cli
