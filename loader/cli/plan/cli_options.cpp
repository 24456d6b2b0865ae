/*
 * Turns vrxload's argument words into a CliOptions, plus the helpers that later read it: wait
 * bounds, slot needs and the usage text. ParseCommandLine first fuses "flash --erase" into one
 * word, declares the options on a QCommandLineParser and parses. readOptions then checks every
 * option value, and readCommands maps the positional words onto kCommands. When the parser refused
 * the line, syntaxError rebuilds the complaint from the words as typed, and missingPart checks how
 * the parts combine. The first error wins, in that order: syntax, option value, command, missing
 * part.
 */
#include "cli/plan/cli_options.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>

#include "files/file_name.h"
#include "link/loader_state.h"
#include "port/port_error_hint.h"

namespace vrx::cli {

namespace {

// One entry of the command table; `erase` is set only for the fused "flash --erase" word.
struct CommandWord {
    const char* word;
    CommandKind kind;
    bool erase = false;
};

// What "flash" and the "--erase" right after it become before the parser
// sees them (see withErasingFlashes).
constexpr char kErasingFlash[] = "flash --erase";
// Given whenever an --erase is not fused onto a "flash": it stands alone, it follows an option's
// value, or its flash was taken as a script's FILE.
constexpr char kMisplacedErase[] = "--erase belongs right after the flash command";

// Order matters: CommandName returns the first word with a kind, so Flash names itself "flash"
// rather than the fused form. readCommands matches words exactly, so case counts.
constexpr CommandWord kCommands[] = {
    {"primary", CommandKind::Primary},
    {"urk", CommandKind::Urk},
    {"start", CommandKind::Start},
    {"flash", CommandKind::Flash},
    {kErasingFlash, CommandKind::Flash, true},
    {"script", CommandKind::Script},
    {"terminal", CommandKind::Terminal},
    {"validate", CommandKind::Validate},
    {"ports", CommandKind::Ports},
};

// Blanks around the number are allowed (" 3 " gives 3); text that is not a whole number, or a
// number outside 0 to kSlotCount - 1, gives nothing.
std::optional<int> slotNumber(const QString& text) {
    bool ok = false;
    const int slot = text.trimmed().toInt(&ok);
    if (!ok || slot < 0 || slot >= kSlotCount) return std::nullopt;
    return slot;
}

// An address as the address boxes read it: "0x", "0h" or "&h" and up to 8 hex
// digits, or a decimal number, within 32 bits. The boxes turn anything else
// into 0 without a word, which on the command line would load at address 0.
bool isAddressText(const QString& text) {
    // "0x1F" and "&H80000000" pass; "0X1F" does not, because only a lower-case x is accepted.
    static const QRegularExpression hex("^(0x|0h|&[hH])[0-9A-Fa-f]{1,8}$");
    // Ten digits can exceed 32 bits, hence the range test: "4294967295" passes and "4294967296"
    // fails.
    static const QRegularExpression decimal("^[0-9]{1,10}$");
    if (hex.match(text).hasMatch()) return true;
    return decimal.match(text).hasMatch() && text.toULongLong() <= 0xFFFFFFFFull;
}

// "N=PATH[,ADDRESS]". The address is whatever follows the last comma, so a
// path may itself contain commas only when an address is given.
std::optional<SlotOption> parseSlot(const QString& value, QString& error) {
    // Example "2=a,b.bin,0x100": eq is 1, slot 2, rest "a,b.bin,0x100"; the last comma gives path
    // "a,b.bin" and address "0x100". Without an address, "a,b.bin" would give path "a" and the
    // address "b.bin", which is then refused.
    const qsizetype eq = value.indexOf('=');
    if (eq < 0) {
        error = "--slot wants N=PATH[,ADDRESS]: " + value;
        return std::nullopt;
    }
    const auto slot = slotNumber(value.left(eq));
    if (!slot) {
        error = "unknown slot '" + value.left(eq) + "' (slots are 0 to 6)";
        return std::nullopt;
    }
    SlotOption option;
    option.slot = *slot;
    const QString rest = value.mid(eq + 1);
    const qsizetype comma = rest.lastIndexOf(',');
    option.path = comma < 0 ? rest : rest.left(comma);
    // A trailing comma ("3=x.bin,") leaves an empty address, which isAddressText refuses.
    if (comma >= 0) option.address = rest.mid(comma + 1).trimmed();
    if (option.path.isEmpty()) {
        error = "--slot " + value.left(eq) + " names no file";
        return std::nullopt;
    }
    if (option.address && !isAddressText(*option.address)) {
        error = "--slot " + value.left(eq) + ": '" + *option.address +
                "' is no address (0x and up to 8 hex digits, or a decimal number)";
        return std::nullopt;
    }
    return option;
}

// These lists are also what syntaxError and readOptions consult, while declareOptions names the
// flags by hand, so a new option must be added in both places.
constexpr const char* kValueOptions[] = {"port",  "ini", "slot", "untick",     "wait",
                                         "trace", "log", "rack", "failed-rack"};
constexpr const char* kFlagOptions[] = {"yes", "quiet", "json", "version", "erase", "h", "help"};
// The usual one-letter forms: -p PORT, -w SECONDS (also -pPORT, -w5) and -h.
constexpr char kShortPort = 'p';
// The short forms are declared as aliases in declareOptions and are also recognised letter by
// letter in shortOptionsError.
constexpr char kShortWait = 'w';
constexpr char kShortHelp = 'h';

// True when `name`, without dashes, equals any entry of `names`.
template <std::size_t N>
bool isOneOf(const QString& name, const char* const (&names)[N]) {
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return name == QLatin1String(n); });
}

// The usage text is written by hand; the parser only reads the line.
void declareOptions(QCommandLineParser& parser) {
    // Every value option takes one value; only port and wait also get a one-letter alias.
    for (const char* name : kValueOptions) {
        QStringList names{name};
        if (names[0] == "port") names.prepend(QString(kShortPort));
        if (names[0] == "wait") names.prepend(QString(kShortWait));
        parser.addOption({names, {}, "VALUE"});
    }
    for (const char* name : {"yes", "quiet", "json", "version", "erase"})
        parser.addOption({name, {}});
    parser.addOption({{QString(kShortHelp), "help"}, {}});  // the last two of kFlagOptions
}

// "flash --erase" reaches the parser as one word: the option belongs to the
// flash right before it, and the parser keeps options apart from the words
// around them.
QStringList withErasingFlashes(const QStringList& args) {
    // Fuses any "--erase" that directly follows a "flash" word, even one that is an option's value
    // ("--trace flash --erase"). readOptions catches that case by finding the fused word among the
    // values.
    QStringList words;
    for (const QString& arg : args) {
        if (arg == "--erase" && !words.isEmpty() && words.last() == "flash")
            words.last() = kErasingFlash;
        else
            words << arg;
    }
    return words;
}

// The parser words its complaints its own way and names an unknown option
// without its dashes, so the complaint is found again in the words as typed:
// the first option word the parser could not take gives the text this line
// has always shown. A single-dash word holds one-letter options (-hp PORT);
// the word is named as typed when one of its letters is no option; an unknown
// option with a value glued on takes no value.
QString shortOptionsError(QStringList::const_iterator& word, QStringList::const_iterator end) {
    // Trace "-hp": h is skipped, then p is the last letter, so the next word is its value; `word`
    // moves onto it by reference so the caller skips it. "-pCOM2" returns at once with the value
    // glued on, and "-x" gives "unknown option -x".
    const QString letters = word->mid(1);
    for (qsizetype i = 0; i < letters.size(); ++i) {
        const QChar letter = letters[i];
        if (letter == QLatin1Char(kShortHelp)) continue;
        if (letter != QLatin1Char(kShortPort) && letter != QLatin1Char(kShortWait))
            return "unknown option " + *word;
        // The rest of the word is the value, else the next word is.
        if (i + 1 == letters.size() && ++word == end)
            return QString("-") + letter + " wants a value";
        return {};
    }
    return {};
}

QString syntaxError(const QStringList& args) {
    // Words after "--" are positional, so only the words before it are searched.
    for (auto word = args.begin(); word != args.end() && *word != "--"; ++word) {
        // Plain words and a lone "-" are commands or values, not options.
        if (!word->startsWith('-') || *word == "-") continue;
        const bool glued = word->contains('=');
        const QString typed = word->section('=', 0, 0);
        if (!word->startsWith("--")) {
            const QString error = shortOptionsError(word, args.end());
            if (!error.isEmpty()) return error;
            if (word == args.end()) break;
            continue;
        }
        const QString name = typed.mid(2);
        if (isOneOf(name, kValueOptions)) {
            // "--port=COM2" carries its value; a bare "--port" takes the next word, so at the end
            // of the line it has none.
            if (!glued && ++word == args.end()) return typed + " wants a value";
            continue;
        }
        // A flag cannot take a value: "--yes=1" is refused.
        if (glued) return typed + " takes no value";
        if (!isOneOf(name, kFlagOptions)) return "unknown option " + typed;
    }
    // Reached when no word accounts for the parser's refusal.
    return "the command line cannot be read";
}

// Every value an option was given is checked, so that a bad one cannot hide
// behind a later one; the last one counts.
QString readOptions(const QCommandLineParser& p, CliOptions& o) {
    // The flags first: a refusal of a later value still knows them (--json).
    o.yes = p.isSet("yes");
    o.quiet = p.isSet("quiet");
    o.json = p.isSet("json");
    o.help = p.isSet("help");
    o.version = p.isSet("version");
    // Catches COM-like names the loader does not map: "COM9" or a bare "COM" matches here but
    // gives no ComPortNumber, so it is refused, while "/dev/ttyUSB0" is taken as a device path.
    static const QRegularExpression comLike("^COM\\d*:?$",
                                            QRegularExpression::CaseInsensitiveOption);
    // A "flash" that was an option's value took no --erase either.
    const bool eraseAlone =
        p.isSet("erase") ||
        std::any_of(std::begin(kValueOptions), std::end(kValueOptions),
                    [&](const char* name) { return p.values(name).contains(kErasingFlash); });
    if (eraseAlone) return kMisplacedErase;
    // Each --port is kept in order, and o.port ends as the last one. "COM2" and "com2:" count as
    // the same port, as do paths SameDevice treats as one device.
    for (const QString& value : p.values("port")) {
        o.port = value.trimmed();
        if (o.port.isEmpty()) return "--port wants a device or COMn";
        if (comLike.match(o.port).hasMatch() && !ComPortNumber(o.port))
            return "--port: the port names are COM1 to COM8: " + value;
        const bool twice = std::any_of(o.ports.begin(), o.ports.end(), [&o](const QString& p) {
            return SameDevice(p, o.port) ||
                   (ComPortNumber(p) && ComPortNumber(p) == ComPortNumber(o.port));
        });
        if (twice) return "--port " + o.port + " is given twice";
        o.ports << o.port;
    }
    for (const char* name : {"ini", "trace", "log", "rack", "failed-rack"}) {
        // An empty value such as "--trace=" is refused; otherwise an empty name would mean "no
        // file".
        if (p.values(name).contains(QString())) return QString("--%1 wants a file").arg(name);
    }
    // ini is set only when given, so an unset optional means the default INI file.
    if (p.isSet("ini")) o.ini = p.value("ini");
    o.trace = p.value("trace");
    o.log = p.value("log");
    o.failedRack = p.value("failed-rack");
    o.racks = p.values("rack");
    // Each --wait is range-checked even though the last one wins, so "--wait 0 --wait 5" is still
    // refused.
    for (const QString& value : p.values("wait")) {
        bool ok = false;
        o.waitSeconds = value.trimmed().toInt(&ok);
        if (!ok || *o.waitSeconds < 1 || *o.waitSeconds > kMaxWaitSeconds)
            return "--wait wants whole seconds, 1 to " + QString::number(kMaxWaitSeconds) + ": " +
                   value;
    }
    QString error;
    // Slots are collected in order; a slot given twice is not refused here.
    for (const QString& value : p.values("slot")) {
        const auto slot = parseSlot(value, error);
        if (!slot) return error;
        o.slotFiles.push_back(*slot);
    }
    for (const QString& value : p.values("untick")) {
        const auto slot = slotNumber(value);
        if (!slot) return "unknown slot '" + value + "' (slots are 0 to 6)";
        o.untick.push_back(*slot);
    }
    return {};
}

// The words here are only those the parser left as positional, so option words and their values
// are already gone.
QString readCommands(const QStringList& words, CliOptions& o) {
    for (auto word = words.begin(); word != words.end(); ++word) {
        const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                         [&](const CommandWord& c) { return *word == c.word; });
        if (found == std::end(kCommands)) return "unknown command '" + *word + "'";
        Command command{found->kind, found->erase, {}};
        if (found->kind == CommandKind::Script) {
            // script takes the next word as its FILE; if that word is the fused flash, the --erase
            // meant for it cannot apply.
            if (++word == words.end()) return "script wants a FILE";
            if (*word == kErasingFlash) return kMisplacedErase;
            command.file = *word;
        }
        o.commands.push_back(command);
    }
    return {};
}

// What the line as a whole lacks, once each part has been read.
QString missingPart(const CliOptions& o) {
    // Help and version need no command and no other check.
    if (o.help || o.version) return {};
    if (o.commands.empty()) return "no command given";
    const bool terminal = std::any_of(o.commands.begin(), o.commands.end(), [](const Command& c) {
        return c.kind == CommandKind::Terminal;
    });
    if (!o.log.isEmpty() && !terminal)
        return "--log records what the target sends in the terminal command; give terminal";
    const bool ports = std::any_of(o.commands.begin(), o.commands.end(),
                                   [](const Command& c) { return c.kind == CommandKind::Ports; });
    // A rack is several --port options or any --rack.
    if (IsRack(o)) {
        // One keyboard and one trace cannot serve several boards at once.
        if (terminal) return "terminal talks to one board; give one --port";
        if (!o.trace.isEmpty()) return "--trace records one board; give one --port";
        if (ports) return "ports lists this machine's ports once; give no rack";
    }
    // Neither loads a board that could be run again.
    if (!o.failedRack.isEmpty() && (terminal || ports))
        return QString("--failed-rack names the boards a loading run failed; ") +
               (terminal ? "terminal" : "ports") + " loads none";
    return {};
}

}  // namespace

// A single --port without --rack is not a rack.
bool IsRack(const CliOptions& options) {
    return options.ports.size() > 1 || !options.racks.isEmpty();
}

// "?" is returned only for a kind that has no entry in kCommands.
const char* CommandName(CommandKind kind) {
    for (const CommandWord& c : kCommands) {
        if (c.kind == kind) return c.word;
    }
    return "?";
}

// Trims first; "com3:" gives 3, while "COM0" and "COM9" give nothing.
std::optional<int> ComPortNumber(const QString& text) {
    static const QRegularExpression com("^COM([1-8]):?$",
                                        QRegularExpression::CaseInsensitiveOption);
    const auto match = com.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

// The parser treats its first word as the program's name, hence the "vrxload" put in front.
ParsedCommandLine ParseCommandLine(const QStringList& args) {
    QCommandLineParser parser;
    declareOptions(parser);
    const QStringList words = withErasingFlashes(args);
    // The parser reads on past a word it cannot take, so what it did take
    // still serves the refusal.
    const bool readable = parser.parse(QStringList{"vrxload"} + words);
    CliOptions o;
    QString error = readOptions(parser, o);
    const QString commandError = readCommands(parser.positionalArguments(), o);
    // A syntax error replaces any option error, since the parser's state after a refusal is
    // partial.
    if (!readable) error = syntaxError(words);
    if (error.isEmpty()) error = commandError;
    if (error.isEmpty()) error = missingPart(o);
    // On an error `options` stays empty, while `read` still carries what was read, such as --json.
    if (!error.isEmpty()) return {{}, error, o};
    return {o, {}, o};
}

QStringList ArgumentsAsGiven(int argc, const char* const* argv) {
    QStringList args;
    // argv[0] is the program and is skipped.
    for (int i = 1; i < argc; ++i) args << DecodeFileName(QByteArray(argv[i]));
    return args;
}

bool CommandsWantIniSlots(const CliOptions& options) {
    struct SlotNeed {
        CommandKind kind;
        std::vector<int> wanted;
        // Example: flash with only --slot 5 fails the all-of check for {5, 6}, so the INI file is
        // still needed. urk with --slot 3 is served by any one of 2 to 4.
        bool everyOne;  // every slot listed, else any one of them
    };
    static const SlotNeed kNeeds[] = {
        {CommandKind::Primary, {kPrimarySlot}, true},
        {CommandKind::Flash, {5, 6}, true},
        {CommandKind::Urk, {2, 3, 4}, false},
        {CommandKind::Validate, {0, 1, 2, 3, 4, 5, 6}, false},
    };
    auto given = [&options](int slot) {
        for (const SlotOption& s : options.slotFiles)
            if (s.slot == slot) return true;
        return false;
    };
    // Commands with no entry in kNeeds (start, script, terminal, ports) never ask for the INI
    // file.
    for (const Command& command : options.commands) {
        for (const SlotNeed& need : kNeeds) {
            if (need.kind != command.kind) continue;
            const bool served = need.everyOne
                                    ? std::all_of(need.wanted.begin(), need.wanted.end(), given)
                                    : std::any_of(need.wanted.begin(), need.wanted.end(), given);
            if (!served) return true;
        }
    }
    return false;
}

// An explicit --wait always wins. Otherwise a terminal gives no bound and any other input gives
// kUnattendedWaitSeconds: "--wait 5" gives 5; none given with piped input gives 60.
std::optional<int> WaitBoundSeconds(const CliOptions& options, bool inputIsTerminal) {
    if (options.waitSeconds || inputIsTerminal) return options.waitSeconds;
    return kUnattendedWaitSeconds;
}

std::optional<std::chrono::seconds> StallBound(const CliOptions& options) {
    // Standard input is tested here so callers need not pass the terminal state themselves.
    const auto bound = WaitBoundSeconds(options, ::isatty(STDIN_FILENO) == 1);
    if (!bound) return std::nullopt;
    return std::chrono::seconds(*bound);
}

// Only an unbounded run gets the note, and only when some command talks to the board, which
// validate and ports do not.
QString UnboundedWaitNote(const CliOptions& options, bool inputIsTerminal) {
    if (WaitBoundSeconds(options, inputIsTerminal)) return {};
    const bool waitsForTheBoard =
        std::any_of(options.commands.begin(), options.commands.end(), [](const Command& c) {
            return c.kind != CommandKind::Validate && c.kind != CommandKind::Ports;
        });
    if (!waitsForTheBoard) return {};
    return QStringLiteral(
        "no --wait given: each wait for the board (its boot ID, its answers) lasts until "
        "it comes; Ctrl-C stops the run");
}

// The parser declares its options without help text, so this text is the only usage shown.
QString UsageText() {
    return QStringLiteral(
        "Usage: vrxload [OPTIONS] COMMAND...\n"
        "Runs the VRX5520 loader's sequences without a window, in the order given.\n"
        "\n"
        "Commands:\n"
        "  primary        load bin's / start primary: slot 0 and, when ticked, slot 1\n"
        "  urk            download the ticked U-Boot, root FS and kernel images (2 to 4)\n"
        "                 through the primary loader a preceding 'primary' started\n"
        "  start          start the secondary executable (\"d\")\n"
        "  flash [--erase]  program the NAND flash with slot 5, loading fl_burn (slot 6)\n"
        "  script FILE    run a script (\">\" lines send, \"<\" lines wait) in terminal mode\n"
        "  terminal       standard input to the line and the target's bytes to standard\n"
        "                 output, both unchanged; Ctrl-] typed on a terminal or the\n"
        "                 end of standard input quits\n"
        "  validate       check the addresses and print the address table\n"
        "  ports          list COM1..COM8 with their devices, then every serial device\n"
        "                 present (by-id name, description, maker, serial, VID:PID)\n"
        "\n"
        "Options:\n"
        "  -p, --port DEVICE  serial device path, network port (rfc2217://HOST:PORT,\n"
        "                 socket://HOST:PORT), or COM1..COM8 mapped as the window maps\n"
        "                 them (default COM1)\n"
        "  --ini FILE     INI file (default: VRX5520_Loader.INI beside this program,\n"
        "                 else in $XDG_CONFIG_HOME/vrx5520-loader/, ~/.config/... when\n"
        "                 unset); relative paths in it resolve against its folder\n"
        "  --slot N=PATH[,ADDRESS]  choose slot N's file (and address) and tick it\n"
        "  --untick N     leave slot N out\n"
        "  -w, --wait SECONDS  bound every single wait of the run to SECONDS: the boot\n"
        "                 ID, each answer of the board (from its first byte to its\n"
        "                 last), room on the line (a stall, never the length of a\n"
        "                 script line), a script's \"<\" text, the drain at the close,\n"
        "                 and opening a network port; past it the run fails (exit\n"
        "                 status 1).\n"
        "                 Without it: with standard input not a terminal (a script,\n"
        "                 CI) each wait is bounded to 60 s; on a terminal vrxload\n"
        "                 waits, as the window does, until Ctrl-C (a network port's\n"
        "                 opening still gives up after 10 s)\n"
        "  --trace FILE   write every byte on the line, both ways, with a time stamp,\n"
        "                 direction and hex + ASCII columns to FILE\n"
        "  --log FILE     terminal: also write the bytes the target sends, unchanged,\n"
        "                 to FILE. A trace or log that is the INI file, an image, a\n"
        "                 script, the port or the other one, under any name, is\n"
        "                 refused; so is a FIFO that no program reads\n"
        "  --rack FILE    load every board FILE names (one a line: a port, then its own\n"
        "                 --ini, --slot and --untick; relative paths in it resolve\n"
        "                 against its folder), with the --port boards and those of\n"
        "                 every other --rack, at once; --port more than once does\n"
        "                 the same\n"
        "  --failed-rack FILE  after the run, write FILE as a rack file of the boards\n"
        "                 that did not end done, each with its own options and its\n"
        "                 outcome, every path absolute: --rack FILE runs just them\n"
        "                 again; a run refused before it started writes none\n"
        "  --json         one JSON object a line on standard output for every event\n"
        "                 (see vrxload(1)); the status log goes to standard error\n"
        "  --yes          answer Yes when a cancel during a transfer asks to confirm\n"
        "  --quiet        no status log, waiting text or progress bar\n"
        "  -h, --help     show this help\n"
        "  --version      show the version\n"
        "\n"
        "Exit status: 0 success, 1 the sequence failed or was cancelled, 2 bad usage or\n"
        "configuration (INI file, slot, image, script, trace or log file, address\n"
        "check), found before the port opens (save a script that can no longer be read\n"
        "when its turn comes); 3 the port could not be opened.\n"
        "A rack exits with its worst board's status: 1, then 3, then 2, then 0.\n");
}

}  // namespace vrx::cli
