// frmLoader's size: the size it opens at and where, the least size, the
// resize rule with its snap-back, and the debug panel that widens it.
//
// The layouts do the resizing: the log's frame and box take every extra pixel
// of height and width, so their gaps to the window's size stay as the first
// layout left them. The resize rule measures those gaps once and snaps the
// window back to its last good size when it gets smaller than the layouts can
// hold without two controls overlapping; on a screen too small for that, when
// it gets smaller than the screen's free area, inside which the form scrolls.
#include <QGroupBox>
#include <QLayout>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <algorithm>

#include "ui/loader_window.h"
#include "ui/log_view.h"

namespace vrx {

namespace {

// The window's size for a form of `form` size: the menu bar above, the status bar below.
QSize aroundForm(const QMainWindow& window, QSize form) {
    return form + QSize(0, window.menuBar()->sizeHint().height() +
                               window.statusBar()->sizeHint().height());
}

// What the screen leaves for the window inside its frame.
QSize freeSize(const QScreen& screen) {
    return (screen.availableGeometry() - kWindowFrameAllowance).size();
}

}  // namespace

QSize LoaderWindow::defaultSize() const {
    return aroundForm(*this, client_->sizeHint()).expandedTo(leastSize());
}

QSize LoaderWindow::leastSize() const {
    return aroundForm(*this, client_->minimumSizeHint());
}

QSize LoaderWindow::leastSizeOnScreen() const {
    return screen() ? leastSize().boundedTo(freeSize(*screen())) : leastSize();
}

QRect WindowPlacement(QSize wanted, QSize least, const QRect& available) {
    const QRect free = available - kWindowFrameAllowance;
    const QSize size = wanted.boundedTo(free.size()).expandedTo(least);
    QRect placed(QPoint(), size);
    placed.moveCenter(free.center());
    // A window larger than the screen keeps its title bar in reach.
    placed.moveTopLeft({std::max(placed.left(), free.left()), std::max(placed.top(), free.top())});
    return placed;
}

void LoaderWindow::placeOnScreen(const QScreen& screen) {
    setGeometry(WindowPlacement(defaultSize(), leastSize().boundedTo(freeSize(screen)),
                                screen.availableGeometry()));
}

void LoaderWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Until the window shows, its controls are not laid out at its size.
    if (isVisible()) Form_Resize();
}

void LoaderWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    Form_Resize();
}

void LoaderWindow::Form_Resize() {
    if (isMinimized()) return;
    const int h = height();
    const int w = width();
    if (gaps_.iFraHeightGap == 0) {
        gaps_.iFraHeightGap = h - fraControl_->height();
        gaps_.iTxtHeightGap = h - txtStatus_->height();
        gaps_.iFraWidthGap = w - fraControl_->width();
        gaps_.iTxtWidthGap = w - txtStatus_->width();
    }
    const QSize least = leastSizeOnScreen();
    if (h < least.height() || w < least.width() || h < gaps_.iTxtHeightGap ||
        w < gaps_.iTxtWidthGap) {
        // Smaller than this controls would overlap or the log vanish: back to
        // the last size that could be laid out.
        if (gaps_.iLastHeight > 0 && gaps_.iLastWidth > 0)
            resize(gaps_.iLastWidth, gaps_.iLastHeight);
        return;
    }
    gaps_.iLastHeight = h;
    gaps_.iLastWidth = w;
}

void LoaderWindow::showDebugControls(bool show) {
    if (show == !fraDebug_->isHidden()) return;
    const int panelWidth = fraDebug_->sizeHint().width() + client_->layout()->spacing();
    // Shown first, so the least size that the resize rule holds includes it.
    fraDebug_->setVisible(show);
    if (mnuDebugControls_->isChecked() != show) mnuDebugControls_->setChecked(show);
    // The panel comes in beside the log instead of taking its room, as far as
    // the screen allows.
    if (isMaximized() || isFullScreen()) return;
    if (show) {
        int width = this->width() + panelWidth;
        if (screen()) width = std::max(this->width(), std::min(width, freeSize(*screen()).width()));
        debugPanelWidth_ = width - this->width();
        resize(width, height());
    } else {
        // The resize rule snaps back should the user have narrowed it since.
        resize(width() - debugPanelWidth_, height());
        debugPanelWidth_ = 0;
    }
    parkDebugPanel();
}

void LoaderWindow::parkDebugPanel() {
    if (fraDebug_->isHidden()) fraDebug_->move(client_->width(), 0);
}

}  // namespace vrx
