// The one run driver of vrxload, for one board and for many: every run is a
// rack, and a run that names no rack is a rack of one whose display is the
// console. Every board's plan is settled before any port opens, and a run
// that cannot be served whole is refused whole (RefuseRun). The boards of a
// rack run on threads of their own, each with its own event loop, front end,
// line and link (the loader's state is per thread), so a board that waits or
// fails holds up no other; the main thread owns the signals, the display and
// the outputs. A stop from outside (a signal, a stalled reader) reaches every
// board through the run's one stop (RunStop). The run's status is the worst
// of its boards' (WorseExitStatus), and its outputs are flushed once, at its
// end.
#pragma once

#include <QCoreApplication>

#include "cli/plan/cli_options.h"

namespace vrx::cli {

class ConsoleOutput;

// Runs `options`' commands on every board it names; the exit status.
int RunRack(QCoreApplication& app, const CliOptions& options, ConsoleOutput& out);

// A run refused before any port opened, by its command line or its plan:
// `said` (else `why`) on standard error and, with --json, the run's start, a
// refused outcome with `why` for every board `options` names, and its end.
// The exit status (2).
int RefuseRun(const CliOptions& options, const QString& why, ConsoleOutput& out,
              const QString& said = {});

}  // namespace vrx::cli
