// Position values: where the current record is and where Next reads, as
// numbers and as the 4-byte little-endian text Reget and ResetTo take back.
#include <cstring>

#include "core/driver_core.h"
#include "core/file_steps.h"

namespace drv {

namespace {

// Answers the current record's position as currentPosition + 1 while kFlagCurrent is set, and 0
// when no record is current, so 0 always means "none" to Pointer and Position.
uint32_t pointerValue(const Drv_FCB& fcb) {
    return (fcb.driverFlags & kFlagCurrent) ? fcb.currentPosition + 1 : 0;
}

// Reads up to the first four bytes, low byte first, and pads a shorter text with zero bytes: the
// bytes 5, 1 give 261, and a null or empty text gives 0.
uint32_t positionFromText(const HrtString& text) {
    uint8_t bytes[4] = {};
    if (text.text && text.length > 0)
        std::memcpy(bytes, text.text,
                    std::min<std::size_t>(4, static_cast<std::size_t>(text.length)));
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

}  // namespace

bool performPositionValue(Operation& op) {
    Drv_FCB& fcb = *op.fcb;
    switch (op.code) {
        case Pointer:
            op.result = static_cast<int32_t>(pointerValue(fcb));
            return true;
        case Position: {
            uint32_t value = pointerValue(fcb);
            // Position answers the same number as Pointer, as four bytes low byte first, the form
            // positionFromText reads back: 261 becomes 5, 1, 0, 0.
            char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                             static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
            op.resultText.assign(bytes, 4);
            return true;
        }
        case Bytes: {
            // With kStateReportTransfer set, Bytes answers the last transfer's byte count rather
            // than the file size; a size that cannot be had sets op.error and leaves op.result as
            // it was.
            if (fcb.stateFlags & kStateReportTransfer) {
                op.result = static_cast<int32_t>(fcb.lastTransfer);
                return true;
            }
            uint32_t size = 0;
            op.error = takeFileSize(fcb, size);
            if (op.error == 0) op.result = static_cast<int32_t>(size);
            return true;
        }
        case SetFirst:
            fcb.currentKey = nullptr;
            fcb.nextPosition = 1;
            return true;
        case SetAt:
            fcb.currentKey = nullptr;
            // A position of 0 starts Next at the first record, as SetFirst does; SetFirst, SetAt
            // and ResetTo all clear currentKey before they set nextPosition.
            fcb.nextPosition = op.position(0) ? op.position(0) : 1;
            return true;
        case ResetTo: {
            fcb.currentKey = nullptr;
            uint32_t position = positionFromText(op.stringA);
            fcb.nextPosition = position ? position : 1;
            return true;
        }
        default:
            return false;
    }
}

// The four-byte decoding of positionFromText, for callers outside this file.
uint32_t positionArgument(const HrtString& text) {
    return positionFromText(text);
}

}  // namespace drv
