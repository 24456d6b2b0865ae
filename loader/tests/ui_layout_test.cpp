// The main window on a desktop: at its default size, on a 1280x720 screen and
// at its least size no two controls overlap, none is cut off by the window's
// edge and every caption shows whole (or elided with the whole text in its tool
// tip); the log takes every extra pixel of height; the debug controls come from
// the View menu; the window opens inside its screen with its icon; control
// characters read plainly in the log. Screenshots of a load and of terminal
// mode are saved under the build folder.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>
#include <set>

#include "link/link.h"
#include "sim/board.h"
#include "tests/link_test_peer.h"
#include "tests/ui_test_support.h"
#include "ui/elided_label.h"
#include "ui/log_view.h"
#include "ui/port_combo_box.h"

namespace vrx::test {
namespace {

// A device path as long as udev makes them.
const QString kByIdPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// The free area of a 1280x720 screen under a desktop's panel.
constexpr int kPanelHeight = 32;
// The free area is 1280 wide and 720 - 32 = 688 high, starting below the panel at y = 32; the
// tests below subtract the window frame from it before comparing.
const QRect kSmallLaptop(0, kPanelHeight, 1280, 720 - kPanelHeight);

// Every control of the main window by its program name.
QStringList programControls() {
    // These are the controls that exist once; the per-slot arrays and the status panels are
    // appended below, so the list holds 23 + 7 * kSlotCount + 3 names.
    QStringList names = {"lblHeader",       "fraComPort",        "cmbComPort",  "lblDevice",
                         "lblState",        "cmdTerminal",       "cmdCancel",   "fraExecutables",
                         "cmdStartPrimary", "cmdStartSecondary", "fraImages",   "cmdURK",
                         "fraFlashLdr",     "chkErase",          "cmdPrgFlash", "cmdValidateAdrs",
                         "lvwAdrs",         "fraControl",        "txtStatus",   "cmdOutput",
                         "txtOut",          "staStatus",         "pgbDownload"};
    // Each slot index adds one name from each of the seven control arrays, built by indexedName,
    // so a missing slot control fails the lookup in expectTidy.
    for (int i = 0; i < kSlotCount; ++i) {
        for (const char* array : {"chkExeURK", "txtFilNam", "cmdBrowse", "txtStartAddress",
                                  "lblStart", "lblSize", "lblCodeSize"})
            names << indexedName(array, i);
    }
    // The three status-bar panels are found by names that carry their index in parentheses, e.g.
    // "staStatus.Panels(1)", which the script tests also read.
    for (int panel = 0; panel < 3; ++panel) names << QString("staStatus.Panels(%1)").arg(panel);
    return names;
}

// Maps the widget's top-left corner into the window's coordinates and keeps its size, so controls
// with different parents can be compared in one space.
QRect rectIn(const QWidget& window, const QWidget& widget) {
    return {widget.mapTo(&window, QPoint(0, 0)), widget.size()};
}

// A caption shows whole when the control is at least as large as it asks to
// be; a control that elides its text carries the whole text in its tool tip.
void expectWholeText(QWidget& widget) {
    // Kept only to label each failure with the control's program name.
    const std::string name = widget.objectName().toStdString();
    // Eliding controls are checked first and return early, because an elided caption is narrower
    // than its whole text and would fail the size-hint checks below.
    if (auto* elided = dynamic_cast<ElidedLabel*>(&widget)) {
        if (elided->isElided()) {
            EXPECT_EQ(elided->toolTip(), elided->text()) << name;
        }
        return;
    }
    // The port box elides its current item, so its tool tip must equal currentText (e.g. "COM1: "
    // plus the long by-id path).
    if (auto* ports = dynamic_cast<PortComboBox*>(&widget)) {
        if (ports->isElided()) {
            EXPECT_EQ(ports->toolTip(), ports->currentText()) << name;
        }
        return;
    }
    // A label or button shows its caption whole only if it is at least its size hint both wide and
    // high.
    if (qobject_cast<QLabel*>(&widget) || qobject_cast<QAbstractButton*>(&widget)) {
        EXPECT_GE(widget.width(), widget.sizeHint().width()) << name;
        EXPECT_GE(widget.height(), widget.sizeHint().height()) << name;
    }
    // For a group box only the width is held to its minimum size hint.
    if (auto* frame = qobject_cast<QGroupBox*>(&widget)) {
        EXPECT_GE(frame->width(), frame->minimumSizeHint().width()) << name;
    }
}

// No two visible controls overlap unless one holds the other, none reaches
// past the window's edge, every caption shows.
void expectTidy(LoaderWindow& w) {
    // Visible controls are gathered first so that the overlap check can pair them afterwards.
    std::vector<QWidget*> shown;
    for (const QString& name : programControls()) {
        auto* widget = w.findChild<QWidget*>(name);
        // ASSERT in this helper returns from expectTidy only; the calling test carries on.
        ASSERT_TRUE(widget) << "no control " << name.toStdString();
        // Hidden controls, such as the debug panel while it is closed, are left out of both the
        // edge and the overlap checks.
        if (!widget->isVisible()) continue;
        shown.push_back(widget);
        EXPECT_TRUE(w.rect().contains(rectIn(w, *widget)))
            << name.toStdString() << " cut off at the window's edge";
        expectWholeText(*widget);
    }
    // Each unordered pair is checked once: with 4 visible controls that is 6 pairs.
    for (size_t a = 0; a < shown.size(); ++a) {
        for (size_t b = a + 1; b < shown.size(); ++b) {
            // A frame and the controls it holds always overlap, so pairs where one is an ancestor
            // of the other are skipped; only unrelated controls must stay apart.
            if (shown[a]->isAncestorOf(shown[b]) || shown[b]->isAncestorOf(shown[a])) continue;
            EXPECT_FALSE(rectIn(w, *shown[a]).intersects(rectIn(w, *shown[b])))
                << shown[a]->objectName().toStdString() << " overlaps "
                << shown[b]->objectName().toStdString();
        }
    }
}

// Fixture that builds the window with a long device name on COM1 and waits for it to be shown, so
// geometry reads real sizes.
class LayoutTest : public WindowTest {
  protected:
    // COM1 is a by-id path, so the port row must cope with a long name.
    LoaderWindow& showWindow() {
        // COM1 maps to the by-id path and every other port n to /dev/ttyUSB(n-2): COM4 gives
        // /dev/ttyUSB2, which the caption test relies on.
        WindowSetup setup;
        setup.portDevice = [](int port) {
            return port == 1 ? kByIdPath : QString("/dev/ttyUSB%1").arg(port - 2);
        };
        LoaderWindow& w = makeWindow(setup);
        w.show();
        // Waiting for exposure makes the window's layout and sizes final before any measuring.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }

    // Resizes and waits until the resize rule has seen the new size.
    bool resizeTo(LoaderWindow& w, QSize size) {
        // The result is spinUntil's, so a caller's ASSERT fails when the window never reaches the
        // size or the resize handler never records it in layoutGaps.
        w.resize(size);
        return spinUntil([&] {
            return w.size() == size && w.layoutGaps().iLastWidth == size.width() &&
                   w.layoutGaps().iLastHeight == size.height();
        });
    }

    // The log is the LogView named txtStatus.
    LogView& log() { return *control<LogView>("txtStatus"); }
};

TEST_F(LayoutTest, DefaultSizeFitsASmallLaptopAndGivesTheLog80By20) {
    LoaderWindow& w = showWindow();
    const QSize size = w.defaultSize();
    // The default size plus the frame must fit inside the 1280x688 free area in both directions.
    EXPECT_LE(size.width() + kWindowFrameAllowance.left() + kWindowFrameAllowance.right(),
              kSmallLaptop.width());
    EXPECT_LE(size.height() + kWindowFrameAllowance.top() + kWindowFrameAllowance.bottom(),
              kSmallLaptop.height());
    EXPECT_EQ(w.size(), size) << "the window opens at its default size";
    // At the default size the log must show at least LogView::kLines lines and kColumns columns.
    EXPECT_GE(log().visibleLines(), LogView::kLines);
    EXPECT_GE(log().visibleColumns(), LogView::kColumns);
    // A fixed-pitch font makes the column count the same for every line of text.
    EXPECT_TRUE(QFontInfo(log().font()).fixedPitch());
}

TEST_F(LayoutTest, ControlsStayTidyAndTheLogTakesTheExtraHeight) {
    LoaderWindow& w = showWindow();
    // Subtracting the frame margins shrinks the free area, so this is the client size a maximised
    // window would get on that screen.
    const QSize smallLaptop = (kSmallLaptop - kWindowFrameAllowance).size();
    // The checks at the end of the loop need each size to be at least as tall as the one before
    // it.
    const struct {
        const char* name;
        QSize size;
    } sizes[] = {
        {"least", w.leastSize()},
        {"default", w.defaultSize()},
        {"1280x720 screen", smallLaptop},
        {"taller", w.defaultSize() + QSize(0, 240)},
        {"wider and taller", w.defaultSize() + QSize(300, 400)},
    };
    // Starting at zero lets the first size pass the growth checks.
    int lastHeight = 0;
    int lastLines = 0;
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        // ASSERT ends the whole test if a size cannot be reached, since the checks after it would
        // then read a stale layout.
        ASSERT_TRUE(resizeTo(w, s.size)) << s.size.width() << "x" << s.size.height();
        expectTidy(w);
        auto* scroll = control<QScrollArea>("clientScroll");
        // The scroll bars may hide a moment after the resize; the wait is capped at 500 and its
        // result is left to the checks that follow.
        spinUntil(
            [&] {
                return !scroll->verticalScrollBar()->isVisible() &&
                       !scroll->horizontalScrollBar()->isVisible();
            },
            500);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "the form fits without scrolling";
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        auto* status = control<QWidget>("fraControl");
        // The window and the log frame differ by a fixed gap at every size, so all extra height
        // goes to the log: with a gap of 400, a 700-high window gives a 300-high frame and 940
        // gives 540.
        EXPECT_EQ(w.height() - status->height(), w.layoutGaps().iFraHeightGap);
        EXPECT_EQ(w.width() - status->width(), w.layoutGaps().iFraWidthGap);
        EXPECT_GE(status->height(), lastHeight);
        EXPECT_GE(log().visibleLines(), lastLines);
        lastHeight = status->height();
        lastLines = log().visibleLines();
    }
    // The last, largest size must give at least 20 lines more than the minimum.
    EXPECT_GE(lastLines, LogView::kLines + 20);
}

TEST_F(LayoutTest, SmallerThanTheLeastSizeSnapsBack) {
    LoaderWindow& w = showWindow();
    // The shown size is the default, and the window is expected to return to it.
    const QSize good = w.size();
    const QSize least = w.leastSize();
    // One pixel too narrow and one pixel too low are tried separately, so each bound is tested
    // alone.
    for (const QSize tooSmall : {least - QSize(1, 0), least - QSize(0, 1)}) {
        w.resize(tooSmall);
        // The wait is capped at 1000 and its result is ignored; the EXPECT reports the size that
        // was asked for.
        spinUntil([&] { return w.size() == good; }, 1000);
        EXPECT_EQ(w.size(), good) << tooSmall.width() << "x" << tooSmall.height();
    }
}

TEST_F(LayoutTest, ChangingCaptionsAndLongDevicesKeepTheRowInPlace) {
    LoaderWindow& w = showWindow();
    // At the least size the long by-id name cannot fit, so the port box must elide it rather than
    // widen the row.
    ASSERT_TRUE(resizeTo(w, w.leastSize()));
    auto* ports = control<PortComboBox>("cmbComPort");
    EXPECT_EQ(ports->currentText(), "COM1: " + kByIdPath);
    EXPECT_TRUE(ports->isElided()) << "a by-id path does not widen the row";
    EXPECT_EQ(ports->toolTip(), "COM1: " + kByIdPath);
    EXPECT_EQ(control<QLabel>("lblDevice")->toolTip(), kByIdPath);
    // Index 3 is COM4, which showWindow maps to /dev/ttyUSB2.
    ports->setCurrentIndex(3);
    EXPECT_EQ(ports->toolTip(), "COM4: /dev/ttyUSB2");
    EXPECT_EQ(control<QLabel>("lblDevice")->toolTip(), "/dev/ttyUSB2");

    auto* terminal = control<QPushButton>("cmdTerminal");
    // A longer terminal caption must not move or resize the button; processEvents lets any layout
    // change run before the comparison.
    const QRect before = terminal->geometry();
    w.setTerminalCaption("Disable Terminal mode");
    QCoreApplication::processEvents();
    EXPECT_EQ(terminal->geometry(), before);
    expectTidy(w);
}

TEST_F(LayoutTest, TabOrderFollowsTheForm) {
    showWindow();
    QStringList expected = {"cmbComPort", "cmdTerminal", "cmdCancel"};
    // Each slot from first to last, both ends included, adds its four focusable controls in form
    // order.
    const auto addSlots = [&expected](int first, int last) {
        for (int i = first; i <= last; ++i) {
            for (const char* array : {"chkExeURK", "txtFilNam", "cmdBrowse", "txtStartAddress"})
                expected << indexedName(array, i);
        }
    };
    addSlots(kPrimarySlot, kSecondarySlot);
    expected << "cmdStartPrimary"
             << "cmdStartSecondary";
    addSlots(kFirstImageSlot, kLastImageSlot);
    expected << "cmdURK";
    addSlots(kFlashImageSlot, kFlBurnSlot);
    expected << "chkErase"
             << "cmdPrgFlash"
             << "txtStatus"
             << "cmdOutput"
             << "txtOut"
             << "cmdValidateAdrs"
             << "lvwAdrs";

    // The focus chain is walked from the port box, keeping only expected names in the order they
    // are met, so other focusable widgets do not fail the test.
    QStringList chain;
    QWidget* start = control<QWidget>("cmbComPort");
    QWidget* widget = start;
    do {
        if (expected.contains(widget->objectName())) chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != start && chain.size() < expected.size());
    EXPECT_EQ(chain, expected);
}

TEST_F(LayoutTest, DebugControlsComeFromTheViewMenuAndItsKey) {
    LoaderWindow& w = showWindow();
    const char* debugControls[] = {"cmdOutput", "txtOut", "cmdValidateAdrs", "lvwAdrs"};
    // Every debug control starts hidden.
    for (const char* name : debugControls) EXPECT_FALSE(control<QWidget>(name)->isVisible());

    auto* view = w.findChild<QMenu*>("mnuView");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title(), " &View");
    auto* entry = w.findChild<QAction*>("mnuDebugControls");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(view->actions().contains(entry));
    EXPECT_EQ(entry->text(), "&Debug controls");
    EXPECT_EQ(entry->shortcut(), QKeySequence(Qt::Key_F12));

    // The log width and window size before opening are the baseline for both the growth check and
    // the closing check.
    const int logWidth = control<QWidget>("txtStatus")->width();
    const QSize closed = w.size();
    entry->trigger();
    // Opening the panel widens the window, and the visibility checks wait until that has happened.
    ASSERT_TRUE(spinUntil([&] { return w.width() > closed.width(); }));
    for (const char* name : debugControls) EXPECT_TRUE(control<QWidget>(name)->isVisible());
    // Beside the log, as far as the screen has room; then the log gives way.
    const int freeWidth = (w.screen()->availableGeometry() - kWindowFrameAllowance).width();
    const int panelWidth = control<QWidget>("fraDebug")->sizeHint().width();
    // If the window plus the panel's hinted width fits the free width, the window grows and the
    // log keeps its width; otherwise the window stops at exactly the free width.
    if (closed.width() + panelWidth < freeWidth) {
        EXPECT_EQ(control<QWidget>("txtStatus")->width(), logWidth);
    } else {
        EXPECT_EQ(w.width(), freeWidth);
    }
    expectTidy(w);

    // The panel's own controls still work from there.
    control<QPushButton>("cmdValidateAdrs")->click();
    // Clicking the validate button fills the tree with three top-level items.
    EXPECT_EQ(control<QTreeWidget>("lvwAdrs")->topLevelItemCount(), 3);

    // The F12 key reaches the shortcut only in the active window, so the window is activated
    // first.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_F12);
    // Closing must return to exactly the size before opening and uncheck the menu entry.
    ASSERT_TRUE(spinUntil([&] { return w.size() == closed; }));
    EXPECT_FALSE(entry->isChecked());
    for (const char* name : debugControls) EXPECT_FALSE(control<QWidget>(name)->isVisible());
}

// With margins of 8 left, right and bottom and 40 top, as the expected rectangles imply, the large
// screen's free area is 1904x1032 at (8,40), and centring gives 8+(1904-1100)/2 = 410 and
// 40+(1032-620)/2 = 246.
TEST(WindowPlacement, OpensCentredInsideTheFreeArea) {
    const QSize wanted(1100, 620);
    const QSize least(900, 560);
    const QMargins frame = kWindowFrameAllowance;
    const struct {
        const char* name;
        QRect available;
        QRect expected;
    } cases[] = {
        {"large screen", {0, 0, 1920, 1080}, {410, 246, 1100, 620}},
        {"second screen, panel on top", {1920, 32, 1366, 736}, {2053, 106, 1100, 620}},
        {"just too small: bounded by the free area", {0, 0, 1000, 640}, {8, 40, 984, 592}},
        {"smaller than the least size: title bar in reach", {0, 0, 640, 480}, {8, 40, 900, 560}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The third case is narrower than wanted, so the window shrinks to the free area itself,
        // 984x592; the fourth is below the least size, so it keeps 900x560 at the free area's
        // top-left.
        const QRect placed = WindowPlacement(wanted, least, c.available);
        EXPECT_EQ(placed, c.expected)
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        // Only a window kept at its least size may reach past the free area; every other placement
        // must lie inside it.
        if (placed.size() != least) {
            EXPECT_TRUE((c.available - frame).contains(placed));
        }
    }
}

TEST_F(LayoutTest, OpensInsideItsScreenWithTheDesktopIcon) {
    LoaderWindow& w = showWindow();
    const QScreen* screen = w.screen();
    ASSERT_TRUE(screen);
    w.placeOnScreen(*screen);
    const QRect free = screen->availableGeometry() - kWindowFrameAllowance;
    // placeOnScreen resizes, so the wait lets the resize rule record the new width before the
    // containment check.
    ASSERT_TRUE(spinUntil([&] { return w.layoutGaps().iLastWidth == w.width(); }));
    EXPECT_TRUE(free.contains(w.geometry()))
        << w.width() << "x" << w.height() << " on " << free.width() << "x" << free.height();

    // A screen too small for the whole form (twice the scale on a small
    // laptop): the form scrolls, and every control can be scrolled to.
    auto* scroll = control<QScrollArea>("clientScroll");
    const QSize least = w.leastSize();
    // The form should scroll exactly when the free area is below the least size in either
    // direction.
    const bool tooSmall = free.width() < least.width() || free.height() < least.height();
    const auto scrolls = [scroll] {
        return scroll->verticalScrollBar()->isVisible() ||
               scroll->horizontalScrollBar()->isVisible();
    };
    spinUntil([&] { return scrolls() == tooSmall; }, 1000);
    EXPECT_EQ(scrolls(), tooSmall);
    // With zero margins, each control scrolled to must at least partly overlap the viewport.
    for (const char* name : {"cmdPrgFlash", "cmdCancel", "txtStatus", "chkErase"}) {
        QWidget* widget = control<QWidget>(name);
        scroll->ensureWidgetVisible(widget, 0, 0);
        const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        EXPECT_TRUE(scroll->viewport()->rect().intersects(shown)) << name;
    }

    const QIcon icon = w.windowIcon();
    ASSERT_FALSE(icon.isNull());
    // The icon is drawn at 48x48 and one pixel is sampled; rgb() makes both colours opaque, so
    // alpha plays no part.
    const QImage drawn = icon.pixmap(48, 48).toImage();
    ASSERT_FALSE(drawn.isNull());
    // The chip's blue, from the packaged picture.
    EXPECT_EQ(drawn.pixelColor(24, 30).rgb(), QColor("#2b5797").rgb());
}

// Each case gives the runs WindowLogRuns yields: text with its control flag, where adjacent
// control characters merge into one run, CR LF becomes one line break, and tab and Latin-1 letters
// stay as they are.
TEST(WindowLogRuns, ShowsControlCharactersInCaretFormAndKeepsTheRest) {
    using Runs = std::vector<std::pair<QString, bool>>;
    const struct {
        const char* name;
        QString log;
        Runs shown;
    } cases[] = {
        {"plain text", "ready", {{"ready", false}}},
        {"CR LF becomes a line break", "a\r\nb", {{"a\nb", false}}},
        {"tab stays", "a\tb", {{"a\tb", false}}},
        {"NUL before a message",
         QString(QChar(0)) + "cancelled!",
         {{"^@", true}, {"cancelled!", false}}},
        {"STX of a frame", QString(QChar(2)) + ">VRX", {{"^B", true}, {">VRX", false}}},
        {"ESC and the last C0 code", QString(QChar(0x1B)) + QChar(0x1F), {{"^[^_", true}}},
        {"DEL", QString("x") + QChar(0x7F), {{"x", false}, {"^?", true}}},
        {"C1 codes", QString(QChar(0x80)) + QChar(0x9F), {{"M-^@M-^_", true}}},
        {"Latin-1 letters",
         QString::fromLatin1("\xE9\xA0"),
         {{QString::fromLatin1("\xE9\xA0"), false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runs shown;
        qsizetype length = 0;
        for (const ShownLogRun& run : WindowLogRuns(c.log)) {
            shown.emplace_back(run.text, run.control);
            length += run.text.size();
        }
        EXPECT_EQ(shown, c.shown);
        // The shown length must match the sum of the run lengths: ESC and 0x1F give "^[^_", 4
        // characters for 2.
        EXPECT_EQ(WindowLogShownLength(c.log), length);
    }
}

TEST_F(LayoutTest, ControlCharactersShowDimmedAndReplaceCleanly) {
    LoaderWindow& w = showWindow();
    w.writeLog(QString(QChar(2)) + ">VRX5520 fl_burn\r\n");
    w.writeLog(QString(QChar(0)));
    w.writeLog("cancelled!", 1);  // the NUL gives way
    // The view shows the caret form and a plain line break, while logText keeps the raw STX and CR
    // LF.
    EXPECT_EQ(log().toPlainText(), "^B>VRX5520 fl_burn\ncancelled!");
    EXPECT_EQ(w.logText(), QString(QChar(2)) + ">VRX5520 fl_burn\r\ncancelled!");

    // A cursor's charFormat is that of the character before it: one step right reads '^', and
    // three more read 'V' of ">VRX".
    const QTextBlock first = log().document()->firstBlock();
    QTextCursor cursor(first);
    cursor.movePosition(QTextCursor::Right);
    const QColor caret = cursor.charFormat().foreground().color();
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
    const QColor text = cursor.charFormat().foreground().color();
    EXPECT_NE(caret, text) << "the caret form is dimmed";
    // The first character of the second block, 'c', must have the ordinary text colour again.
    cursor.movePosition(QTextCursor::NextBlock);
    cursor.movePosition(QTextCursor::Right);
    EXPECT_EQ(cursor.charFormat().foreground().color(), text) << "the dimming ends with it";
}

// Screenshots for the README: the window in the middle of a load against the
// simulated board, and in terminal mode.
class ScreenshotTest : public LayoutTest {
  protected:
    static QString save(const QPixmap& picture, const QString& name) {
        const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
        QDir().mkpath(folder);
        const QString suffix = picture.devicePixelRatio() > 1 ? "@2x" : "";
        const QString path = folder + "/" + name + suffix + ".png";
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
        return path;
    }

    // Not blank: a good share of the pixels differ from the background, and
    // the picture holds more than a handful of colours.
    static void expectDrawn(const QPixmap& picture) {
        // The background is the pixel at the middle of the right edge; every second pixel in each
        // direction is sampled, about a quarter of the image.
        const QImage image = picture.toImage();
        ASSERT_FALSE(image.isNull());
        const QRgb background = image.pixel(image.width() - 1, image.height() / 2);
        std::set<QRgb> colours;
        qint64 drawn = 0;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                const QRgb pixel = image.pixel(x, y);
                colours.insert(pixel);
                if (pixel != background) ++drawn;
            }
        }
        EXPECT_GT(colours.size(), 16u);
        // More than one sample in 20 must differ from the background: an 800x600 picture has
        // 400*300 = 120000 samples, so over 6000 must differ.
        EXPECT_GT(drawn * 20, qint64(image.width() / 2) * (image.height() / 2));
    }
};

TEST_F(ScreenshotTest, MidLoadAndTerminalMode) {
    // The board starts in boot mode and gets a terminal personality for the secondary executable,
    // so both screenshots come from one board.
    sim::Board board(*pair.boardEnd, sim::Mode::Boot);
    sim::TerminalConfig terminal;
    terminal.banner = QByteArray(1, '\0') + "\r\nVRX5520 demo board, secondary executable\r\n";
    terminal.prompt = "=> ";
    terminal.answers = {{"version", "U-Boot 2009.08 (VRX5520)\r\narm-linux-gcc 4.3.2\r\n"}};
    board.setSecondary(terminal);
    // 256 * 1024 = 262144 bytes, large enough that the load is still running halfway through.
    const QByteArray secondary(256 * 1024, 'S');
    writeFile(folder.path(), "primary.bin", QByteArray(2048, 'P'));
    writeFile(folder.path(), "secondary.bin", secondary);
    writeFile(folder.path(), "VRX5520_Loader.INI",
              "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80100000\n");
    LoaderWindow& w = showWindow();

    // Half way through the secondary executable, the progress as its timer
    // would show it.
    QPixmap loading;
    // With interval 0 the timer fires on each pass of the event loop that runs while the click is
    // loading, so the picture is taken during the load.
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const LoaderState& state = loaderState();
        // Only the first pass that sees the secondary under way and at least half sent grabs, e.g.
        // 131072 of 262144 bytes.
        if (!loading.isNull() || state.lBytesTotal != secondary.size() ||
            state.lBytesSent * 2 < state.lBytesTotal)
            return;
        // The progress timer's handler is run by hand so the progress display is up to date in the
        // picture.
        peer(w.link()).timSentStatus_Timer();
        loading = w.grab();
    });
    watch.start();
    control<QPushButton>("cmdStartPrimary")->click();
    watch.stop();
    ASSERT_FALSE(loading.isNull()) << w.logText().toStdString();
    expectDrawn(loading);
    save(loading, "loader-window-loading");

    control<QPushButton>("cmdStartSecondary")->click();
    ASSERT_TRUE(loaderState().bTerminalMode);
    // Terminal mode is ready once the board's prompt closes the log; the typed command is
    // answered, and the log is again closed by the prompt.
    ASSERT_TRUE(spinUntil([&] { return w.logText().endsWith("=> "); }, 5000))
        << w.logText().toStdString();
    QTest::keyClicks(&log(), "version");
    QTest::keyClick(&log(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return w.logText().endsWith("gcc 4.3.2\r\n=> "); }, 5000))
        << w.logText().toStdString();
    const QPixmap terminalMode = w.grab();
    expectDrawn(terminalMode);
    save(terminalMode, "loader-window-terminal");
}

}  // namespace
}  // namespace vrx::test
