/*
 * Picks the log's font by trying candidates in order. It returns the first one whose resolved
 * font, as QFontInfo reports it, is fixed-pitch.
 */
#include "ui/fixed_font.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace vrx {

namespace {

QFont typewriter(const QString& family) {
    QFont font(family);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

bool resolvesFixedPitch(const QFont& font) {
    return QFontInfo(font).fixedPitch();
}

}  // namespace

QFont FixedPitchFont(const QStringList& wished) {
    QList<QFont> candidates;
    for (const QString& family : wished) candidates.append(typewriter(family));
    for (const char* family : {"monospace", "DejaVu Sans Mono", "Liberation Mono", "Noto Mono",
                               "Nimbus Mono PS", "Courier"})
        candidates.append(typewriter(QString::fromLatin1(family)));
    // The system's fixed font is both a candidate and the last fallback.
    const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    candidates.append(system);
    for (const QFont& font : candidates)
        if (resolvesFixedPitch(font)) return font;
    // Each installed family the database calls fixed-pitch is kept only if a typewriter request
    // for it also resolves fixed-pitch.
    for (const QString& family : QFontDatabase::families())
        if (QFontDatabase::isFixedPitch(family) && resolvesFixedPitch(typewriter(family)))
            return typewriter(family);
    return system;
}

}  // namespace vrx
