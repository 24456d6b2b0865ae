#include "x9rec/script_runner.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>

#include "abi/drv_error.h"
#include "abi/drv_op.h"
#include "app/driver_call.h"
#include "runtime/host_control.h"
#include "x9rec/error_names.h"
#include "x9rec/field_value.h"
#include "x9rec/option_check.h"
#include "x9rec/record_text.h"

namespace x9rec {

namespace {

using x9host::CallResult;
using x9host::Declaration;

struct ParseError {
    std::string why;
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits off the first blank-separated word; rest keeps what follows the one
// blank after it.
std::string_view takeWord(std::string_view& rest) {
    std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    std::size_t end = rest.find_first_of(" \t", start);
    std::string_view word =
        rest.substr(start, end == std::string_view::npos ? rest.npos : end - start);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return word;
}

// One KEY=VALUE word of a decl line: blanks inside double quotes belong to
// it (file="a b.txt"); the quotes go, \" and \\ inside them stand for " and \.
std::string takeDeclWord(std::string_view& rest) {
    std::size_t at = rest.find_first_not_of(" \t");
    std::string word;
    bool quoted = false;
    for (; at < rest.size(); ++at) {
        const char c = rest[at];
        if (!quoted && (c == ' ' || c == '\t')) break;
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted && c == '\\' && at + 1 < rest.size() &&
                   (rest[at + 1] == '"' || rest[at + 1] == '\\')) {
            word += rest[++at];
        } else {
            word += c;
        }
    }
    if (quoted) throw ParseError{"a quote is not closed"};
    rest = at < rest.size() ? rest.substr(at) : std::string_view{};
    return word;
}

intptr_t parseNumber(std::string_view word) {
    bool negative = !word.empty() && word[0] == '-';
    if (negative) word.remove_prefix(1);
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (word.empty() || ec != std::errc() || end != word.data() + word.size())
        throw ParseError{"not a number: " + std::string(word)};
    // Every number goes to a driver as a 32-bit value, signed or not; one
    // that does not fit would reach it wrapped, as another number.
    if (value > (negative ? uint64_t{1} << 31 : uint64_t{UINT32_MAX}))
        throw ParseError{"the number does not fit in 32 bits: " + std::string(negative ? "-" : "") +
                         std::string(word)};
    const auto number = static_cast<int64_t>(value);
    return static_cast<intptr_t>(static_cast<int32_t>(negative ? -number : number));
}

intptr_t takeNumber(std::string_view& rest) {
    std::string_view word = takeWord(rest);
    if (word.empty()) throw ParseError{"a number is missing"};
    return parseNumber(word);
}

// How the script gives each operation's arguments: n a number, s the rest of
// the line as string A, p a number passed as 4-byte string A, c a property
// code (string A when alone, string B when a value follows), k a null key.
std::string_view argumentForm(int32_t code) {
    switch (code) {
        case AddLength:
        case AppendLength:
        case GetAt:
        case Open:
        case Open2:
        case LockWithTimeout:
        case SetAt:
        case PutAt:
        case Clear:
        case MoreRecordsThan:
            return "n";
        case GetAtLength:
        case PutAtLength:
            return "nn";
        case Send:
        case CopyOrRename0:
        case CopyOrRename1:
            return "s";
        case ResetTo:
        case Reget:
            return "p";
        case GetProperty:
            return "cn";
        case SetProperty:
            return "cns";
        case GetKeyProperty:
            return "kcn";
        case SetKeyProperty:
            return "kcns";
        default:
            return "";
    }
}

// The operations that work on an open file: on a declaration whose file is
// not open they fail with a number the driver picks (5 for most), which alone
// reads like a fault of the disk.
bool needsOpenFile(int32_t code) {
    switch (code) {
        case Add:
        case Append:
        case AddLength:
        case AppendLength:
        case AtEnd:
        case GetAt:
        case GetAtLength:
        case Lock:
        case LockWithTimeout:
        case Next:
        case Pointer:
        case Flush:
        case Put:
        case Previous:
        case Records:
        case SetFirst:
        case SetAt:
        case Unlock:
        case Bytes:
        case PutAt:
        case PutAtLength:
        case Position:
        case ResetTo:
        case Reget:
        case Empty:
        case Clear:
        case MoreRecordsThan:
            return true;
        default:
            return false;
    }
}

bool writesRecord(int32_t code) {
    return code == Add || code == Append || code == AddLength || code == AppendLength ||
           code == Put || code == PutAt || code == PutAtLength;
}

// The error of an operation, named for what went wrong where the error's own
// name would mislead: on a file that is not open (5, "OS failure"), a write
// on a file opened for reading only (5 from the OS's write), and the
// text driver's 80, which a rewrite of another length or an operation it
// cannot do gives.
std::string errorText(int32_t err, bool fileWasClosed, int32_t code = 0, bool textDriver = false,
                      bool openForReading = false) {
    if (err == 0 || err == kErrInvalidHandle) return ErrorText(err);
    if (fileWasClosed) return ErrorText(err, kFileNotOpenText);
    if (err == kErrAccessDenied && openForReading && writesRecord(code))
        return ErrorText(err, kReadOnlyText);
    if (err == kErrUnsupported && textDriver) {
        if (code == Put || code == PutAt || code == PutAtLength)
            return ErrorText(err, kTextRewriteText);
        if (code == Previous || code == Records) return ErrorText(err, kTextCannotText);
    }
    return ErrorText(err);
}

bool readsRecord(int32_t code) {
    return code == GetAt || code == GetAtLength || code == Reget || code == Next ||
           code == Previous;
}

std::optional<int32_t> codeNamed(const std::string& name) {
    for (const auto& op : kDrvOpNames)
        if (lower(op.name) == name) return op.code;
    return std::nullopt;
}

class Runner {
  public:
    Runner(const x9host::Plugin& plugin, std::ostream& out, std::ostream& err)
        : plugin_(plugin),
          out_(out),
          err_(err),
          firedBefore_(x9host::faultsFired()),
          textDriver_(plugin.driverName() == "ASCII") {
        x9host::traceToFiles(true);
    }
    ~Runner() {
        if (armed_) x9host::disarmFaults();
        if (declaration_) x9host::releaseDeclaration(plugin_, *declaration_);
        x9host::traceToFiles(false);
    }

    bool refused() const { return refused_; }

    void runLine(std::string_view line) {
        std::string_view rest = line;
        std::string word = lower(takeWord(rest));
        if (word == "decl") return declare(rest);
        if (word == "rec") return setRecord(rest);
        if (word == "field") return setField(rest);
        if (word == "fields") return showFields(rest);
        if (word == "state") return showState();
        if (word == "scan") return scan();
        if (word == "raw") return raw(rest);
        if (word == "fault") return armFault(rest);
        if (word == "faults") return showFaults(rest);
        auto code = codeNamed(word);
        if (!code) throw ParseError{"unknown operation: " + word};
        operation(word, *code, rest);
    }

  private:
    Declaration& declaration() {
        if (!declaration_) throw ParseError{"no decl before the first operation"};
        return *declaration_;
    }

    void declare(std::string_view rest) {
        x9host::DeclarationParams params;
        bool haveFile = false;
        bool haveFields = false;
        for (std::string word = takeDeclWord(rest); !word.empty(); word = takeDeclWord(rest)) {
            auto equals = word.find('=');
            if (equals == std::string::npos) throw ParseError{"expected KEY=VALUE"};
            std::string key = lower(word.substr(0, equals));
            std::string value(word.substr(equals + 1));
            if (key == "file") {
                params.fileName = value;
                haveFile = true;
            } else if (key == "fields") {
                auto fields = x9host::parseFieldList(value);
                if (!fields) throw ParseError{"bad field list: " + value};
                params.fields = *fields;
                haveFields = true;
            } else if (key == "driver") {
                params.driverString = value;
                warn(DriverStringWarnings(value, textDriver_));
            } else if (key == "owner") {
                params.owner = value;
            } else if (key == "attr") {
                const intptr_t bits = parseNumber(value);
                if (bits < 0 || bits > UINT8_MAX) throw ParseError{"attr takes 0 to 255"};
                params.attributes = static_cast<uint8_t>(bits);
            } else {
                throw ParseError{"unknown decl key: " + key};
            }
        }
        if (!haveFile || !haveFields) throw ParseError{"decl needs file= and fields="};
        if (declaration_) x9host::releaseDeclaration(plugin_, *declaration_);
        declaration_ = std::make_unique<Declaration>(params);
        fields_ = params.fields;
        fieldOffsets_ = x9host::fieldOffsets(fields_);
        createAllowed_ = (params.attributes & kDeclCreateAllowed) != 0;
        fileOpen_ = false;
    }

    // A text longer than the record would be cut without a word: refused.
    void setRecord(std::string_view rest) {
        std::string why;
        const std::optional<std::string> bytes = unescapeBytes(rest, why);
        if (!bytes) throw ParseError{why};
        const std::size_t room = declaration().recordText().size();
        if (bytes->size() > room)
            throw ParseError{"the record text has " + std::to_string(bytes->size()) +
                             " bytes; the record holds " + std::to_string(room)};
        declaration().setRecord(*bytes);
    }

    // One field of the record, the rest left as it is: a number into a
    // number field (type 4) least significant byte first, a text into a text
    // field (18) as rec takes it.
    void setField(std::string_view rest) {
        Declaration& decl = declaration();
        const intptr_t number = takeNumber(rest);
        if (number < 1 || static_cast<std::size_t>(number) > fields_.size())
            throw ParseError{"field takes a field number from 1 to " +
                             std::to_string(fields_.size()) + " (the decl's fields)"};
        const x9host::FieldLayout& field = fields_[static_cast<std::size_t>(number - 1)];
        std::string why;
        std::optional<std::string> bytes;
        if (field.type == 4) {
            bytes = numberField(takeNumber(rest), field.size, why);
            if (!takeWord(rest).empty()) throw ParseError{"too many arguments"};
        } else if (field.type == 18) {
            bytes = textField(rest, field.size, why);
        } else {
            why = "field " + std::to_string(number) + " has type " + std::to_string(field.type) +
                  "; field writes text (18) and number (4) fields, rec any bytes";
        }
        if (!bytes) throw ParseError{why};
        const int32_t offset = fieldOffsets_[static_cast<std::size_t>(number - 1)];
        if (offset < 0 || offset + static_cast<int32_t>(bytes->size()) > decl.recordLength())
            throw ParseError{"field " + std::to_string(number) + " lies outside the record"};
        std::copy(bytes->begin(), bytes->end(), decl.record() + offset);
    }

    // The record buffer field by field, as the decl's fields lie in it: what
    // field wrote, or what the last read left there.
    void showFields(std::string_view rest) {
        if (!takeWord(rest).empty()) throw ParseError{"too many arguments"};
        const std::string record = declaration().recordText();
        out_ << "fields";
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const int32_t offset = fieldOffsets_[i];
            out_ << " " << i + 1 << "=";
            if (offset < 0 || offset + fields_[i].size > static_cast<int32_t>(record.size()))
                out_ << "(outside the record)";
            else
                out_ << fieldText(std::string_view(record).substr(
                                      static_cast<std::size_t>(offset),
                                      static_cast<std::size_t>(fields_[i].size)),
                                  fields_[i].type);
        }
        out_ << "\n";
    }

    void showState() {
        const Drv_FCB* fcb = declaration().block();
        if (!fcb) {
            out_ << "state none\n";
            return;
        }
        char flags[8];
        std::snprintf(flags, sizeof flags, "0x%02x", fcb->driverFlags);
        // Positions count from 1, as pointer and getat count them: cur is what
        // pointer answers, 0 while no record is current.
        const uint32_t current =
            (fcb->driverFlags & kFlagCurrent) ? uint32_t(fcb->currentPosition) + 1 : 0;
        out_ << "state cur=" << current << " next=" << fcb->nextPosition
             << " last=" << fcb->lastTransfer << " size=" << fcb->fileSize << " flags=" << flags
             << "\n";
    }

    // Next takes no argument and no string and leaves none, so the loop calls
    // the entry as a host's record loop does, without callDriver's string
    // bookkeeping, which would cost about as much per record as the driver's
    // own work. The answer is read as callDriver reads it.
    void scan() {
        Declaration& decl = declaration();
        const bool wasOpen = fileOpen_;
        const DrvEntry entry = plugin_.entry();
        // Zeros for a driver that reads arguments a Next does not have.
        const intptr_t noArguments[8] = {};
        decl.noteCalledBy(plugin_);
        uint64_t count = 0;
        // The serial moves only when a call reports an error.
        uint64_t serial = x9host::errorSerial();
        for (;;) {
            entry(Next, decl.get(), noArguments);
            if (x9host::errorSerial() != serial) [[unlikely]] {
                if (const int32_t error = x9host::errorCode(); error != 0) {
                    out_ << "scan n=" << count << " " << errorText(error, !wasOpen) << "\n";
                    warnUnwritableTraceFiles();
                    return;
                }
                serial = x9host::errorSerial();
            }
            if (decl.block() && (decl.block()->driverFlags & kFlagCurrent)) ++count;
        }
    }

    // fault KIND N [BYTES] | fault off: silent, as a fault lab must not
    // change what the script prints.
    void armFault(std::string_view rest) {
        std::string word = lower(takeWord(rest));
        if (word == "off") {
            if (!takeWord(rest).empty()) throw ParseError{"too many arguments"};
            x9host::disarmFaults();
            return;
        }
        x9host::FaultKind kind;
        if (!x9host::faultKindNamed(word, kind))
            throw ParseError{"unknown fault kind: " + std::string(word)};
        intptr_t nth = takeNumber(rest);
        if (nth < 1 || nth > INT32_MAX) throw ParseError{"the call to fail counts from 1"};
        intptr_t bytes = 0;
        if (std::string_view more = takeWord(rest); !more.empty()) {
            if (kind != x9host::FaultKind::shortWrite)
                throw ParseError{"only shortwrite takes a byte count"};
            bytes = parseNumber(more);
            if (bytes < 0 || bytes > INT32_MAX) throw ParseError{"bad byte count"};
        }
        if (!takeWord(rest).empty()) throw ParseError{"too many arguments"};
        x9host::armFault(kind, static_cast<uint32_t>(nth), static_cast<uint32_t>(bytes));
        armed_ = true;
    }

    void showFaults(std::string_view rest) {
        if (!takeWord(rest).empty()) throw ParseError{"too many arguments"};
        out_ << "faults fired=" << x9host::faultsFired() - firedBefore_ << "\n";
    }

    void raw(std::string_view rest) {
        auto code = static_cast<int32_t>(takeNumber(rest));
        std::vector<intptr_t> args;
        for (std::string_view word = takeWord(rest); !word.empty(); word = takeWord(rest))
            args.push_back(parseNumber(word));
        call("raw", code, args, {});
    }

    void operation(const std::string& name, int32_t code, std::string_view rest) {
        std::vector<intptr_t> args;
        std::string stringA;
        std::string stringB;
        std::string_view form = argumentForm(code);
        std::string unused;  // every 32-bit number fits a position's 4 bytes
        for (std::size_t i = 0; i < form.size(); ++i) {
            switch (form[i]) {
                case 'n':
                    args.push_back(takeNumber(rest));
                    break;
                case 'p':
                    stringA = *numberField(static_cast<uint32_t>(takeNumber(rest)), 4, unused);
                    break;
                case 'k':
                    args.push_back(0);
                    break;
                case 's':
                    stringA = std::string(rest);
                    if (code == Send) warn(SendWarnings(stringA, textDriver_));
                    rest = {};
                    break;
                case 'c': {
                    std::string_view word = takeWord(rest);
                    if (word.empty()) throw ParseError{"a property code is missing"};
                    (form.find('s') != std::string_view::npos ? stringB : stringA) = word;
                    break;
                }
            }
        }
        if (!takeWord(rest).empty()) throw ParseError{"too many arguments"};
        std::vector<std::string> strings;
        if (popsStringA(code)) strings.push_back(stringA);
        if (popsStringB(code)) strings.push_back(stringB);
        call(name, code, args, strings);
    }

    void call(const std::string& name, int32_t code, const std::vector<intptr_t>& args,
              const std::vector<std::string>& strings) {
        const bool wasOpen = fileOpen_;
        const CallResult result = x9host::callDriver(plugin_, declaration(), code, args, strings);
        if ((code == Open || code == Open2) && result.err == 0)
            fileOpen_ = true;
        else if (code == Close || code == Create || code == Remove)
            fileOpen_ = false;
        const bool createRefused =
            code == Create && result.err == kErrCreateRefused && !createAllowed_;
        if (createRefused) refused_ = true;
        print(name, code, result, needsOpenFile(code) && !wasOpen, createRefused);
        warnUnwritableTraceFiles();
    }


    // The drivers ignore a trace file they cannot write; the console says so
    // once per file, or the trace the user asked for is missing in silence.
    void warnUnwritableTraceFiles() {
        std::vector<std::string> warnings;
        for (const std::string& path : x9host::takeUnwritableTraceFiles())
            if (unwritableTraceFiles_.insert(path).second)
                warnings.push_back("cannot write the trace file " +
                                   (path.empty() ? std::string("(none named)") : path));
        warn(warnings);
    }

    bool openForReadingOnly() {
        const Drv_FCB* fcb = declaration().block();
        return fileOpen_ && fcb && !(fcb->stateFlags & kStateForWriting);
    }

    // Whether the last read left a record current: a read at position 0
    // (next before any setfirst, or after close) succeeds and reads nothing.
    bool recordCurrent() {
        const Drv_FCB* fcb = declaration().block();
        return fcb && (fcb->driverFlags & kFlagCurrent) != 0;
    }

    void print(const std::string& name, int32_t code, const CallResult& result,
               bool fileWasClosed, bool createRefused) {
        // Answers are positions, counts and sizes: unsigned 32-bit values.
        out_ << name << " ret=" << static_cast<uint32_t>(result.ret) << " "
             << (createRefused ? ErrorText(result.err, kCreateNeedsAttrText)
                               : errorText(result.err, fileWasClosed, code, textDriver_,
                                           openForReadingOnly()));
        if (result.str) out_ << " str=" << quoteBytes(*result.str);
        // A failed read leaves the buffer as the last good one did: printed,
        // it would read as that record read again.
        if (readsRecord(code) && result.err == 0 && !recordCurrent())
            out_ << " " << (fileWasClosed ? kNothingReadClosedText : kNothingReadText);
        else if (readsRecord(code) && result.err == 0)
            out_ << " rec=" << quoteBytes(declaration().recordText());
        out_ << "\n";
    }

    // Warnings go between the answers they belong to.
    void warn(const std::vector<std::string>& warnings) {
        if (warnings.empty()) return;
        out_.flush();
        for (const std::string& warning : warnings) err_ << "x9rec: " << warning << "\n";
    }

    const x9host::Plugin& plugin_;
    std::ostream& out_;
    std::ostream& err_;
    std::unique_ptr<Declaration> declaration_;
    std::vector<x9host::FieldLayout> fields_;
    std::vector<int32_t> fieldOffsets_;
    std::set<std::string> unwritableTraceFiles_;
    uint64_t firedBefore_;
    bool armed_ = false;
    bool createAllowed_ = false;
    bool refused_ = false;
    const bool textDriver_;
    // Whether the script's last open succeeded with no close, create or
    // remove since; the driver's block does not say so to the host.
    bool fileOpen_ = false;
};

}  // namespace

int runScript(const x9host::Plugin& plugin, std::istream& in, std::ostream& out,
              std::ostream& err) {
    Runner runner(plugin, out, err);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view text = line;
        std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos || text[first] == '#') continue;
        try {
            runner.runLine(text.substr(first));
        } catch (const ParseError& e) {
            out.flush();
            err << "x9rec: line " << number << ": " << e.why << "\n";
            return kScriptUnparsable;
        }
    }
    return runner.refused() ? kScriptRefused : kScriptDone;
}

std::string pluginPath(const std::string& argument, const std::string& consoleDirectory) {
    // Operation names match without regard to case; the driver names do too.
    const std::string name = lower(argument);
    if (name == "dos") return consoleDirectory + "/X9DOSX.so";
    if (name == "ascii") return consoleDirectory + "/X9ASCX.so";
    return argument;
}

}  // namespace x9rec
