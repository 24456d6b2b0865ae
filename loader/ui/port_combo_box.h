// The port list: a combo box that tells its owner right before its list
// opens, so the entries show the devices present now (an adapter plugged back
// in under a new name) rather than those of start-up. The box itself is as
// wide as a short entry ("COM1: /dev/ttyUSB0"); a longer one shows elided in
// the middle, whole in the open list and in the tool tip.
#pragma once

#include <QComboBox>
#include <functional>

namespace vrx {

class PortComboBox : public QComboBox {
  public:
    explicit PortComboBox(QWidget* parent = nullptr);

    std::function<void()> aboutToOpen;

    void showPopup() override;
    // True while the box is too narrow for the current entry.
    bool isElided() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect textArea() const;
};

}  // namespace vrx
