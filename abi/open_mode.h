// The open mode the host passes to Open and to __OsOpenFile: the access in
// the low two bits, the sharing in the high nibble.
#pragma once

#include <cstdint>

inline constexpr int32_t kOpenAccessBits = 0x03;
inline constexpr int32_t kOpenRead = 0x00;
inline constexpr int32_t kOpenWrite = 0x01;
inline constexpr int32_t kOpenReadWrite = 0x02;  // 0x03 reads and writes as well

inline constexpr int32_t kOpenSharingBits = 0xF0;
inline constexpr int32_t kOpenDenyAll = 0x10;
inline constexpr int32_t kOpenDenyWrite = 0x20;
inline constexpr int32_t kOpenDenyRead = 0x30;
inline constexpr int32_t kOpenDenyNone = 0x40;
// Set in every mode that keeps some other open out (deny all, write, read).
inline constexpr int32_t kOpenDenyBits = 0x30;

inline constexpr int32_t accessOf(int32_t mode) {
    return mode & kOpenAccessBits;
}
inline constexpr int32_t sharingOf(int32_t mode) {
    return mode & kOpenSharingBits;
}
inline constexpr bool opensForWriting(int32_t mode) {
    return accessOf(mode) != kOpenRead;
}
inline constexpr bool opensForReading(int32_t mode) {
    return accessOf(mode) != kOpenWrite;
}
inline constexpr bool deniesOthers(int32_t mode) {
    return (mode & kOpenDenyBits) != 0;
}
inline constexpr bool deniesWrite(int32_t mode) {
    return sharingOf(mode) == kOpenDenyAll || sharingOf(mode) == kOpenDenyWrite;
}
inline constexpr bool deniesRead(int32_t mode) {
    return sharingOf(mode) == kOpenDenyAll || sharingOf(mode) == kOpenDenyRead;
}
