// The QCoreApplication a loader test binary needs for its event loop. Qt allows
// one per process, and the tests of a binary share it: it is made on first use
// and stays until the process exits.
#pragma once

#include <QCoreApplication>

namespace vrx::test {

inline void ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "loader_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) static QCoreApplication app(argc, argv);
}

}  // namespace vrx::test
