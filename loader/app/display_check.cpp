/*
 * Decides from environment variables whether a desktop window can open, and builds the advice text
 * the program prints when none can.
 */
#include "app/display_check.h"

#include <QFileInfo>

namespace vrx {

QString ReadEnvironment(const char* name) {
    return qEnvironmentVariable(name);
}

std::optional<QString> MissingDisplayMessage(const QString& programPath,
                                             const EnvironmentReader& env) {
    // Any one of the three being non-empty is enough; a set QT_QPA_PLATFORM counts as an explicit
    // platform choice even with no display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!env(name).isEmpty()) return std::nullopt;
    }
    // Only the file name heads the message, while the xvfb-run line repeats the path exactly as
    // given.
    const QString program = QFileInfo(programPath).fileName();
    return QStringLiteral(
               "%1: the loader is a desktop window and needs a display, but neither DISPLAY "
               "nor WAYLAND_DISPLAY is set.\n"
               "Run it from a desktop session, or under a virtual X display:\n"
               "    xvfb-run -a %2\n"
               "xvfb-run comes with the Debian package xvfb (sudo apt-get install xvfb).\n"
               "Without a window, vrxload runs the same sequences from the command line "
               "(see vrxload --help).\n")
        .arg(program, programPath);
}

}  // namespace vrx
