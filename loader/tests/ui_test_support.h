// Shared set-up of the window tests: one QApplication for the process, the
// loader state reset before each test, scripted dialogs, a program folder in a
// temporary directory, and helpers to find controls by their program names.
// WindowTest adds an in-memory line pair with the board's end open.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>

#include "link/dialogs.h"
#include "link/loader_state.h"
#include "port/memory_line.h"
#include "ui/loader_window.h"

namespace vrx::test {

inline QApplication& application() {
    static int argc = 1;
    static char arg0[] = "ui_test";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
                                   ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                   : new QApplication(argc, argv);
    return *app;
}

// Turns the event loop until `done` holds or about `ms` pass.
inline bool spinUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Writes `bytes` into a new file `name` inside `dir`; returns its full path.
inline QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir + "/" + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot write " << path.toStdString();
    file.write(bytes);
    return path;
}

// The program name of element `index` of a control array: "txtFilNam(3)".
inline QString indexedName(const char* array, int index) {
    return QString("%1(%2)").arg(array).arg(index);
}

// A window on a line the test chooses, its program in a temporary folder.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        application();
        resetLoaderState();
        ASSERT_TRUE(folder.isValid());
        // The window also looks in the user's configuration folder: one of
        // the test's own, never the INI file of whoever runs the tests.
        ASSERT_TRUE(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    }

    // Where the window looks for its INI file after the program's folder.
    QString userIniFolder() const { return configHome.path() + "/vrx5520-loader"; }

    void TearDown() override {
        if (window) {
            loaderState().bBusy = false;
            window->close();
        }
        window.reset();
    }

    LoaderWindow& openWindow(SerialLine& line, WindowSetup setup) {
        setup.programPath = folder.path() + "/VRX5520_Loader";
        window = std::make_unique<LoaderWindow>(line, dialogs, setup);
        return *window;
    }

    template <typename W = QWidget>
    W* control(const QString& name) {
        W* found = window->findChild<W*>(name);
        if (!found) ADD_FAILURE() << "no control " << name.toStdString();
        return found;
    }

    QTemporaryDir folder;
    QTemporaryDir configHome;
    ScriptedDialogs dialogs;
    std::unique_ptr<LoaderWindow> window;
};

// A window on an in-memory line pair; the test plays the board's end.
class WindowTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        pair.boardEnd->open("board", "115200,N,8,1");
    }

    // COMn maps to "/dev/ttyTEST<n>" unless `setup` says otherwise.
    LoaderWindow& makeWindow(WindowSetup setup = {}) {
        if (!setup.portDevice)
            setup.portDevice = [](int port) { return QString("/dev/ttyTEST%1").arg(port); };
        openWindow(*pair.loaderEnd, setup);
        startupBoxes = dialogs.boxes;
        dialogs.boxes.clear();
        return *window;
    }

    MemoryLinePair pair;
    // The boxes shown while the window started (the INI file's "No file").
    std::vector<ScriptedDialogs::Box> startupBoxes;
};

}  // namespace vrx::test
