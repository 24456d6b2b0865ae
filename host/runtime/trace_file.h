// Trace entries written out as text, one line each, to the trace file a
// driver's block names, as a host shows its user what the drivers did.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/x9runx.h"

namespace x9host::detail {

// "DOS getat err=33 0.02 s /data/f.bin": driver, operation as x9rec spells
// it, error, elapsed time (hundredths) and the data file.
std::string traceLine(const Drv_FCB* fcb, const char* driver, int32_t code, int32_t error,
                      int32_t elapsed);
// Appends the line with CR LF, the line end the drivers' own trace lines
// (property 29442) put into the same file. False when the file cannot be
// written.
bool appendTraceLine(const char* path, const std::string& line);

}  // namespace x9host::detail
