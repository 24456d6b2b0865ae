// Remote drivers: an in-process registry that tests fill with handlers; the
// redirection of a file finds a driver by (driver name, target) and opens a
// remote file per (declaration, thread).
#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "abi/drv_op.h"
#include "runtime/host_control.h"

namespace {

// A registered driver keyed by driver name and target. The same pair may be registered twice, and
// FindRemoteDriver answers the first one.
struct RemoteDriver {
    std::string driver, target;
    x9host::RemoteHandler handler;
};

// One remote open. Its driver pointer stays valid only until clearRemoteDrivers.
struct RemoteFile {
    RemoteDriver* driver;
    const Drv_FileDecl* declaration;
    int32_t thread;
};

// Guards both vectors. Handles given out are the addresses of the owned objects, which stay fixed
// while the vectors grow.
std::mutex mutex;
std::vector<std::unique_ptr<RemoteDriver>> drivers;
std::vector<std::unique_ptr<RemoteFile>> files;

}  // namespace

namespace x9host {

void registerRemoteDriver(const std::string& driver, const std::string& target,
                          RemoteHandler handler) {
    std::lock_guard lock(mutex);
    drivers.push_back(
        std::make_unique<RemoteDriver>(RemoteDriver{driver, target, std::move(handler)}));
}

void clearRemoteDrivers() {
    std::lock_guard lock(mutex);
    // Destroys every remote file and driver, so any handle from FindRemoteDriver or FindRemoteFile
    // is stale afterwards.
    files.clear();
    drivers.clear();
}

int32_t remoteFilesAlive() {
    std::lock_guard lock(mutex);
    return static_cast<int32_t>(files.size());
}

}  // namespace x9host

extern "C" {

intptr_t FindRemoteDriver() {
    // The string stack answers the last push first, so the caller pushes the driver name and then
    // the target.
    std::string target = x9host::popString();
    std::string driver = x9host::popString();
    std::lock_guard lock(mutex);
    for (auto& candidate : drivers)
        if (candidate->driver == driver && candidate->target == target)
            return reinterpret_cast<intptr_t>(candidate.get());
    return 0;
}

// Files are matched by declaration and thread alone: a repeated call for the pair answers the same
// file whatever driver it names. A new file is made only for a nonzero driver.
intptr_t FindRemoteFile(intptr_t driver, Drv_FileDecl* declaration, int32_t thread) {
    if (!driver) return 0;
    std::lock_guard lock(mutex);
    for (auto& file : files)
        if (file->declaration == declaration && file->thread == thread)
            return reinterpret_cast<intptr_t>(file.get());
    files.push_back(std::make_unique<RemoteFile>(
        RemoteFile{reinterpret_cast<RemoteDriver*>(driver), declaration, thread}));
    return reinterpret_cast<intptr_t>(files.back().get());
}

// The arguments after the code depend on the code, as the drivers forward them.
int32_t CallRemoteFile(intptr_t file, int32_t code, ...) {
    auto* remote = reinterpret_cast<RemoteFile*>(file);
    if (!remote) return kErrNoRemoteFile;
    x9host::RemoteCall call{code, {}, {}};
    va_list args;
    va_start(args, code);
    // va_arg must read exactly the types and order the caller passed for this code. Codes not
    // listed carry no arguments into the call.
    switch (code) {
        case Open:
        case Open2:
            call.numbers.push_back(va_arg(args, intptr_t));
            break;
        case Send: {
            const char* text = va_arg(args, const char*);
            call.text = text ? text : "";
            break;
        }
        case ResetTo: {
            // ResetTo's first argument is read and discarded. The text is taken by its length, so
            // it may contain NUL bytes.
            va_arg(args, intptr_t);
            const char* text = va_arg(args, const char*);
            intptr_t length = va_arg(args, intptr_t);
            if (text && length > 0) call.text.assign(text, static_cast<std::size_t>(length));
            break;
        }
        case SetProperty:
            call.numbers.push_back(va_arg(args, intptr_t));
            call.numbers.push_back(va_arg(args, intptr_t));
            // SetProperty's text comes from the string stack, not from the argument list.
            call.text = x9host::popString();
            break;
        default:
            break;
    }
    va_end(args);
    // A driver registered without a handler answers 0 to every call.
    return remote->driver->handler ? remote->driver->handler(call) : 0;
}

// The driver handle is ignored. Every remote file of the pair is removed, and its handle becomes
// stale.
void DestroyRemoteFile(intptr_t, Drv_FileDecl* declaration, int32_t thread) {
    std::lock_guard lock(mutex);
    std::erase_if(files, [&](const std::unique_ptr<RemoteFile>& f) {
        return f->declaration == declaration && f->thread == thread;
    });
}

}  // extern "C"
