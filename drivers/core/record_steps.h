// What both record layers do to a block around one record: the record's
// length and OEM conversion, the source of a write, and the bookkeeping of
// every read and write (position, transfer length, current bit, Next's
// position). The fast paths and the general paths of a layer settle a record
// through these same steps, so they cannot come to disagree.
#pragma once

#include "core/driver_core.h"
#include "core/file_steps.h"

namespace drv {

inline uint32_t recordLength(const Drv_FCB& fcb) {
    return fcb.recordLength < 0 ? 0 : static_cast<uint32_t>(fcb.recordLength);
}

inline bool hasOem(const Drv_FCB& fcb) {
    return fcb.attributes & kAttrOem;
}

inline void* classOf(const Drv_FCB& fcb) {
    return fcb.declaration ? fcb.declaration->classDescriptor : nullptr;
}

// The bytes a write takes from (null when the OEM copy cannot be made), and
// the OEM copy for the caller to keep in its block. The copy travels by value:
// the blocks are packed, and a reference to their pointers would be
// misaligned.
struct WriteSource {
    const uint8_t* bytes;
    uint8_t* oemCopy;
};
inline WriteSource writeSource(Drv_FCB& fcb, uint8_t* oemCopy) {
    if (!hasOem(fcb)) return {fcb.recordBuffer, oemCopy};
    oemCopy = oemCopyOfRecord(fcb, oemCopy);
    return {oemCopy, oemCopy};
}

// A write-only open reads nothing for its caller, whatever its sharing
// (its handle may read, for a look at the file's last bytes).
inline bool callerReads(const Drv_FCB& fcb) {
    return !fcb.file || fcb.file->callerReads();
}

inline void forgetCurrent(Drv_FCB& fcb) {
    fcb.driverFlags &= static_cast<uint8_t>(~kFlagCurrent);
}

// The record of `transfer` bytes from `offset` becomes the current one.
inline void noteRead(Drv_FCB& fcb, uint32_t offset, uint32_t transfer) {
    fcb.currentPosition = offset;
    fcb.lastTransfer = transfer;
    fcb.driverFlags |= kFlagCurrent;
}

// A read has brought `transfer` bytes of the file from `offset` into the
// record buffer: that record becomes the current one, in the application's
// character set. A short path that takes no OEM file may note the read
// alone, and so copy the record last, when nothing is kept across the copy.
inline void settleRead(Drv_FCB& fcb, uint32_t offset, uint32_t transfer) {
    noteRead(fcb, offset, transfer);
    if (hasOem(fcb)) Hrt$OEMTOANSIdesc(fcb.recordBuffer, classOf(fcb));
}

// Next goes on behind the current record.
inline void stepPastCurrent(Drv_FCB& fcb) {
    fcb.nextPosition = fcb.currentPosition + fcb.lastTransfer + 1;
}

// Next's last step, whichever path read: it goes on behind the record read,
// or from behind the current one at the end of the file. After any other
// failure the position stands, and so it does at an end of the file found
// where the size promised bytes (the file shrank, a writer is still at its
// last record, a Ctrl-Z ends the text): what is written there later is
// read from there.
inline int32_t settleNext(Drv_FCB& fcb, int32_t readError) {
    if (readError != 0 && (readError != kErrEndOfFile || fcb.nextPosition - 1 < fcb.fileSize))
        return readError;
    stepPastCurrent(fcb);
    return readError;
}

// A write or cut goes to `offset`: until it has landed, the position names
// no record.
inline void placeAt(Drv_FCB& fcb, uint32_t offset) {
    fcb.currentPosition = offset;
    forgetCurrent(fcb);
}

inline void startWrite(Drv_FCB& fcb, uint32_t offset) {
    placeAt(fcb, offset);
    fcb.lastTransfer = 0;
}

// The two parts of a write at the position a seek has set. In a file others
// may write, every write goes straight to the file, carrying only its own
// bytes, so that it lands while the writer holds the lock and no write-out
// later carries bytes another open changed meanwhile; elsewhere it goes
// through the window. The count written, or -1 with the bytes that landed
// in landedOfFailedWrite.
inline int32_t writeParts(BufferedFile& file, const void* source, uint32_t count,
                          const void* tail = nullptr, uint32_t tailCount = 0) {
    if (file.othersMayWrite()) return file.writeNow(source, count, tail, tailCount);
    return file.write(source, count, tail, tailCount);
}

// What a write that did not land answers: 8 when the memory to join its
// parts could not be had, else 5.
inline int32_t writeError(const BufferedFile& file) {
    return file.osError() == kErrNoMemory ? kErrNoMemory : kErrAccessDenied;
}

// The write's `transfer` bytes have landed: the record written is current.
inline void settleWrite(Drv_FCB& fcb, uint32_t transfer) {
    fcb.lastTransfer = transfer;
    fcb.driverFlags |= kFlagCurrent;
}

}  // namespace drv
