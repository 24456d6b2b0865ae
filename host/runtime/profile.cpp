// WIN.INI reads for the drivers' trace settings, from the file named by the
// X9_WININI environment variable (no file: every key has its default).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "runtime/x9runx.h"

namespace {

// Returns an empty string when the text is all blanks, tabs or line ends; otherwise it cuts those
// characters from both ends only.
std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Compares byte by byte with tolower, so a lookup of "TRACE" matches a "[Trace]" header; texts of
// different lengths never match.
bool sameText(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Rereads the file on each call and answers the trimmed value of the first matching key in a
// matching section. Keys before any header, lines starting with ';' and lines without '=' are
// skipped. A missing file yields no lines, so the answer is nothing.
std::optional<std::string> profileValue(const char* section, const char* key) {
    const char* path = std::getenv("X9_WININI");
    if (!path || !section || !key) return std::nullopt;
    std::ifstream in(path);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string text = trimmed(line);
        if (text.empty() || text[0] == ';') continue;
        // A header without ']' sets inSection to false, so the keys under it are never found.
        if (text.front() == '[') {
            auto close = text.find(']');
            inSection =
                close != std::string::npos && sameText(trimmed(text.substr(1, close - 1)), section);
            continue;
        }
        auto equals = text.find('=');
        if (inSection && equals != std::string::npos &&
            sameText(trimmed(text.substr(0, equals)), key))
            return trimmed(text.substr(equals + 1));
    }
    return std::nullopt;
}

}  // namespace

extern "C" {

// Base 0 lets strtol read "0x1F" as 31 and "010" as octal 8. A present but empty value gives the
// fallback, and text with no leading digits gives 0.
uint32_t GetProfileIntA(const char* section, const char* key, int32_t fallback) {
    auto value = profileValue(section, key);
    if (!value || value->empty()) return static_cast<uint32_t>(fallback);
    return static_cast<uint32_t>(std::strtol(value->c_str(), nullptr, 0));
}

uint32_t GetProfileStringA(const char* section, const char* key, const char* fallback, char* buffer,
                           uint32_t size) {
    if (!buffer || size == 0) return 0;
    // A key that is present with an empty value gives an empty string here, not the fallback.
    std::string text = profileValue(section, key).value_or(fallback ? fallback : "");
    // One byte is kept for the terminator: "abcdef" with size 4 copies "abc" and answers 3.
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

}  // extern "C"
