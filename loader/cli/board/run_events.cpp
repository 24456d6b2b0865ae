/*
 * Names outcome kinds for the JSON events and the summary, formats where a board is, and ranks
 * exit statuses to pick a rack's worst.
 */
#include "cli/board/run_events.h"

#include <QFileInfo>
#include <array>

namespace vrx::cli {

QString OutcomeKindName(Outcome kind) {
    switch (kind) {
        case Outcome::Done:
            return "done";
        case Outcome::Cancelled:
            return "cancelled";
        case Outcome::Refused:
            return "refused";
        case Outcome::PortUnavailable:
            return "port-unavailable";
        case Outcome::PortFailure:
            return "port-failure";
        case Outcome::TimedOut:
            return "timed-out";
        case Outcome::DeviceGone:
            return "device-gone";
        case Outcome::Protocol:
            return "protocol";
        case Outcome::Undelivered:
            return "undelivered";
        case Outcome::Incomplete:
            return "incomplete";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

QString PlaceText(const BoardPlace& place) {
    QStringList image;
    if (!place.slot.isEmpty()) image << place.slot;
    if (!place.file.isEmpty()) image << QFileInfo(place.file).fileName();
    QStringList parts;
    if (!place.step.isEmpty()) parts << place.step;
    if (!image.isEmpty()) parts << image.join(' ');
    return parts.join(", ");
}

int WorseExitStatus(int a, int b) {
    // Rank by exit status 0..3: a status this table does not know counts worst.
    constexpr std::array<int, 4> kRank{0, 3, 1, 2};
    auto rank = [&](int status) { return status >= 0 && status < 4 ? kRank[status] : 4; };
    // For a=3 and b=1, the ranks are 2 and 3, so 1 is returned; on a tie `a` is returned.
    return rank(a) >= rank(b) ? a : b;
}

}  // namespace vrx::cli
