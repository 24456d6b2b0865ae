// How x9rec shows bytes inside quotes: printable ASCII as is, `"` and `\`
// escaped, every other byte as \xHH; and how it reads them back from a rec
// line, with the same escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace x9rec {

std::string quoteBytes(std::string_view bytes);

// The bytes a rec line's text stands for: \xHH (two hex digits, either case)
// is the byte HH, \\ a backslash, \" a double quote; every other character
// stands for itself. Empty when a backslash starts no such escape, with
// `why` saying where.
std::optional<std::string> unescapeBytes(std::string_view text, std::string& why);

}  // namespace x9rec
