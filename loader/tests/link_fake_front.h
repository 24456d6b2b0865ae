// A LoaderFront without widgets for the link layer's tests: slot are plain
// fields, the log is a string, button states and captions are recorded, and
// dialogs are scripted. Plus a fixture that owns the application object, a
// memory line pair and a Link wired to them on virtual time.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "link/link.h"
#include "link/loader_state.h"
#include "port/memory_line.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"

// Readable strings in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace vrx::test {

struct FakeSlot {
    bool ticked = false;
    QString path;
    QString address = "0x0";
    QString size;
};

class FakeFront : public LoaderFront {
  public:
    bool slotTicked(int s) const override { return slotData.at(s).ticked; }
    QString slotPath(int s) const override { return slotData.at(s).path; }
    QString slotAddress(int s) const override { return slotData.at(s).address; }
    QString slotSize(int s) const override { return slotData.at(s).size; }
    bool fullErase() const override { return erase; }
    std::optional<ImageRead> slotImage(int s) const override { return images.at(s); }
    int selectedPort() const override { return port; }
    QString deviceForPort(int p) const override { return QString("/dev/ttyFAKE%1").arg(p); }

    void writeLog(const QString& text, int replaceLast) override {
        log.chop(std::min<qsizetype>(replaceLast, log.size()));
        log += text;
        if (onLog) onLog(text);
    }
    int logLength() const override { return int(log.size()); }
    void focusLog() override { ++focusCount; }

    void setControlEnabled(Control control, bool on) override { enabled[control] = on; }
    void setTerminalCaption(const QString& caption) override { terminalCaption = caption; }
    void setPortState(const QString& text) override { portState = text; }
    void setStatusPanel(const QString& text) override { statusPanel = text; }
    void setProgress(float percent) override { progress = percent; }

    Dialogs& dialogs() override { return boxes; }
    bool checkAddresses() override {
        ++addressChecks;
        return addressesOk;
    }
    void runBootIdWait(const std::function<void()>& waitLoop) override {
        ++bootIdWaits;
        if (beforeBootIdWait) beforeBootIdWait();
        waitLoop();
    }

    void sequenceEnded(const SequenceOutcome& outcome) override { outcomes.push_back(outcome); }

    bool isEnabled(Control c) const {
        auto it = enabled.find(c);
        return it != enabled.end() && it->second;
    }

    std::array<FakeSlot, kSlotCount> slotData;  // by slot number
    std::array<std::optional<ImageRead>, kSlotCount> images;
    bool erase = false;
    int port = 1;
    QString log;
    int focusCount = 0;
    std::map<Control, bool> enabled;
    QString terminalCaption;
    QString portState = "Closed...";
    QString statusPanel;
    float progress = -1;
    ScriptedDialogs boxes;
    bool addressesOk = true;
    int addressChecks = 0;
    int bootIdWaits = 0;
    std::function<void()> beforeBootIdWait;
    std::function<void(const QString&)> onLog;  // told every log text
    std::vector<SequenceOutcome> outcomes;      // one per sequence, in order
};

// The log as the tests read it: CR LF as "\n".
inline QString lines(const QString& log) {
    QString out = log;
    out.replace("\r\n", "\n");
    return out;
}

// Runs the event loop until `done` holds or `limitMs` passed (a safety net
// against a hang, not a timing assertion).
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class LinkFixture : public ::testing::Test {
  protected:
    LinkFixture() {
        ensureCoreApplication();
        freshLoaderState();
        pair.boardEnd->open("board", kLineSettings);
        link = std::make_unique<Link>(*pair.loaderEnd, front, clock);
    }
    ~LinkFixture() override {
        link.reset();
        resetLoaderState();
    }

  public:
    // A fresh state with the slot names the window gives it at start.
    static void freshLoaderState() {
        resetLoaderState();
        loaderState().sSlotName = {"",
                                   "Secondary Executable",
                                   "UBoot image",
                                   "Root FS image",
                                   "Kernel image",
                                   "UBoot marker (0x80000000)",
                                   "UBoot marker (0x82000000)",
                                   "maximum address"};
    }

  protected:
    MemoryLine& loaderEnd() { return *pair.loaderEnd; }
    MemoryLine& boardEnd() { return *pair.boardEnd; }
    QByteArray boardReceived() { return boardEnd().read(0); }

    FakeFront front;
    MemoryLinePair pair;
    VirtualClock clock;
    std::unique_ptr<Link> link;
};

}  // namespace vrx::test
