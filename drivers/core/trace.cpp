// Tracing: the settings a block reads from WIN.INI when it is made, the
// trace line appended to the trace file, and switching the trace file.
#include <cctype>
#include <cstring>

#include "core/block.h"
#include "core/options_trace.h"

namespace drv {

namespace {

// 261 bytes hold a name of up to 260 characters and its terminator; the strncpy below copies one
// byte fewer, so the last byte keeps calloc's zero.
constexpr std::size_t kTraceNameSize = 261;
constexpr int32_t kTokenSize = 50;

// The first-letter test turns away most tokens before the case-blind compare, so "allowdetails" in
// any case matches.
bool isAllowDetails(const char* token) {
    if (token[0] != 'A' && token[0] != 'a') return false;
    return strcasecmp(token, "ALLOWDETAILS") == 0;
}

// The walk always runs to its end, so the runtime starts the next one afresh.
bool driverStringAllowsDetails(Drv_FCB& fcb) {
    bool allowed = false;
    char token[kTokenSize] = {};
    for (;;) {
        int32_t length = kTokenSize;
        // length goes in as the buffer size and comes back as the token's length, so it is reset
        // on each pass; a length of 0 ends the walk.
        drv_NextDrvStr(&fcb, token, &length);
        if (length == 0) return allowed;
        if (isAllowDetails(token)) allowed = true;
    }
}

}  // namespace

void setUpTrace(const DriverDefinition& driver, Drv_FCB& fcb) {
    // Tracing is on only when the driver's profile section gives Profile a non-zero value, and
    // only then is room made for the file name.
    fcb.traceOn = static_cast<uint8_t>(GetProfileIntA(driver.profileSection, "Profile", 0));
    if (fcb.traceOn) {
        fcb.traceFileName = static_cast<char*>(Hrt$calloc(kTraceNameSize, 1));
        if (fcb.traceFileName) {
            GetProfileStringA(driver.profileSection, "TraceFile", driver.defaultTraceFile,
                              fcb.traceFileName, kTraceNameSize);
            // An empty TraceFile entry falls back to the driver's default trace file.
            if (!fcb.traceFileName[0])
                std::strncpy(fcb.traceFileName, driver.defaultTraceFile, kTraceNameSize - 1);
        }
    }
    // The driver string is walked only when the declaration restricts details; without
    // restriction, Details is read at once.
    bool details = !(fcb.attributes & kAttrDetailsRestricted) || driverStringAllowsDetails(fcb);
    if (details)
        fcb.traceDetails =
            static_cast<uint8_t>(GetProfileIntA(driver.profileSection, "Details", 0));
}

void writeTraceLine(Drv_FCB& fcb, const char* text, int32_t length) {
    if (!fcb.traceOn) return;
    int32_t handle = fcb.traceHandle;
    bool openedHere = false;
    // With no held handle, the trace file is opened or, failing that, created for this one line,
    // and closed again after it.
    if (handle == 0 && fcb.traceFileName) {
        if (__OsOpenFile(fcb.traceFileName, &handle, 2) != 0 &&
            __OsCreateFile(fcb.traceFileName, &handle, 0) != 0)
            handle = 0;
        openedHere = handle != 0;
    }
    if (handle == 0) return;
    uint32_t done = 0;
    __OsSeekFile(handle, 0, 2);
    if (text && length > 0) __OsWriteFile(handle, static_cast<uint32_t>(length), text, &done);
    // CR LF ends each line, also when no text is given.
    static constexpr char kLineEnd[] = {13, 10};
    __OsWriteFile(handle, sizeof kLineEnd, kLineEnd, &done);
    if (openedHere) __OsCloseFile(handle);
}

// A non-empty text turns tracing on under a new name, closing any held handle first so the next
// line opens the new file; an empty text turns tracing off and drops the name.
void switchTraceFile(Drv_FCB& fcb, const char* text, int32_t length) {
    if (text && length > 0) {
        fcb.traceOn = 1;
        if (fcb.traceHandle != 0) {
            __OsCloseFile(fcb.traceHandle);
            fcb.traceHandle = 0;
        }
        fcb.traceFileName = freedText(fcb.traceFileName);
        fcb.traceFileName = drv_MakeCSTRING(text, length);
        return;
    }
    fcb.traceOn = 0;
    fcb.traceFileName = freedText(fcb.traceFileName);
}

}  // namespace drv
