// The boards of a rack: each --port, then each line of the --rack file. A
// line is a port and, optionally, the board's own --ini, --slot and --untick,
// which come after the command line's own (a board's --slot fills the slot
// again, its --ini takes the place of the line's); "#" starts a comment, and
// a word with spaces is written in double quotes. Each
// board runs the command line's commands with the command line's other options.
#pragma once

#include <QString>
#include <vector>

#include "cli/cli_options.h"

namespace vrx::cli {

struct RackBoards {
    std::vector<CliOptions> boards;  // each with its one port; empty when refused
    QString error;                   // why, without the "vrxload: " prefix
};

// The boards `options` names, reading its --rack file.
RackBoards BoardsOf(const CliOptions& options);

// The boards of a rack file's `text`; `name` is how errors call the file.
RackBoards BoardsOf(const CliOptions& options, const QString& text, const QString& name);

}  // namespace vrx::cli
