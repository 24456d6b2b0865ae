/*
 * Sizes and paints an ElidedLabel. Its least width comes from the font's average character width
 * plus the margins. Painting replaces QLabel's own with the text elided in the middle to fit the
 * contents rectangle.
 */
#include "ui/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace vrx {

namespace {

constexpr int kLeastCharacters = 12;

}  // namespace

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * kLeastCharacters + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

bool ElidedLabel::isElided() const {
    // Uses the same width that paintEvent elides to, so this is true exactly when painting
    // shortens the text.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

}  // namespace vrx
