// A rack: the same commands on several boards at once, in one process. Each
// board runs on a thread of its own with its own event loop, front end, line
// and link (the loader's state is per thread), so a board that waits or fails
// holds up no other. The main thread owns the signals and the display: a
// signal stops every board through its own cancel path, and nothing more is
// sent to any. The run's status is the worst of its boards' (WorseExitStatus).
#pragma once

#include <QCoreApplication>

#include "cli/cli_options.h"

namespace vrx::cli {

class ConsoleOutput;

// Runs `options`' commands on every board it names; the exit status.
int RunRack(QCoreApplication& app, const CliOptions& options, ConsoleOutput& out);

}  // namespace vrx::cli
