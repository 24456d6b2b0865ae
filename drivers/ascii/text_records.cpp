#include "ascii/text_records.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ascii/clip.h"
#include "ascii/line_scan.h"
#include "ascii/text_fcb.h"
#include "ascii/text_options.h"
#include "core/record_add.h"
#include "core/record_steps.h"

namespace ascii {

namespace {

using drv::hasOem;
using drv::recordLength;

ScanSettings settingsOf(Drv_FCB& fcb) {
    TextTail& tail = textTail(fcb);
    return {tail.endOfRecord, tail.endOfRecordLength, tail.tabSize, ctrlZIsData(fcb)};
}

int32_t windowError(const BufferedFile& file) {
    return file.osError() != 0 ? file.osError() : kErrAccessDenied;
}

// A line is read through one window of L + T bytes. A small FILEBUFFERS
// value or a long terminator can leave the cache smaller than that; the
// cache then grows, since a window that does not fit would read nothing.
int32_t ensureWindow(Drv_FCB& fcb, uint64_t needed) {
    if (needed <= fcb.bufferSize) return 0;
    if (needed > UINT32_MAX / 2) return kErrNoMemory;
    auto size = static_cast<uint32_t>(needed);
    auto* buffer = static_cast<uint8_t*>(Hrt$calloc(size, 1));
    if (!buffer) return kErrNoMemory;
    BufferedFile& file = drv::fileOf(fcb);
    if (file.setBuffer((fcb.driverFlags & kFlagCaching) ? 0 : 1, buffer, size) != buffer) {
        Hrt$free(buffer);
        return windowError(file);
    }
    Hrt$free(fcb.buffer);
    fcb.buffer = buffer;
    fcb.bufferSize = size;
    return 0;
}

// File bytes the window holds from offset on, up to the end of the file.
uint32_t bytesInWindow(const BufferedFile& file, uint32_t offset, uint32_t fileSize) {
    uint64_t windowEnd = uint64_t{file.windowStart()} + file.windowFill();
    uint64_t end = std::min<uint64_t>(windowEnd, fileSize);
    return end > offset ? static_cast<uint32_t>(end - offset) : 0;
}

// The rest of an over-long line, up to and including what ends it: the
// terminator, a counting Ctrl-Z, or the end of the file.
struct LineRest {
    uint32_t bytes = 0;
    bool reachesEndOfFile = false;
};

// Looks at the rest a window at a time, so that a long line costs one OS
// read per window's worth of bytes, with or without caching. A window that
// cannot be had fails the pass: a line end guessed from half a look would
// send Next into the middle of a line.
int32_t passOver(Drv_FCB& fcb, uint32_t offset, uint32_t fileSize, LineRest& rest) {
    const ScanSettings settings = settingsOf(fcb);
    const uint32_t terminatorLength = settings.terminatorLength;
    rest = {};
    // A window smaller than the terminator could never show one.
    if (int32_t error = ensureWindow(fcb, uint64_t{recordLength(fcb)} + terminatorLength); error)
        return error;
    BufferedFile& file = drv::fileOf(fcb);
    for (uint32_t at = offset; at < fileSize;) {
        const uint8_t* window = file.fetch(at, std::min(terminatorLength, fileSize - at));
        if (!window) return windowError(file);
        const uint32_t held = bytesInWindow(file, at, fileSize);
        uint32_t i = 0;
        for (; i < held; ++i) {
            if (window[i] == kCtrlZ && !settings.ctrlZIsData) {
                rest.bytes += i + 1;
                return 0;
            }
            // A terminator can only lie where the file still has room for it.
            if (window[i] != settings.terminator[0] || fileSize - (at + i) < terminatorLength)
                continue;
            if (held - i < terminatorLength) break;  // it may run on past the window
            if (std::memcmp(window + i, settings.terminator, terminatorLength) == 0) {
                rest.bytes += i + terminatorLength;
                return 0;
            }
        }
        // Fewer bytes than the size promised: the file shrank elsewhere, and
        // a line cut short by its real end is none.
        if (i == 0) return kErrEndOfFile;
        rest.bytes += i;
        at += i;
    }
    rest.reachesEndOfFile = true;
    return 0;
}

// The line at offset into the record; `consumed` the file bytes it takes,
// `runsToEnd` whether it ends at the end of the file without a terminator.
int32_t scanInto(Drv_FCB& fcb, uint32_t offset, uint32_t fileSize, uint32_t& consumed,
                 bool& runsToEnd) {
    ScanSettings settings = settingsOf(fcb);
    if (!settings.terminator || settings.terminatorLength == 0) return kErrAccessDenied;
    uint32_t length = recordLength(fcb);
    if (int32_t error = ensureWindow(fcb, uint64_t{length} + settings.terminatorLength); error)
        return error;
    BufferedFile& file = drv::fileOf(fcb);
    const uint8_t* window = file.fetch(offset, length + settings.terminatorLength);
    if (!window) return windowError(file);
    uint32_t available =
        std::min(bytesInWindow(file, offset, fileSize), length + settings.terminatorLength);
    // Fewer bytes than the size promised (the file shrank elsewhere): a
    // line cut short by the file's real end is none, and a line of no bytes
    // would keep Next on the same spot for ever.
    if (available == 0 ||
        available <
            std::min<uint64_t>(fileSize - offset, uint64_t{length} + settings.terminatorLength))
        return kErrEndOfFile;
    if (window[0] == kCtrlZ && !settings.ctrlZIsData) return kErrEndOfFile;
    LineScan scan = scanLine(window, available, fcb.recordBuffer, length, settings);
    consumed = scan.consumed;
    runsToEnd = !scan.terminatorMet;
    if (!scan.terminatorMet && uint64_t{offset} + consumed < fileSize) {
        LineRest rest;
        if (int32_t error = passOver(fcb, offset + consumed, fileSize, rest); error != 0)
            return error;
        consumed += rest.bytes;
        runsToEnd = rest.reachesEndOfFile;
    }
    return 0;
}

#if defined(X9_WIDE_FORMS)
// clipWide as a call of its own, for the long way.
[[gnu::target("avx2"), gnu::noinline]] uint32_t clippedLengthWide(const uint8_t* bytes,
                                                                  uint32_t length) {
    return clipWide(bytes, length);
}
#endif

// The length CLIP leaves of a record: up to its last byte that is no blank.
uint32_t clipped(const uint8_t* bytes, uint32_t length) {
#if defined(X9_WIDE_FORMS)
    if (drv::wideFormsInUse) return clippedLengthWide(bytes, length);
#endif
    return clippedLength(bytes, length);
}

// The driver keeps no line index, so a rewrite in place must take exactly
// the old line's bytes; only a last line without terminator, running to the
// end of the file, may grow. Anything else would leave part of the old line
// behind or run over the lines that follow.
int32_t checkRewrite(Drv_FCB& fcb, uint32_t offset, uint32_t fileSize, uint32_t newBytes) {
    LineRest old;
    if (int32_t error = passOver(fcb, offset, fileSize, old); error != 0) return error;
    bool fits = old.bytes == newBytes || (old.reachesEndOfFile && newBytes >= old.bytes);
    // A rewrite in place must take exactly the old line's bytes.
    return fits ? 0 : kErrUnsupported;
}

// Where an append's line goes, and whether a terminator must go before it.
// A trailing Ctrl-Z gives its place to the line; a last line without its
// terminator (a writer killed in the middle of it) is ended first, since a
// line glued to it would never read as itself. The file's last bytes are
// looked at by the first append of an open where no other open writes
// (after that its own appends end every line), and by every append where
// others may.
struct AppendPlace {
    uint32_t offset;
    bool newLine;
};

struct HrtFree {
    void operator()(uint8_t* bytes) const { Hrt$free(bytes); }
};
using HrtBytes = std::unique_ptr<uint8_t, HrtFree>;

// Bytes looked at in one read besides a terminator's: a run of trailing
// Ctrl-Z longer than that (a file padded to a block) takes a read more for
// each of them.
constexpr uint32_t kLastBytesLook = 128;

int32_t appendPlace(Drv_FCB& fcb, uint32_t size, AppendPlace& place) {
    place = {size, false};
    TextTail& tail = textTail(fcb);
    BufferedFile& file = drv::fileOf(fcb);
    if (size == 0 || (tail.ctrlZChecked && !file.othersMayWrite())) return 0;
    const uint32_t terminatorLength = tail.endOfRecordLength;
    const uint32_t most = static_cast<uint32_t>(
        std::min<uint64_t>(size, uint64_t{terminatorLength} + kLastBytesLook));
    HrtBytes last(static_cast<uint8_t*>(Hrt$calloc(most, 1)));
    if (!last) return kErrNoMemory;
    const bool ctrlZCounts = !ctrlZIsData(fcb);
    // Steps back over every trailing Ctrl-Z that counts (the first of them
    // ends the text), then looks at what ends the last line, with the
    // terminator's bytes in one read.
    for (uint32_t end = size;;) {
        const uint32_t count = std::min(end, most);
        if (file.readBefore(end, last.get(), count) != 0) {
            // Where a write-only handle cannot read (the user may not read
            // the file), the append goes behind its last byte, as
            // described; a read that failed is an error, and the look is
            // made again by the next append.
            if (file.callerReads()) return kErrAccessDenied;
            tail.ctrlZChecked = 1;
            return 0;
        }
        uint32_t before = count;
        while (ctrlZCounts && before > 0 && last.get()[before - 1] == kCtrlZ) --before;
        const uint32_t offset = end - (count - before);
        // Ctrl-Z all through, or a terminator that may begin before the bytes
        // read: the look goes on further back.
        if (offset > before && before < std::max(terminatorLength, 1u) && before != count) {
            end = offset;
            continue;
        }
        tail.ctrlZChecked = 1;
        place.offset = offset;
        const bool ended =
            before >= terminatorLength && std::memcmp(last.get() + before - terminatorLength,
                                                      tail.endOfRecord, terminatorLength) == 0;
        place.newLine = offset > 0 && !ended;
        return 0;
    }
}

// A cut past the end lengthens the file to the cut. A cut may leave the
// last line without its terminator: the next append looks again.
int32_t cutAt(Drv_FCB& fcb, uint32_t offset) {
    if (drv::fileOf(fcb).truncate(offset) != 0) return kErrAccessDenied;
    fcb.fileSize = offset;
    textTail(fcb).ctrlZChecked = 0;
    return 0;
}

// The line and its terminator go out as one write, so that a reader beside
// the writer never sees the one without the other, and a refused line
// leaves nothing of itself in the window or the file; so does the
// terminator a torn last line lacked (newLine), in front of them.
int32_t writeBytes(Drv_FCB& fcb, bool append, uint32_t offset, const uint8_t* source,
                   uint32_t count, bool newLine) {
    BufferedFile& file = drv::fileOf(fcb);
    TextTail& tail = textTail(fcb);
    const uint32_t lead = newLine ? tail.endOfRecordLength : 0;
    HrtBytes joined;
    if (lead) {
        joined.reset(static_cast<uint8_t*>(Hrt$calloc(uint64_t{lead} + count, 1)));
        if (!joined) return kErrNoMemory;
        std::memcpy(joined.get(), tail.endOfRecord, lead);
        if (count) std::memcpy(joined.get() + lead, source, count);
    }
    if (file.seek(offset) != 0) return kErrAccessDenied;
    drv::startWrite(fcb, offset + lead);
    const uint32_t written = lead + count + tail.endOfRecordLength;
    if (drv::writeParts(file, lead ? joined.get() : source, lead + count, tail.endOfRecord,
                        tail.endOfRecordLength) != static_cast<int32_t>(written)) {
        // An append over a trailing Ctrl-Z that put a byte of the line in
        // its place, before the end the file takes its bytes back to, has
        // that byte cut; one that put nothing there leaves the Ctrl-Z.
        if (append && offset < fcb.fileSize && file.landedOfFailedWrite() > 0 &&
            file.truncate(offset) == 0)
            fcb.fileSize = offset;
        return drv::writeError(file);
    }
    const uint32_t end = offset + written;
    // Next, behind the torn line it read, goes on behind the terminator
    // that ends it now, to the new line.
    if (lead && fcb.nextPosition - 1 == offset) fcb.nextPosition += lead;
    // The last line may grow in place; the cached size follows it.
    fcb.fileSize = append ? end : std::max(+fcb.fileSize, end);
    drv::settleWrite(fcb, written - lead);
    return 0;
}

int32_t writeSteps(Drv_FCB& fcb, uint32_t at, bool append, uint32_t length) {
    AppendPlace place{at, false};
    if (append) {
        if (int32_t error = appendPlace(fcb, at, place); error != 0)
            return error == kErrNoMemory ? error : kErrAccessDenied;
    }
    const uint32_t offset = place.offset;
    if (length == 0) {
        // As the binary cut: the offset becomes the current position, and
        // the current-record bit stays as it was.
        if (drv::fileOf(fcb).seek(offset) != 0) return kErrAccessDenied;
        fcb.currentPosition = offset;
        return cutAt(fcb, offset);
    }
    TextTail& tail = textTail(fcb);
    if (!tail.endOfRecord || tail.endOfRecordLength == 0) return kErrAccessDenied;
    const drv::WriteSource from = drv::writeSource(fcb, tail.oemBuffer);
    tail.oemBuffer = from.oemCopy;
    const uint8_t* source = from.bytes;
    if (!source) return kErrNoMemory;
    // Lengths above the record would write bytes from beyond it.
    uint32_t count =
        tail.clip == 1 ? clipped(source, recordLength(fcb)) : std::min(length, recordLength(fcb));
    // Positions and sizes are 32-bit: a line that would end past the largest
    // of them could never be found again.
    const uint32_t lead = place.newLine ? tail.endOfRecordLength : 0;
    if (!drv::endsBeforeEdge(offset, uint64_t{lead} + count + tail.endOfRecordLength))
        return kErrAccessDenied;
    if (!append) {
        uint32_t size = 0;
        if (drv::takeFileSize(fcb, size) != 0) return kErrAccessDenied;
        if (int32_t error = checkRewrite(fcb, offset, size, count + tail.endOfRecordLength))
            return error;
    }
    return writeBytes(fcb, append, offset, source, count, place.newLine);
}

}  // namespace

namespace {
// The scan fills the record itself; a read that fails in it leaves it blank.
void blankRecord(Drv_FCB& fcb) {
    if (recordLength(fcb) > 0) std::memset(fcb.recordBuffer, kBlank, recordLength(fcb));
}
}  // namespace

int32_t readLine(Drv_FCB& fcb, uint32_t position) {
    drv::forgetCurrent(fcb);
    if (position == 0) return 0;
    if (!drv::callerReads(fcb)) return kErrAccessDenied;
    uint32_t size = 0;
    if (drv::takeFileSize(fcb, size) != 0) return kErrAccessDenied;
    const uint32_t offset = position - 1;
    if (offset >= size) return kErrEndOfFile;
    uint32_t consumed = 0;
    for (int look = 0;; ++look) {
        bool runsToEnd = false;
        if (int32_t error = scanInto(fcb, offset, size, consumed, runsToEnd); error != 0) {
            blankRecord(fcb);
            // At the end of the file the position moves there all the same.
            if (!drv::positionStands(error)) fcb.currentPosition = offset;
            return error;
        }
        // An unterminated last line in a file others write: until no writer
        // is at work, the file ends where the line starts.
        if (!runsToEnd || drv::sizeIsCached(fcb)) break;
        const drv::Tail tail = drv::settleTail(fcb, size, look);
        if (tail == drv::Tail::settled) break;
        if (tail != drv::Tail::sizeMoved || offset >= size) {
            blankRecord(fcb);
            return tail == drv::Tail::failed ? kErrAccessDenied : kErrEndOfFile;
        }
    }
    if (!drv::endsBeforeEdge(offset, consumed)) return kErrAccessDenied;
    drv::settleRead(fcb, offset, consumed);
    return 0;
}

namespace {
// Whether the empty line Next has just read at `offset`, right behind the
// line read before it, is the terminator that completes that line: a last
// line read before its terminator came (a writer still at it, or killed in
// it) was delivered as a record of its own, and the terminator that ends it
// later (by the writer, or by the next append) is no line of its own. Every
// other line a read delivers ends in its terminator or a Ctrl-Z.
bool completesTornLine(Drv_FCB& fcb, uint32_t offset, uint32_t behind) {
    const TextTail& tail = textTail(fcb);
    const uint32_t terminatorLength = tail.endOfRecordLength;
    if (offset != behind || behind == 0 || fcb.lastTransfer != terminatorLength ||
        terminatorLength == 0)
        return false;
    // The bytes that end the line before, and the line read, in one look.
    const uint32_t count = std::min(behind, terminatorLength);
    const uint8_t* before = drv::fileOf(fcb).fetch(behind - count, count + terminatorLength);
    if (!before || std::memcmp(before + count, tail.endOfRecord, terminatorLength) != 0)
        return false;
    const bool ended =
        (before[count - 1] == kCtrlZ && !ctrlZIsData(fcb)) ||
        (count == terminatorLength && std::memcmp(before, tail.endOfRecord, terminatorLength) == 0);
    return !ended;
}
}  // namespace

// The commonest Next of a text file: an ordinary line (copyPlainLine) that
// the loaded window holds with the L + T bytes of its look. It takes
// readLine's steps with what such a line needs alone; false, having changed
// nothing that readLine does not set again, for every other case. It asks
// the OS nothing: a file whose size must be asked for (shared, without
// caching) has no loaded window either, so it goes the long way at
// fetchIfInMemory, which moves the window only as readLine's load would.
// The checks and the look are shared by its two forms below, in line; the
// look's fields stay in registers.
struct PlainLineInWindow {
    const uint8_t* window;
    uint32_t offset;
    uint32_t available;
    uint32_t length;
    const uint8_t* terminator;
    uint32_t terminatorLength;
    bool ctrlZIsData;
};

[[gnu::always_inline]] inline bool lookAtPlainLine(Drv_FCB& fcb, PlainLineInWindow& look) {
    const uint32_t position = fcb.nextPosition;
    const uint32_t length = recordLength(fcb);
    const TextTail& tail = textTail(fcb);
    const uint32_t terminatorLength = tail.endOfRecordLength;
    const uint32_t size = fcb.fileSize;
    // Position 0 (no line) fails position - 1 >= size, as it wraps.
    if (!fcb.file || !tail.endOfRecord || terminatorLength == 0 || position - 1 >= size ||
        uint64_t{length} + terminatorLength > fcb.bufferSize ||
        !drv::endsBeforeEdge(position - 1, uint64_t{length} + terminatorLength))
        return false;
    const uint32_t offset = position - 1;
    const uint8_t* window = fcb.file->fetchIfInMemory(offset, length + terminatorLength);
    if (!window) return false;
    const bool ctrlZData = ctrlZIsData(fcb);
    if (window[0] == kCtrlZ && !ctrlZData) return false;
    look = {window,   offset,           std::min(size - offset, length + terminatorLength),
            length,   tail.endOfRecord, terminatorLength,
            ctrlZData};
    return true;
}

bool readPlainLine(Drv_FCB& fcb) {
    PlainLineInWindow look;
    if (!lookAtPlainLine(fcb, look)) return false;
    const uint32_t consumed =
        copyPlainLineNarrow(look.window, look.available, fcb.recordBuffer, look.length,
                            look.terminator, look.terminatorLength, look.ctrlZIsData);
    if (consumed == 0) return false;
    drv::settleRead(fcb, look.offset, consumed);
    return true;
}

// Out of line, so that readNextLine's path for an ordinary line saves no
// registers for it.
[[gnu::noinline]] int32_t readNextLineGeneral(Drv_FCB& fcb) {
    const uint32_t behind = fcb.currentPosition + fcb.lastTransfer;
    const uint32_t offset = fcb.nextPosition - 1;
    int32_t error = readLine(fcb, fcb.nextPosition);
    if (error == 0 && completesTornLine(fcb, offset, behind)) {
        fcb.nextPosition += fcb.lastTransfer;
        error = readLine(fcb, fcb.nextPosition);
    }
    return drv::settleNext(fcb, error);
}

namespace {
[[gnu::noinline]] int32_t readNextLineNarrow(Drv_FCB& fcb) {
    if (readPlainLine(fcb)) return drv::settleNext(fcb, 0);
    return readNextLineGeneral(fcb);
}

#if defined(X9_WIDE_FORMS)
// readNextLineNarrow's plain line where the processor has AVX2, for the
// shapes nearly every text file has: a terminator of one or two bytes, the
// first a control byte; a record of 32 bytes or more; no OEM conversion; at
// least 32 bytes of the file within the record's reach. It takes
// lookAtPlainLine's checks and copyPlainLineWide's scan, written out so that
// the terminator's bytes are compared in line, and the scan's stop is
// checked against the end of the file alone: a stop within reach leaves room
// for a terminator within L + T. Every other shape, and every line that is
// no plain one, goes the narrow way or the general one. In two parts, so
// that the first, on every call, calls nothing on its way and keeps its
// registers and stack as they come.

// The plain line once the window holds it (readNextLineWide's first part
// has checked the shapes). The block's fields are read here rather than
// passed in: the scan's stores could reach them as far as the compiler
// knows, so values kept across it would take stack slots and the stack's
// realignment, more instructions than reading them.
[[gnu::target("avx2"), gnu::always_inline]] inline int32_t readWindowedLineWide(
    Drv_FCB& fcb, const uint8_t* window, uint32_t offset) {
    const TextTail& tail = textTail(fcb);
    const bool ctrlZData = ctrlZIsData(fcb);
    const uint8_t first = tail.endOfRecord[0];
    const uint32_t reach = std::min(fcb.fileSize - offset, static_cast<uint32_t>(fcb.recordLength));
    if (reach < 32 || first >= 0x20 || (window[0] == kCtrlZ && !ctrlZData))
        return readNextLineNarrow(fcb);
    const uint32_t stop = copyToPlainStopWide(window, reach, fcb.recordBuffer, first, ctrlZData);
    if (stop == kNoPlainStop) return readNextLineGeneral(fcb);
    // A terminator cut short: no plain line.
    if (tail.endOfRecordLength == 2 &&
        (fcb.fileSize - offset - stop < 2 || window[stop + 1] != tail.endOfRecord[1]))
        return readNextLineGeneral(fcb);
    const auto length = static_cast<uint32_t>(fcb.recordLength);
    blankBehindStopWide(window, std::min(fcb.fileSize - offset, length), fcb.recordBuffer, stop,
                        length);
    drv::noteRead(fcb, offset, stop + tail.endOfRecordLength);
    drv::stepPastCurrent(fcb);
    return 0;
}

// readWindowedLineWide once the window has moved on to the line, where that
// asks nothing of the OS; the narrow way otherwise.
[[gnu::target("avx2"), gnu::noinline]] int32_t readNextLineSliding(Drv_FCB& fcb, uint32_t offset,
                                                                   uint32_t span) {
    // viewReadAhead leaves a window of at least span bytes from offset on, no
    // larger than the buffer.
    if (!fcb.file->viewReadAhead(offset, span)) return readNextLineNarrow(fcb);
    return readWindowedLineWide(fcb, fcb.file->seekInWindow(offset), offset);
}

[[gnu::target("avx2")]] int32_t readNextLineWide(Drv_FCB& fcb) {
    // Position 0 (no line) wraps to an offset at or past any size.
    const uint32_t offset = fcb.nextPosition - 1;
    const TextTail& tail = textTail(fcb);
    const uint32_t terminatorLength = tail.endOfRecordLength;
    const int32_t length = fcb.recordLength;
    BufferedFile* const file = fcb.file;
    if (offset >= fcb.fileSize || !file || !tail.endOfRecord || terminatorLength - 1 > 1 ||
        length < 32 || hasOem(fcb))
        return readNextLineNarrow(fcb);
    const uint32_t span = static_cast<uint32_t>(length) + terminatorLength;
    if (!drv::shortEndsBeforeEdge(offset, span)) return readNextLineNarrow(fcb);
    // A window that holds the span is at least that large, so the span fits
    // the buffer (bufferSize is the window's size), as readLine requires.
    if (!file->windowHolds(offset, span)) return readNextLineSliding(fcb, offset, span);
    return readWindowedLineWide(fcb, file->seekInWindow(offset), offset);
}
#endif
}  // namespace

// Each form ends in a call of its own, so that this one is a jump.
int32_t readNextLine(Drv_FCB& fcb) {
#if defined(X9_WIDE_FORMS)
    if (drv::wideFormsInUse) return readNextLineWide(fcb);
#endif
    return readNextLineNarrow(fcb);
}

namespace {
// Add's short path for lines: a whole record as a line, without OEM
// conversion, once the first append has looked for a trailing Ctrl-Z (or
// the file is empty), with a terminator of a byte or two, CLIP's cut made
// by the kernel of the form.
struct LineAdd {
    // The record length, which the block's mark (settleShortAdd) vouches is
    // above 0 on the short path: CLIP then tests no empty record.
    [[gnu::always_inline]] static uint32_t recordLengthAboveZero(const Drv_FCB& fcb) {
        const auto length = static_cast<uint32_t>(fcb.recordLength);
        if (length == 0) __builtin_unreachable();
        return length;
    }
    [[gnu::always_inline]] static bool takesShortAdd(Drv_FCB& fcb) {
        return !(fcb.driverFlags & (kFlagReadOnly | kFlagShared)) && fcb.file &&
               fcb.file->layerMark() && !hasOem(fcb) &&
               (textTail(fcb).ctrlZChecked || fcb.fileSize == 0);
    }
    [[gnu::always_inline]] static uint32_t bytesNarrow(Drv_FCB& fcb) {
        const auto length = recordLengthAboveZero(fcb);
        return textTail(fcb).clip == 1 ? clippedLength(fcb.recordBuffer, length) : length;
    }
#if defined(X9_WIDE_FORMS)
    [[gnu::target("avx2")]] static uint32_t bytesWide(Drv_FCB& fcb) {
        const auto length = recordLengthAboveZero(fcb);
        return textTail(fcb).clip == 1 ? clipWide(fcb.recordBuffer, length) : length;
    }
#endif
    [[gnu::always_inline]] static uint32_t trailerLength(Drv_FCB& fcb) {
        return textTail(fcb).endOfRecordLength;
    }
    [[gnu::always_inline]] static void writeTrailer(Drv_FCB& fcb, uint8_t* at) {
        // Read before the first store, which could alias the block.
        const TextTail& tail = textTail(fcb);
        const uint8_t* terminator = tail.endOfRecord;
        const bool two = tail.endOfRecordLength == 2;
        at[0] = terminator[0];
        if (two) at[1] = terminator[1];
    }
    static int32_t addGeneral(Drv_FCB& fcb) {
        return writeLine(fcb, 0, recordLength(fcb));
    }
};
}  // namespace

int32_t addLine(Drv_FCB& fcb) {
    return drv::addShort<LineAdd>(fcb);
}

int32_t atEnd(Drv_FCB& fcb) {
    if (!fcb.file) return 1;
    BufferedFile& file = *fcb.file;
    if (file.seek(fcb.nextPosition - 1) != 0) return 1;
    uint8_t next = 0;
    if (file.read(&next, 1) != 1) return 1;
    return (next == kCtrlZ && !ctrlZIsData(fcb)) ? 1 : 0;
}

int32_t writeLine(Drv_FCB& fcb, uint32_t position, uint32_t length) {
    return drv::writeUnderLock(fcb, position, length, writeSteps);
}

bool TextRecords::perform(drv::Operation& op) {
    Drv_FCB& fcb = *op.fcb;
    uint32_t full = recordLength(fcb);
    switch (op.code) {
        case GetAt:
        case GetAtLength:
            op.error = readLine(fcb, op.position(0));
            return true;
        case Reget:
            op.error = readLine(fcb, drv::positionArgument(op.stringA));
            return true;
        case Next:
            op.error = readNextLine(fcb);
            return true;
        case AtEnd:
            op.result = atEnd(fcb);
            return true;
        case Add:
        case Append:
            op.error = writeLine(fcb, 0, full);
            return true;
        case AddLength:
        case AppendLength:
            op.error = writeLine(fcb, 0, op.position(0));
            return true;
        case Put:
            op.error = writeLine(fcb, fcb.currentPosition + 1, full);
            return true;
        case PutAt:
            op.error = writeLine(fcb, op.position(0), full);
            return true;
        case PutAtLength:
            op.error = writeLine(fcb, op.position(0), op.position(1));
            return true;
        case Previous:
        case Records:
            op.error = kErrUnsupported;
            return true;
        case MoreRecordsThan:
            op.result = 0;
            return true;
        default:
            return drv::performPositionValue(op);
    }
}

int32_t TextRecords::prepareOpen(Drv_FCB& fcb) {
    releaseAtClose(fcb);
    // The file may have changed while the block was closed: the next append
    // looks at its last bytes again.
    textTail(fcb).ctrlZChecked = 0;
    if (int32_t error = setTextDefaults(fcb); error != 0) return error;
    if (hasOem(fcb)) {
        TextTail& tail = textTail(fcb);
        tail.oemBuffer = static_cast<uint8_t*>(Hrt$calloc(std::max(recordLength(fcb), 1u), 1));
        if (!tail.oemBuffer) return kErrNoMemory;
    }
    return 0;
}

void TextRecords::releaseAtClose(Drv_FCB& fcb) {
    TextTail& tail = textTail(fcb);
    Hrt$free(tail.endOfRecord);
    tail.endOfRecord = nullptr;
    tail.endOfRecordLength = 0;
    settleShortAdd(fcb);
    Hrt$free(tail.oemBuffer);
    tail.oemBuffer = nullptr;
}

int32_t TextRecords::applyOption(Drv_FCB& fcb, const std::string& option, std::string& answer) {
    return applyTextOption(fcb, option, answer);
}

}  // namespace ascii
