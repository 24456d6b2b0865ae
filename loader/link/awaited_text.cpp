#include "link/awaited_text.h"

#include "link/loader_state.h"

namespace vrx {

void AwaitedText::beginScript() {
    kept_.clear();
    keptSize_ = 0;
    keeping_ = true;
}

void AwaitedText::endScript() {
    keeping_ = false;
    kept_.clear();
    keptSize_ = 0;
}

void AwaitedText::received(const QString& chunk) {
    QString& awaited = loaderState().sWaitFor;
    if (!awaited.isEmpty()) {
        if (chunk.contains(awaited)) awaited.clear();
        return;
    }
    if (!keeping_ || chunk.isEmpty()) return;
    kept_.push_back(chunk);
    keptSize_ += chunk.size();
    while (keptSize_ > kAwaitedKeptMax && kept_.size() > 1) {
        keptSize_ -= kept_.front().size();
        kept_.pop_front();
    }
}

bool AwaitedText::cameAlready() {
    QString& awaited = loaderState().sWaitFor;
    while (!kept_.empty()) {
        const QString chunk = std::move(kept_.front());
        kept_.pop_front();
        keptSize_ -= chunk.size();
        if (!awaited.isEmpty() && chunk.contains(awaited)) {
            awaited.clear();
            return true;
        }
    }
    return false;
}

}  // namespace vrx
