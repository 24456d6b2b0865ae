// Image download in Link: the U-Boot, root file system and kernel images of
// slots 2 to 4 through the primary loader that already runs on the target.
#include "link/link.h"
#include "link/loader_state.h"

namespace vrx {

void Link::cmdURK_Click() {
    if (loaderState().bBusy) return;  // one sequence at a time
    const OutcomeScope scope(*this);
    if (!addressesAccepted()) return;
    startSequence({Control::URK, Control::StartPrimary, Control::StartSecondary});
    runSequence(
        kDownloadProblem,
        [this] {
            bool programmed = false;
            SetTerminalMode(programmed);
            bool ok = true;
            for (int i = kUBootSlot; i <= kKernelSlot; ++i) {
                if (ok && front_.slotTicked(i)) SendImage(i, ok);
            }
            if (!ok) {
                cancelPath(Control::StartPrimary);
                return;
            }
            loaderState().bBusy = false;
            front_.setControlEnabled(Control::URK, true);
            front_.setControlEnabled(Control::StartPrimary, true);
            front_.setControlEnabled(Control::StartSecondary, true);
        },
        [this] { cancelPath(Control::StartPrimary); });
}

}  // namespace vrx
