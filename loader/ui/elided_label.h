// A label that keeps its whole text but, when it is narrower than that text,
// draws it elided in the middle: a device path tells most at its start and
// its end (/dev/serial/by-id/usb-FTDI_...-if00-port0). Its owner puts the
// whole text in the tool tip.
#pragma once

#include <QLabel>

namespace vrx {

class ElidedLabel : public QLabel {
  public:
    using QLabel::QLabel;

    // A dozen characters: the label may be squeezed that far before the
    // layout gives up on its neighbours.
    QSize minimumSizeHint() const override;
    // True while the label is too narrow for its whole text.
    bool isElided() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vrx
