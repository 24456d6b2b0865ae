/*
 * Turns log text into display text one character at a time, keeping no state between calls.
 */
#include "app/shown_log_text.h"

namespace vrx {

QString ShownLogText(const QString& logText) {
    QString shown;
    shown.reserve(logText.size());
    for (QChar c : logText) {
        const char16_t code = c.unicode();
        // Dropping CR leaves the LF of each CR LF as the only line break.
        if (code == u'\r') continue;
        // Any other code below 0x20 maps to 0x2400 plus its code (0x07 gives U+2407), and DEL
        // gives U+2421.
        if (code == u'\n' || code == u'\t')
            shown += c;
        else if (code < 0x20)
            shown += QChar(char16_t(0x2400 + code));
        else if (code == 0x7F)
            shown += QChar(char16_t(0x2421));
        else
            shown += c;
    }
    return shown;
}

}  // namespace vrx
