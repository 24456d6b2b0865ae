// The target's last words: what it still says once nothing more goes to it,
// at the end of a terminal session's input and at the end of a script. They
// are listened to until the line has been quiet for kLastWordsQuiet, and
// never longer than kLastWordsLimit, both on the link's clock, so a target
// that keeps talking cannot keep the run alive.
#pragma once

#include <chrono>
#include <functional>

#include "port/clock.h"
#include "port/deadline.h"

namespace vrx::cli {

inline constexpr std::chrono::milliseconds kLastWordsQuiet{700};
inline constexpr std::chrono::milliseconds kLastWordsLimit{5000};

class LastWords {
  public:
    // `over`, when given, is told once the line fell quiet or the limit came.
    explicit LastWords(Clock& clock, std::function<void()> over = {});

    void listen();
    // Output came: the line must be quiet again for the whole period.
    void heard();
    // Listening ends early (the session ended otherwise); `over` is not told.
    void stop();
    bool over() const { return over_; }
    // Listens in the event loop until the words are over or `cut` holds (the
    // port closed, the run stopped).
    void waitOver(const std::function<bool()>& cut);

  private:
    void end();

    std::function<void()> told_;
    bool over_ = false;
    Deadline quiet_;
    Deadline limit_;
};

}  // namespace vrx::cli
