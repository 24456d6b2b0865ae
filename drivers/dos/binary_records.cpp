#include "dos/binary_records.h"

#include <algorithm>
#include <cstring>

#include "core/options_trace.h"
#include "core/record_add.h"
#include "core/record_steps.h"

namespace dos {

namespace {

using drv::classOf;
using drv::hasOem;
using drv::recordLength;

// Lengths above the record would read or write past the record buffer.
uint32_t clampLength(const Drv_FCB& fcb, uint32_t length) {
    return (length == 0 || length > recordLength(fcb)) ? recordLength(fcb) : length;
}

// Bytes that complete a last record cut short, in an open that lets others
// write the file, where a writer killed in the middle of a record is the
// likely cause (an AddLength of fewer bytes alike), so that an append lands
// on the record grid, where every record reads back as itself. Where no one
// else writes, an append goes where the file ends, whatever the grid, and a
// record written in parts joins. The short path never meets a torn record:
// it takes no file others write.
uint32_t gapToGrid(const Drv_FCB& fcb, uint32_t size) {
    const uint32_t length = recordLength(fcb);
    const uint32_t torn = length && fcb.file->othersMayWrite() ? size % length : 0;
    return torn ? length - torn : 0;
}

int32_t writeAt(Drv_FCB& fcb, uint32_t at, bool append, uint32_t length) {
    length = std::min(length, recordLength(fcb));
    BufferedFile& file = drv::fileOf(fcb);
    if (length == 0) {
        // A cut names its offset as the current position and leaves the
        // current-record bit as it was.
        if (file.seek(at) != 0) return kErrAccessDenied;
        fcb.currentPosition = at;
        if (file.truncate(at) != 0) return kErrAccessDenied;
        // A cut past the end lengthens the file to the cut.
        fcb.fileSize = at;
        return 0;
    }
    // The torn record is completed with the blank record's bytes, in the
    // same OS write as the record behind it.
    const uint32_t gap = append ? gapToGrid(fcb, at) : 0;
    if (gap && !fcb.blankRecord) return kErrNoMemory;
    if (!drv::endsBeforeEdge(at, uint64_t{gap} + length)) return kErrAccessDenied;
    const drv::WriteSource from = drv::writeSource(fcb, fcb.oemBuffer);
    fcb.oemBuffer = from.oemCopy;
    if (!from.bytes) return kErrNoMemory;
    // A write must land where it was asked to, or nowhere; the file takes
    // back what a failed one left past its end.
    if (file.seek(at) != 0) return kErrAccessDenied;
    drv::startWrite(fcb, at + gap);
    const uint8_t* const filler = fcb.blankRecord + (recordLength(fcb) - gap);
    const int32_t written = gap ? drv::writeParts(file, filler, gap, from.bytes, length)
                                : drv::writeParts(file, from.bytes, length);
    if (written != static_cast<int32_t>(gap + length)) return drv::writeError(file);
    // Appends and positioned writes past the end alike: what was written
    // reads back at once.
    fcb.fileSize = std::max(+fcb.fileSize, at + gap + length);
    drv::settleWrite(fcb, length);
    return 0;
}

}  // namespace

int32_t readRecord(Drv_FCB& fcb, uint32_t position, uint32_t length) {
    drv::forgetCurrent(fcb);
    if (position == 0) return 0;
    if (!drv::callerReads(fcb)) return kErrAccessDenied;
    // Records of no bytes: the file holds none (as the record count says).
    if (recordLength(fcb) == 0) return kErrEndOfFile;
    length = clampLength(fcb, length);
    uint32_t size = 0;
    if (drv::takeFileSize(fcb, size) != 0) return kErrAccessDenied;
    const uint32_t offset = position - 1;
    if (offset >= size) return kErrEndOfFile;
    // A short last record in a file others write: until no writer is at
    // work, the file ends where the record starts.
    for (int look = 0; !drv::sizeIsCached(fcb) && size - offset < length; ++look) {
        const drv::Tail tail = drv::settleTail(fcb, size, look);
        if (tail == drv::Tail::settled) break;
        if (tail == drv::Tail::failed) return kErrAccessDenied;
        if (tail == drv::Tail::unfinished || offset >= size) return kErrEndOfFile;
    }
    if (fcb.blankRecord) std::memcpy(fcb.recordBuffer, fcb.blankRecord, recordLength(fcb));
    BufferedFile& file = drv::fileOf(fcb);
    if (int32_t error = file.seek(offset); error != 0) return error;
    int32_t got = file.read(fcb.recordBuffer, length);
    // A failed OS read, or none at all where the size promised bytes, is no
    // transfer: Next must not step by a count that never came in.
    if (got < 0) return kErrAccessDenied;
    // Fewer bytes than the size promised: the file is shorter than it was
    // taken to be, and a record cut short by its real end is none.
    if (static_cast<uint32_t>(got) < std::min(length, size - offset)) return kErrEndOfFile;
    if (!drv::endsBeforeEdge(offset, static_cast<uint32_t>(got))) return kErrAccessDenied;
    drv::settleRead(fcb, offset, static_cast<uint32_t>(got));
    return 0;
}

// A short last record (a writer's torn one, or a file off the grid) takes
// its whole place on the record grid: Next goes on a record length behind
// its start, where an append beside it puts the next record.
[[gnu::noinline]] int32_t readNextGeneral(Drv_FCB& fcb) {
    const int32_t error =
        drv::settleNext(fcb, readRecord(fcb, fcb.nextPosition, recordLength(fcb)));
    if (fcb.lastTransfer > 0 && fcb.lastTransfer < recordLength(fcb) &&
        fcb.nextPosition == fcb.currentPosition + fcb.lastTransfer + 1)
        fcb.nextPosition = fcb.currentPosition + recordLength(fcb) + 1;
    return error;
}

// The short path's end, once the window holds the record: the outcome of
// readRecord's steps, whose blank record the copy would cover byte for
// byte. The copy comes last, so that nothing is kept across it.
inline int32_t takeRecord(Drv_FCB& fcb, BufferedFile& file, uint32_t offset, uint32_t length) {
    const uint8_t* held = file.readInWindow(offset, length);
    drv::noteRead(fcb, offset, length);
    drv::stepPastCurrent(fcb);
    std::memcpy(fcb.recordBuffer, held, length);
    return 0;
}

// A window that moves on within the read-ahead block moves here, as the long
// way's load would move it, without its steps (viewReadAhead). Out of line, so
// that a Next inside the window keeps no registers for it.
[[gnu::noinline]] int32_t readNextMoved(Drv_FCB& fcb, uint32_t offset, uint32_t length) {
    BufferedFile& file = *fcb.file;
    if (!file.viewReadAhead(offset, length)) return readNextGeneral(fcb);
    return takeRecord(fcb, file, offset, length);
}

int32_t readNext(Drv_FCB& fcb) {
    // A whole record that the loaded window holds, in a file without OEM
    // conversion. It asks the OS nothing: a file whose size must be asked
    // for (shared, without caching) has no loaded window either, so it goes
    // the long way at windowHolds.
    // Position 0 (no record) fails position - 1 >= fileSize: it wraps to the
    // largest offset, which no file size passes.
    const uint32_t position = fcb.nextPosition;
    if (fcb.recordLength <= 0 || !fcb.file || position - 1 >= fcb.fileSize || drv::hasOem(fcb))
        return readNextGeneral(fcb);
    const auto length = static_cast<uint32_t>(fcb.recordLength);
    if (!drv::shortEndsBeforeEdge(position - 1, length)) return readNextGeneral(fcb);
    BufferedFile& file = *fcb.file;
    if (!file.windowHolds(position - 1, length)) return readNextMoved(fcb, position - 1, length);
    return takeRecord(fcb, file, position - 1, length);
}

namespace {
// Add's short path for records: a whole record, without OEM conversion.
struct RecordAdd {
    [[gnu::always_inline]] static bool takesShortAdd(const Drv_FCB& fcb) {
        return !(fcb.driverFlags & (kFlagReadOnly | kFlagShared)) && fcb.recordLength > 0 &&
               fcb.file && !drv::hasOem(fcb);
    }
    [[gnu::always_inline]] static uint32_t bytesNarrow(const Drv_FCB& fcb) {
        return static_cast<uint32_t>(fcb.recordLength);
    }
    [[gnu::always_inline]] static uint32_t bytesWide(const Drv_FCB& fcb) {
        return bytesNarrow(fcb);
    }
    [[gnu::always_inline]] static uint32_t trailerLength(const Drv_FCB&) { return 0; }
    [[gnu::always_inline]] static void writeTrailer(const Drv_FCB&, uint8_t*) {}
    static int32_t addGeneral(Drv_FCB& fcb) { return writeRecord(fcb, 0, recordLength(fcb)); }
};
}  // namespace

int32_t addRecord(Drv_FCB& fcb) {
    return drv::addShort<RecordAdd>(fcb);
}

// The position chosen is kept only when the read got as far as the file (or
// found its end): after any other failure the positions stay as they were,
// so that a retry chooses the same record.
int32_t readPrevious(Drv_FCB& fcb) {
    uint32_t from = fcb.nextPosition;
    if (fcb.lastOperation == SetFirst) {
        // A size that cannot be had is no size of 0: from 0 the position
        // would wrap far past the end and the read answer end of file.
        uint32_t size = 0;
        if (drv::takeFileSize(fcb, size) != 0) return kErrAccessDenied;
        // The last record on the grid, a short one (a torn tail) as Next
        // reads it; an empty file leaves none.
        const uint32_t length = recordLength(fcb);
        from = (size && length) ? (size - 1) / length * length + 1 : size - (length - 1);
    } else if (fcb.lastOperation == Next || fcb.lastOperation == Previous) {
        from = fcb.currentPosition - recordLength(fcb) + 1;
    }
    int32_t error = readRecord(fcb, from, recordLength(fcb));
    if (!drv::positionStands(error)) fcb.nextPosition = from;
    return error;
}

int32_t writeRecord(Drv_FCB& fcb, uint32_t position, uint32_t length) {
    return drv::writeUnderLock(fcb, position, length, writeAt);
}

int32_t atEnd(Drv_FCB& fcb) {
    if (!fcb.file) return 1;
    BufferedFile& file = *fcb.file;
    if (file.seek(fcb.nextPosition - 1) != 0) return 1;
    uint8_t scratch = 0;
    return file.read(&scratch, 1) == 1 ? 0 : 1;
}

// A record length of 0 holds no whole records.
int32_t countRecords(Drv_FCB& fcb, uint32_t& count) {
    uint32_t size = 0;
    if (drv::takeFileSize(fcb, size) != 0) return kErrAccessDenied;
    count = recordLength(fcb) ? size / recordLength(fcb) : 0;
    return 0;
}

bool BinaryRecords::perform(drv::Operation& op) {
    Drv_FCB& fcb = *op.fcb;
    uint32_t full = recordLength(fcb);
    switch (op.code) {
        case GetAt:
            op.error = readRecord(fcb, op.position(0), full);
            return true;
        case GetAtLength:
            op.error = readRecord(fcb, op.position(0), op.position(1));
            return true;
        case Reget:
            op.error = readRecord(fcb, drv::positionArgument(op.stringA), full);
            return true;
        case Next:
            op.error = readNext(fcb);
            return true;
        case Previous:
            op.error = readPrevious(fcb);
            // A Previous that failed short of the file leaves no trace, so
            // that its retry steps from where this one started.
            op.keepsLastOperation = drv::positionStands(op.error);
            return true;
        case Add:
        case Append:
            op.error = writeRecord(fcb, 0, full);
            return true;
        case AddLength:
        case AppendLength:
            op.error = writeRecord(fcb, 0, op.position(0));
            return true;
        case Put:
            op.error = writeRecord(fcb, fcb.currentPosition + 1, full);
            return true;
        case PutAt:
            // Position 0 appends: a full-length write.
            op.error = writeRecord(fcb, op.position(0), full);
            return true;
        case PutAtLength:
            op.error = writeRecord(fcb, op.position(0), op.position(1));
            return true;
        case AtEnd:
            op.result = atEnd(fcb);
            return true;
        case Records: {
            uint32_t count = 0;
            op.error = countRecords(fcb, count);
            op.result = static_cast<int32_t>(count);
            return true;
        }
        case MoreRecordsThan: {
            uint32_t count = 0;
            if (countRecords(fcb, count) != 0) count = 0;
            op.result = count > op.position(0) ? 1 : 0;
            return true;
        }
        default:
            return drv::performPositionValue(op);
    }
}

int32_t BinaryRecords::prepareOpen(Drv_FCB& fcb) {
    std::size_t size = recordLength(fcb);
    Hrt$free(fcb.oemBuffer);
    fcb.oemBuffer = nullptr;
    if (hasOem(fcb)) fcb.oemBuffer = static_cast<uint8_t*>(Hrt$calloc(size ? size : 1, 1));
    Hrt$free(fcb.blankRecord);
    fcb.blankRecord = static_cast<uint8_t*>(Hrt$calloc(size ? size : 1, 1));
    if (!fcb.blankRecord || (hasOem(fcb) && !fcb.oemBuffer)) return kErrNoMemory;
    Hrt$CLEAR(fcb.blankRecord, classOf(fcb), 0);
    return 0;
}

void BinaryRecords::releaseAtClose(Drv_FCB& fcb) {
    Hrt$free(fcb.oemBuffer);
    fcb.oemBuffer = nullptr;
    Hrt$free(fcb.blankRecord);
    fcb.blankRecord = nullptr;
}

int32_t BinaryRecords::applyOption(Drv_FCB& fcb, const std::string& option, std::string& answer) {
    return drv::applyCoreOption(fcb, option, answer);
}

}  // namespace dos
