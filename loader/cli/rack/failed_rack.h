// --failed-rack FILE: after a run, a rack file of the boards that did not end
// done, so that the same command line with `--rack FILE` in place of its
// boards runs just those again. Each board's line holds its port and its own
// options with every path absolute (the file works from any folder) and a
// comment with its outcome; a comment at the top names the run. A run in
// which every board succeeded writes the comment alone. The file is replaced
// whole (a temporary file in its folder, renamed over it), so a reader never
// sees half of it; a device (/dev/null) is written into instead.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "cli/board/run_events.h"

namespace vrx::cli {

// Why `file` cannot take the failed rack at the run's end, found before any
// port opens (its folder is missing; it is a folder or a FIFO); empty when it can.
QString FailedRackRefusal(const QString& file);

// The file's text. `run`: how the run was started (its words); `started`:
// when, in words; `lines`: each board as RackBoards::lines has it.
QString FailedRackText(const QStringList& run, const QString& started,
                       const std::vector<QStringList>& lines,
                       const std::vector<BoardResult>& results);

// Writes `text` to `file` whole; empty, else what went wrong, naming the file.
QString WriteFailedRack(const QString& file, const QString& text);

}  // namespace vrx::cli
