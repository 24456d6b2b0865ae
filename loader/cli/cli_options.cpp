/*
 * Turns vrxload's argument list into a CliOptions holding commands and settings, or into a single
 * error text, and also gives the command names, the COM port number match, the test of whether the
 * INI file's slots are still needed, and the usage text. ParseCommandLine reads the arguments once
 * through ArgumentReader. Option words fill fields, command words append Commands, and flash or
 * script may take the argument after them. The first error stops the walk and is returned alone.
 * Slot values go through parseSlot, slotNumber and isAddressText, which refuse text the window's
 * boxes would turn into 0 without a word.
 */
#include "cli/cli_options.h"

#include <QRegularExpression>
#include <algorithm>

#include "link/loader_state.h"

namespace vrx::cli {

namespace {

// Pairs each command word with its kind. Both the parser's lookup and CommandName walk this table,
// so a command missing here can be neither typed nor named.
struct CommandWord {
    const char* word;
    CommandKind kind;
};

constexpr CommandWord kCommands[] = {
    {"primary", CommandKind::Primary},   {"urk", CommandKind::Urk},
    {"start", CommandKind::Start},       {"flash", CommandKind::Flash},
    {"script", CommandKind::Script},     {"terminal", CommandKind::Terminal},
    {"validate", CommandKind::Validate}, {"ports", CommandKind::Ports},
};

// Surrounding space is allowed. Text that is no integer, or lies outside 0 to kSlotCount-1, gives
// nullopt; for example " 3 " gives 3, while "-1" and "x" give nothing.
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
    // At most 8 hex digits means any match fits in 32 bits without a value check. "&h" and "&H"
    // both pass, but "0x" and "0h" must be lower case.
    static const QRegularExpression hex("^(0x|0h|&[hH])[0-9A-Fa-f]{1,8}$");
    static const QRegularExpression decimal("^[0-9]{1,10}$");
    if (hex.match(text).hasMatch()) return true;
    // Ten decimal digits can exceed 32 bits, so the value is checked as well: "4294967295" passes
    // and "4294967296" fails.
    return decimal.match(text).hasMatch() && text.toULongLong() <= 0xFFFFFFFFull;
}

// "N=PATH[,ADDRESS]". The address is whatever follows the last comma, so a
// path may itself contain commas only when an address is given.
std::optional<SlotOption> parseSlot(const QString& value, QString& error) {
    // Only the first '=' splits, so the path may contain '='; for example "5=a=b.bin" gives slot 5
    // and the path "a=b.bin".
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
    // For example, "5=fl,1.bin,0x8000" gives the path "fl,1.bin" and the address "0x8000".
    // "5=fl,1.bin" alone would read "1.bin" as the address and fail the address check.
    const qsizetype comma = rest.lastIndexOf(',');
    option.path = comma < 0 ? rest : rest.left(comma);
    // The address is trimmed, but the path is kept exactly as written.
    if (comma >= 0) option.address = rest.mid(comma + 1).trimmed();
    // This is checked before the address, so "5=,0x10" is reported as naming no file.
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

// Walks the list once with a cursor. It keeps a reference, so the list must outlive the reader.
class ArgumentReader {
  public:
    explicit ArgumentReader(const QStringList& args) : args_(args) {}
    bool atEnd() const { return next_ >= args_.size(); }
    QString take() { return args_.at(next_++); }
    bool peekIs(const QString& text) const { return !atEnd() && args_.at(next_) == text; }

    // The value of an option given as "--name value" or "--name=value".
    std::optional<QString> value(const std::optional<QString>& inlineValue) {
        // An inline value wins and consumes nothing. Otherwise the next argument is taken,
        // whatever it looks like, so "--port --yes" takes "--yes" as the port.
        if (inlineValue) return inlineValue;
        if (atEnd()) return std::nullopt;
        return take();
    }

  private:
    const QStringList& args_;
    qsizetype next_ = 0;
};

}  // namespace

// Looks the kind up in kCommands; a kind without an entry gives "?".
const char* CommandName(CommandKind kind) {
    for (const CommandWord& c : kCommands) {
        if (c.kind == kind) return c.word;
    }
    return "?";
}

// Accepts COM1 to COM8 in any case, with an optional trailing colon and surrounding space, and
// gives the digit; for example "com3:" gives 3, while "COM10" gives nothing.
std::optional<int> ComPortNumber(const QString& text) {
    static const QRegularExpression com("^COM([1-8]):?$",
                                        QRegularExpression::CaseInsensitiveOption);
    const auto match = com.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

ParsedCommandLine ParseCommandLine(const QStringList& args) {
    ParsedCommandLine result;
    CliOptions o;
    ArgumentReader in(args);
    // Stores the error in result and returns it before options are set, so on any error the caller
    // gets only the message.
    auto fail = [&result](const QString& error) {
        result.error = error;
        return result;
    };
    // Once "--" has been seen, no argument is read as an option; each must then be a command word
    // or a script's file.
    bool optionsEnded = false;
    while (!in.atEnd()) {
        const QString arg = in.take();
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // -h is the only short option. Any other single-dash word falls through to the command
        // lookup and fails there as an unknown command.
        if (!optionsEnded && arg == "-h") {
            o.help = true;
            continue;
        }
        if (!optionsEnded && arg.startsWith("--")) {
            // Splitting at the first '=' lets "--slot=5=a.bin" carry the value "5=a.bin".
            const qsizetype eq = arg.indexOf('=');
            const QString name = eq < 0 ? arg : arg.left(eq);
            const std::optional<QString> inlineValue =
                eq < 0 ? std::nullopt : std::optional<QString>(arg.mid(eq + 1));
            const bool takesValue = name == "--port" || name == "--ini" || name == "--slot" ||
                                    name == "--untick" || name == "--wait" || name == "--trace" ||
                                    name == "--log";
            // A flag written with '=', such as "--yes=1", is refused.
            if (!takesValue && inlineValue) return fail(name + " takes no value");
            if (takesValue) {
                const auto value = in.value(inlineValue);
                if (!value) return fail(name + " wants a value");
                if (name == "--port") {
                    if (value->trimmed().isEmpty()) return fail("--port wants a device or COMn");
                    // COM-shaped names outside COM1 to COM8, such as "COM9" or a bare "COM", are
                    // refused here. Any other text is kept as a device path.
                    static const QRegularExpression comLike(
                        "^COM\\d*:?$", QRegularExpression::CaseInsensitiveOption);
                    if (comLike.match(value->trimmed()).hasMatch() && !ComPortNumber(*value))
                        return fail("--port: the port names are COM1 to COM8: " + *value);
                    o.port = value->trimmed();
                } else if (name == "--ini") {
                    if (value->isEmpty()) return fail("--ini wants a file");
                    o.ini = *value;
                } else if (name == "--trace") {
                    if (value->isEmpty()) return fail("--trace wants a file");
                    o.trace = *value;
                } else if (name == "--log") {
                    if (value->isEmpty()) return fail("--log wants a file");
                    o.log = *value;
                } else if (name == "--wait") {
                    bool ok = false;
                    const int seconds = value->trimmed().toInt(&ok);
                    // The value is trimmed first. Zero, negative numbers, non-integers and values
                    // above kMaxWaitSeconds all fail.
                    if (!ok || seconds < 1 || seconds > kMaxWaitSeconds)
                        return fail("--wait wants whole seconds, 1 to " +
                                    QString::number(kMaxWaitSeconds) + ": " + *value);
                    o.waitSeconds = seconds;
                } else if (name == "--slot") {
                    QString error;
                    auto slot = parseSlot(*value, error);
                    if (!slot) return fail(error);
                    // Every --slot is appended in order, a repeated slot number included. Nothing
                    // is merged here.
                    o.slotFiles.push_back(*slot);
                } else {
                    const auto slot = slotNumber(*value);
                    if (!slot) return fail("unknown slot '" + *value + "' (slots are 0 to 6)");
                    o.untick.push_back(*slot);
                }
            } else if (name == "--yes") {
                o.yes = true;
            } else if (name == "--quiet") {
                o.quiet = true;
            } else if (name == "--help") {
                o.help = true;
            } else if (name == "--version") {
                o.version = true;
            } else if (name == "--erase") {
                return fail("--erase belongs right after the flash command");
            } else {
                return fail("unknown option " + name);
            }
            continue;
        }
        const CommandWord* word = nullptr;
        for (const CommandWord& c : kCommands) {
            // The command words are distinct, so at most one entry matches.
            if (arg == QLatin1String(c.word)) word = &c;
        }
        if (!word) return fail("unknown command '" + arg + "'");
        Command command{word->kind, false, {}};
        // Only the argument right after flash is looked at, so "flash --yes --erase" fails on
        // --erase.
        if (word->kind == CommandKind::Flash && in.peekIs("--erase")) {
            in.take();
            command.erase = true;
        }
        if (word->kind == CommandKind::Script) {
            if (in.atEnd()) return fail("script wants a FILE");
            // The file is taken even when it begins with "--".
            command.file = in.take();
        }
        o.commands.push_back(command);
    }
    // --help or --version alone makes a complete line; otherwise at least one command is required.
    if (o.commands.empty() && !o.help && !o.version) return fail("no command given");
    const bool terminal = std::any_of(o.commands.begin(), o.commands.end(), [](const Command& c) {
        return c.kind == CommandKind::Terminal;
    });
    // This is checked after the walk, so --log may come before or after terminal.
    if (!o.log.isEmpty() && !terminal && !o.help && !o.version)
        return fail("--log records what the target sends in the terminal command; give terminal");
    result.options = o;
    return result;
}

// Says whether some command needs a slot that no --slot supplied, so that the INI file's slots
// must be read. With everyOne, every listed slot must be given; otherwise one is enough. For
// example, flash with only --slot 5 gives true because 6 is missing, and urk with --slot 3 gives
// false. Commands that have no entry need nothing.
bool CommandsWantIniSlots(const CliOptions& options) {
    struct SlotNeed {
        CommandKind kind;
        std::vector<int> wanted;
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

// The exit statuses listed at the end match kExitOk, kExitFailed, kExitUsage and kExitPort in
// command_runner.h.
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
        "                 output, both unchanged; Ctrl-] or the end of standard input quits\n"
        "  validate       check the addresses and print the address table\n"
        "  ports          list COM1..COM8 with their devices, then every serial device\n"
        "                 present (by-id name, description, maker, serial, VID:PID)\n"
        "\n"
        "Options:\n"
        "  --port DEVICE  serial device path, or COM1..COM8 mapped as the window maps them\n"
        "                 (default COM1)\n"
        "  --ini FILE     INI file (default: VRX5520_Loader.INI beside this program,\n"
        "                 else in $XDG_CONFIG_HOME/vrx5520-loader/, ~/.config/... when\n"
        "                 unset); relative paths in it resolve against its folder\n"
        "  --slot N=PATH[,ADDRESS]  choose slot N's file (and address) and tick it\n"
        "  --untick N     leave slot N out\n"
        "  --wait SECONDS give up waiting for the boot ID or a script's \"<\" text after\n"
        "                 SECONDS (exit status 1); without it vrxload waits, as the\n"
        "                 window does, until Ctrl-C\n"
        "  --trace FILE   write every byte on the line, both ways, with a time stamp,\n"
        "                 direction and hex + ASCII columns to FILE\n"
        "  --log FILE     terminal: also write the bytes the target sends, unchanged,\n"
        "                 to FILE\n"
        "  --yes          answer Yes when a cancel during a transfer asks to confirm\n"
        "  --quiet        no status log, waiting text or progress bar\n"
        "  -h, --help     show this help\n"
        "  --version      show the version\n"
        "\n"
        "Exit status: 0 success, 1 the sequence failed or was cancelled, 2 bad usage or\n"
        "configuration (INI file, slot, address check), 3 the port could not be opened.\n");
}

}  // namespace vrx::cli
