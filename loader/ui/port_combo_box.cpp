#include "ui/port_combo_box.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace vrx {

namespace {

// "COM1: /dev/ttyUSB0"
constexpr int kShortEntryLength = 18;

}  // namespace

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
    // Sized to the longest entry, a by-id path would push every other
    // control of its row out of the window.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(kShortEntryLength);
}

void PortComboBox::showPopup() {
    if (aboutToOpen) aboutToOpen();
    // The box is narrow; the list is as wide as its longest device path.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 24);
    QComboBox::showPopup();
}

QRect PortComboBox::textArea() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                   this);
}

bool PortComboBox::isElided() const {
    return fontMetrics().horizontalAdvance(currentText()) > textArea().width();
}

void PortComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText =
        fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, textArea().width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace vrx
