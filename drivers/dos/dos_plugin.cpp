// The binary plug-in X9DOSX: its registration record Dos$DrvReg and its entry
// DOS, the only two symbols it exports, and its module start and end.
#include "dos/binary_records.h"

// C linkage and default visibility let the host find the two exports by their plain names.
#define X9_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Operation codes, then field type codes, each list led by its count.
// clang-format off
constexpr uint8_t kOperationList[] = {
    36,
    Add, AddLength, Append, AppendLength, Bytes, AtEnd, Close, CopyOrRename0, Create, Empty, Flush,
    GetAtLength, GetAt, GetProperty, Lock, LockWithTimeout, Name, Next, Open, Pointer, Position,
    Previous, Put, PutAt, PutAtLength, Records, Reget, Remove, CopyOrRename1, ResetTo, Send,
    SetFirst, SetAt, SetProperty, Open2, Unlock,
    18, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 18, 19, 20, 22, 24,
};
// clang-format on
static_assert(sizeof kOperationList == 1 + 36 + 1 + 18);

// One record layer serves every file of this plug-in; the definition below points to it.
dos::BinaryRecords binaryRecords;

}  // namespace

// Declared first because the registration record takes its address.
X9_EXPORT int32_t DOS(int32_t code, Drv_FileDecl* declaration, const intptr_t* args);

// The registration record gives the host the entry DOS, the sizes of the field description, key
// block and file block, and the operation and field type list above.
X9_EXPORT const DrvReg Dos$DrvReg = {
    "DOS",
    "X9DOS.DLL",
    "X9 flat-file drivers for x9runx",
    "DOS (Binary)",
    DOS,
    {0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFE, 0xFE, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x7F, 0xFE,
     0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0},
    static_cast<int32_t>(sizeof(FieldDesc50)),
    static_cast<int32_t>(sizeof(Drv_KCB)),
    24,
    static_cast<int32_t>(sizeof(Drv_FCB)),
    {},
    kOperationList,
    "X9DOSS.DLL",
};

namespace {

// KWDOS is the profile section setUpTrace reads and DOS.LOG its default trace file; without short
// paths, Next takes the general steps and Add has no short path.
const drv::DriverDefinition kDefinition{&Dos$DrvReg,
                                        "KWDOS",
                                        "DOS.LOG",
                                        &binaryRecords,
                                        drv::kShortPaths ? dos::readNext : dos::readNextGeneral,
                                        drv::kShortPaths ? dos::addRecord : nullptr};

// Each list ends at its null entry.
void (*const kInitialisers[])() = {drv::startModule, nullptr};
void (*const kTerminators[])() = {drv::endModule, nullptr};
const HrtInitTable kInitTable{kInitialisers, kTerminators};

// Loading the module runs the start functions through the runtime; unloading ends it.
__attribute__((constructor)) void attachModule() {
    __sysinit(&kInitTable, const_cast<DrvReg*>(&Dos$DrvReg));
}
__attribute__((destructor)) void detachModule() {
    __systerm(const_cast<DrvReg*>(&Dos$DrvReg));
}

}  // namespace

// Every call goes through runEntry with this plug-in's definition.
X9_EXPORT int32_t DOS(int32_t code, Drv_FileDecl* declaration, const intptr_t* args) {
    return drv::runEntry(kDefinition, code, declaration, args);
}
