/*
 * Makes and discards a declaration's Drv_FCB. attachBlock allocates a zeroed block of the
 * registration's fcbSize and hangs it on the declaration. attachSteps then fills it with copies of
 * the name, owner and driver texts, the record buffer and length, and builds the field table. On
 * its own refusals it detaches the block again. detachBlock releases the block's files, frees
 * every owned text and the field table, then the block itself, and deactivates the declaration.
 */
#include "core/block.h"

#include <cstring>

#include "core/file_steps.h"

namespace drv {

char* copyText(const char* text) {
    if (!text) return nullptr;
    return drv_MakeCSTRING(text, -1);
}

void freeText(char*& text) {
    Hrt$free(text);
    text = nullptr;
}

char* freedText(char* text) {
    Hrt$free(text);
    return nullptr;
}

namespace {

void freeFieldTable(Drv_FCB& fcb) {
    if (!fcb.fieldTable) return;
    // Each of the fieldCount entries owns its four texts, which are freed before the table itself.
    for (int32_t i = 0; i < fcb.fieldCount; ++i) {
        FieldDesc50& field = fcb.fieldTable[i];
        field.name = freedText(field.name);
        field.label = freedText(field.label);
        field.text100 = freedText(field.text100);
        field.text298 = freedText(field.text298);
    }
    Hrt$free(fcb.fieldTable);
    fcb.fieldTable = nullptr;
}

// Whether a declaration text (by its length rule: -1 zero-terminated, -2
// length byte first, else the length) has its copy.
bool copied(const char* text, int32_t length, const char* copy) {
    // No copy is expected when no text was given or the length is below -2. Example: nameText set,
    // nameLength 5 and fileName null gives false, so attach answers kErrNoMemory.
    return copy || !text || length < -2;
}

int32_t attachSteps(const DriverDefinition& driver, Drv_FileDecl& declaration, Drv_FCB& fcb) {
    if (declaration.recordLength < 0) {
        detachBlock(driver, declaration);
        return kErrDeclarationRefused;
    }
    fcb.fileName = drv_MakeCSTRING(declaration.nameText, declaration.nameLength);
    fcb.owner = drv_MakeCSTRING(declaration.ownerText, declaration.ownerLength);
    fcb.driverOptions = drv_MakeCSTRING(declaration.driverText, declaration.driverLength);
    // A text the declaration has but the block could not copy would pass for
    // one it lacks: a file without a name, a driver string without options.
    if (!copied(declaration.nameText, declaration.nameLength, fcb.fileName) ||
        !copied(declaration.ownerText, declaration.ownerLength, fcb.owner) ||
        !copied(declaration.driverText, declaration.driverLength, fcb.driverOptions)) {
        detachBlock(driver, declaration);
        return kErrNoMemory;
    }
    fcb.declaration = &declaration;
    fcb.recordBuffer = declaration.recordBuffer;
    fcb.recordLength = declaration.recordLength;
    fcb.registration = driver.registration;
    fcb.attributes = static_cast<uint8_t>(declaration.attributes >> 1);
    // An error here returns with the block still in declaration.fcb.
    if (int32_t error = buildFieldTable(driver, fcb); error != 0) return error;
    // A declaration with either item list and a nonzero count is refused only after the table
    // exists, so detaching also frees the table.
    if ((declaration.firstItemCount && declaration.firstItemList) ||
        (declaration.secondItemCount && declaration.secondItemList)) {
        detachBlock(driver, declaration);
        return kErrDeclarationRefused;
    }
    return 0;
}

}  // namespace

int32_t attachBlock(const DriverDefinition& driver, Drv_FileDecl& declaration) {
    auto* fcb = static_cast<Drv_FCB*>(
        Hrt$calloc(static_cast<std::size_t>(driver.registration->fcbSize), 1));
    int32_t error = kErrNoMemory;  // for the block
    if (fcb) {
        declaration.fcb = fcb;
        error = attachSteps(driver, declaration, *fcb);
    }
    // Activation runs on every path, including a failed allocation.
    Hrt$activate_drv(&declaration, 0, 0, 0, 1, 1, 0);
    return error;
}

void detachBlock(const DriverDefinition& driver, Drv_FileDecl& declaration) {
    Drv_FCB* fcb = declaration.fcb;
    if (!fcb) return;
    releaseBlockFiles(driver, *fcb);
    fcb->fileName = freedText(fcb->fileName);
    fcb->fileLabel = freedText(fcb->fileLabel);
    fcb->owner = freedText(fcb->owner);
    fcb->driverOptions = freedText(fcb->driverOptions);
    // The trace name, label and redirect target are freed here even though attach never sets them.
    fcb->traceFileName = freedText(fcb->traceFileName);
    fcb->redirectTarget = freedText(fcb->redirectTarget);
    freeFieldTable(*fcb);
    Hrt$free(fcb);
    declaration.fcb = nullptr;
    Hrt$deactivate_drv(&declaration);
}

}  // namespace drv
