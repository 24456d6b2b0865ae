// The boards of a run: each --port, then each line of each --rack file, in
// the order given; a run that names no rack is a rack of one board. A
// line is a port and, optionally, the board's own --ini, --slot and --untick,
// which come after the command line's own (a board's --slot fills the slot
// again, its --ini takes the place of the line's); "#" outside quotes starts
// a comment, and a word with spaces is written in double quotes. A relative
// path on a line (its port, its --ini and --slot files) is in the rack
// file's folder, and a leading "~" is the home folder, so a rack file kept
// beside its images runs from any folder. Each board runs the command line's
// commands with the command line's other options.
#pragma once

#include <QString>
#include <vector>

#include "cli/plan/cli_options.h"

namespace vrx::cli {

struct RackBoards {
    std::vector<CliOptions> boards;  // each with its one port; empty when refused
    QString error;                   // why, without the "vrxload: " prefix
    // Each board as a rack line gives it, every path absolute: its port and
    // its own options (none for a --port board), for RackLine.
    std::vector<QStringList> lines;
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

// A path of a rack line: a leading "~" or "~/" is the home folder, and a
// relative one is in `folder`.
QString PathFrom(const QString& folder, const QString& path);
// A port of a rack line: COMn and network ports as they are; a path as
// PathFrom has it; a bare name the file of that name in `folder` when there
// is one, else the device of that name below /dev.
QString PortFrom(const QString& folder, const QString& port);

// `words` as one line of a rack file: each word that the reader would split
// or cut (blanks, a double quote, "#") in double quotes, a double quote in
// it as three, as QProcess::splitCommand reads them back.
QString RackLine(const QStringList& words);

// The port a board is known by in the run's events and table: as given, or
// the port a run without --port opens.
QString BoardPort(const CliOptions& board);
// The ports of the boards `options` names, for a run refused before they
// were all read: every board that can be read, else the --port ones.
QStringList PortsNamed(const CliOptions& options);

}  // namespace vrx::cli
