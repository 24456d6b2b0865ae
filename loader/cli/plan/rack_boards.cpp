#include "cli/plan/rack_boards.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <optional>

#include "cli/plan/run_plan.h"
#include "port/port_error_hint.h"
#include "port/port_url.h"

namespace vrx::cli {

namespace {

constexpr const char* kBoardOptions[] = {"--ini", "--slot", "--untick"};

bool isBoardOption(const QString& word) {
    return std::any_of(std::begin(kBoardOptions), std::end(kBoardOptions), [&](const char* o) {
        return word == QLatin1String(o) || word.startsWith(QLatin1String(o) + '=');
    });
}

// Where a line's comment starts (-1: it has none), and whether a double quote
// is left open at its end, read as QProcess::splitCommand reads quotes (which
// accepts an open one): a quote opens or closes a word with blanks, and
// three in a row are one quote character. A "#" in quotes is part of its word.
struct LineScan {
    qsizetype comment = -1;
    bool quoteLeftOpen = false;
};

LineScan scanLine(const QString& line) {
    bool inQuote = false;
    int quotes = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == '"') {
            if (++quotes == 3) quotes = 0;
            continue;
        }
        if (quotes == 1) inQuote = !inQuote;
        quotes = 0;
        if (c == '#' && !inQuote) return {i, false};
    }
    if (quotes == 1) inQuote = !inQuote;
    return {-1, inQuote};
}

RackBoards refused(QString why) {
    RackBoards rack;
    rack.error = std::move(why);
    return rack;
}

// The words a board's line is written with, from its own options.
QStringList lineWords(const CliOptions& own) {
    QStringList words{own.port};
    if (own.ini) words << "--ini" << *own.ini;
    for (const SlotOption& s : own.slotFiles)
        words << "--slot"
              << QString::number(s.slot) + '=' + s.path +
                     (s.address ? ',' + *s.address : QString());
    for (int slot : own.untick) words << "--untick" << QString::number(slot);
    return words;
}

// The board of one line: `words` are its port and its own options, its
// relative paths in `folder`. `line`: the board's own part, as a rack line.
std::optional<CliOptions> boardOf(const CliOptions& options, const QStringList& words,
                                  const QString& folder, QStringList& line, QString& error) {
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
    CliOptions ownPart = *own.options;
    ownPart.port = PortFrom(folder, ownPart.port);
    if (ownPart.ini) ownPart.ini = PathFrom(folder, *ownPart.ini);
    for (SlotOption& s : ownPart.slotFiles) s.path = PathFrom(folder, s.path);
    line = lineWords(ownPart);
    CliOptions board = options;
    board.port = ownPart.port;
    board.ports = {board.port};
    board.racks.clear();
    if (ownPart.ini) board.ini = ownPart.ini;
    board.slotFiles.insert(board.slotFiles.end(), ownPart.slotFiles.begin(),
                           ownPart.slotFiles.end());
    board.untick.insert(board.untick.end(), ownPart.untick.begin(), ownPart.untick.end());
    return board;
}

}  // namespace

RackBoards BoardsOf(const CliOptions& options, const std::vector<RackFile>& files) {
    RackBoards rack;
    QStringList given;
    // Ports are compared as the lines have them: a --port's relative path
    // and a rack line's one name one device when they come to one path.
    auto add = [&](CliOptions board, QStringList line) {
        const QString& port = line[0];
        for (const QString& other : given) {
            if (SameDevice(other, port) ||
                (ComPortNumber(other) && ComPortNumber(other) == ComPortNumber(port))) {
                return false;
            }
        }
        given << port;
        rack.boards.push_back(std::move(board));
        rack.lines.push_back(std::move(line));
        return true;
    };
    // A --port board opens its port as given: only its line is written
    // from the current folder.
    for (const QString& port : options.ports) {
        QString error;
        QStringList line;
        CliOptions board = *boardOf(options, {port}, QDir::currentPath(), line, error);
        board.port = board.ports[0] = port;
        add(std::move(board), std::move(line));
    }
    for (const RackFile& file : files) {
        const QString folder = QFileInfo(file.name).absolutePath();
        const QStringList lines = file.text.split('\n');
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const LineScan scan = scanLine(lines[n]);
            const QString text = lines[n].left(scan.comment).trimmed();
            if (text.isEmpty()) continue;
            const QString where = QString("%1 line %2: ").arg(file.name).arg(n + 1);
            if (scan.quoteLeftOpen) return refused(where + "a \" is not closed");
            QString error;
            QStringList line;
            const QStringList words = QProcess::splitCommand(text);
            const auto board =
                words.isEmpty() ? std::nullopt : boardOf(options, words, folder, line, error);
            if (!board) return refused(where + (error.isEmpty() ? "cannot read it" : error));
            if (!add(*board, line))
                return refused(where + "the port " + board->port + " is given twice");
        }
    }
    if (rack.boards.empty()) {
        QStringList names;
        for (const RackFile& file : files) names << file.name;
        return refused(names.join(" and ") + " names no board");
    }
    return rack;
}

RackBoards BoardsOf(const CliOptions& options, const QString& text, const QString& name) {
    return BoardsOf(options, std::vector<RackFile>{{text, name}});
}

RackBoards BoardsOf(const CliOptions& options) {
    if (!IsRack(options))
        return {{options}, {}, {{PortFrom(QDir::currentPath(), BoardPort(options))}}};
    std::vector<RackFile> files;
    for (const QString& given : options.racks) {
        const QString name = WithHomeFolder(given);
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return refused("cannot read the rack file " + name + ": " + file.errorString());
        files.push_back({QString::fromUtf8(file.readAll()), name});
    }
    return BoardsOf(options, files);
}

QString PathFrom(const QString& folder, const QString& path) {
    return QDir::cleanPath(QDir(folder).absoluteFilePath(WithHomeFolder(path)));
}

QString PortFrom(const QString& folder, const QString& port) {
    if (ComPortNumber(port) || IsPortUrl(port)) return port;
    const QString path = WithHomeFolder(port);
    if (path.contains('/')) return PathFrom(folder, path);
    const QFileInfo there(QDir(folder), path);
    return there.exists() ? there.absoluteFilePath() : "/dev/" + path;
}

QString RackLine(const QStringList& words) {
    QStringList written;
    for (const QString& word : words) {
        const bool plain = !word.isEmpty() && std::none_of(word.begin(), word.end(), [](QChar c) {
            return c.isSpace() || c == '"' || c == '#';
        });
        written << (plain ? word : '"' + QString(word).replace('"', "\"\"\"") + '"');
    }
    return written.join(' ');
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
