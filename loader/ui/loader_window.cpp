// Construction of frmLoader: its controls, the layouts that place them, and
// the wiring of their events to the handlers.
#include "ui/loader_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/slot_rules.h"
#include "link/link.h"
#include "link/loader_state.h"
#include "ui/elided_label.h"
#include "ui/log_view.h"

namespace vrx {

namespace {

struct SlotLook {
    const char* checkCaption;
    const char* addressCaption;
};

constexpr SlotLook kSlotLook[kSlotCount] = {
    {"&Primary Boot (IRAM)", "IRAM Address"},
    {"&Secondary Executable (SDRAM)", "SDRAM Address"},
    {"&UBoot image", "SDRAM Address"},
    {"&RootFS image", "SDRAM Address"},
    {"&Kernel image", "SDRAM Address"},
    {"&Flash image", "Flash Address"},
    {"fl_burn", "IRAM Address"},
};

// Columns of a slot frame's grid. A slot takes two rows: check box, file name
// and "Browse"; then address caption, address, "Size" and the size.
enum SlotColumn { kCaptionColumn, kAddressColumn, kSizeCaptionColumn, kSizeColumn, kBrowseColumn };

// The address captions sit under the check box's text, not under its box.
constexpr int kAddressIndent = 20;
// Between the lines of the slots: two lines make one slot, so they sit close.
constexpr int kSlotRowSpacing = 2;
// A file name box shows this many characters before it scrolls.
constexpr int kFileNameCharacters = 16;

QString indexed(const char* name, int index) {
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

template <typename W>
W* make(QWidget* parent, const QString& name) {
    auto* widget = new W(parent);
    widget->setObjectName(name);
    return widget;
}

QPushButton* button(QWidget* parent, const QString& name, const char* caption) {
    auto* b = make<QPushButton>(parent, name);
    b->setText(caption);
    return b;
}

// Wide enough for the longest address text, "0x" and eight digits.
void fitAddressText(QWidget* box) {
    box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0x00000000")) +
                         box->fontMetrics().averageCharWidth() * 2);
}

// The packaged icon, drawn at the sizes docks and title bars ask for; drawn
// here rather than left to an image plug-in that may be missing.
QIcon packagedIcon() {
    QSvgRenderer svg(QStringLiteral(":/icons/vrx5520-loader.svg"));
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

LoaderWindow::LoaderWindow(SerialLine& line, Dialogs& dialogs, WindowSetup setup, QWidget* parent)
    : QMainWindow(parent), line_(line), dialogs_(dialogs), setup_(std::move(setup)) {
    setObjectName("frmLoader");
    setWindowTitle("VRX5520 Loader");
    setWindowIcon(packagedIcon());
    buildControls();
    link_ = std::make_unique<Link>(line_, *this, this);
    connectHandlers();
    // The resize rule keeps the least size (snapping back below it), so the
    // toolkit must let a too small size through to it.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    Form_Load();
    // Start-up filled the port list, the device and the header. Layouts hear
    // of their controls' new sizes only once the window shows, so their
    // remembered sizes are dropped here, before the window's size is taken.
    ensurePolished();
    for (QWidget* control : client_->findChildren<QWidget*>()) control->updateGeometry();
    for (QLayout* layout : client_->findChildren<QLayout*>()) layout->invalidate();
    resize(defaultSize());
    parkDebugPanel();
}

LoaderWindow::~LoaderWindow() = default;

void LoaderWindow::buildControls() {
    // Two columns: the slot frames on the left at their natural width; on the
    // right the header, the port row and the log, which takes what is left.
    // On a screen too small for the whole form, the form scrolls.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("clientScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    setCentralWidget(scroll);
    client_ = new QWidget(scroll);
    client_->setObjectName("client");
    auto* clientLayout = new QHBoxLayout(client_);
    auto* mainColumn = new QVBoxLayout;

    lblHeader_ = make<QLabel>(client_, "lblHeader");
    lblHeader_->setText("VRX5640 loader");
    QFont headerFont = lblHeader_->font();
    headerFont.setBold(true);
    lblHeader_->setFont(headerFont);
    mainColumn->addWidget(lblHeader_);
    mainColumn->addWidget(buildPortFrame());
    clientLayout->addLayout(buildSlotColumn());
    buildStatusFrame();
    mainColumn->addWidget(fraControl_, 1);
    clientLayout->addLayout(mainColumn, 1);

    buildHiddenControls();
    clientLayout->addWidget(fraDebug_);
    scroll->setWidget(client_);
    buildMenus();
    buildStatusBar();
    buildTimers();
}

QLayout* LoaderWindow::buildSlotColumn() {
    auto* executables =
        buildSlotFrame("fraExecutables", "Executables", kPrimarySlot, kSecondarySlot);
    cmdStartPrimary_ = button(executables, "cmdStartPrimary", "Load bin's / Start primary");
    cmdStartSecondary_ = button(executables, "cmdStartSecondary", "Start Secondary Executable");
    addButtonRow(executables, {cmdStartPrimary_, cmdStartSecondary_});
    auto* images =
        buildSlotFrame("fraImages", "Uboot/RootFS/Kernel Images", kFirstImageSlot, kLastImageSlot);
    cmdURK_ = button(images, "cmdURK", "Download U/R/K images");
    addButtonRow(images, {cmdURK_});
    auto* flash = buildSlotFrame("fraFlashLdr", "Program Flash", kFlashImageSlot, kFlBurnSlot);
    chkErase_ = make<QCheckBox>(flash, "chkErase");
    chkErase_->setText("Full Erase (be patient!)");
    cmdPrgFlash_ = button(flash, "cmdPrgFlash", "Program Flash");
    addButtonRow(flash, {chkErase_, cmdPrgFlash_});
    alignSlotColumns();

    // The column keeps its width, so the log gets every extra pixel.
    auto* column = new QVBoxLayout;
    int slotWidth = 0;
    for (QGroupBox* frame : {executables, images, flash})
        slotWidth = std::max(slotWidth, frame->sizeHint().width());
    for (QGroupBox* frame : {executables, images, flash}) {
        frame->setMinimumWidth(slotWidth);
        column->addWidget(frame);
    }
    column->addStretch(1);
    return column;
}

QGroupBox* LoaderWindow::buildPortFrame() {
    auto* frame = make<QGroupBox>(client_, "fraComPort");
    frame->setTitle("Comport control");
    auto* rows = new QGridLayout(frame);
    cmbComPort_ = make<PortComboBox>(frame, "cmbComPort");
    lblDevice_ = make<ElidedLabel>(frame, "lblDevice");
    lblState_ = make<QLabel>(frame, "lblState");
    lblState_->setText("Closed...");
    cmdTerminal_ = button(frame, "cmdTerminal", "Enable &Terminal mode");
    // Wide enough for either caption, so the row stays put when it changes.
    cmdTerminal_->setMinimumWidth(
        cmdTerminal_->sizeHint().width() +
        cmdTerminal_->fontMetrics().horizontalAdvance(QStringLiteral("Dis")) -
        cmdTerminal_->fontMetrics().horizontalAdvance(QStringLiteral("En")));
    cmdCancel_ = button(frame, "cmdCancel", "&Cancel && Close port");
    // The port and its device above, its state and the two buttons below.
    rows->addWidget(cmbComPort_, 0, 0);
    rows->addWidget(lblDevice_, 0, 1, 1, 3);
    rows->addWidget(lblState_, 1, 0);
    rows->addWidget(cmdTerminal_, 1, 2);
    rows->addWidget(cmdCancel_, 1, 3);
    rows->setColumnStretch(1, 1);
    return frame;
}

QGroupBox* LoaderWindow::buildSlotFrame(const char* name, const char* caption, int firstSlot,
                                        int lastSlot) {
    auto* frame = make<QGroupBox>(client_, name);
    frame->setTitle(caption);
    auto* frameLayout = new QVBoxLayout(frame);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(kSizeColumn, 1);
    grid->setVerticalSpacing(kSlotRowSpacing);
    frameLayout->addLayout(grid);
    for (int slot = firstSlot; slot <= lastSlot; ++slot)
        buildSlotRow(frame, grid, slot, 2 * (slot - firstSlot));
    slotGrids_.push_back(grid);
    return frame;
}

void LoaderWindow::buildSlotRow(QGroupBox* frame, QGridLayout* grid, int slot, int row) {
    const SlotLook& look = kSlotLook[slot];
    chkExeURK_[slot] = make<QCheckBox>(frame, indexed("chkExeURK", slot));
    chkExeURK_[slot]->setText(look.checkCaption);
    txtFilNam_[slot] = make<QLineEdit>(frame, indexed("txtFilNam", slot));
    txtFilNam_[slot]->setProperty("Tag", QString());
    txtFilNam_[slot]->setMinimumWidth(txtFilNam_[slot]->fontMetrics().averageCharWidth() *
                                      kFileNameCharacters);
    cmdBrowse_[slot] = button(frame, indexed("cmdBrowse", slot), "Browse");
    lblStart_[slot] = make<QLabel>(frame, indexed("lblStart", slot));
    lblStart_[slot]->setText(look.addressCaption);
    lblStart_[slot]->setIndent(kAddressIndent);
    txtStartAddress_[slot] = make<QLineEdit>(frame, indexed("txtStartAddress", slot));
    txtStartAddress_[slot]->setText(InitialAddressText(slot));
    fitAddressText(txtStartAddress_[slot]);
    lblSize_[slot] = make<QLabel>(frame, indexed("lblSize", slot));
    lblSize_[slot]->setText("Size");
    lblCodeSize_[slot] = make<QLabel>(frame, indexed("lblCodeSize", slot));
    fitAddressText(lblCodeSize_[slot]);

    grid->addWidget(chkExeURK_[slot], row, kCaptionColumn);
    grid->addWidget(txtFilNam_[slot], row, kAddressColumn, 1, kBrowseColumn - kAddressColumn);
    grid->addWidget(cmdBrowse_[slot], row, kBrowseColumn);
    grid->addWidget(lblStart_[slot], row + 1, kCaptionColumn);
    grid->addWidget(txtStartAddress_[slot], row + 1, kAddressColumn);
    grid->addWidget(lblSize_[slot], row + 1, kSizeCaptionColumn);
    grid->addWidget(lblCodeSize_[slot], row + 1, kSizeColumn);
}

void LoaderWindow::addButtonRow(QGroupBox* frame, std::initializer_list<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    for (QWidget* b : buttons) row->addWidget(b);
    row->addStretch(1);
    static_cast<QBoxLayout*>(frame->layout())->addLayout(row);
}

void LoaderWindow::alignSlotColumns() {
    // The three frames line their columns up as one table.
    int captionWidth = 0;
    for (int slot = 0; slot < kSlotCount; ++slot)
        captionWidth = std::max({captionWidth, chkExeURK_[slot]->sizeHint().width(),
                                 lblStart_[slot]->sizeHint().width()});
    for (QGridLayout* grid : slotGrids_) grid->setColumnMinimumWidth(kCaptionColumn, captionWidth);
}

void LoaderWindow::buildStatusFrame() {
    fraControl_ = make<QGroupBox>(client_, "fraControl");
    fraControl_->setTitle("Status / Terminal output");
    auto* fill = new QVBoxLayout(fraControl_);
    txtStatus_ = make<LogView>(fraControl_, "txtStatus");
    fill->addWidget(txtStatus_);
}

void LoaderWindow::buildHiddenControls() {
    fraDebug_ = make<QGroupBox>(client_, "fraDebug");
    fraDebug_->setTitle("Debug controls");
    auto* column = new QVBoxLayout(fraDebug_);
    auto* send = new QHBoxLayout;
    cmdOutput_ = button(fraDebug_, "cmdOutput", "Debug Send String:");
    txtOut_ = make<QLineEdit>(fraDebug_, "txtOut");
    txtOut_->setText("4R");
    send->addWidget(cmdOutput_);
    send->addWidget(txtOut_, 1);
    column->addLayout(send);
    cmdValidateAdrs_ = button(fraDebug_, "cmdValidateAdrs", "Validate Addresses");
    column->addWidget(cmdValidateAdrs_, 0, Qt::AlignLeft);
    lvwAdrs_ = make<QTreeWidget>(fraDebug_, "lvwAdrs");
    lvwAdrs_->setColumnCount(3);
    lvwAdrs_->setHeaderLabels({"index", "start", "size"});
    lvwAdrs_->setRootIsDecorated(false);
    column->addWidget(lvwAdrs_, 1);
    fraDebug_->hide();
    // Start-up moves it into the status bar.
    pgbDownload_ = make<QProgressBar>(client_, "pgbDownload");
    pgbDownload_->setRange(0, 100);
    pgbDownload_->setValue(0);
    pgbDownload_->hide();
}

void LoaderWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(" &File");
    file->setObjectName("mnuFile");
    mnuLoadIni_ = file->addAction("&Load INI file");
    mnuLoadIni_->setObjectName("mnuLoadIni");
    mnuWriteIni_ = file->addAction("&Write INI file");
    mnuWriteIni_->setObjectName("mnuWriteIni");
    mnuExecScript_ = file->addAction("&Execute Script");
    mnuExecScript_->setObjectName("mnuExecScript");
    mnuExecScript_->setEnabled(false);
    // Greyed out outside terminal mode: the entry says why, and how a script
    // best begins, where the user meets it.
    const QString scriptHint =
        "Runs a script in terminal mode (\"Enable Terminal mode\" first): lines "
        "starting with > send, lines starting with < wait for a text. Begin with a < "
        "line: a board that resets when the port opens drops what comes before it is "
        "ready.";
    mnuExecScript_->setToolTip(scriptHint);
    mnuExecScript_->setStatusTip(scriptHint);
    file->setToolTipsVisible(true);
    file->addSeparator();
    mnuExit_ = file->addAction("&Exit");
    mnuExit_->setObjectName("mnuExit");
    QMenu* view = menuBar()->addMenu(" &View");
    view->setObjectName("mnuView");
    mnuDebugControls_ = view->addAction("&Debug controls");
    mnuDebugControls_->setObjectName("mnuDebugControls");
    mnuDebugControls_->setCheckable(true);
    // A key without text, so typing in terminal mode never reaches it.
    mnuDebugControls_->setShortcut(QKeySequence(Qt::Key_F12));
    mnuAbout_ = menuBar()->addAction(" &About");
    mnuAbout_->setObjectName("mnuAbout");
}

void LoaderWindow::buildTimers() {
    // The monitor timer ticks without a handler; it is kept so the window
    // carries every timer of the program.
    auto* monitor = new QTimer(this);
    monitor->setObjectName("timMonitor");
    monitor->setInterval(250);
}

void LoaderWindow::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("staStatus");
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < kPanelCount; ++i) {
        statusPanel_[i] = new QLabel(bar);
        statusPanel_[i]->setObjectName(QStringLiteral("staStatus.Panels(%1)").arg(i));
        statusPanel_[i]->setMinimumWidth(i == kMessagePanel ? 220 : 120);
    }
    statusPanel_[kProgressCaptionPanel]->setText("Progress -->");
    bar->addWidget(statusPanel_[kProgressCaptionPanel]);
    bar->addWidget(statusPanel_[kMessagePanel], 1);
    lblRate_ = new QLabel(bar);
    lblRate_->setObjectName("lblRate");
    lblRate_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addPermanentWidget(lblRate_);
    bar->addPermanentWidget(statusPanel_[kProgressBarPanel]);
}

bool LoaderWindow::sayBusy() {
    if (!loaderState().bBusy) return false;
    // A message of its own over the status bar's panels for a few seconds: the
    // transfer's "bytes sent" would overwrite a panel's text at once.
    statusBar()->showMessage(kBusyText, kBusyTextMs);
    return true;
}

void LoaderWindow::connectHandlers() {
    Link& link = *link_;
    const auto onClick = [this](QPushButton* b, std::function<void()> handler) {
        connect(b, &QPushButton::clicked, this, [this, handler] { guarded(handler); });
    };
    // One sequence at a time: a start while one runs does nothing, and says so.
    const auto onStart = [this, onClick](QPushButton* b, std::function<void()> handler) {
        onClick(b, [this, handler] {
            if (!sayBusy()) handler();
        });
    };
    onStart(cmdStartPrimary_, [&link] { link.cmdStartPrimary_Click(); });
    onStart(cmdStartSecondary_, [&link] { link.cmdStartSecondary_Click(); });
    onStart(cmdURK_, [&link] { link.cmdURK_Click(); });
    onStart(cmdPrgFlash_, [&link] { link.cmdPrgFlash_Click(); });
    onClick(cmdTerminal_, [&link] { link.cmdTerminal_Click(); });
    onClick(cmdCancel_, [&link] { link.cmdCancel_Click(); });
    onClick(cmdOutput_, [this, &link] { link.cmdOutput_Click(txtOut_->text().toLatin1()); });
    onClick(cmdValidateAdrs_, [this] { cmdValidateAdrs_Click(); });
    for (int i = 0; i < kSlotCount; ++i) {
        onClick(cmdBrowse_[i], [this, i] { cmdBrowse_Click(i); });
        connect(chkExeURK_[i], &QCheckBox::toggled, this, [this, i] { chkExeURK_Click(i); });
        txtStartAddress_[i]->installEventFilter(this);
    }
    txtStatus_->installEventFilter(this);
    client_->installEventFilter(this);
    connect(cmbComPort_, &QComboBox::currentIndexChanged, this, [this] { showPortDevice(); });
    cmbComPort_->aboutToOpen = [this] {
        if (setup_.refreshPorts) setup_.refreshPorts();
        showPortDevice();
    };
    connect(mnuLoadIni_, &QAction::triggered, this, [this] { mnuLoadIni_Click(); });
    connect(mnuWriteIni_, &QAction::triggered, this, [this] { mnuWriteIni_Click(); });
    connect(mnuExecScript_, &QAction::triggered, this, [this] {
        if (!sayBusy()) mnuExecScript_Click();
    });
    connect(mnuExit_, &QAction::triggered, this, &QWidget::close);
    connect(mnuAbout_, &QAction::triggered, this, [this] { mnuAbout_Click(); });
    connect(mnuDebugControls_, &QAction::toggled, this, [this](bool on) { showDebugControls(on); });
}

}  // namespace vrx
