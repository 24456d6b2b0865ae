/*
 * Turns the command line's --port words and a rack file's lines into one set of options per board.
 * Each line is split like a shell command, its options are checked as board options, and the line
 * is then parsed by the ordinary command-line parser with a "validate" command added, so a
 * leftover word shows up as a second command. Each board copies the run's options and takes the
 * line's port, --ini, slots and unticks. A port given twice, or a line that cannot be read,
 * refuses the whole rack with the file's name and line number.
 */
#include "cli/rack_boards.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <optional>

#include "port/port_error_hint.h"

namespace vrx::cli {

namespace {

constexpr const char* kBoardOptions[] = {"--ini", "--slot", "--untick"};

// Matches "--slot" and "--slot=x", not "--slots".
bool isBoardOption(const QString& word) {
    return std::any_of(std::begin(kBoardOptions), std::end(kBoardOptions), [&](const char* o) {
        return word == QLatin1String(o) || word.startsWith(QLatin1String(o) + '=');
    });
}

// The board of one line: `words` are its port and its own options.
std::optional<CliOptions> boardOf(const CliOptions& options, const QStringList& words,
                                  QString& error) {
    // words[0] is the port.
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (!word.startsWith('-')) continue;
        if (!isBoardOption(word)) {
            error = "only --ini, --slot and --untick go with a board, not " + word;
            return std::nullopt;
        }
        // An option without "=" takes the next word as its value, which is skipped even if it
        // starts with "-": in "COM3 --slot x.ubt -v", i goes 1, 3, and "-v" is refused.
        if (!word.contains('=')) ++i;  // the option's value
    }
    // The parser checks the options as on the command line; a word left
    // over is a command the board cannot have.
    const ParsedCommandLine own =
        ParseCommandLine(QStringList{"--port", words[0]} + words.mid(1) + QStringList{"validate"});
    if (!own.options) {
        error = own.error;
        return std::nullopt;
    }
    // The added "validate" is the one command; "COM3 flash" gives two and is refused.
    if (own.options->commands.size() != 1) {
        error = "a board takes no command of its own";
        return std::nullopt;
    }
    CliOptions board = options;
    board.port = own.options->port;
    board.ports = {board.port};
    board.rack.clear();
    // The line's --ini takes the place of the run's; its slots and unticks come after the run's
    // own.
    if (own.options->ini) board.ini = own.options->ini;
    board.slotFiles.insert(board.slotFiles.end(), own.options->slotFiles.begin(),
                           own.options->slotFiles.end());
    board.untick.insert(board.untick.end(), own.options->untick.begin(), own.options->untick.end());
    return board;
}

}  // namespace

RackBoards BoardsOf(const CliOptions& options, const QString& text, const QString& name) {
    RackBoards rack;
    QStringList lines = text.split('\n');
    QStringList given;
    auto add = [&](CliOptions board) {
        for (const QString& port : given) {
            // Two ports are one board when they name the same device, or when both carry the same
            // COM number.
            if (SameDevice(port, board.port) ||
                (ComPortNumber(port) && ComPortNumber(port) == ComPortNumber(board.port))) {
                return false;
            }
        }
        given << board.port;
        rack.boards.push_back(std::move(board));
        return true;
    };
    // Each --port becomes a board with no options of its own, ahead of the file's lines.
    for (const QString& port : options.ports) {
        QString error;
        add(*boardOf(options, {port}, error));
    }
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Text after "#" is dropped, and blank lines are skipped; line numbers count from 1.
        const QString line = lines[n].section('#', 0, 0).trimmed();
        if (line.isEmpty()) continue;
        const QString where = QString("%1 line %2: ").arg(name).arg(n + 1);
        QString error;
        const QStringList words = QProcess::splitCommand(line);
        const auto board = words.isEmpty() ? std::nullopt : boardOf(options, words, error);
        if (!board) return {{}, where + (error.isEmpty() ? "cannot read it" : error)};
        if (!add(*board)) return {{}, where + "the port " + board->port + " is given twice"};
    }
    // A rack that names no board at all is refused too.
    if (rack.boards.empty()) return {{}, name + " names no board"};
    return rack;
}

RackBoards BoardsOf(const CliOptions& options) {
    // Without --rack only the --port boards are read, and errors name "the command line".
    if (options.rack.isEmpty()) return BoardsOf(options, QString(), QString("the command line"));
    QFile file(options.rack);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {{}, "cannot read the rack file " + options.rack + ": " + file.errorString()};
    return BoardsOf(options, QString::fromUtf8(file.readAll()), options.rack);
}

}  // namespace vrx::cli
