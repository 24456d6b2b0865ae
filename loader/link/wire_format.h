// What travels on the line between the loader and the target: the characters
// of the boot ROM handshake and of the primary loader's commands, and the
// frames the flash loader fl_burn speaks. Every frame is
//
//   STX | length (32-bit, least significant byte first) | code | payload |
//   trailer (2 bytes) | ETX
//
// and its length counts the whole frame, so it is the payload length plus
// kFrameOverhead. Each frame size below is built from these parts.
#pragma once

#include <array>
#include <cstdint>

namespace vrx::wire {

// --- boot ROM handshake ---
inline constexpr std::uint8_t kBootId = '5';
inline constexpr std::uint8_t kBootAttention = 'A';
inline constexpr std::uint8_t kBootUpload = 'U';
inline constexpr std::uint8_t kBootUploadMode = '3';
inline constexpr std::uint8_t kBootReady = 'R';

// --- primary loader ---
inline constexpr std::uint8_t kPrimaryReady = 'X';
inline constexpr std::uint8_t kAccepted = 'o';
inline constexpr std::uint8_t kRefused = 'E';
inline constexpr std::uint8_t kLoaded = 't';
inline constexpr std::uint8_t kStartSecondary = 'd';
// Command letters by image slot 1..4; the primary (slot 0) is no command.
inline constexpr std::array<std::uint8_t, 5> kCommandLetters = {0, 'p', 'u', 'r', 'k'};

// --- flash loader wake-up ---
inline constexpr std::uint8_t kFlashWake = 'F';
inline constexpr std::uint8_t kFlashStart = 'S';

// --- frames ---
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;

inline constexpr std::uint32_t kStxSize = 1;
inline constexpr std::uint32_t kLengthSize = 4;  // also every 32-bit payload field
inline constexpr std::uint32_t kCodeSize = 1;
inline constexpr std::uint32_t kTrailerSize = 2;
inline constexpr std::uint32_t kEtxSize = 1;
// The parts before the payload, and the whole frame around it.
inline constexpr std::uint32_t kFrameHeaderSize = kStxSize + kLengthSize + kCodeSize;
inline constexpr std::uint32_t kFrameOverhead = kFrameHeaderSize + kTrailerSize + kEtxSize;
static_assert(kFrameOverhead == 9);

// The trailer of every frame the loader sends.
inline constexpr std::array<std::uint8_t, kTrailerSize> kSentTrailer = {0x00, 0x00};

// Frame codes.
inline constexpr std::uint8_t kVersionRequest = 0xA6;
inline constexpr std::uint8_t kFlashHeader = 0xAE;
inline constexpr std::uint8_t kFlashData = 0xAF;
inline constexpr std::uint8_t kEndOfData = 0xA3;
inline constexpr std::uint8_t kFlashComplete = 0xB1;
inline constexpr std::uint8_t kAckCode = 0x06;

// A command frame (VERSION REQUEST, NAND FLASH COMPLETE) carries its code
// once more as its payload.
inline constexpr std::uint32_t kCommandFrameSize = kFrameOverhead + kCodeSize;
static_assert(kCommandFrameSize == 0x0A);

// END-OF-DATA carries its code and two zero bytes.
inline constexpr std::array<std::uint8_t, 3> kEndOfDataPayload = {kEndOfData, 0x00, 0x00};
inline constexpr std::uint32_t kEndOfDataFrameSize = kFrameOverhead + kEndOfDataPayload.size();
static_assert(kEndOfDataFrameSize == 0x0C);

// NAND FLASH HEADER: flash address, image size, the format number, then two
// fixed bytes and the erase flag.
inline constexpr std::uint32_t kFlashHeaderFormat = 3;
inline constexpr std::array<std::uint8_t, 2> kFlashHeaderFixed = {0x01, 0x00};
inline constexpr std::uint8_t kEraseAll = 0x01;
inline constexpr std::uint8_t kEraseNone = 0x00;
inline constexpr std::uint32_t kFlashHeaderPayloadSize =
    3 * kLengthSize + kFlashHeaderFixed.size() + sizeof(kEraseAll);
inline constexpr std::uint32_t kFlashHeaderFrameSize = kFrameOverhead + kFlashHeaderPayloadSize;
static_assert(kFlashHeaderFrameSize == 24);

// The one acknowledgement the loader accepts, matched byte by byte: a frame
// of code 0x06 with payload 0x06 and trailer 0x17 0x00.
inline constexpr std::array<std::uint8_t, kCommandFrameSize> kAck = {
    kStx, kCommandFrameSize, 0x00, 0x00, 0x00, kAckCode, kAckCode, 0x17, 0x00, kEtx};

// Information frames (VERSION INFORMATION) this loader can hold: from an
// empty payload up to the largest length it reads.
inline constexpr std::int64_t kMinInfoFrame = kFrameOverhead;
inline constexpr std::int64_t kMaxInfoFrame = 32767;

}  // namespace vrx::wire
