// The string type of the runtime's string stack, as the host hands strings to
// a plug-in and takes result strings back.
#pragma once

#include <cstdint>

// A string popped from the runtime's string stack; the runtime owns the text.
struct HrtString {
    char* text;
    int32_t length;
};
