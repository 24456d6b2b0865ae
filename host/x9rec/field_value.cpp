/*
 * Converts between a field line's values and a record field's raw bytes. Numbers become 1 to 4
 * least-significant-first bytes, and text is unescaped and blank-padded. fieldText turns bytes
 * back into a signed decimal or quoted text.
 */
#include "x9rec/field_value.h"

#include "x9rec/record_text.h"

namespace x9rec {

std::optional<std::string> numberField(int64_t value, int32_t size, std::string& why) {
    if (size < 1 || size > 4) {
        why = "a number field of " + std::to_string(size) + " bytes is not written by field";
        return std::nullopt;
    }
    // Signed or not, as the drivers take numbers: -1 and 255 both fit a byte.
    const int bits = 8 * size;
    const int64_t lowest = -(int64_t{1} << (bits - 1));
    // With size 1, bits is 8, so the range is -128 to 255; 200 and -56 both pass and give the same
    // byte.
    const int64_t highest = (int64_t{1} << bits) - 1;
    if (value < lowest || value > highest) {
        why = "the number " + std::to_string(value) + " does not fit in " + std::to_string(size) +
              (size == 1 ? " byte" : " bytes");
        return std::nullopt;
    }
    std::string bytes;
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
    return bytes;
}

std::optional<std::string> textField(std::string_view text, int32_t size, std::string& why) {
    std::optional<std::string> bytes = unescapeBytes(text, why);
    if (!bytes) return std::nullopt;
    if (bytes->size() > static_cast<std::size_t>(size)) {
        why = "the text has " + std::to_string(bytes->size()) + " bytes; the field holds " +
              std::to_string(size);
        return std::nullopt;
    }
    // Shorter text is padded with spaces: "ab" in a 4-byte field becomes "ab  ".
    bytes->resize(static_cast<std::size_t>(size), ' ');
    return bytes;
}

std::string fieldText(std::string_view bytes, int32_t type) {
    if (type != 4 || bytes.empty() || bytes.size() > 4) return quoteBytes(bytes);
    // Least significant byte first; the top byte's high bit gives the sign.
    uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    const int bits = 8 * static_cast<int>(bytes.size());
    int64_t number = static_cast<int64_t>(value);
    // Sign-extends from the top byte: the single byte 0xFF gives 255, bit 7 is set, and 255 - 256
    // = -1.
    if (value >> (bits - 1)) number -= int64_t{1} << bits;
    return std::to_string(number);
}

}  // namespace x9rec
