// The log's font: a fixed-pitch one on whatever fonts the machine has.
//
// A family name is only a wish: fontconfig answers every name with some font,
// and on a desktop with the URW and Noto fonts both "Courier New" and the
// generic "monospace" may resolve to a family it does not mark fixed-pitch.
// So each candidate is checked for what it resolved to, and the choice falls
// through to any family the font database knows as fixed-pitch.
#pragma once

#include <QFont>
#include <QStringList>

namespace vrx {

// The first of the wished families, then of the common monospace families,
// the system's fixed font and every fixed-pitch family installed, that
// resolves to a fixed-pitch font; the system's fixed font when the machine
// has none at all.
QFont FixedPitchFont(const QStringList& wished);

}  // namespace vrx
