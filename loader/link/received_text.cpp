/*
 * Decodes serial bytes into text piece by piece. Well-formed UTF-8 sequences become their
 * characters, and every other byte becomes the Latin-1 character of the same value. A sequence cut
 * off at the end of a piece waits in pending_ and is put in front of the next piece.
 */
#include "link/received_text.h"

namespace vrx {

namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence `lead` starts, 0 when it starts none.
int sequenceLength(unsigned char lead) {
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would lie above U+10FFFF, so
    // they start nothing.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `second` may follow `lead`: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool secondFits(unsigned char lead, unsigned char second) {
    if (!isContinuation(second)) return false;
    if (lead == 0xE0) return second >= 0xA0;
    if (lead == 0xED) return second <= 0x9F;
    if (lead == 0xF0) return second >= 0x90;
    if (lead == 0xF4) return second <= 0x8F;
    return true;
}

}  // namespace

QString ReceivedText::decode(const QByteArray& bytes) {
    const QByteArray in = pending_ + bytes;
    pending_.clear();
    QString text;
    text.reserve(in.size());
    qsizetype i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        const int length = lead < 0x80 ? 1 : sequenceLength(lead);
        // ASCII and bytes that start no sequence, stray continuation bytes included, map to the
        // same code point.
        if (length <= 1) {
            text += QChar(char16_t(lead));
            ++i;
            continue;
        }
        int valid = 1;
        while (valid < length && i + valid < in.size()) {
            const auto next = static_cast<unsigned char>(in[i + valid]);
            // The second byte has limits that depend on the lead; later bytes only need to be
            // continuations.
            if (valid == 1 ? !secondFits(lead, next) : !isContinuation(next)) break;
            ++valid;
        }
        if (valid == length) {
            text += QString::fromUtf8(in.constData() + i, length);
            i += length;
        } else if (i + valid == in.size()) {
            pending_ = in.mid(i);
            break;
        } else {
            // A broken sequence gives up only its lead byte, and the bytes after it are decoded
            // anew, so none is lost.
            text += QChar(char16_t(lead));
            ++i;
        }
    }
    return text;
}

}  // namespace vrx
