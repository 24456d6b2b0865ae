#include "cli/plan/rack_boards.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <optional>

#include "port/port_error_hint.h"

namespace vrx::cli {

namespace {

constexpr const char* kBoardOptions[] = {"--ini", "--slot", "--untick"};

bool isBoardOption(const QString& word) {
    return std::any_of(std::begin(kBoardOptions), std::end(kBoardOptions), [&](const char* o) {
        return word == QLatin1String(o) || word.startsWith(QLatin1String(o) + '=');
    });
}

// Whether a double quote is left open at the line's end, read as
// QProcess::splitCommand reads quotes (which accepts an open one): a quote
// opens or closes a word with blanks, and three in a row are one quote
// character.
bool QuoteLeftOpen(const QString& line) {
    bool inQuote = false;
    int quotes = 0;
    for (const QChar c : line) {
        if (c == '"') {
            if (++quotes == 3) quotes = 0;
            continue;
        }
        if (quotes == 1) inQuote = !inQuote;
        quotes = 0;
    }
    if (quotes == 1) inQuote = !inQuote;
    return inQuote;
}

// The board of one line: `words` are its port and its own options.
std::optional<CliOptions> boardOf(const CliOptions& options, const QStringList& words,
                                  QString& error) {
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (!word.startsWith('-')) continue;
        if (!isBoardOption(word)) {
            error = "only --ini, --slot and --untick go with a board, not " + word;
            return std::nullopt;
        }
        if (word.contains('=')) continue;
        // Its value is the next word; at the line's end the parser would take
        // the command appended below for it.
        if (++i == words.size()) {
            error = word + " wants a value";
            return std::nullopt;
        }
    }
    // The parser checks the options as on the command line; a word left
    // over is a command the board cannot have.
    const ParsedCommandLine own =
        ParseCommandLine(QStringList{"--port", words[0]} + words.mid(1) + QStringList{"validate"});
    if (!own.options) {
        error = own.error;
        return std::nullopt;
    }
    if (own.options->commands.size() != 1) {
        error = "a board takes no command of its own";
        return std::nullopt;
    }
    CliOptions board = options;
    board.port = own.options->port;
    board.ports = {board.port};
    board.racks.clear();
    if (own.options->ini) board.ini = own.options->ini;
    board.slotFiles.insert(board.slotFiles.end(), own.options->slotFiles.begin(),
                           own.options->slotFiles.end());
    board.untick.insert(board.untick.end(), own.options->untick.begin(), own.options->untick.end());
    return board;
}

}  // namespace

RackBoards BoardsOf(const CliOptions& options, const std::vector<RackFile>& files) {
    RackBoards rack;
    QStringList given;
    auto add = [&](CliOptions board) {
        for (const QString& port : given) {
            if (SameDevice(port, board.port) ||
                (ComPortNumber(port) && ComPortNumber(port) == ComPortNumber(board.port))) {
                return false;
            }
        }
        given << board.port;
        rack.boards.push_back(std::move(board));
        return true;
    };
    for (const QString& port : options.ports) {
        QString error;
        add(*boardOf(options, {port}, error));
    }
    for (const RackFile& file : files) {
        const QStringList lines = file.text.split('\n');
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const QString line = lines[n].section('#', 0, 0).trimmed();
            if (line.isEmpty()) continue;
            const QString where = QString("%1 line %2: ").arg(file.name).arg(n + 1);
            QString error;
            if (QuoteLeftOpen(line)) return {{}, where + "a \" is not closed"};
            const QStringList words = QProcess::splitCommand(line);
            const auto board = words.isEmpty() ? std::nullopt : boardOf(options, words, error);
            if (!board) return {{}, where + (error.isEmpty() ? "cannot read it" : error)};
            if (!add(*board)) return {{}, where + "the port " + board->port + " is given twice"};
        }
    }
    if (rack.boards.empty()) {
        QStringList names;
        for (const RackFile& file : files) names << file.name;
        return {{}, names.join(" and ") + " names no board"};
    }
    return rack;
}

RackBoards BoardsOf(const CliOptions& options, const QString& text, const QString& name) {
    return BoardsOf(options, std::vector<RackFile>{{text, name}});
}

RackBoards BoardsOf(const CliOptions& options) {
    if (!IsRack(options)) return {{options}, {}};
    std::vector<RackFile> files;
    for (const QString& name : options.racks) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {{}, "cannot read the rack file " + name + ": " + file.errorString()};
        files.push_back({QString::fromUtf8(file.readAll()), name});
    }
    return BoardsOf(options, files);
}

QString BoardPort(const CliOptions& board) {
    return board.port.isEmpty() ? QStringLiteral("COM1") : board.port;
}

QStringList PortsNamed(const CliOptions& options) {
    const RackBoards rack = BoardsOf(options);
    QStringList ports;
    for (const CliOptions& board : rack.boards) ports << BoardPort(board);
    if (!rack.error.isEmpty()) ports = options.ports;
    return ports;
}

}  // namespace vrx::cli
