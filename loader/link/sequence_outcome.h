// How a sequence ended, as a value the front ends decide on: the window shows
// its boxes and log lines as ever, vrxload takes its exit status and its
// one-line summary from this and never from the wording of a box or a line.
#pragma once

#include <QString>

namespace vrx {

enum class Outcome {
    Done,             // every step ran and what was sent went out
    Cancelled,        // the user (Cancel, Ctrl-C, a signal) stopped it
    Refused,          // input the sequence cannot use: an address, an image, a file
    PortUnavailable,  // the port could not be opened
    PortFailure,      // the open port failed under the sequence
    TimedOut,         // an answer or room on the line did not come in time
    DeviceGone,       // the device went away under the open port
    Protocol,         // the target answered something else than the protocol wants
    Undelivered,      // bytes the loader wrote did not go out
    Incomplete,       // a script stopped before its end (its line counter, its file)
};

struct SequenceOutcome {
    Outcome kind = Outcome::Done;
    // For people: what went wrong, without the step's log text
    // ("no answer 'R' within 5 s", "the device went away").
    QString cause;
    // The image slot whose transfer the sequence ended in (its command, its
    // bytes, its acknowledgement); -1 when it ended outside any.
    int slot = -1;

    bool done() const { return kind == Outcome::Done; }
};

}  // namespace vrx
