/*
 * Parses the loader's number texts in two ways. strictValue, behind HexByte and fieldValue, needs
 * the whole trimmed text to be one hex or decimal number within 32 bits and throws LinkError
 * otherwise. HexTextToLong reads as far as the digits go and folds values outside 0..0x7FFFFFFF to
 * 32768 plus their low 15 bits. Both turn a "0x"/"0h" prefix into "&h" first and share readDecimal
 * for decimal text.
 */
#include "link/hex_text.h"

#include <cmath>
#include <optional>

#include "link/link_error.h"

namespace vrx {

namespace {

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool startsWithHexMark(const QString& text) {
    return text.size() >= 2 && text[0] == u'&' && (text[1] == u'h' || text[1] == u'H');
}

// A decimal number at the start of `text` (sign, digits, optional fraction):
// its value and how many characters it took, or nothing when none starts there.
struct DecimalPrefix {
    double value;
    qsizetype length;
};

std::optional<DecimalPrefix> readDecimal(const QString& text, qsizetype pos) {
    const qsizetype start = pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    double value = 0;
    int digits = 0;
    // Only ASCII digits count: QChar::isDigit also accepts digits of other scripts, which the
    // unicode() < 128 test keeps out.
    while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) {
        value = value * 10 + (text[pos].unicode() - '0');
        ++pos;
        ++digits;
    }
    if (pos < text.size() && text[pos] == u'.') {
        ++pos;
        double scale = 0.1;
        while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128) {
            value += scale * (text[pos].unicode() - '0');
            scale /= 10;
            ++pos;
            ++digits;
        }
    }
    // A lone sign or "." is no number, but "." followed by digits is: ".5" reads 0.5 with length
    // 2.
    if (digits == 0) return std::nullopt;
    return DecimalPrefix{negative ? -value : value, pos - start};
}

qsizetype skipBlanks(const QString& text, qsizetype pos) {
    while (pos < text.size() && text[pos] == u' ') ++pos;
    return pos;
}

// The strict reading HexByte needs: the whole text must be one number.
std::uint32_t strictValue(const QString& text) {
    const QString t = NormalizeHexPrefix(text.trimmed());
    const auto notANumber = [&] {
        return LinkError("'" + text.toStdString() + "' is not a number");
    };
    if (startsWithHexMark(t)) {
        const QString digits = t.mid(2);
        if (digits.isEmpty()) throw notANumber();
        for (QChar c : digits) {
            if (!isHexDigit(c)) throw notANumber();
        }
        bool ok = false;
        const qulonglong v = digits.toULongLong(&ok, 16);
        if (!ok || v > 0xFFFFFFFFull) {
            throw LinkError("'" + text.toStdString() + "' does not fit in 32 bits");
        }
        return static_cast<std::uint32_t>(v);
    }
    const auto decimal = readDecimal(t, 0);
    // A trailing character makes the text no number: "12a" reads a prefix of length 2 out of 3.
    if (!decimal || decimal->length != t.size()) throw notANumber();
    const double rounded = std::nearbyint(decimal->value);  // half to even
    // Negative values down to -2^31 are accepted and become two's complement (-1 gives
    // 0xFFFFFFFF). The range check runs before the casts, so no conversion overflows.
    if (rounded < -2147483648.0 || rounded > 4294967295.0) {
        throw LinkError("'" + text.toStdString() + "' does not fit in 32 bits");
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded));
}

std::int32_t foldHighValues(std::int64_t value) {
    if (value >= 0 && value <= 0x7FFFFFFF) return static_cast<std::int32_t>(value);
    // 0x80000005 keeps its low 15 bits, 5, and gives 32773; -1 has low bits 0x7FFF and gives
    // 65535.
    return 32768 + static_cast<std::int32_t>(static_cast<std::uint64_t>(value) & 0x7FFF);
}

}  // namespace

QString NormalizeHexPrefix(const QString& text) {
    QString out = text;
    if (out.startsWith(QLatin1String("0x"))) out = "&h" + out.mid(2);
    if (out.startsWith(QLatin1String("0h"))) out = "&h" + out.mid(2);
    return out;
}

std::uint8_t HexByte(const QString& text, int i) {
    if (i < 0 || i > 3) throw LinkError("byte index out of range");
    const std::uint32_t value = strictValue(text);
    // Shifts the wanted byte to the bottom: for 0x12345678, i = 0 gives 0x12 and i = 3 gives 0x78.
    return static_cast<std::uint8_t>(value >> (8 * (3 - i)));
}

std::uint32_t fieldValue(const QString& text) {
    return strictValue(text);
}

std::int32_t HexTextToLong(const QString& text) {
    // Blanks around the number are dropped before the "0x" rule, as the
    // strict reading does: " 0x100" is 0x100, not the decimal 0 before its x.
    const QString t = NormalizeHexPrefix(text.trimmed());
    if (startsWithHexMark(t)) {
        std::uint64_t value = 0;
        // Stops at the first non-hex character, so "&h" alone yields 0.
        for (qsizetype pos = 2; pos < t.size() && isHexDigit(t[pos]); ++pos) {
            // Only the low 32 bits count; longer texts are not used.
            value = ((value << 4) | QString(t[pos]).toUInt(nullptr, 16)) & 0xFFFFFFFFull;
        }
        return foldHighValues(static_cast<std::int64_t>(value));
    }
    const auto decimal = readDecimal(t, skipBlanks(t, 0));
    if (!decimal) return 0;
    const double rounded = std::nearbyint(decimal->value);
    // fmod keeps the sign, so -1 stays -1 and folds to 65535, while 4294967297 wraps to 1.
    return foldHighValues(static_cast<std::int64_t>(std::fmod(rounded, 4294967296.0)));
}

QString DropLastChar(const QString& text) {
    return text.isEmpty() ? text : text.chopped(1);
}

}  // namespace vrx
