// VRX5520_Loader: the loader's desktop program. Maps COM1: .. COM8: to serial
// devices or network port URLs (the INI file's [PORTS] section, and the
// devices present), opens the main window on a port line and runs the event loop.
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>

#include "app/display_check.h"
#include "app/ini_file.h"
#include "app/ini_location.h"
#include "port/port_line.h"
#include "port/port_map.h"
#include "ui/loader_window.h"
#include "ui/qt_dialogs.h"

namespace {

QString programPathFrom(const char* argv0) {
    // Before QApplication exists only argv[0] is known; /proc gives the real file.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    return target.isEmpty() ? QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath() : target;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto message = vrx::MissingDisplayMessage(programPathFrom(argv[0]))) {
        std::fputs(message->toLocal8Bit().constData(), stderr);
        return 2;
    }
    QApplication app(argc, argv);
    // Docks match the window to the desktop entry, and so to its icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("vrx5520-loader"));
    const QString programPath = QCoreApplication::applicationFilePath();
    const QFileInfo program(programPath);
    const QString iniFile =
        vrx::FindIniFile(program.absolutePath(), program.completeBaseName() + ".INI").file;
    vrx::PortMap ports(vrx::ReadIniPorts(iniFile), vrx::PortMap::presentSerialDevices());

    vrx::PortLine line;
    vrx::QtDialogs dialogs;
    vrx::WindowSetup setup;
    setup.programPath = programPath;
    setup.portDevice = [&ports](int port) { return ports.deviceForPort(port); };
    setup.refreshPorts = [&ports, iniFile] {
        ports = vrx::PortMap(vrx::ReadIniPorts(iniFile), vrx::PortMap::presentSerialDevices());
    };
    vrx::LoaderWindow window(line, dialogs, setup);
    dialogs.setParent(&window);
    // The program keeps no settings: it opens on the screen it starts on.
    if (const QScreen* screen = window.screen()) window.placeOnScreen(*screen);
    window.show();
    return app.exec();
}
