// The open mode the host passes to Open and to __OsOpenFile: the access in
// the low two bits, the sharing in the high nibble.
#pragma once

#include <cstdint>

// The access, in the low two bits; 3 reads and writes as 2 does.
enum OpenAccess : int32_t { kOpenRead, kOpenWrite, kOpenReadWrite };
inline constexpr int32_t kOpenAccessBits = 0x03;

// The sharing, in the high nibble.
enum OpenSharing : int32_t {
    kOpenDenyAll = 0x10,
    kOpenDenyWrite = 0x20,
    kOpenDenyRead = 0x30,
    kOpenDenyNone = 0x40,
};
inline constexpr int32_t kOpenSharingBits = 0xF0;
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
// Deny all, deny write or deny read, and no other sharing value.
inline constexpr bool deniesSomething(int32_t mode) {
    const int32_t sharing = sharingOf(mode);
    return sharing == kOpenDenyAll || sharing == kOpenDenyWrite || sharing == kOpenDenyRead;
}
inline constexpr bool deniesWrite(int32_t mode) {
    return sharingOf(mode) == kOpenDenyAll || sharingOf(mode) == kOpenDenyWrite;
}
inline constexpr bool deniesRead(int32_t mode) {
    return sharingOf(mode) == kOpenDenyAll || sharingOf(mode) == kOpenDenyRead;
}
