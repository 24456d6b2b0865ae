// The bytes a `field N VALUE` line puts into one field of the record, so a
// number need not be typed as escapes byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace x9rec {

// `value` in `size` bytes, least significant first (the drivers' byte
// order); empty with `why` when it does not fit in them.
std::optional<std::string> numberField(int64_t value, int32_t size, std::string& why);

// `text` with rec's escapes, blank-padded to `size`; empty with `why` when
// an escape is bad or the text is longer than the field.
std::optional<std::string> textField(std::string_view text, int32_t size, std::string& why);

// One field of a record as `fields` shows it: a number field (type 4, 1 to 4
// bytes) as a signed decimal number, any other field as quoted bytes.
std::string fieldText(std::string_view bytes, int32_t type);

}  // namespace x9rec
