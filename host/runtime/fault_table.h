// Inside the stand-in: the one look-up of the OS fault table that every
// __Os service makes per call, and the host event record.
#pragma once

#include "runtime/host_control.h"

namespace x9host::detail {

// What a call that a fault entry claims does instead of its work.
struct FaultHit {
    int32_t error = 0;
    std::optional<uint32_t> bytes;  // a short transfer of this many bytes, answering 0
};

// Counts one call of the service (of `size` bytes, for allocations) against
// the table; the hit when an entry fails this call.
std::optional<FaultHit> takeFault(OsService service, std::size_t size = 0);

void noteEvent(const std::string& event);

}  // namespace x9host::detail
