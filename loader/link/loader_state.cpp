#include "link/loader_state.h"

namespace vrx {

namespace {
// Each board of a rack runs its link on a thread of its own, with the
// module's state to itself; a program of one board has the one thread.
thread_local LoaderState state;
}  // namespace

LoaderState& loaderState() {
    return state;
}

void resetLoaderState() {
    state = LoaderState{};
}

}  // namespace vrx
