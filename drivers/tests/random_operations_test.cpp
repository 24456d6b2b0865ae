// Random operation sequences against a small model of each driver's file:
// adds, puts, positioned reads, Next and Previous, the end test, counts,
// cuts, option changes and close/reopen, each sequence run under every cache
// configuration (window on and off, shared or not, several FILEBUFFERS
// sizes). Every answer and the file's bytes must be the model's, so caching
// never changes an answer or the file.
//
// With faults: one OS fault (any kind, the first to eighth call of it) is
// armed from a random step of a sequence until it fires. The step it fires
// in either answers as the model says, and then did exactly that, or answers
// an error; the file, closed then, holds what it held before the step, what
// the step was to leave, or that step's write torn part way, and nothing
// else: no record off the grid and none from nowhere. The model then takes
// the file as it is and the sequence goes on, checked as before.
//
// Seeded and bounded: X9_RANDOM_SEED=N starts the seeds at N (every failure
// names its seed); sequences stop when the time budget is spent.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <random>

#include "abi/drv_op.h"
#include "abi/open_mode.h"
#include "tests/ascii_fixture.h"

namespace {

using x9host::CallResult;
using x9host::Declaration;
using x9host::FaultKind;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(__i386__)
// Sanitizers and the 32-bit build under emulation run many times slower.
constexpr int kSequences = 40;
#else
constexpr int kSequences = 400;
#endif
constexpr auto kBudget = std::chrono::seconds(5);
// Run whatever the budget says, so that every machine sees the same first ones.
constexpr int kFirstSequences = 10;
constexpr int kStepsPerSequence = 40;
constexpr uint32_t kCtrlZ = 0x1A;

enum class Kind {
    add,
    addLength,
    put,
    putAt,
    putAtLength,
    getAt,
    getAtLength,
    next,
    previous,
    atEnd,
    records,
    moreThan,
    pointer,
    bytes,
    setFirst,
    setAt,
    send,
    reopen,
};

struct Step {
    Kind kind;
    std::string record;  // the record buffer before a write
    uint32_t a = 0, b = 0;
    std::string text;  // a Send's option
};

struct Answer {
    int32_t ret = 0;
    int32_t err = 0;
    std::string str;  // compared only when `strKnown`
    bool strKnown = false;
    std::string record;  // the record buffer after a read
    bool isRead = false;
};

std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return "\"" + out + "\"";
}

// Each step's operation, indexed by Kind: its name in x9rec, its code and
// how many of the step's numbers it takes (a, then b).
struct OperationOf {
    const char* name;
    int32_t code;
    int numbers;
};
constexpr OperationOf kOperations[] = {
    {"add", Add, 0},
    {"addlength", AddLength, 1},
    {"put", Put, 0},
    {"putat", PutAt, 1},
    {"putatlength", PutAtLength, 2},
    {"getat", GetAt, 1},
    {"getatlength", GetAtLength, 2},
    {"next", Next, 0},
    {"previous", Previous, 0},
    {"atend", AtEnd, 0},
    {"records", Records, 0},
    {"morerecordsthan", MoreRecordsThan, 1},
    {"pointer", Pointer, 0},
    {"bytes", Bytes, 0},
    {"setfirst", SetFirst, 0},
    {"setat", SetAt, 1},
    {"send", Send, 0},
    {"reopen", Open, 0},
};
static_assert(std::size(kOperations) == static_cast<std::size_t>(Kind::reopen) + 1);

const OperationOf& operationOf(Kind kind) {
    return kOperations[static_cast<std::size_t>(kind)];
}

std::vector<intptr_t> numbersOf(const Step& s) {
    std::vector<intptr_t> numbers{static_cast<intptr_t>(s.a), static_cast<intptr_t>(s.b)};
    numbers.resize(static_cast<std::size_t>(operationOf(s.kind).numbers));
    return numbers;
}

std::string describe(const Step& s) {
    std::string text = operationOf(s.kind).name;
    for (intptr_t number : numbersOf(s)) text += " " + std::to_string(number);
    if (s.kind == Kind::send) text += " " + s.text;
    if (!s.record.empty()) text = "rec " + shown(s.record) + "; " + text;
    return text;
}

std::string describe(const Answer& a) {
    std::string text = "ret=" + std::to_string(a.ret) + " err=" + std::to_string(a.err);
    if (a.strKnown) text += " str=" + shown(a.str);
    if (a.isRead) text += " rec=" + shown(a.record);
    return text;
}

bool sameAnswer(const Answer& model, const Answer& got) {
    return model.ret == got.ret && model.err == got.err &&
           (!model.strKnown || model.str == got.str) &&
           (!model.isRead || model.record == got.record);
}

bool isWrite(Kind k) {
    return k == Kind::add || k == Kind::addLength || k == Kind::put || k == Kind::putAt ||
           k == Kind::putAtLength;
}
// Writes at the end of the file: the position 0 of putat and putatlength
// appends as add does.
bool appends(const Step& s) {
    return s.kind == Kind::add || s.kind == Kind::addLength ||
           ((s.kind == Kind::putAt || s.kind == Kind::putAtLength) && s.a == 0);
}
bool isRead(Kind k) {
    return k == Kind::getAt || k == Kind::getAtLength || k == Kind::next || k == Kind::previous;
}

// What both models share: the file, the record buffer and the positions of
// the block, which a reopen makes afresh.
class Model {
  public:
    explicit Model(uint32_t recordLength) : L(recordLength), buffer(recordLength, ' ') {}
    virtual ~Model() = default;
    Answer apply(const Step& s) {
        if (!s.record.empty()) fill(s.record);
        Answer a;
        if (isWrite(s.kind))
            a = result(0, write(positionOf(s), lengthOf(s)));
        else if (!positionValue(s, a))
            a = other(s);
        stepped(s);
        return a;
    }
    // A new block, as a close and an open make.
    virtual void reopened() {
        cur = next = last = 0;
        current = false;
        lastOp = Open;
    }
    // Where a write of this step lands and how many bytes it takes; false
    // when the step writes nothing.
    virtual bool writeRange(const Step& step, uint32_t& offset, uint32_t& length) const = 0;

    const uint32_t L;
    std::string bytes;
    std::string buffer;
    // Whether the open lets others write the file: there a binary append
    // completes a torn last record first.
    bool othersMayWrite = false;
    uint32_t cur = 0, next = 0, last = 0;
    bool current = false;
    int32_t lastOp = 0;

  protected:
    // The steps other than writes.
    virtual Answer other(const Step& s) = 0;
    // A write at the 1-based position (0 appends) of the length (0 cuts).
    virtual int32_t write(uint32_t position, uint32_t length) = 0;
    virtual void stepped(const Step&) {}

    uint32_t positionOf(const Step& s) const {
        if (appends(s)) return 0;
        return s.kind == Kind::put ? cur + 1 : s.a;
    }
    uint32_t lengthOf(const Step& s) const {
        if (s.kind == Kind::addLength) return s.a;
        return s.kind == Kind::putAtLength ? s.b : L;
    }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    // The record buffer from a text, blank-padded or cut, as the host fills it.
    void fill(const std::string& text) {
        buffer.assign(L, ' ');
        buffer.replace(0, std::min<std::size_t>(text.size(), L), text.substr(0, L));
    }
    // Writes at offset, filling a gap before it with zero bytes as the OS
    // does.
    void place(uint32_t offset, const std::string& data) {
        if (bytes.size() < offset) bytes.resize(offset, '\0');
        bytes.replace(offset, std::min<std::size_t>(data.size(), bytes.size() - offset), data);
    }
    void cut(uint32_t offset) { bytes.resize(offset, '\0'); }
    static Answer result(int32_t ret, int32_t err = 0) {
        Answer a;
        a.ret = ret;
        a.err = err;
        return a;
    }
    Answer read(int32_t err) const {
        Answer a;
        a.err = err;
        a.isRead = true;
        a.record = buffer;
        return a;
    }
    // The steps both drivers answer alike.
    bool positionValue(const Step& s, Answer& a) {
        switch (s.kind) {
            case Kind::pointer:
                a = result(current ? static_cast<int32_t>(cur + 1) : 0);
                return true;
            case Kind::bytes:
                a = result(static_cast<int32_t>(size()));
                return true;
            case Kind::setFirst:
                next = 1;
                a = result(0);
                return true;
            case Kind::setAt:
                next = s.a ? s.a : 1;
                a = result(0);
                return true;
            case Kind::reopen:
                reopened();
                a = result(0);
                return true;
            default:
                return false;
        }
    }
};

class BinaryModel final : public Model {
  public:
    using Model::Model;

    bool writeRange(const Step& s, uint32_t& offset, uint32_t& length) const override {
        if (!isWrite(s.kind)) return false;
        uint32_t position = positionOf(s);
        length = std::min(lengthOf(s), L);
        offset = position == 0 ? size() : position - 1;
        return length > 0;
    }

  private:
    int32_t readAt(uint32_t position, uint32_t length) {
        current = false;
        if (position == 0) return 0;
        if (length == 0 || length > L) length = L;
        if (position - 1 >= size()) return kErrEndOfFile;
        cur = position - 1;
        last = std::min(length, size() - cur);
        buffer.assign(L, ' ');
        buffer.replace(0, last, bytes.substr(cur, last));
        current = true;
        return 0;
    }

    void stepped(const Step& s) override { lastOp = operationOf(s.kind).code; }

    int32_t write(uint32_t position, uint32_t length) override {
        uint32_t at = position == 0 ? size() : position - 1;
        length = std::min(length, L);
        cur = at;
        // A cut leaves the current-record bit as it was.
        if (length == 0) {
            cut(at);
            return 0;
        }
        current = false;
        // In an open that lets others write, an append completes a last
        // record cut short with blanks, so that it lands on the record grid.
        if (position == 0 && othersMayWrite && at % L != 0) {
            place(at, std::string(L - at % L, ' '));
            cur = at = size();
        }
        place(at, buffer.substr(0, length));
        last = length;
        current = true;
        return 0;
    }

    Answer other(const Step& s) override {
        switch (s.kind) {
            case Kind::getAt:
                return read(readAt(s.a, L));
            case Kind::getAtLength:
                return read(readAt(s.a, s.b));
            case Kind::next: {
                // An end found where the size promised bytes leaves the
                // position where it was.
                // A short last record takes its whole place on the grid.
                int32_t err = readAt(next, L);
                if (err == 0 || (err == kErrEndOfFile && next - 1 >= size()))
                    next = cur + (last > 0 && last < L ? L : last) + 1;
                return read(err);
            }
            case Kind::previous: {
                uint32_t from = next;
                // From the last record on the grid, a short one included.
                if (lastOp == SetFirst)
                    from = size() && L ? (size() - 1) / L * L + 1 : size() - (L - 1);
                if (lastOp == Next || lastOp == Previous) from = cur - L + 1;
                int32_t err = readAt(from, L);
                next = from;
                return read(err);
            }
            case Kind::atEnd:
                return result(next - 1 >= size() ? 1 : 0);
            case Kind::records:
                return result(static_cast<int32_t>(size() / L));
            case Kind::moreThan:
                return result(size() / L > s.a ? 1 : 0);
            case Kind::send:
                return result(0);
            default:
                break;  // writes and position values: apply
        }
        return result(0);
    }
};

// The text settings a block starts with at open, then the driver string's.
struct TextSettings {
    std::string terminator = "\r\n";
    int32_t tab = 8;
    bool clip = true;
    bool ctrlZIsData = false;
};

class TextModel final : public Model {
  public:
    TextModel(uint32_t recordLength, TextSettings atOpen)
        : Model(recordLength), atOpen_(std::move(atOpen)), set_(atOpen_) {}

    void reopened() override {
        Model::reopened();
        set_ = atOpen_;
    }

    bool writeRange(const Step& s, uint32_t& offset, uint32_t& length) const override {
        if (!isWrite(s.kind)) return false;
        uint32_t position = positionOf(s);
        offset = position == 0 ? size() : position - 1;
        // An append may replace a trailing Ctrl-Z: the range starts a byte early.
        // and a terminator may go before the line.
        if (position == 0 && offset > 0) --offset;
        length = L + 2 * static_cast<uint32_t>(set_.terminator.size()) + 1;
        return true;
    }

  protected:
    Answer other(const Step& s) override {
        switch (s.kind) {
            case Kind::getAt:
            case Kind::getAtLength:
                return read(readAt(s.a));
            case Kind::next: {
                int32_t err = readAt(next);
                if (err == 0 || (err == kErrEndOfFile && next - 1 >= size())) next = cur + last + 1;
                return read(err);
            }
            case Kind::previous:
            case Kind::records:
                return result(0, kErrUnsupported);
            case Kind::moreThan:
                return result(0);
            case Kind::atEnd: {
                uint32_t at = next - 1;
                bool end = at >= size() || (uint8_t(bytes[at]) == kCtrlZ && !set_.ctrlZIsData);
                return result(end ? 1 : 0);
            }
            case Kind::send:
                return option(s.text);
            default:
                break;  // writes and position values: apply
        }
        return result(0);
    }

  public:
    // The rest of the line at offset, up to and including what ends it.
    uint32_t lineRest(uint32_t offset, bool& reachesEnd) const {
        const std::string& t = set_.terminator;
        for (uint32_t at = offset; at < size(); ++at) {
            if (uint8_t(bytes[at]) == kCtrlZ && !set_.ctrlZIsData) {
                reachesEnd = false;
                return at - offset + 1;
            }
            if (bytes.compare(at, t.size(), t) == 0) {
                reachesEnd = false;
                return at - offset + static_cast<uint32_t>(t.size());
            }
        }
        reachesEnd = true;
        return offset < size() ? size() - offset : 0;
    }

    // Where lines start, for steps that aim at them.
    std::vector<uint32_t> lineStarts() const {
        std::vector<uint32_t> starts;
        for (uint32_t at = 0; at < size();) {
            if (uint8_t(bytes[at]) == kCtrlZ && !set_.ctrlZIsData) break;
            starts.push_back(at + 1);
            bool end = false;
            uint32_t rest = lineRest(at, end);
            if (rest == 0) break;
            at += rest;
        }
        return starts;
    }
    const TextSettings& settings() const { return set_; }

  private:
    int32_t readAt(uint32_t position) {
        current = false;
        if (position == 0) return 0;
        if (position - 1 >= size()) return kErrEndOfFile;
        cur = position - 1;
        const std::string& t = set_.terminator;
        if (uint8_t(bytes[cur]) == kCtrlZ && !set_.ctrlZIsData) {
            buffer.assign(L, ' ');
            return kErrEndOfFile;
        }
        std::string record(L, ' ');
        uint32_t consumed = 0, column = 0;
        bool met = false;
        while (consumed < L && column < L && cur + consumed < size()) {
            uint32_t at = cur + consumed;
            if (bytes.compare(at, t.size(), t) == 0) {
                consumed += static_cast<uint32_t>(t.size());
                met = true;
                break;
            }
            uint8_t c = uint8_t(bytes[at]);
            if (c == kCtrlZ && !set_.ctrlZIsData) break;
            ++consumed;
            if (c == '\t')
                storeTab(record, column);
            else
                record[column++] = static_cast<char>(c);
        }
        if (!met && cur + consumed < size()) {
            bool end = false;
            consumed += lineRest(cur + consumed, end);
        }
        last = consumed;
        buffer = record;
        current = true;
        return 0;
    }

    void storeTab(std::string& record, uint32_t& column) const {
        uint64_t room = L - column;
        if (set_.tab > 0) {
            uint64_t blanks = uint64_t(set_.tab) - column % uint32_t(set_.tab);
            column += uint32_t(std::min(blanks, room));
        } else if (set_.tab == -100) {
            record[column++] = '\t';
        } else if (set_.tab < 0) {
            column += uint32_t(std::min(uint64_t(-int64_t{set_.tab}), room));
        }
    }

    int32_t write(uint32_t position, uint32_t length) override {
        bool append = position == 0;
        uint32_t offset = position - 1;
        // An append takes the place of every trailing Ctrl-Z (a line
        // shorter than their run leaves the rest behind it), and ends a
        // last line that has no terminator before its own. The driver looks
        // once, and again after a cut or a change of the terminator or the
        // Ctrl-Z setting; with one open at work, that is the same as looking
        // every time.
        std::string lead;
        if (append) {
            offset = size();
            while (offset > 0 && uint8_t(bytes[offset - 1]) == kCtrlZ && !set_.ctrlZIsData)
                --offset;
            const std::string& t = set_.terminator;
            const bool ended =
                offset == 0 || (uint8_t(bytes[offset - 1]) == kCtrlZ && !set_.ctrlZIsData) ||
                (offset >= t.size() && bytes.compare(offset - t.size(), t.size(), t) == 0);
            if (!ended) lead = t;
        }
        if (length == 0) {
            cur = offset;
            cut(offset);
            return 0;
        }
        uint32_t count = std::min(length, L);
        if (set_.clip) {
            count = L;
            while (count > 0 && buffer[count - 1] == ' ') --count;
        }
        std::string line = buffer.substr(0, count) + set_.terminator;
        if (!append) {
            bool end = false;
            uint32_t old = lineRest(offset, end);
            if (!(old == line.size() || (end && line.size() >= old))) return kErrUnsupported;
        }
        place(offset, lead + line);
        // Next, behind the torn line it read, goes on behind the terminator
        // that ends it now.
        if (!lead.empty() && next - 1 == offset) next += static_cast<uint32_t>(lead.size());
        cur = offset + static_cast<uint32_t>(lead.size());
        last = static_cast<uint32_t>(line.size());
        current = true;
        return 0;
    }

    Answer option(const std::string& text) {
        Answer a;
        a.strKnown = true;
        std::string value = text.substr(text.find('=') + 1);
        if (text.starts_with("ENDOFRECORD=")) {
            a.str = set_.terminator;
            std::string bytes;
            std::size_t at = value.find(',');
            while (at != std::string::npos) {
                bytes += static_cast<char>(std::atoi(value.c_str() + at + 1) & 0xFF);
                at = value.find(',', at + 1);
            }
            set_.terminator = bytes;
        } else if (text.starts_with("TAB=")) {
            a.str = std::to_string(set_.tab);
            set_.tab = std::atoi(value.c_str());
        } else if (text.starts_with("CLIP=")) {
            a.str = set_.clip ? "ON" : "OFF";
            set_.clip = value == "ON";
        } else if (text.starts_with("CTRLZISEOF=")) {
            a.str = set_.ctrlZIsData ? "OFF" : "ON";
            set_.ctrlZIsData = value == "OFF";
        } else {
            a.strKnown = false;  // FILEBUFFERS and QUICKSCAN answer the configuration's values
        }
        return a;
    }

    const TextSettings atOpen_;
    TextSettings set_;
};

// The text options a driver string or Send may give, with what they set.
struct TextOption {
    const char* text;
    std::function<void(TextSettings&)> apply;
};
const TextOption kTextOptions[] = {
    {"ENDOFRECORD=1,10", [](TextSettings& s) { s.terminator = "\n"; }},
    {"ENDOFRECORD=2,13,10", [](TextSettings& s) { s.terminator = "\r\n"; }},
    {"ENDOFRECORD=3,35,35,10", [](TextSettings& s) { s.terminator = "##\n"; }},
    {"TAB=4", [](TextSettings& s) { s.tab = 4; }},
    {"TAB=0", [](TextSettings& s) { s.tab = 0; }},
    {"TAB=-100", [](TextSettings& s) { s.tab = -100; }},
    {"TAB=-3", [](TextSettings& s) { s.tab = -3; }},
    {"CLIP=OFF", [](TextSettings& s) { s.clip = false; }},
    {"CLIP=ON", [](TextSettings& s) { s.clip = true; }},
    {"CTRLZISEOF=OFF", [](TextSettings& s) { s.ctrlZIsData = true; }},
    {"CTRLZISEOF=ON", [](TextSettings& s) { s.ctrlZIsData = false; }},
};
const char* const kCoreOptions[] = {"FILEBUFFERS=0", "FILEBUFFERS=1", "FILEBUFFERS=2",
                                    "FILEBUFFERS=8", "QUICKSCAN=ON",  "QUICKSCAN=OFF"};

// One cache configuration: the open mode and what the driver string adds.
struct Config {
    const char* name;
    intptr_t mode;
    const char* options;
};
const Config kConfigs[] = {
    {"cached (deny all)", 0x12, ""},
    {"cached, FILEBUFFERS=0", 0x12, "/FILEBUFFERS=0"},
    {"cached, FILEBUFFERS=1", 0x12, "/FILEBUFFERS=1"},
    {"cached (deny write), FILEBUFFERS=3", 0x22, "/FILEBUFFERS=3"},
    {"cached (deny read), QUICKSCAN=OFF then ON", 0x32, "/QUICKSCAN=OFF/QUICKSCAN=ON"},
    {"uncached", 0x02, ""},
    {"uncached, FILEBUFFERS=0", 0x02, "/FILEBUFFERS=0"},
    {"shared, uncached", 0x42, ""},
    {"shared, QUICKSCAN=ON, FILEBUFFERS=1", 0x42, "/QUICKSCAN=ON/FILEBUFFERS=1"},
};

struct Sequence {
    uint64_t seed;
    bool text;
    uint32_t recordLength;
    std::string initial;        // the file's bytes before the first step
    std::string driverOptions;  // the sequence's own options, before the configuration's
    TextSettings settings;      // what they set
    std::vector<Step> steps;
};

class Generator {
  public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    Sequence make(uint64_t seed, bool text) {
        Sequence seq;
        seq.seed = seed;
        seq.text = text;
        const uint32_t lengths[] = {1, 4, 10};
        seq.recordLength = lengths[pick(3)];
        if (text && pick(2) == 0) {
            const TextOption& option = kTextOptions[pick(std::size(kTextOptions))];
            seq.driverOptions = std::string("/") + option.text;
            option.apply(seq.settings);
        }
        for (int i = pick(5); i > 0; --i) seq.initial += randomText(seq.recordLength + 3);
        if (text && pick(3) == 0) seq.initial += '\x1A';
        std::unique_ptr<Model> model = makeModel(seq);
        for (int i = 0; i < kStepsPerSequence; ++i) {
            Step s = makeStep(seq, *model);
            model->apply(s);
            seq.steps.push_back(s);
        }
        return seq;
    }

    static std::unique_ptr<Model> makeModel(const Sequence& seq) {
        std::unique_ptr<Model> model;
        if (seq.text)
            model = std::make_unique<TextModel>(seq.recordLength, seq.settings);
        else
            model = std::make_unique<BinaryModel>(seq.recordLength);
        model->bytes = seq.initial;
        model->reopened();
        return model;
    }

    uint32_t pick(std::size_t n) { return static_cast<uint32_t>(random_() % n); }

  private:
    std::string randomText(uint32_t most) {
        static const char kBytes[] = "abcdexyz   \t\t\r\n\x1A";
        std::string text;
        for (uint32_t i = pick(most + 1); i > 0; --i) {
            // Mostly letters; now and then a blank, TAB, CR, LF or Ctrl-Z.
            text += pick(4) ? kBytes[pick(8)] : kBytes[pick(sizeof kBytes - 1)];
        }
        return text;
    }

    // A position near where records or lines are, or anywhere up to past the end.
    uint32_t position(const Sequence& seq, const Model& model) {
        auto size = static_cast<uint32_t>(model.bytes.size());
        if (seq.text && pick(3) != 0) {
            auto starts = static_cast<const TextModel&>(model).lineStarts();
            if (!starts.empty()) return starts[pick(starts.size())];
        }
        if (!seq.text && pick(2) == 0)
            return pick(size / seq.recordLength + 2) * seq.recordLength + 1;
        return pick(size + 2 * seq.recordLength + 2);
    }

    // A record that a rewrite of the line at position would fit exactly.
    std::string fittingRecord(const TextModel& model, uint32_t position) {
        const TextSettings& set = model.settings();
        bool end = false;
        uint32_t old = position ? model.lineRest(position - 1, end) : 0;
        auto t = static_cast<uint32_t>(set.terminator.size());
        if (old < t || old - t > model.L) return randomText(model.L);
        std::string record(old - t, 'q');
        for (char& c : record) c = "abcdxyz"[pick(7)];
        return record;
    }

    Step makeStep(const Sequence& seq, Model& model) {
        Step s;
        const uint32_t L = seq.recordLength;
        switch (pick(20)) {
            case 0:
            case 1:
                s.kind = Kind::add;
                s.record = randomText(L);
                break;
            case 2:
                s.kind = Kind::addLength;
                s.a = pick(L + 3);
                s.record = randomText(L);
                break;
            case 3:
                s.kind = Kind::put;
                break;
            case 4:
            case 5:
                s.kind = Kind::putAt;
                s.a = position(seq, model);
                s.record = seq.text && pick(2) ? fittingRecord(static_cast<TextModel&>(model), s.a)
                                               : randomText(L);
                break;
            case 6:
                s.kind = Kind::putAtLength;
                s.a = position(seq, model);
                s.b = pick(4) == 0 ? 0 : pick(L + 3);
                s.record = randomText(L);
                break;
            case 7:
            case 8:
                s.kind = Kind::getAt;
                s.a = position(seq, model);
                break;
            case 9:
                s.kind = Kind::getAtLength;
                s.a = position(seq, model);
                s.b = pick(L + 3);
                break;
            case 10:
            case 11:
            case 12:
                s.kind = Kind::next;
                break;
            case 13:
                s.kind = seq.text ? Kind::records : Kind::previous;
                break;
            case 14:
                s.kind = pick(2) ? Kind::atEnd : Kind::moreThan;
                s.a = pick(4);
                break;
            case 15: {
                const Kind kinds[] = {Kind::records, Kind::pointer, Kind::bytes};
                s.kind = kinds[pick(3)];
                break;
            }
            case 16:
                s.kind = Kind::setFirst;
                break;
            case 17:
                s.kind = Kind::setAt;
                s.a = position(seq, model);
                break;
            case 18:
                s.kind = Kind::send;
                if (seq.text && pick(2))
                    s.text = kTextOptions[pick(std::size(kTextOptions))].text;
                else
                    s.text = kCoreOptions[pick(std::size(kCoreOptions))];
                break;
            default:
                s.kind = Kind::reopen;
                break;
        }
        // Half the puts write back the record the last read delivered.
        if (s.kind == Kind::put && pick(2)) s.record = randomText(L);
        return s;
    }

    std::mt19937_64 random_;
};

// Runs a sequence's steps against a plug-in under one configuration.
class Runner {
  public:
    Runner(const x9host::Plugin& plugin, const std::string& path, const Sequence& seq,
           const Config& config)
        : plugin_(plugin), path_(path), seq_(seq), config_(config) {
        x9test::writeFile(path, seq.initial);
        decl_ = std::make_unique<Declaration>(x9host::textFieldParams(
            path, static_cast<int32_t>(seq.recordLength), seq.driverOptions + config.options));
    }
    ~Runner() {
        if (decl_) x9host::releaseDeclaration(plugin_, *decl_);
    }

    CallResult open() { return call(Open, {config_.mode}); }
    CallResult close() { return call(Close); }

    Answer run(const Step& s) {
        if (!s.record.empty()) decl_->setRecord(s.record);
        Answer a;
        CallResult r;
        if (s.kind == Kind::reopen) {
            r = close();
            if (r.err == 0) r = open();
        } else {
            std::vector<std::string> strings;
            if (s.kind == Kind::send) strings.push_back(s.text);
            r = call(operationOf(s.kind).code, numbersOf(s), strings);
        }
        a.ret = r.ret;
        a.err = r.err;
        a.str = r.str.value_or("");
        a.strKnown = true;
        a.isRead = isRead(s.kind);
        a.record = decl_->recordText();
        return a;
    }

  private:
    CallResult call(int32_t code, const std::vector<intptr_t>& args = {},
                    const std::vector<std::string>& strings = {}) {
        return x9host::callDriver(plugin_, *decl_, code, args, strings);
    }

    const x9host::Plugin& plugin_;
    const std::string path_;
    const Sequence& seq_;
    const Config& config_;
    std::unique_ptr<Declaration> decl_;
};

// The fault of a run: armed for one step only. With times 2 the call after
// the first failed one fails too: a write-out and the attempt to mend it, as
// on a disk that stays full.
struct Fault {
    std::size_t step = 0;
    FaultKind kind = FaultKind::write;
    uint32_t nth = 1;
    uint32_t bytes = 0;
    int32_t times = 1;
};

const char* faultName(FaultKind kind) {
    return x9host::faultKindName(kind);
}

// A failed step's write torn part way: `got` is `before` with a prefix of
// [offset, offset + length) taken from `after`.
bool tornBetween(const std::string& got, const std::string& before, const std::string& after,
                 uint32_t offset, uint32_t length) {
    for (uint32_t k = 0; k <= length; ++k) {
        std::string mixed = before;
        uint64_t end = std::min<uint64_t>(uint64_t{offset} + k, after.size());
        if (end > offset) {
            if (mixed.size() < end) mixed.resize(end, '\0');
            mixed.replace(offset, end - offset, after.substr(offset, end - offset));
        }
        if (got == mixed) return true;
    }
    return false;
}

// Every close commits the file, which a disk pays for in milliseconds and a
// memory file system not at all; the sequences close and open thousands of
// times.
std::string scratchPrefix() {
    std::error_code ignored;
    bool memory =
        std::filesystem::is_directory("/dev/shm", ignored) && ::access("/dev/shm", W_OK) == 0;
    return memory ? "/dev/shm/x9random" : "x9random";
}

class RandomOperations : public x9test::DriverTest {
  protected:
    void SetUp() override {
        x9test::asciiPlugin();
        DriverTest::SetUp();
        if (const char* text = std::getenv("X9_RANDOM_SEED"))
            firstSeed_ = std::strtoull(text, nullptr, 10);
    }

    const x9host::Plugin& pluginFor(const Sequence& seq) {
        return seq.text ? x9test::asciiPlugin() : x9test::dosPlugin();
    }

    static std::string header(const Sequence& seq, const Config& config) {
        return std::string(seq.text ? "ASCII" : "DOS") + ", seed " + std::to_string(seq.seed) +
               " (X9_RANDOM_SEED=" + std::to_string(seq.seed) + " runs it first), " + config.name +
               ", record length " + std::to_string(seq.recordLength) + ", driver string \"" +
               seq.driverOptions + config.options + "\", initial file " + shown(seq.initial);
    }

    // Runs the sequence under the configuration, with the fault when given;
    // answers the problems found, with the steps up to the first.
    std::string runChecked(const Sequence& seq, const Config& config, const Fault* fault) {
        const std::string path = scratch_.file("random");
        Runner runner(pluginFor(seq), path, seq, config);
        std::unique_ptr<Model> model = Generator::makeModel(seq);
        model->othersMayWrite = !deniesWrite(static_cast<int32_t>(config.mode));
        std::string log;
        auto fail = [&](const std::string& why) {
            return header(seq, config) + "\n" + log + "  => " + why + "\n";
        };
        if (CallResult r = runner.open(); r.err != 0)
            return fail("open answered " + std::to_string(r.err));
        // The fault is armed from its step on until it fires; a reopen
        // disarms it, since a close releases a window it could not write.
        bool armed = false;
        for (std::size_t i = 0; i < seq.steps.size(); ++i) {
            const Step& s = seq.steps[i];
            if (fault && fault->step == i) {
                x9host::FaultEntry entry =
                    x9host::faultEntry(fault->kind, fault->nth, fault->bytes);
                entry.times = fault->times;
                x9host::armFault(entry);
                armed = true;
            }
            if (armed && s.kind == Kind::reopen) {
                x9host::disarmFaults();
                armed = false;
            }
            const std::string before = model->bytes;
            uint32_t offset = 0, length = 0;
            const bool writes = model->writeRange(s, offset, length);
            // What a failed step may leave: the file as it was, or for a
            // failed append that was to replace a trailing Ctrl-Z, without
            // it (the cut back takes the Ctrl-Z too; the text reads the same).
            std::vector<std::string> unchanged{before};
            if (seq.text && appends(s) && !before.empty() && uint8_t(before.back()) == kCtrlZ)
                unchanged.push_back(before.substr(0, before.size() - 1));
            Answer expected = model->apply(s);
            uint64_t firedBefore = x9host::faultsFired();
            Answer got = runner.run(s);
            const bool fired = x9host::faultsFired() != firedBefore;
            log += "  " + describe(s) + " -> " + describe(got) + "\n";
            if (fired) {
                x9host::disarmFaults();
                armed = false;
                log += "    (fault " + std::string(faultName(fault->kind)) + " " +
                       std::to_string(fault->nth) + " fired here)\n";
                // The end test and the count of records answer "none" when
                // the file cannot tell, without an error.
                bool lenient = s.kind == Kind::atEnd || s.kind == Kind::moreThan;
                if (got.err == 0 && !sameAnswer(expected, got) && !lenient)
                    return fail("answered 0 but the model says " + describe(expected));
                // The record buffer is as the failed step left it.
                model->buffer = got.record;
                if (std::string why = resync(runner, *model, path, unchanged, writes, offset,
                                             length, got.err == 0 && !lenient);
                    !why.empty())
                    return fail(why);
                continue;
            }
            if (!sameAnswer(expected, got)) return fail("the model says " + describe(expected));
        }
        x9host::disarmFaults();
        if (CallResult r = runner.close(); r.err != 0)
            return fail("close answered " + std::to_string(r.err));
        std::string bytes = x9test::readFile(path);
        if (bytes != model->bytes)
            return fail("the file holds " + shown(bytes) + ", the model " + shown(model->bytes));
        return {};
    }

    // After a step whose fault fired: the file, closed, holds what it held
    // before the step, what the step was to leave, or the step's write torn
    // part way; the model then takes it as it is, and the file is opened
    // again. A step that answered 0 must have left exactly what it says.
    std::string resync(Runner& runner, Model& model, const std::string& path,
                       const std::vector<std::string>& unchanged, bool writes, uint32_t offset,
                       uint32_t length, bool answeredSuccess) {
        if (CallResult r = runner.close(); r.err != 0)
            return "the close after the fault answered " + std::to_string(r.err);
        std::string bytes = x9test::readFile(path);
        const std::string& before = unchanged.front();
        const std::string& after = model.bytes;
        bool sound = bytes == after;
        for (const std::string& kept : unchanged)
            sound = sound || (!answeredSuccess && bytes == kept);
        if (!answeredSuccess && writes && tornBetween(bytes, before, after, offset, length))
            sound = true;
        if (!sound)
            return "after the fault the file holds " + shown(bytes) + "; before the step it held " +
                   shown(before) + " and the step was to leave " + shown(after);
        model.bytes = bytes;
        model.reopened();
        if (CallResult r = runner.open(); r.err != 0)
            return "the open after the fault answered " + std::to_string(r.err);
        return {};
    }

    template <class Body>
    void forSequences(Body body) {
        const auto deadline = std::chrono::steady_clock::now() + kBudget;
        int run = 0;
        for (; run < kSequences &&
               (run < kFirstSequences || std::chrono::steady_clock::now() < deadline);
             ++run) {
            for (bool text : {false, true}) {
                uint64_t seed = firstSeed_ + static_cast<uint64_t>(run);
                Generator generator(seed * 2 + (text ? 1 : 0));
                Sequence seq = generator.make(seed, text);
                resetHost();
                if (!body(seq, generator)) return;
            }
        }
        std::cout << "random operations: " << run << " seeds from " << firstSeed_ << "\n";
    }

    uint64_t firstSeed_ = 20261213;
    const x9testing::TempFolder scratch_{scratchPrefix()};
};

TEST_F(RandomOperations, EveryCacheConfigurationAnswersAsTheModel) {
    forSequences([&](const Sequence& seq, Generator&) {
        for (const Config& config : kConfigs) {
            std::string problem = runChecked(seq, config, nullptr);
            if (!problem.empty()) {
                ADD_FAILURE() << problem;
                return false;
            }
        }
        return true;
    });
}

TEST_F(RandomOperations, AFaultAnsweredLeavesNothingOffTheGridOrFromNowhere) {
    int fired = 0;
    forSequences([&](const Sequence& seq, Generator& generator) {
        for (const Config& config : kConfigs) {
            Fault fault;
            fault.step = generator.pick(seq.steps.size());
            fault.kind = static_cast<FaultKind>(generator.pick(x9host::kFaultKinds));
            fault.nth = 1 + generator.pick(8);
            fault.bytes = fault.kind == FaultKind::shortWrite ? generator.pick(4) : 0;
            fault.times = 1 + static_cast<int32_t>(generator.pick(2));
            uint64_t firedBefore = x9host::faultsFired();
            std::string problem = runChecked(seq, config, &fault);
            fired += x9host::faultsFired() != firedBefore;
            if (!problem.empty()) {
                ADD_FAILURE() << "fault " << faultName(fault.kind) << " " << fault.nth << " x"
                              << fault.times << " armed at step " << fault.step + 1 << "\n"
                              << problem;
                return false;
            }
        }
        return true;
    });
    std::cout << "random operations: " << fired << " faults fired\n";
    EXPECT_GT(fired, 0);
}

}  // namespace
