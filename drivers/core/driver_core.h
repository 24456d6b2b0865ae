// The driver core shared by the plug-ins: the records shared with the host
// (DrvReg, Drv_FileDecl, Drv_FCB, FieldDesc50), the operation codes (DrvOp),
// the buffered file (BufferedFile), and the entry that a plug-in runs with
// its own definition and record layer.
#pragma once

#include <cstdint>
#include <string>

#include "abi/drv_error.h"
#include "abi/drv_op.h"
#include "abi/drv_records.h"
#include "abi/field_offsets.h"
#include "abi/host_imports.h"
#include "abi/open_mode.h"
#include "core/buffered_file.h"

namespace drv {

// One call of the entry, as the record layer and the core steps see it.
struct Operation {
    int32_t code = 0;
    Drv_FileDecl* declaration = nullptr;
    Drv_FCB* fcb = nullptr;
    Drv_KCB* kcb = nullptr;
    const intptr_t* args = nullptr;  // extra arguments after the key, if any
    HrtString stringA{};
    HrtString stringB{};
    int32_t result = 0;
    int32_t error = 0;
    // Set by an operation that must leave lastOperation as it was.
    bool keepsLastOperation = false;
    std::string resultText;

    intptr_t arg(int index) const { return args ? args[index] : 0; }
    uint32_t position(int index) const { return static_cast<uint32_t>(arg(index)); }
};

// What a plug-in adds to the core.
class RecordLayer {
  public:
    virtual ~RecordLayer() = default;
    // Runs a record operation; false when the code is not one of the layer's.
    virtual bool perform(Operation& op) = 0;
    // The driver's own open step, between sizing the file and making the
    // cache buffer; its error ends the open.
    virtual int32_t prepareOpen(Drv_FCB& fcb) = 0;
    // Frees the driver's tail of the block at close.
    virtual void releaseAtClose(Drv_FCB& fcb) = 0;
    // One option text (upper-cased); fills the answer. Answers 8 when the
    // memory for the new value cannot be had (the old value stays), else 0.
    virtual int32_t applyOption(Drv_FCB& fcb, const std::string& option, std::string& answer) = 0;
    // Field types the record description may use outside overlays.
    virtual bool acceptsFieldType(uint8_t type) const = 0;
};

struct DriverDefinition {
    const DrvReg* registration;
    const char* profileSection;  // WIN.INI section of the trace settings
    const char* defaultTraceFile;
    RecordLayer* layer;
    // The layer's Next, which the entry calls straight on its short path.
    int32_t (*next)(Drv_FCB& fcb);
    // The layer's Add, which the entry calls straight on the same short
    // path; null where Add takes the general path.
    int32_t (*add)(Drv_FCB& fcb);
};

// Whether a plug-in registers its layer's Next with the layer's short path,
// and its Add with the entry's. A build with X9_GENERAL_PATHS_ONLY registers
// the general paths alone, for the test that holds the short paths to the
// same outcome. Not inline: each file keeps its own, as the core's files are
// built without the switch.
#ifdef X9_GENERAL_PATHS_ONLY
constexpr bool kShortPaths = false;
#else
constexpr bool kShortPaths = true;
#endif

// The whole entry: prologue, the operation, epilogue.
int32_t runEntry(const DriverDefinition& driver, int32_t code, Drv_FileDecl* declaration,
                 const intptr_t* args);

// The position values both record layers share (Pointer, Position, Bytes,
// SetFirst, SetAt, ResetTo); false for other codes.
bool performPositionValue(Operation& op);
// The position held in the first 4 bytes of a string (little-endian).
uint32_t positionArgument(const HrtString& text);

// Module start and end of a plug-in.
void startModule();
void endModule();

}  // namespace drv
