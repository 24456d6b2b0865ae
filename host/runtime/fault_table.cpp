// The OS fault table: entries with their calls counted, behind one lock, and
// the two ways tests fill it (per-service counts and one-shot kinds).
#include "runtime/fault_table.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace {

using x9host::FaultEntry;
using x9host::FaultKind;
using x9host::OsService;

// One table row: the entry as it was armed plus its progress, from which armedFaults works out
// what is left.
struct Armed {
    FaultEntry entry;
    uint32_t calls = 0;  // calls of the service counted since arming
    int32_t failed = 0;  // calls this entry failed
};

// tableMutex guards table. tableInUse tracks whether table has entries and is read without the
// lock.
std::mutex tableMutex;
std::vector<Armed> table;
// Lets every OS call of a run without faults pass without taking the lock.
std::atomic<bool> tableInUse{false};
// Counts every call that any entry failed; neither disarming nor clearing the table resets it.
std::atomic<uint64_t> fired{0};

constexpr std::array<const char*, x9host::kFaultKinds> kFaultKindNames = {
    "write",  "shortwrite", "read", "seek",   "truncate", "lock",   "alloc", "open",
    "create", "close",      "size", "commit", "unlock",   "delete", "rename"};

// An entry armed with kEveryCall never runs out.
bool persistent(const FaultEntry& entry) {
    return entry.times == x9host::kEveryCall;
}

// A counted entry is spent once it has failed `times` calls; takeFault removes spent entries after
// each call it checks.
bool spent(const Armed& armed) {
    return !persistent(armed.entry) && armed.failed >= armed.entry.times;
}

// A plain fault and a short-transfer fault on one service are different kinds, so arming a
// shortwrite leaves a write fault in place.
bool sameKind(const FaultEntry& a, const FaultEntry& b) {
    return a.service == b.service && a.bytes.has_value() == b.bytes.has_value();
}

// Called with the lock held.
void addEntry(const FaultEntry& entry) {
    // Entries with nth or times 0 are never added, so they cannot set tableInUse.
    if (entry.nth == 0 || entry.times == 0) return;
    table.push_back({entry});
    tableInUse = true;
}

void clearTable() {
    table.clear();
    tableInUse = false;
}

// The counts of OsFaults for one service: what is left of its entries.
int32_t countLeft(const std::vector<FaultEntry>& entries, OsService service, bool shortTransfer) {
    // Returns the first matching entry's times, which may be kEveryCall; it returns 0 when no
    // entry matches.
    for (const FaultEntry& entry : entries)
        if (entry.service == service && entry.bytes.has_value() == shortTransfer)
            return entry.times;
    return 0;
}

const FaultEntry* entryFor(const std::vector<FaultEntry>& entries, OsService service) {
    for (const FaultEntry& entry : entries)
        if (entry.service == service) return &entry;
    return nullptr;
}

}  // namespace

namespace x9host {

void armFault(const FaultEntry& entry) {
    std::lock_guard lock(tableMutex);
    addEntry(entry);
}

void disarmFaults() {
    std::lock_guard lock(tableMutex);
    clearTable();
}

std::vector<FaultEntry> armedFaults() {
    std::lock_guard lock(tableMutex);
    std::vector<FaultEntry> entries;
    for (const Armed& armed : table) {
        FaultEntry left = armed.entry;
        // nth is reported as the calls still to go before the next failure, at least 1. Example:
        // an entry armed with nth 5 that has counted 3 calls shows nth 2.
        left.nth = armed.calls >= left.nth ? 1 : left.nth - armed.calls;
        // Times drops by the failures so far; a kEveryCall entry keeps its marker.
        if (!persistent(left)) left.times -= armed.failed;
        entries.push_back(left);
    }
    return entries;
}

uint64_t faultsFired() {
    return fired.load();
}

void setOsFaults(const OsFaults& faults) {
    auto failing = [](OsService service, int32_t count, int32_t error) {
        FaultEntry entry;
        entry.service = service;
        // A negative count means fail every call.
        entry.times = count < 0 ? kEveryCall : count;
        entry.error = error;
        return entry;
    };
    FaultEntry shortWrite = failing(OsService::write, faults.shortWrites, 0);
    shortWrite.bytes = faults.shortWriteBytes;
    FaultEntry allocation = failing(OsService::alloc, faults.failingAllocations, 0);
    allocation.atLeast = faults.allocationFloor;
    std::lock_guard lock(tableMutex);
    // Replaces the whole table, including entries armed one by one through armFault.
    clearTable();
    for (const FaultEntry& entry :
         {shortWrite, failing(OsService::read, faults.failingReads, faults.readError),
          failing(OsService::seek, faults.failingSeeks, faults.seekError),
          failing(OsService::lock, faults.failingLocks, faults.lockError),
          failing(OsService::truncate, faults.failingTruncates, kErrAccessDenied), allocation})
        addEntry(entry);
}

void clearOsFaults() {
    disarmFaults();
}

OsFaults osFaults() {
    const std::vector<FaultEntry> entries = armedFaults();
    OsFaults faults;
    // Reports only the services and fields that setOsFaults can set; entries for other services
    // are left out.
    faults.shortWrites = countLeft(entries, OsService::write, true);
    faults.failingReads = countLeft(entries, OsService::read, false);
    faults.failingSeeks = countLeft(entries, OsService::seek, false);
    faults.failingLocks = countLeft(entries, OsService::lock, false);
    faults.failingTruncates = countLeft(entries, OsService::truncate, false);
    faults.failingAllocations = countLeft(entries, OsService::alloc, false);
    for (const FaultEntry& entry : entries)
        if (entry.service == OsService::write && entry.bytes) faults.shortWriteBytes = *entry.bytes;
    if (const FaultEntry* read = entryFor(entries, OsService::read)) faults.readError = read->error;
    if (const FaultEntry* seek = entryFor(entries, OsService::seek)) faults.seekError = seek->error;
    if (const FaultEntry* lock = entryFor(entries, OsService::lock)) faults.lockError = lock->error;
    if (const FaultEntry* alloc = entryFor(entries, OsService::alloc))
        faults.allocationFloor = alloc->atLeast;
    return faults;
}

const char* faultKindName(FaultKind kind) {
    return kFaultKindNames[static_cast<std::size_t>(kind)];
}

bool faultKindNamed(std::string_view name, FaultKind& kind) {
    for (std::size_t i = 0; i < kFaultKindNames.size(); ++i) {
        if (name == kFaultKindNames[i]) {
            kind = static_cast<FaultKind>(i);
            return true;
        }
    }
    return false;
}

FaultEntry faultEntry(FaultKind kind, uint32_t nth, uint32_t bytes) {
    // Listed in FaultKind order, as kFaultKindNames is. Both write kinds map to OsService::write
    // and are told apart by bytes.
    constexpr std::array<OsService, kFaultKinds> kServices = {
        OsService::write,    OsService::write,  OsService::read,  OsService::seek,
        OsService::truncate, OsService::lock,   OsService::alloc, OsService::open,
        OsService::create,   OsService::close,  OsService::size,  OsService::commit,
        OsService::unlock,   OsService::remove, OsService::rename};
    FaultEntry entry;
    entry.service = kServices[static_cast<std::size_t>(kind)];
    entry.nth = nth;
    if (kind == FaultKind::lock) entry.error = kErrLockViolation;
    if (kind == FaultKind::alloc) entry.error = 0;
    if (kind == FaultKind::shortWrite) {
        entry.error = 0;
        entry.bytes = bytes;
    }
    return entry;
}

void armFault(FaultKind kind, uint32_t nth, uint32_t bytes) {
    const FaultEntry entry = faultEntry(kind, nth, bytes);
    std::lock_guard lock(tableMutex);
    // Arming a kind again replaces its earlier entry instead of adding a second one.
    std::erase_if(table, [&](const Armed& armed) { return sameKind(armed.entry, entry); });
    tableInUse = !table.empty();
    addEntry(entry);
}

std::optional<detail::FaultHit> detail::takeFault(OsService service, std::size_t size) {
    // The lock-free check makes calls cheap when nothing is armed.
    if (!tableInUse.load(std::memory_order_relaxed)) return std::nullopt;
    std::lock_guard lock(tableMutex);
    std::optional<FaultHit> hit;
    for (Armed& armed : table) {
        const FaultEntry& entry = armed.entry;
        // Allocations smaller than atLeast are neither counted nor failed.
        if (entry.service != service || size < entry.atLeast) continue;
        // A call an earlier entry failed is not this entry's to fail.
        if (hit) {
            // Once an earlier entry has failed this call, a later entry still counts it but stops
            // one short of firing. Example: with nth 3 and 1 call counted it goes to 2, so the
            // next call fires it.
            if (armed.calls + 1 < entry.nth) ++armed.calls;
            continue;
        }
        // The first matching entry to reach its nth fails the call, and its error and
        // short-transfer bytes become the hit.
        if (++armed.calls < entry.nth) continue;
        ++armed.failed;
        ++fired;
        hit = FaultHit{entry.error, entry.bytes};
    }
    std::erase_if(table, spent);
    tableInUse = !table.empty();
    return hit;
}

}  // namespace x9host
