// Controls of the x9runx stand-in for tests, the driver console and the
// benchmarks: OS fault injection, the state-service answer, a manual clock,
// the record of host events and trace entries, the error state of the calling
// thread, and the remote-driver registry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/x9runx.h"

namespace x9host {

// The OS fault table. Every __Os service (and Hrt$calloc) consults it once
// per call. An entry fails the nth call of its service counted from arming,
// and as many calls after it as `times` says (kEveryCall: persistently);
// the failed call answers `error`, or, for a write with `bytes`, transfers
// only that many bytes and answers 0. Several entries may wait at once; when
// two claim one call, the earlier one fails it and the later one waits for
// the next call of its service. An entry that has failed all its calls leaves
// the table.
enum class OsService {
    read,
    write,
    seek,
    truncate,
    lock,
    alloc,
    open,    // __OsOpenFile
    create,  // __OsCreateFile
    close,   // __OsCloseFile: the handle is closed all the same, as a failed close does
    size,    // __OsGetFilePos and __OsGetFileLen
    commit,  // __OsCommitFile: the data may not have reached the disk
    unlock,  // __OsUnlockFile: the lock stays held
    remove,  // __OsDeleteFile
    rename,  // drv_CopyOrRenameFile, copying or renaming
};
inline constexpr int32_t kEveryCall = -1;

struct FaultEntry {
    OsService service = OsService::read;
    uint32_t nth = 1;  // 1: the next call
    int32_t times = 1;
    int32_t error = kErrAccessDenied;
    std::optional<uint32_t> bytes;  // write: a short transfer instead of a failure
    std::size_t atLeast = 0;        // alloc: smaller requests pass uncounted
};

void armFault(const FaultEntry& entry);
void disarmFaults();
// The entries still waiting, as armed less what has happened since: nth
// counts down to 1 and times down to what is left.
std::vector<FaultEntry> armedFaults();
// Calls that a fault entry failed since the process started.
uint64_t faultsFired();

// Failure counts per service, for tests that want "the next N calls fail":
// a count of -1 means every call from now on, 0 means off. setOsFaults
// replaces the whole fault table with the entries these counts make;
// osFaults reads the table back as counts.
struct OsFaults {
    int32_t shortWrites = 0;  // writes that transfer only shortWriteBytes
    uint32_t shortWriteBytes = 0;
    int32_t failingReads = 0;  // reads that fail with readError
    int32_t readError = kErrAccessDenied;
    int32_t failingSeeks = 0;  // seeks that fail with seekError
    int32_t seekError = kErrAccessDenied;
    int32_t failingLocks = 0;  // lock attempts that fail with lockError
    int32_t lockError = kErrLockViolation;
    int32_t failingTruncates = 0;
    int32_t failingAllocations = 0;   // Hrt$calloc answers null for blocks...
    std::size_t allocationFloor = 0;  // ...of at least this many bytes
};

void setOsFaults(const OsFaults& faults);
void clearOsFaults();
OsFaults osFaults();

// One-shot faults as x9rec's `fault` lines and the fault sweep name them:
// write: nothing written, error 5; shortWrite: only `bytes` bytes written;
// read, seek, truncate and the services of OsService from open on: error 5;
// lock: held elsewhere (32); alloc: Hrt$calloc answers null. Arming a kind
// again replaces the entry of that kind.
enum class FaultKind {
    write,
    shortWrite,
    read,
    seek,
    truncate,
    lock,
    alloc,
    open,
    create,
    close,
    size,
    commit,
    unlock,
    remove,
    rename,
};
inline constexpr int kFaultKinds = 15;
// The kind's name as x9rec spells it ("write", "shortwrite", ...).
const char* faultKindName(FaultKind kind);
bool faultKindNamed(std::string_view name, FaultKind& kind);
// The entry that fails the nth call of the kind once.
FaultEntry faultEntry(FaultKind kind, uint32_t nth, uint32_t bytes = 0);
void armFault(FaultKind kind, uint32_t nth, uint32_t bytes = 0);

// OS calls made through the stand-in since the last reset, for benchmarks.
struct OsCallCounts {
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t seeks = 0;
    uint64_t largestRead = 0;  // bytes asked for by the largest read
};
OsCallCounts osCallCounts();
void resetOsCallCounts();

// What drv_check_state answers (0 runs the operation).
void setCheckStateAnswer(int32_t answer);

// Manual clock: Hrt$clock answers the set value and Hrt$DELAY advances it
// instead of sleeping.
void useManualClock(bool manual);
void advanceClock(int32_t hundredths);

// Host events in call order ("ThreadedFileOpen", "check_state 24", ...),
// recorded only while enabled.
void recordEvents(bool on);
std::vector<std::string> takeEvents();

struct TraceEntry {
    std::string driver;
    int32_t code;
    int32_t error;
    int32_t elapsed;
};
std::vector<TraceEntry> takeTraceEntries();
// Off (the default), trace entries are kept for takeTraceEntries(); on, each
// is appended as a line to the trace file its block names (traceFileName,
// relative to the current folder), as a host shows them to its user, and
// nothing is kept.
void traceToFiles(bool on);
// The trace files that could not be written since the last call, one name
// per failed line ("" for a block that names none).
std::vector<std::string> takeUnwritableTraceFiles();

// The calling thread's error state.
int32_t errorCode();
const Drv_FileDecl* errorFile();
// Counts Hrt$seterror calls on this thread; the application side uses it to
// tell the error of one operation.
uint64_t errorSerial();

// Number of strings on the calling thread's string stack.
std::size_t stringStackDepth();
void dropStrings(std::size_t keep);
// Pops the top string as the driver side does (empty when there is none).
std::string popString();

// Remote-driver registry. A remote file answers CallRemoteFile with the code
// and its numeric arguments; string arguments are passed as text.
struct RemoteCall {
    int32_t code;
    std::vector<intptr_t> numbers;
    std::string text;
};
using RemoteHandler = std::function<int32_t(const RemoteCall&)>;
void registerRemoteDriver(const std::string& driver, const std::string& target,
                          RemoteHandler handler);
void clearRemoteDrivers();
int32_t remoteFilesAlive();

}  // namespace x9host
