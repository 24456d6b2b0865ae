// The entry every operation goes through: the prologue (block, strings, key,
// state check), the operation, and the epilogue (trace, state update, result
// string, error report), in that fixed order.
#include <array>
#include <cstring>

#include "core/block.h"
#include "core/file_steps.h"
#include "core/options_trace.h"
#include "core/properties.h"
#include "core/redirection.h"

namespace drv {

namespace {

// The code lists of the entry's steps, folded into one byte per code so each
// call looks its code up once.
enum CodeRule : uint8_t {
    kPopsA = 0x01,
    kPopsB = 0x02,
    kKeyScoped = 0x04,
    kPushesResult = 0x08,
    kDiscardsStale = 0x10,
};

constexpr uint8_t rulesOf(int32_t code) {
    return (popsStringA(code) ? kPopsA : 0) | (popsStringB(code) ? kPopsB : 0) |
           (isKeyScoped(code) ? kKeyScoped : 0) | (pushesResult(code) ? kPushesResult : 0) |
           (discardsStaleBlock(code) ? kDiscardsStale : 0);
}

constexpr int32_t kRuledCodes = 96;
constexpr auto kCodeRules = [] {
    std::array<uint8_t, kRuledCodes> rules{};
    for (int32_t code = 0; code < kRuledCodes; ++code) rules[code] = rulesOf(code);
    return rules;
}();
static_assert(
    [] {
        for (int32_t code = kRuledCodes; code < 1024; ++code)
            if (rulesOf(code) != 0) return false;
        return true;
    }(),
    "every code with a rule lies below kRuledCodes");

uint8_t rulesFor(int32_t code) {
    return code >= 0 && code < kRuledCodes ? kCodeRules[code] : 0;
}

struct EntryState {
    uint8_t rules = 0;
    bool madeBlock = false;
    bool redirected = false;
    bool deferredDiscard = false;
    bool clockNoted = false;
    int32_t startTicks = 0;
};

void popStrings(Operation& op, uint8_t rules) {
    if (rules & kPopsA) Hrt$PopTemp(&op.stringA);
    if (rules & kPopsB) Hrt$PopTemp(&op.stringB);
}

void freeStrings(Operation& op, uint8_t rules) {
    if (rules & kPopsA) Hrt$freestr(&op.stringA);
    if (rules & kPopsB) Hrt$freestr(&op.stringB);
}

bool blockIsStale(const Drv_FCB* fcb) {
    return fcb && !(fcb->stateFlags & (kStateOpen | kStateLive));
}

void performOpen(const DriverDefinition& driver, Operation& op) {
    Drv_FCB& fcb = *op.fcb;
    auto mode = static_cast<int32_t>(op.arg(0));
    if (!fcb.fileName || !*fcb.fileName) {
        op.error = kErrNoFileName;
    } else if (someFileRedirected()) {
        op.error = kErrFileRedirected;
    } else {
        op.error = openFile(driver, fcb, mode);
    }
    // An open refused before it reached the file (no name, a redirected
    // file) discards the block as any failed open does, an open one too: its
    // old open is closed as the open would have closed it. A block whose
    // window cannot be written out (here or in the open's implied close)
    // stays open as it was, for the next close to write it.
    const bool refused = op.error == kErrNoFileName || op.error == kErrFileRedirected;
    if (refused && fcb.file && fcb.file->handle() != 0 && fcb.file->flush() == 0)
        closeFile(driver, fcb);
    if (op.error != 0) {
        if (!fcb.file || fcb.file->handle() == 0) fcb.controlFlags |= kCtlDiscard;
        return;
    }
    fcb.openMode = mode;
    if (deniesOthers(mode))
        fcb.stateFlags |= kStateDenyMode;
    else
        fcb.stateFlags &= ~kStateDenyMode;
    if (opensForWriting(mode))
        fcb.stateFlags |= kStateForWriting;
    else
        fcb.stateFlags &= ~kStateForWriting;
    Hrt$activate_drv(op.declaration, mode, 0, 0, 1, 1, 0);
}

void performClose(const DriverDefinition& driver, Operation& op) {
    op.error = closeFile(driver, *op.fcb);
    Hrt$ThreadedFileClose(op.declaration);
    Hrt$deactivate_drv(op.declaration);
}

void performName(Operation& op) {
    const Drv_FCB& fcb = *op.fcb;
    if ((fcb.stateFlags & kStateOpen) && fcb.fileName) {
        op.resultText = fcb.fileName;
        return;
    }
    const Drv_FileDecl& decl = *op.declaration;
    if (!decl.nameText) return;
    if (decl.nameLength == -1) {
        op.resultText = decl.nameText;
    } else if (decl.nameLength == -2) {
        op.resultText.assign(decl.nameText + 1, static_cast<uint8_t>(decl.nameText[0]));
    } else if (decl.nameLength > 0) {
        op.resultText.assign(decl.nameText, static_cast<std::size_t>(decl.nameLength));
    }
}

void performSend(const DriverDefinition& driver, Operation& op) {
    std::string text(op.stringA.text ? op.stringA.text : "",
                     static_cast<std::size_t>(std::max(op.stringA.length, 0)));
    if (text == "REGISTER") {
        auto address = reinterpret_cast<uintptr_t>(driver.registration);
        op.resultText = std::to_string(address);
        op.result = static_cast<int32_t>(address);
        if (!(op.fcb->stateFlags & kStateOpen)) op.fcb->controlFlags |= kCtlDiscard;
        return;
    }
    text.resize(std::strlen(text.c_str()));
    drv_Strup(text.data());
    // An option whose memory cannot be had keeps its old value, answers as a
    // query would, and says why with 8: answering 0 would tell the program
    // its setting is in force.
    op.error = driver.layer->applyOption(*op.fcb, text, op.resultText);
}

void performCopyOrRename(Operation& op, int32_t rename) {
    char* target = drv_MakeCSTRING(op.stringA.text, op.stringA.length);
    if (!target) return;
    op.error = drv_CopyOrRenameFile(op.fcb->fileName, target, rename);
    Hrt$free(target);
}

int32_t currentKeyNumber(const Drv_FCB& fcb) {
    if (!fcb.currentKey || !fcb.keyTable) return 0;
    auto distance = reinterpret_cast<const uint8_t*>(fcb.currentKey) -
                    static_cast<const uint8_t*>(fcb.keyTable);
    return static_cast<int32_t>(distance / static_cast<std::ptrdiff_t>(sizeof(Drv_KCB))) + 1;
}

void performCore(const DriverDefinition& driver, Operation& op) {
    Drv_FCB& fcb = *op.fcb;
    switch (op.code) {
        case Close:
            performClose(driver, op);
            break;
        case CopyOrRename0:
            performCopyOrRename(op, 0);
            break;
        case CopyOrRename1:
            performCopyOrRename(op, 1);
            break;
        case Create:
            op.error = (fcb.attributes & kAttrCreateAllowed) ? createFile(fcb) : kErrCreateRefused;
            break;
        case Empty:
            op.error = emptyFile(fcb);
            break;
        case Flush:
            op.error = flushFile(fcb);
            break;
        case Lock:
            op.error = lockFile(fcb);
            break;
        case LockWithTimeout:
            op.error = lockFileWithTimeout(fcb, static_cast<int32_t>(op.arg(0)));
            break;
        case Unlock:
            op.error = unlockFile(fcb);
            break;
        case Remove:
            op.error = removeFile(fcb);
            break;
        case Name:
            performName(op);
            break;
        case Open:
        case Open2:
            performOpen(driver, op);
            break;
        case Send:
            performSend(driver, op);
            break;
        case CurrentKeyNumber:
            op.result = currentKeyNumber(fcb);
            break;
        case Clear:
            Hrt$CLEAR(fcb.recordBuffer, op.declaration->classDescriptor,
                      static_cast<int32_t>(op.arg(0)));
            break;
        case EntryAddress:
            op.result =
                static_cast<int32_t>(reinterpret_cast<uintptr_t>(driver.registration->entry));
            break;
        case SetProperty:
            if (propertyCode(op.stringB) == kRedirectProperty)
                switchRedirection(driver, op);
            else
                setProperty(driver, op);
            break;
        case GetProperty:
            getProperty(driver, op);
            break;
        case GetKeyProperty:
            getKeyProperty(op);
            break;
        case SetKeyProperty:
        case NoOp92:
        case NoOp93:
            break;
        default:
            op.error = kErrUnsupported;
            break;
    }
}

// The last steps on the block: the error kept, the host's error cleared, the
// code kept for the next call, the block discarded when marked.
void finishOnBlock(const DriverDefinition& driver, Drv_FileDecl& declaration, Drv_FCB& fcb,
                   int32_t code, int32_t error, bool deferredDiscard,
                   bool keepsLastOperation = false) {
    fcb.lastError = error == -1 ? 0 : error;
    if (error == 0 && (fcb.controlFlags & kCtlClearError)) Hrt$clearerror();
    if ((fcb.controlFlags & kCtlStoreLastOp) && !keepsLastOperation) fcb.lastOperation = code;
    if ((fcb.controlFlags & kCtlDiscard) || deferredDiscard) detachBlock(driver, declaration);
}

// -1 is a failure the host is not told of.
void reportError(Drv_FileDecl* declaration, int32_t error) {
    if (error != 0 && error != -1) {
        Hrt$seterror(error);
        Hrt$SetErrorFile(declaration);
    }
}

void epilogue(const DriverDefinition& driver, Operation& op, const EntryState& state) {
    Drv_FCB* fcb = op.declaration->fcb;
    if (fcb && fcb->traceOn) {
        int32_t elapsed = state.clockNoted ? Hrt$clock() - state.startTicks : 0;
        drv_TraceOp(fcb, op.kcb, driver.registration->driverName, op.code, op.error, elapsed);
    }
    freeStrings(op, state.rules);
    if (fcb) drv_update_state(fcb, op.kcb, op.code, op.error, state.madeBlock ? 1 : 0);
    if (state.rules & kPushesResult) {
        if (fcb) {
            Hrt$PushString(op.resultText.data(), static_cast<int32_t>(op.resultText.size()));
            if (fcb->controlFlags & kCtlDiscard) Hrt$StackHeap();
        } else {
            Hrt$PushString("", 0);
        }
    }
    if (fcb)
        finishOnBlock(driver, *op.declaration, *fcb, op.code, op.error, state.deferredDiscard,
                      op.keepsLastOperation);
    reportError(op.declaration, op.error);
    if (op.error != 0 && (op.code == 2 || op.code == AtEnd)) op.result = 1;
}

// The record codes that take the short path: none pops a string, takes a
// key, pushes a result or discards a stale block, and none makes or
// discards a block, so the block a call starts with is the one it ends with.
static_assert(rulesOf(Next) == 0 && rulesOf(Add) == 0);

// finishOnBlock and reportError for the commonest outcome, a success on a
// block that asks neither a cleared error nor its discard: the error kept
// is 0, the code kept when the host asks for it, nothing told. False,
// having changed nothing, for every other outcome.
bool finishPlainSuccess(Drv_FCB& fcb, int32_t code, int32_t error) {
    if (error != 0 || (fcb.controlFlags & (kCtlClearError | kCtlDiscard))) return false;
    fcb.lastError = 0;
    if (fcb.controlFlags & kCtlStoreLastOp) fcb.lastOperation = code;
    return true;
}

// The last steps of a short-path call that failed or whose block asks more
// of them; out of line, so that the commonest call keeps no registers for
// them.
[[gnu::noinline]] void finishWithReport(const DriverDefinition& driver, Drv_FileDecl& declaration,
                                        Drv_FCB& fcb, int32_t code, int32_t error) {
    finishOnBlock(driver, declaration, fcb, code, error, false);
    reportError(&declaration, error);
}

// Next or Add on a block that is there, on a file neither redirected nor
// traced: by far the commonest calls. They take the general path's steps,
// less those that cannot apply to them (see above).
template <int32_t kCode>
int32_t runShortPath(const DriverDefinition& driver, Drv_FileDecl& declaration, Drv_FCB& fcb,
                     int32_t (*step)(Drv_FCB&)) {
    int32_t error = drv_check_state(&fcb, nullptr, kCode, nullptr);
    if (error == 0) error = step(fcb);
    drv_update_state(&fcb, nullptr, kCode, error, 0);
    if (finishPlainSuccess(fcb, kCode, error)) [[likely]]
        return 0;
    finishWithReport(driver, declaration, fcb, kCode, error);
    return 0;
}

// The steps before the operation: stale block, redirection look-up,
// strings, block, clock, key and state check. False when the operation must
// not run; op.error then says why.
bool prologue(const DriverDefinition& driver, Operation& op, EntryState& state,
              intptr_t& remoteFile) {
    Drv_FileDecl* declaration = op.declaration;
    if ((state.rules & kDiscardsStale) && blockIsStale(declaration->fcb)) {
        if (op.code == Close)
            state.deferredDiscard = true;
        else
            detachBlock(driver, *declaration);
    }
    state.redirected = isRedirected(*declaration);
    int32_t lookUpError = state.redirected ? lookUpRemoteFile(*declaration, remoteFile) : 0;
    popStrings(op, state.rules);
    if (lookUpError != 0) {
        op.error = lookUpError;
        return false;
    }
    if (!declaration->fcb) {
        state.madeBlock = true;
        op.error = attachBlock(driver, *declaration);
        if (op.error != 0) {
            if (declaration->fcb) declaration->fcb->controlFlags |= kCtlDiscard;
            return false;
        }
        setUpTrace(driver, *declaration->fcb);
    }
    op.fcb = declaration->fcb;
    if (op.fcb->traceOn) {
        state.clockNoted = true;
        state.startTicks = Hrt$clock();
    }
    if (state.rules & kKeyScoped) {
        const auto* key = reinterpret_cast<const Drv_KeyDecl*>(op.arg(0));
        op.kcb = key ? key->kcb : nullptr;
        if (op.args) ++op.args;
    }
    op.error =
        drv_check_state(op.fcb, op.kcb, op.code, (state.rules & kPopsA) ? &op.stringA : nullptr);
    return op.error == 0;
}

}  // namespace

namespace {

// Every call but the short path's. Kept out of line, so that the short path
// pays for none of the registers and stack this one needs.
[[gnu::noinline]] int32_t runOperation(const DriverDefinition& driver, int32_t code,
                                       Drv_FileDecl* declaration, const intptr_t* args) {
    Operation op;
    op.code = code;
    op.declaration = declaration;
    op.args = args;
    EntryState state;
    state.rules = rulesFor(code);
    intptr_t remoteFile = 0;
    // No exception may leave the entry, whose caller is no C++ program: the
    // only ones the steps can meet are the standard library's when memory
    // cannot be had (a name, an option text, a file object), answered 8 as
    // a failed Hrt$calloc is.
    try {
        if (prologue(driver, op, state, remoteFile) &&
            !(state.redirected && forwardOperation(driver, op, remoteFile)) &&
            !driver.layer->perform(op))
            performCore(driver, op);
    } catch (...) {
        op.error = kErrNoMemory;
    }
    epilogue(driver, op, state);
    return op.result;
}

}  // namespace

// Next, by far the commonest call, is told apart first; every code still
// meets Hrt$ThreadedFileOpen first, Idle alone excepted.
int32_t runEntry(const DriverDefinition& driver, int32_t code, Drv_FileDecl* declaration,
                 const intptr_t* args) {
    if (code == Next) [[likely]] {
        Hrt$ThreadedFileOpen(declaration);
        Drv_FCB* fcb = declaration->fcb;
        if (fcb && !isRedirected(*declaration) && !fcb->traceOn)
            return runShortPath<Next>(driver, *declaration, *fcb, driver.next);
        return runOperation(driver, Next, declaration, args);
    }
    if (code == Add && driver.add) {
        Hrt$ThreadedFileOpen(declaration);
        Drv_FCB* fcb = declaration->fcb;
        if (fcb && !isRedirected(*declaration) && !fcb->traceOn)
            return runShortPath<Add>(driver, *declaration, *fcb, driver.add);
        return runOperation(driver, Add, declaration, args);
    }
    if (code == Idle) return 0;
    Hrt$ThreadedFileOpen(declaration);
    return runOperation(driver, code, declaration, args);
}

void startModule() {
    Hrt$init();
    createRedirectionTable();
}
void endModule() {
    destroyRedirectionTable();
}

}  // namespace drv
