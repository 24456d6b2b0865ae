// The error numbers a driver answers and the host's OS services return: the
// numbers themselves are what callers see (lastError, the host's error state,
// x9rec's "err=" lines), so each keeps its value.
#pragma once

#include <cstdint>

enum DrvError : int32_t {
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrTooManyOpenFiles = 4,
    // Also every driver's answer for an OS call that failed in a way the
    // caller cannot act on.
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,  // no file open under that handle
    kErrNoMemory = 8,
    kErrLockViolation = 32,
    kErrEndOfFile = 33,
    kErrNoFileName = 45,
    kErrDeclarationRefused = 47,
    kErrCreateRefused = 54,
    kErrRecordDescriptionRefused = 75,
    kErrFieldTypeRefused = 79,
    kErrUnsupported = 80,
    kErrFileRedirected = 90,  // another file of the driver is handed to a remote driver
    kErrNoRemoteDriver = 95,
    kErrNoRemoteFile = 96,
    kErrDiskFull = 112,
};
