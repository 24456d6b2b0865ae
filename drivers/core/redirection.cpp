/*
 * Redirects a file declaration to a remote file. switchRedirection records a target and driver
 * name for each declaration in a module-wide hash table, and for each thread where the declaration
 * is per-thread. It also marks the declaration. forwardOperation then sends operations to the
 * remote file that lookUpRemoteFile finds through the host's remote services. The table and the
 * module flag are guarded by tableMutex, and names are copied out before any remote call. Without
 * createRedirectionTable, every switch-on is refused.
 */
#include "core/redirection.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/block.h"
#include "core/properties.h"

// A host without remote drivers leaves the look-up unresolved.
#pragma weak FindRemoteDriver

namespace drv {

namespace {

// destroyEntry, registered with makeEntry as the table's factory pair, frees both texts along with
// the entry.
struct RedirectEntry : HashElement {
    char* target = nullptr;
    char* driverName = nullptr;
};

HashElement* makeEntry() {
    return std::make_unique<RedirectEntry>().release();
}

void destroyEntry(HashElement* element) {
    std::unique_ptr<RedirectEntry> entry(static_cast<RedirectEntry*>(element));
    freeText(entry->target);
    freeText(entry->driverName);
}

// The table's entries and the module flag change together under one lock;
// the host's remote services are called outside it.
// The table lives from module start to module end and no longer: a plain
// pointer, so no static destructor of this library frees it first when the
// module ends in the process's teardown.
std::mutex tableMutex;
HashTable* table = nullptr;
std::atomic<bool> moduleRedirected{false};

// Per-thread declarations get one entry per calling thread; all others use thread 0, so every
// thread shares one redirection.
HashKey keyOf(const Drv_FileDecl& declaration) {
    int32_t thread = (declaration.attributes & kDeclPerThread) ? Hrt$THREAD() : 0;
    return HashKey{&declaration, thread};
}

struct Names {
    std::string driverName, target;
};

// Copies the names out so that the host's remote services can be called after the lock is
// released; a null text becomes empty.
bool namesOf(const HashKey& key, Names& names) {
    std::lock_guard lock(tableMutex);
    auto* entry = table ? static_cast<RedirectEntry*>(table->HFind(key)) : nullptr;
    if (!entry) return false;
    names.driverName = entry->driverName ? entry->driverName : "";
    names.target = entry->target ? entry->target : "";
    return true;
}

// Both callers check that FindRemoteDriver resolved before calling this.
intptr_t findRemoteDriver(const Names& names) {
    Hrt$PushCString(names.driverName.c_str());
    Hrt$PushCString(names.target.c_str());
    return FindRemoteDriver();
}

void deleteEntry(const HashKey& key) {
    std::lock_guard lock(tableMutex);
    if (!table) return;
    if (HashElement* entry = table->HFind(key)) table->HDelete(entry);
}

// Drv_FCB is packed: its fields are not bound to references.
void clearTarget(Drv_FCB& fcb) {
    Hrt$free(fcb.redirectTarget);
    fcb.redirectTarget = nullptr;
}

int32_t callRemote(Operation& op, intptr_t remoteFile) {
    return CallRemoteFile(remoteFile, op.code);
}

// Takes at most length bytes (none for a negative length) and cuts at the first NUL, so "AB\0C"
// with length 4 yields "AB".
std::string stringText(const HrtString& text) {
    std::string copy(text.text ? text.text : "",
                     static_cast<std::size_t>(std::max(text.length, 0)));
    copy.resize(std::strlen(copy.c_str()));
    return copy;
}

void takeRemoteText(Operation& op, const char* text, int32_t length) {
    if (text && length > 0) op.resultText.assign(text, static_cast<std::size_t>(length));
}

void forwardSend(Operation& op, intptr_t remoteFile) {
    std::string text = stringText(op.stringA);
    char* answer = nullptr;
    int32_t answerLength = 0;
    op.error = CallRemoteFile(remoteFile, Send, text.c_str(), intptr_t{0}, &answer, &answerLength);
    takeRemoteText(op, answer, answerLength);
}

void forwardPosition(Operation& op, intptr_t remoteFile) {
    char* answer = nullptr;
    int32_t answerLength = 0;
    op.error = CallRemoteFile(remoteFile, Position, intptr_t{0}, &answer, &answerLength);
    takeRemoteText(op, answer, answerLength);
}

// The remote side reports its state word; an untouched word keeps the state.
void forwardSetProperty(Operation& op, intptr_t remoteFile, int32_t property) {
    Hrt$PushString(op.stringA.text, op.stringA.length);
    Hrt$PushString(op.stringB.text, op.stringB.length);
    int32_t stateWord = op.fcb->stateFlags;
    op.error = CallRemoteFile(remoteFile, SetProperty, intptr_t{property}, op.arg(0), &stateWord);
    op.fcb->stateFlags = stateWord;
}

// The table entry must exist before lookUpRemoteFile, which finds the remote file through it. On
// failure both the entry and the FCB's target are undone and the declaration stays unmarked.
void switchOn(const DriverDefinition& driver, Operation& op, const std::string& target) {
    Drv_FileDecl& declaration = *op.declaration;
    HashKey key = keyOf(declaration);
    {
        std::lock_guard lock(tableMutex);
        auto* entry = table ? static_cast<RedirectEntry*>(table->HAdd(key)) : nullptr;
        // With no table, whether not yet created or already destroyed, or when the add fails, the
        // switch is refused.
        if (!entry) {
            op.error = kErrUnsupported;
            return;
        }
        entry->target = copyText(target.c_str());
        entry->driverName = copyText(driver.registration->driverName);
    }
    clearTarget(*op.fcb);
    op.fcb->redirectTarget = copyText(target.c_str());
    intptr_t remoteFile = 0;
    op.error = lookUpRemoteFile(declaration, remoteFile);
    if (op.error != 0) {
        clearTarget(*op.fcb);
        deleteEntry(key);
        return;
    }
    declaration.redirected |= kRedirectedBit;
    moduleRedirected = true;
}

void switchOff(Operation& op) {
    Drv_FileDecl& declaration = *op.declaration;
    HashKey key = keyOf(declaration);
    Names names;
    // The remote file is destroyed only when an entry names its driver and the host has remote
    // drivers; the local state is cleared either way.
    if (namesOf(key, names) && FindRemoteDriver) {
        intptr_t remoteDriver = findRemoteDriver(names);
        DestroyRemoteFile(remoteDriver, &declaration, key.thread);
    }
    deleteEntry(key);
    clearTarget(*op.fcb);
    declaration.redirected &= static_cast<uint8_t>(~kRedirectedBit);
    moduleRedirected = false;
}

}  // namespace

// Replaces any previous table; the old one is freed when old leaves scope, still under the lock.
void createRedirectionTable() {
    std::lock_guard lock(tableMutex);
    auto made = std::make_unique<HashTable>(8);
    made->setFactory(makeEntry, destroyEntry);
    std::unique_ptr<HashTable> old(std::exchange(table, made.release()));
}

// Afterwards namesOf finds nothing, so lookups that reach the table answer kErrNoRemoteFile and
// switch-ons are refused.
void destroyRedirectionTable() {
    std::lock_guard lock(tableMutex);
    std::unique_ptr<HashTable> old(std::exchange(table, nullptr));
    moduleRedirected = false;
}

bool someFileRedirected() {
    return moduleRedirected;
}

// Checks run in order: remote-driver support, an entry for the key, a driver of that name, a
// remote file. remoteFile stays 0 when any check fails.
int32_t lookUpRemoteFile(const Drv_FileDecl& declaration, intptr_t& remoteFile) {
    remoteFile = 0;
    if (!FindRemoteDriver) return kErrUnsupported;
    HashKey key = keyOf(declaration);
    Names names;
    if (!namesOf(key, names)) return kErrNoRemoteFile;
    intptr_t remoteDriver = findRemoteDriver(names);
    if (!remoteDriver) return kErrNoRemoteDriver;
    remoteFile = FindRemoteFile(remoteDriver, const_cast<Drv_FileDecl*>(&declaration), key.thread);
    return remoteFile ? 0 : kErrNoRemoteFile;
}

// True when the operation was answered here, in op.error; false leaves it to the caller.
bool forwardOperation(const DriverDefinition&, Operation& op, intptr_t remoteFile) {
    switch (op.code) {
        // These are refused on a redirected file rather than forwarded.
        case Add:
        case CopyOrRename0:
        case Flush:
        case Put:
        case Records:
        case Remove:
            op.error = kErrUnsupported;
            return true;
        case Close:
            op.error = callRemote(op, remoteFile);
            // The local file is closed and deactivated only after the remote close succeeds.
            if (op.error == 0) {
                Hrt$ThreadedFileClose(op.declaration);
                Hrt$deactivate_drv(op.declaration);
            }
            return true;
        case Create:
            op.error = (op.fcb->attributes & kAttrCreateAllowed) ? callRemote(op, remoteFile)
                                                                 : kErrCreateRefused;
            return true;
        case Next:
        case Previous:
        case SetFirst:
            op.error = callRemote(op, remoteFile);
            return true;
        case Open:
        case Open2:
            op.error = CallRemoteFile(remoteFile, op.code, op.arg(0));
            return true;
        case Send:
            // A REGISTER send is left to the caller rather than forwarded.
            if (stringText(op.stringA) == "REGISTER") return false;
            forwardSend(op, remoteFile);
            return true;
        case Position:
            forwardPosition(op, remoteFile);
            return true;
        case ResetTo:
            op.error = CallRemoteFile(remoteFile, ResetTo, intptr_t{0}, op.stringA.text,
                                      intptr_t{op.stringA.length});
            return true;
        case SetProperty: {
            int32_t property = propertyCode(op.stringB);
            // The redirection property itself is left to the caller rather than forwarded.
            if (property == kRedirectProperty) return false;
            forwardSetProperty(op, remoteFile, property);
            return true;
        }
        default:
            return false;
    }
}

void switchRedirection(const DriverDefinition& driver, Operation& op) {
    // A non-empty target switches redirection on, which is refused when the file is already
    // redirected. An empty target switches it off, and does nothing on a file that is not
    // redirected.
    std::string target = stringText(op.stringA);
    if (!target.empty()) {
        if (isRedirected(*op.declaration)) {
            op.error = kErrNoRemoteFile;
            return;
        }
        switchOn(driver, op, target);
    } else if (isRedirected(*op.declaration)) {
        switchOff(op);
    }
}

}  // namespace drv
