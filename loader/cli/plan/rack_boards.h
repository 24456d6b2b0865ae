// The boards of a run: each --port, then each line of each --rack file, in
// the order given; a run that names no rack is a rack of one board. A
// line is a port and, optionally, the board's own --ini, --slot and --untick,
// which come after the command line's own (a board's --slot fills the slot
// again, its --ini takes the place of the line's); "#" starts a comment, and
// a word with spaces is written in double quotes. Each
// board runs the command line's commands with the command line's other options.
#pragma once

#include <QString>
#include <vector>

#include "cli/plan/cli_options.h"

namespace vrx::cli {

struct RackBoards {
    std::vector<CliOptions> boards;  // each with its one port; empty when refused
    QString error;                   // why, without the "vrxload: " prefix
};

// The boards `options` names, reading its --rack files.
RackBoards BoardsOf(const CliOptions& options);

// A rack file's text, and how errors call the file.
struct RackFile {
    QString text;
    QString name;
};
// The boards of the --port options and of rack files' texts, in order.
RackBoards BoardsOf(const CliOptions& options, const std::vector<RackFile>& files);
RackBoards BoardsOf(const CliOptions& options, const QString& text, const QString& name);

// The port a board is known by in the run's events and table: as given, or
// the port a run without --port opens.
QString BoardPort(const CliOptions& board);
// The ports of the boards `options` names, for a run refused before they
// were all read: every board that can be read, else the --port ones.
QStringList PortsNamed(const CliOptions& options);

}  // namespace vrx::cli
