/*
 * Turns raw bytes into a quoted, escaped text and reads those escapes back. quoteBytes puts a
 * backslash before `"` and `\`, keeps bytes 0x20 to 0x7E as they are, and writes every other byte
 * as \x with two upper-case hex digits. unescapeBytes undoes just these three escapes and takes
 * hex digits in either case.
 */
#include "x9rec/record_text.h"

#include <cstdio>

namespace x9rec {

std::string quoteBytes(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            // Room for the backslash, the x, two digits and the terminator.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    out += '"';
    return out;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> unescapeBytes(std::string_view text, std::string& why) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            bytes += text[at];
            continue;
        }
        // A backslash as the last character reads '\0' here and so fails below.
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (next == '\\' || next == '"') {
            bytes += next;
            ++at;
            continue;
        }
        const int high = at + 2 < text.size() ? hexValue(text[at + 2]) : -1;
        const int low = at + 3 < text.size() ? hexValue(text[at + 3]) : -1;
        if (next != 'x' || high < 0 || low < 0) {
            why = "a backslash at character " + std::to_string(at + 1) +
                  " starts no escape (\\xHH, \\\\ or \\\")";
            return std::nullopt;
        }
        // "\x4a" gives 4*16+10 = 74. Together with the loop's own step, at then moves past all
        // four characters.
        bytes += static_cast<char>(high * 16 + low);
        at += 3;
    }
    return bytes;
}

}  // namespace x9rec
