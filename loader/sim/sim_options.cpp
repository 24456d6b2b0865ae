/*
 * Turns the vrx-board-sim command line into SimOptions and pushes them onto a Board.
 * parseSimOptions declares every option once in Declared and lets QCommandLineParser split the
 * words. It stops early on a parse error, a stray argument, --help or --version. Otherwise it
 * starts from the default terminal and secondary configs, then runs the readers, each filling its
 * own part of one SimOptions and returning an error text. applySimOptions copies the result onto
 * the board, clearing its faults before setting them again. unescapeOption turns the texts users
 * type into bytes, and the readers and parseAnswer lean on it.
 */
#include "sim/sim_options.h"

#include <QCommandLineParser>
#include <array>

namespace vrx::sim {

namespace {

// Pairs a name a user may type with the Step it selects; kSteps holds these pairs, and both the
// help text and parseStep walk them.
struct StepName {
    const char* name;
    Step step;
};
// The order here is the order the help text lists the steps in, and parseStep takes the first
// entry whose name matches exactly.
constexpr std::array<StepName, 12> kSteps = {{
    {"boot-id", Step::BootId},
    {"second-boot-id", Step::SecondBootId},
    {"ready", Step::BootReady},
    {"primary-ready", Step::PrimaryReady},
    {"accept", Step::Accept},
    {"done", Step::Done},
    {"flash-wake", Step::FlashWake},
    {"version-info", Step::VersionInfo},
    {"header-ack", Step::HeaderAck},
    {"data-ack", Step::DataAck},
    {"end-ack", Step::EndAck},
    {"complete-ack", Step::CompleteAck},
}};

// The step names, wrapped for the help text.
QString stepList() {
    QString text;
    int lineLength = 0;
    for (const StepName& s : kSteps) {
        // The last entry is found by address, not by name, so every name but the last gets a
        // trailing comma.
        const QString name = QString(s.name) + (&s == &kSteps.back() ? "" : ",");
        // A line is broken before a name that would take it past 72 characters. The two spaces
        // after the break line up with the "  %1" indent in kDescription; they are not counted in
        // lineLength.
        if (lineLength > 0 && lineLength + name.size() > 72) {
            text += "\n  ";
            lineLength = 0;
        } else if (lineLength > 0) {
            text += ' ';
            ++lineLength;
        }
        text += name;
        lineLength += name.size();
    }
    return text;
}

// "STEP" or "STEP:LETTER" (the letter only for accept and done).
std::optional<FaultOption> parseStep(const QString& text, QString* error) {
    // section(':', 1) keeps everything after the first colon, so "accept:u" gives name "accept"
    // and letter "u". "ready" and "accept:" both give an empty letter, which counts as no letter
    // at all.
    const QString name = text.section(':', 0, 0);
    const QString letter = text.section(':', 1);
    for (const StepName& s : kSteps) {
        if (name != s.name) continue;
        // command 0 and an empty answer mean every command and silence, so a bare step parsed here
        // serves --silent-at as it stands.
        FaultOption fault{s.step, 0, {}};
        if (!letter.isEmpty()) {
            const bool perCommand = s.step == Step::Accept || s.step == Step::Done;
            // The letter must be exactly one of p, u, r or k, and only accept and done take one.
            // "done:pu" and "ready:p" are both refused.
            if (!perCommand || letter.size() != 1 || !QString("purk").contains(letter)) {
                *error = "a command letter (p, u, r or k) goes only with accept and done: " + text;
                return std::nullopt;
            }
            fault.command = letter[0].toLatin1();
        }
        return fault;
    }
    *error = "unknown step '" + name + "'";
    return std::nullopt;
}

// Only the exact words "nak" and "zero-trailer" select the prepared acknowledgements. Any other
// text goes through unescapeOption, so "STEP=" gives an empty answer, which the board treats as
// silence.
QByteArray parseAnswer(const QString& text) {
    if (text == "nak") return kAckNak;
    if (text == "zero-trailer") return kAckZeroTrailer;
    return unescapeOption(text);
}

// Only the four lowercase words match. Anything else returns nullopt, and readBoard reports it
// with the text as given.
std::optional<Mode> parseMode(const QString& text) {
    if (text == "auto") return Mode::Auto;
    if (text == "boot") return Mode::Boot;
    if (text == "flash") return Mode::Flash;
    if (text == "terminal") return Mode::Terminal;
    return std::nullopt;
}

// toInt fails on text such as "10s" and on numbers beyond int. Negatives are refused, but 0 is
// accepted.
std::optional<int> parseMs(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0) return std::nullopt;
    return value;
}

// The board's terminal unless --banner, --prompt or --answer replace parts of it. --answer lines
// are added to "help" and "version" here, or replace them.
TerminalConfig defaultTerminal() {
    TerminalConfig t;
    t.banner = "VRX5520 simulated board\r\n";
    t.prompt = "=> ";
    t.answers["help"] = "commands: help, version\r\n";
    t.answers["version"] = "VRX5520 simulated board 1.0\r\n";
    return t;
}

// The secondary executable has no canned answers, only a banner and a prompt; readTerminal may add
// to it as well.
TerminalConfig defaultSecondary() {
    TerminalConfig t;
    t.banner = "\r\nVRX5520 secondary executable (simulated)\r\n";
    t.prompt = "login: ";
    return t;
}

}  // namespace

// Works on the UTF-8 bytes, so characters outside ASCII come through as their bytes unchanged.
QByteArray unescapeOption(const QString& text) {
    const QByteArray in = text.toUtf8();
    QByteArray out;
    for (int i = 0; i < in.size(); ++i) {
        // A backslash that is the last byte has nothing to escape and is kept as a plain
        // backslash.
        if (in[i] != '\\' || i + 1 >= in.size()) {
            out.append(in[i]);
            continue;
        }
        // The byte after the backslash is consumed here. An unknown one is kept without its
        // backslash, so "\\\\" gives one backslash and "\\q" gives "q".
        const char c = in[++i];
        if (c == 'r') {
            out.append('\r');
        } else if (c == 'n') {
            out.append('\n');
        } else if (c == 'e') {
            out.append('\x1b');
        } else if (c == 'x') {
            bool ok = false;
            // The two bytes after 'x' are read as hex, so "\x1b" gives the same byte as "\e".
            const int value = in.mid(i + 1, 2).toInt(&ok, 16);
            // The bound check makes sure both digits exist, so a lone digit at the end is not
            // taken as a whole byte.
            if (ok && i + 2 < in.size()) {
                out.append(char(value));
                i += 2;
            } else {
                // On a bad or short escape the text "\x" is kept and i stays on the 'x', so the
                // bytes after it are copied as they stand: "\xZ" stays "\xZ".
                out.append("\\x");
            }
        } else {
            out.append(c);
        }
    }
    return out;
}

namespace {

// %1 is filled with stepList() in parseSimOptions; the escapes listed here are the ones
// unescapeOption handles.
const QString kDescription =
    "Plays a VRX5520 board (boot ROM, primary loader, flash loader fl_burn, or a plain\n"
    "terminal) on a pseudo-terminal. Prints the device path as the first line on\n"
    "stdout; point the loader's COMn at it. The board resets, and its boot ROM sends\n"
    "the boot ID, whenever a program opens the device, and at no other time: a purge\n"
    "or new line settings (ser2net passing on its client's) hold back or repeat a\n"
    "boot ID the loader has not read yet, see the man page.\n\n"
    "Texts take the escapes \\r, \\n, \\e, \\\\ and \\xNN. Steps for --fault, --silent-at,\n"
    "--slow-at and --rewrite-at:\n"
    "  %1\n"
    "accept and done take a command letter, as in accept:u=E. --fault answers may\n"
    "also be 'nak' (code 0x15) or 'zero-trailer' (trailer 00 00) for the\n"
    "acknowledgements.";

// Every option of the program, declared once; the readers below take them apart.
struct Declared {
    // Every member must also appear in all(), or the parser never learns the option and refuses it
    // as unknown.
    QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
    QCommandLineOption showVersion{"version", "Show the version and exit."};
    // With a default value, p.value(mode) gives "auto" even when --mode is absent, so readBoard
    // always has a word to parse.
    QCommandLineOption mode{
        "mode",
        "What the board runs: auto (boot ROM, then the primary loader, or the "
        "flash loader when the IRAM image contains \"fl_burn\"), boot, flash or "
        "terminal. Default auto.",
        "MODE", "auto"};
    QCommandLineOption link{"link", "Also make a symlink PATH to the device.", "PATH"};
    // Spelled --version-text on the command line; --version itself is showVersion.
    QCommandLineOption version{"version-text", "Version text of the flash loader.", "TEXT"};
    QCommandLineOption refuse{"refuse", "Refuse (\"E\") the given commands, e.g. pu.", "LETTERS"};
    QCommandLineOption fault{
        "fault", "Answer TEXT instead of the normal answer at STEP, then go silent.", "STEP=TEXT"};
    QCommandLineOption silent{"silent-at", "Answer nothing from STEP on.", "STEP"};
    QCommandLineOption slow{"slow-at",
                            "Send the answer at STEP slowly: its first N bytes at once, then one "
                            "byte every MS milliseconds.",
                            "STEP=N,MS"};
    QCommandLineOption rewrite{"rewrite-at",
                               "When the board reaches STEP (before it answers), write FILE anew "
                               "with SIZE bytes, as a build that rebuilds an image while the "
                               "loader runs.",
                               "STEP=SIZE,FILE"};
    QCommandLineOption noise{"noise", "Bytes sent before the boot ID.", "TEXT"};
    QCommandLineOption flood{"flood",
                             "Send KIND without end, at the line rate (--baud 0: as fast as the "
                             "pseudo-terminal takes): noise (no line ends, no flow control "
                             "characters, no boot ID), cr or backspace.",
                             "KIND"};
    QCommandLineOption floodFrom{"flood-from",
                                 "When the flood starts: reset (at once, instead of the boot ID), "
                                 "load (after \"R\", while the primary executable comes in) or "
                                 "terminal (once a terminal runs). Default reset.",
                                 "STAGE", "reset"};
    // The default "reset" means readFlood always checks --flood-from, even when no --flood is
    // given.
    QCommandLineOption info{"info-frame",
                            "Malform the version information frame: no-stx, too-long or too-short.",
                            "FAULT"};
    QCommandLineOption prompt{"prompt", "Terminal and secondary prompt.", "TEXT"};
    QCommandLineOption banner{"banner", "Terminal and secondary banner.", "TEXT"};
    QCommandLineOption answer{"answer", "Answer a terminal line LINE with TEXT.", "LINE=TEXT"};
    QCommandLineOption split{"split", "Send each terminal answer in two parts, 450 ms apart."};
    QCommandLineOption splitAt{"split-at", "With --split: bytes in the first part (default: half).",
                               "N"};
    QCommandLineOption noEcho{"no-echo", "The terminal does not echo."};
    QCommandLineOption resetDelay{"reset-delay", "Milliseconds from reset to boot ID (default 50).",
                                  "MS"};
    QCommandLineOption repeat{"boot-id-repeat",
                              "Repeat the boot ID every MS until the loader answers.", "MS"};
    QCommandLineOption eraseDelay{
        "erase-delay", "Milliseconds a full erase takes before its acknowledgement.", "MS"};
    QCommandLineOption baud{"baud",
                            "Line rate: take and send no more than RATE/10 bytes per second "
                            "(default 115200; 0: as fast as the pseudo-terminal goes).",
                            "RATE"};
    QCommandLineOption xoff{"xoff",
                            "The terminal sends XOFF when its input piles up and XON when it has "
                            "caught up."};
    QCommandLineOption xoffForever{
        "xoff-forever", "As --xoff, but XON never follows: the terminal holds the loader forever."};
    QCommandLineOption lineTime{
        "line-time", "Milliseconds the terminal is busy after each line (default 0).", "MS"};
    QCommandLineOption noResetOnOpen{"no-reset-on-open", "Do not reset when the device is opened."};
    QCommandLineOption stdinQuit{"stdin-quit", "Quit when stdin reaches its end."};
    QCommandLineOption verbose{{"v", "verbose"}, "Log protocol events to stderr."};

    // Lists all 30 declared options, each one once, for addOptions.
    QList<QCommandLineOption> all() const {
        return {help,   showVersion, mode,          link,      version,   refuse,
                fault,  silent,      slow,          noise,     info,      prompt,
                banner, answer,      split,         splitAt,   noEcho,    resetDelay,
                repeat, eraseDelay,  noResetOnOpen, stdinQuit, verbose,   baud,
                xoff,   lineTime,    xoffForever,   flood,     floodFrom, rewrite};
    }
};

// Each reader fills its part of `o` and returns an error text, empty when all is well.

QString readFaults(const QCommandLineParser& p, const Declared& d, SimOptions& o) {
    // Each letter becomes its own Accept fault answering "E" to that command, so "pu" gives two
    // faults. When --refuse is absent the value is empty and nothing is added.
    for (const QChar letter : p.value(d.refuse)) {
        if (!QString("purk").contains(letter)) {
            return QString("--refuse takes p, u, r, k, not ") + letter;
        }
        o.faults.push_back({Step::Accept, letter.toLatin1(), "E"});
    }
    QString error;
    // --fault may repeat. The text is split at the first '=', so an answer may itself contain '='.
    for (const QString& value : p.values(d.fault)) {
        const int eq = value.indexOf('=');
        if (eq < 0) return "--fault wants STEP=TEXT: " + value;
        auto parsed = parseStep(value.left(eq), &error);
        if (!parsed) return error;
        parsed->answer = parseAnswer(value.mid(eq + 1));
        o.faults.push_back(*parsed);
    }
    // A --silent-at step keeps the empty answer parseStep gives it, which means silence from that
    // step on.
    for (const QString& value : p.values(d.silent)) {
        auto parsed = parseStep(value, &error);
        if (!parsed) return error;
        o.faults.push_back(*parsed);
    }
    // Only the last --slow-at counts: QCommandLineParser::value returns the last value given.
    if (p.isSet(d.slow)) {
        const QString value = p.value(d.slow);
        const int eq = value.indexOf('=');
        // When there is no '=', eq is -1 and mid(0) is the whole text; the check below refuses
        // that case anyway.
        const QStringList numbers = value.mid(eq + 1).split(',');
        bool fastOk = false;
        bool msOk = false;
        const int fast = numbers.value(0).toInt(&fastOk);
        const int ms = numbers.value(1).toInt(&msOk);
        // "data-ack=2,100" gives 2 bytes at once, then one byte every 100 ms. N may be 0, but MS
        // must be at least 1.
        if (eq < 0 || numbers.size() != 2 || !fastOk || !msOk || fast < 0 || ms < 1)
            return "--slow-at wants STEP=N,MS: " + value;
        auto parsed = parseStep(value.left(eq), &error);
        if (!parsed) return error;
        // SlowOption keeps only the step; a command letter given with the step is parsed but not
        // stored.
        o.slow = SlowOption{parsed->step, fast, ms};
    }
    if (p.isSet(d.rewrite)) {
        // The file comes last: a path may hold commas of its own.
        const QString value = p.value(d.rewrite);
        const int eq = value.indexOf('=');
        // The size runs from '=' to the first comma after it, and the path is everything after
        // that comma. "done=1024,/tmp/a,b.bin" gives size 1024 and path "/tmp/a,b.bin".
        const int comma = value.indexOf(',', eq + 1);
        bool sizeOk = false;
        const qint64 size = value.mid(eq + 1, comma - eq - 1).toLongLong(&sizeOk);
        // comma + 1 >= size refuses an empty path such as "done=1024,".
        if (eq < 0 || comma < 0 || !sizeOk || size < 0 || comma + 1 >= value.size())
            return "--rewrite-at wants STEP=SIZE,FILE: " + value;
        auto parsed = parseStep(value.left(eq), &error);
        if (!parsed) return error;
        o.rewrite = RewriteOption{parsed->step, size, value.mid(comma + 1)};
    }
    // Without --info-frame the default InfoFrameFault::None stays, and the other faults are
    // already filled in.
    if (!p.isSet(d.info)) return {};
    const QString kind = p.value(d.info);
    if (kind == "no-stx") {
        o.infoFault = InfoFrameFault::NoStx;
    } else if (kind == "too-long") {
        o.infoFault = InfoFrameFault::LengthTooLarge;
    } else if (kind == "too-short") {
        o.infoFault = InfoFrameFault::LengthTooSmall;
    } else {
        return "unknown --info-frame fault: " + kind;
    }
    return {};
}

// When --flood is absent its value is empty, no branch matches, and the default kind stays. An
// empty "--flood=" is set, so it is refused.
QString readFlood(const QCommandLineParser& p, const Declared& d, FloodConfig& f) {
    const QString kind = p.value(d.flood);
    if (kind == "noise") {
        f.kind = FloodKind::Noise;
    } else if (kind == "cr") {
        f.kind = FloodKind::Returns;
    } else if (kind == "backspace") {
        f.kind = FloodKind::Backspaces;
    } else if (p.isSet(d.flood)) {
        return "unknown --flood kind: " + kind;
    }
    const QString from = p.value(d.floodFrom);
    if (from == "reset") {
        f.from = FloodStart::Reset;
    } else if (from == "load") {
        f.from = FloodStart::Load;
    } else if (from == "terminal") {
        f.from = FloodStart::Terminal;
    } else {
        return "unknown --flood-from stage: " + from;
    }
    return {};
}

// Called once for the terminal and once for the secondary, so every option read here applies to
// both configs alike.
QString readTerminal(const QCommandLineParser& p, const Declared& d, TerminalConfig& t) {
    if (p.isSet(d.prompt)) t.prompt = unescapeOption(p.value(d.prompt));
    if (p.isSet(d.banner)) t.banner = unescapeOption(p.value(d.banner));
    // Assigned on every call, so without --split the flag is false whatever the defaults held.
    t.splitAnswers = p.isSet(d.split);
    if (p.isSet(d.lineTime)) {
        const auto ms = parseMs(p.value(d.lineTime));
        if (!ms) return "--line-time wants milliseconds: " + p.value(d.lineTime);
        t.lineTimeMs = *ms;
    }
    t.echo = !p.isSet(d.noEcho);
    if (p.isSet(d.splitAt)) {
        bool ok = false;
        t.splitAt = p.value(d.splitAt).toInt(&ok);
        // splitAt has already been overwritten when this fails, but a failed reader sends the
        // whole parse back as an error.
        if (!ok || t.splitAt < 1) return "--split-at wants a byte count: " + p.value(d.splitAt);
    }
    for (const QString& value : p.values(d.answer)) {
        const int eq = value.indexOf('=');
        if (eq < 0) return "--answer wants LINE=TEXT: " + value;
        // Both sides are unescaped and split at the first '=', so LINE cannot contain '='. A later
        // --answer for the same line replaces an earlier one or a default.
        t.answers[unescapeOption(value.left(eq))] = unescapeOption(value.mid(eq + 1));
    }
    return {};
}

QString readBoard(const QCommandLineParser& p, const Declared& d, SimOptions& o) {
    const auto mode = parseMode(p.value(d.mode));
    if (!mode) return "unknown mode: " + p.value(d.mode);
    o.mode = *mode;
    // Empty when --link is absent; the header's field comment gives empty the meaning of no
    // symlink.
    o.link = p.value(d.link);
    // Without --version-text the default text in SimOptions stays.
    if (p.isSet(d.version)) o.versionText = unescapeOption(p.value(d.version));
    o.noise = unescapeOption(p.value(d.noise));
    // The three millisecond options share one parse. Each pair points at the option and at the
    // field it fills, and unset ones keep their defaults (50, 0 and 0).
    for (const auto& [option, target] :
         {std::pair{&d.resetDelay, &o.resetDelayMs}, std::pair{&d.repeat, &o.bootIdRepeatMs},
          std::pair{&d.eraseDelay, &o.eraseDelayMs}}) {
        if (!p.isSet(*option)) continue;
        const auto ms = parseMs(p.value(*option));
        // The option's first name builds the message, for example "--reset-delay wants
        // milliseconds: x".
        if (!ms) return "--" + option->names().first() + " wants milliseconds: " + p.value(*option);
        *target = *ms;
    }
    if (p.isSet(d.baud)) {
        bool ok = false;
        o.baud = p.value(d.baud).toInt(&ok);
        // 0 passes the check; the help text gives it the meaning of no pacing.
        if (!ok || o.baud < 0) return "--baud wants a rate in bits per second: " + p.value(d.baud);
    }
    o.xoff = p.isSet(d.xoff);
    o.xoffForever = p.isSet(d.xoffForever);
    o.resetOnOpen = !p.isSet(d.noResetOnOpen);
    o.stdinQuit = p.isSet(d.stdinQuit);
    o.verbose = p.isSet(d.verbose);
    return {};
}

}  // namespace

// QCommandLineParser::parse takes the first word as the program name, so args must begin with it.
ParseResult parseSimOptions(const QStringList& args) {
    const Declared declared;
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription.arg(stepList()));
    parser.addOptions(declared.all());

    ParseResult result;
    // Fails on unknown options and on options that lack their value; errorText says which.
    if (!parser.parse(args)) {
        result.message = parser.errorText();
        return result;
    }
    // The simulator takes no positional words, and only the first one is reported.
    if (!parser.positionalArguments().isEmpty()) {
        result.message = "unexpected argument: " + parser.positionalArguments().first();
        return result;
    }
    // --help is checked before --version, so given both it wins. Both are looked at only once
    // parsing and the positional check have passed.
    if (parser.isSet(declared.help)) {
        result.help = true;
        result.message = parser.helpText();
        return result;
    }
    if (parser.isSet(declared.showVersion)) {
        result.version = true;
        return result;
    }
    // The defaults go in before the readers run, so readTerminal overlays the options onto them
    // instead of replacing them.
    SimOptions o;
    o.terminal = defaultTerminal();
    o.secondary = defaultSecondary();
    // The braced list is built before the loop starts, so all five readers run left to right even
    // after one fails. The first non-empty error in list order is reported, and the half-filled o
    // is dropped.
    for (const QString& error :
         {readBoard(parser, declared, o), readFaults(parser, declared, o),
          readFlood(parser, declared, o.flood), readTerminal(parser, declared, o.terminal),
          readTerminal(parser, declared, o.secondary)}) {
        if (!error.isEmpty()) {
            result.message = error;
            return result;
        }
    }
    result.options = o;
    return result;
}

// Each call replaces the board's settings with these options, so it can be applied to the same
// board more than once.
void applySimOptions(const SimOptions& options, Board& board) {
    board.setMode(options.mode);
    board.setTerminal(options.terminal);
    board.setSecondary(options.secondary);
    board.setVersionText(options.versionText);
    board.setBootNoise(options.noise);
    board.setInfoFrameFault(options.infoFault);
    board.setResetDelay(options.resetDelayMs);
    board.setBootIdRepeat(options.bootIdRepeatMs);
    board.setEraseDelay(options.eraseDelayMs);
    board.setResetOnOpen(options.resetOnOpen);
    board.setLinePace(options.baud);
    board.setXoff(options.xoff);
    // setXoffForever is called only when the option is set; setXoff above has already been given
    // the plain flag.
    if (options.xoffForever) board.setXoffForever(true);
    board.setFlood(options.flood);
    // Clearing first keeps a second apply from stacking the same faults. They are then set in
    // vector order: --refuse first, then --fault, then --silent-at.
    board.clearFaults();
    for (const FaultOption& f : options.faults) board.setFault(f.step, f.answer, f.command);
    // The interval goes to the board as std::chrono::milliseconds, and the fast byte count as it
    // is.
    if (options.slow) {
        board.setSlowAnswer(options.slow->step, options.slow->fastBytes,
                            std::chrono::milliseconds(options.slow->intervalMs));
    }
    // The path and size are passed in the order setRewriteAt takes them, which differs from the
    // order in RewriteOption.
    if (options.rewrite)
        board.setRewriteAt(options.rewrite->step, options.rewrite->path, options.rewrite->size);
}

}  // namespace vrx::sim
