// Three writers in processes of their own, in every pair of writer modes
// that admit each other (with a third admitted beside both), put, cut and
// append at random on one file, some killed with SIGKILL part way; a reader
// scans the file with Next meanwhile where the writers let it in. Each
// writer logs every write the driver acknowledged, in the order the writes
// reached the file (a lock of the log file's own is held around the write
// and its log line). Afterwards every acknowledged record is in the file
// once and whole, in its last acknowledged version or a later one its
// killed writer tried; no cut record is back; and the reader got only
// records on the grid: whole ones, or a killed writer's torn one.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "abi/drv_op.h"
#include "abi/open_mode.h"
#include "tests/ascii_fixture.h"

namespace {

using x9host::Declaration;

constexpr uint32_t kLength = 24;
constexpr int kWriters = 3;
constexpr int kOpsEach = 24;

// Writer w's record `seq` in version v: a head that names it, then a letter
// of the record's own, so that a record torn or glued reads differently.
std::string recordOf(int writer, uint32_t seq, uint32_t version) {
    char head[32];
    std::snprintf(head, sizeof head, "W%d-%05u-v%02u-", writer, seq, version);
    std::string text(head);
    text.resize(kLength, static_cast<char>('a' + seq % 26));
    return text;
}

struct Parsed {
    int writer = -1;
    uint32_t seq = 0;
    uint32_t version = 0;
};

// A whole record, as recordOf writes it.
bool parseWhole(const std::string& text, Parsed& p) {
    unsigned seq = 0, version = 0;
    int writer = -1;
    if (text.size() != kLength ||
        std::sscanf(text.c_str(), "W%d-%5u-v%2u-", &writer, &seq, &version) != 3)
        return false;
    p = {writer, seq, version};
    return text == recordOf(writer, seq, version);
}

// The start of a record as a writer killed in the middle of writing it
// leaves it: some first bytes of a record of some version, then blanks
// (the blank-padded rest a read or the grid completion gives) or nothing.
bool tornRecord(const std::string& text) {
    const std::size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos || end >= kLength) return false;
    const std::string head = text.substr(0, end + 1);
    // The head's shape as far as it goes, then the record it names.
    const std::string shape = "W0-00000-v00-";
    for (std::size_t i = 0; i < head.size() && i < shape.size(); ++i) {
        const bool digit = shape[i] == '0';
        if (digit ? !std::isdigit(static_cast<unsigned char>(head[i])) : head[i] != shape[i])
            return false;
    }
    if (head.size() <= shape.size()) return true;
    unsigned seq = 0, version = 0;
    int writer = -1;
    if (std::sscanf(head.c_str(), "W%d-%5u-v%2u-", &writer, &seq, &version) != 3) return false;
    return recordOf(writer, seq, version).compare(0, head.size(), head) == 0;
}

struct PluginCase {
    const char* name;
    const x9host::Plugin& (*plugin)();
    bool text;
};
const PluginCase kBinary{"binary", x9test::dosPlugin, false};
const PluginCase kText{"text", x9test::asciiPlugin, true};

x9host::CallResult op(const PluginCase& p, Declaration& decl, int32_t code,
                      const std::vector<intptr_t>& args = {}) {
    return x9host::callDriver(p.plugin(), decl, code, args);
}

// One writer's process: random appends, puts of its own records and cuts of
// a record it has just appended, each under the log's lock with its log line;
// a byte on `progress` after each. Ends with the count of writes that did not
// answer 0.
[[noreturn]] void writeAtRandom(const PluginCase& p, const std::string& path, int32_t mode,
                                int writer, uint32_t seed, const std::string& logPath,
                                int progress) {
    // An open of the log's own: a lock of it (flock) belongs to the open,
    // which a descriptor inherited from the parent would share.
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (logFd < 0) std::_Exit(103);
    Declaration decl(x9host::textFieldParams(path, kLength));
    if (op(p, decl, Open, {mode}).err != 0) std::_Exit(100);
    std::mt19937 random(seed);
    struct Own {
        uint32_t seq;
        intptr_t position;
        uint32_t version;
    };
    std::vector<Own> own;
    int failures = 0;
    auto log = [&](const std::string& line) {
        const std::string text = line + "\n";
        if (::write(logFd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::_Exit(101);
    };
    for (uint32_t seq = 0; seq < kOpsEach; ++seq) {
        const uint32_t roll = random() % 10;
        ::flock(logFd, LOCK_EX);
        // A text rewrite in place measures the old line: a write-only open
        // cannot.
        if (roll < 3 && !own.empty() && (!p.text || opensForReading(mode))) {
            Own& target = own[random() % own.size()];
            // An open that reads reads the record before it puts the new
            // version, which loads its window with records of others.
            if (opensForReading(mode)) {
                Parsed got;
                if (op(p, decl, GetAt, {target.position}).err != 0 ||
                    !parseWhole(decl.recordText(), got) || got.writer != writer ||
                    got.seq != target.seq || got.version < target.version)
                    ++failures;
            }
            decl.setRecord(recordOf(writer, target.seq, target.version + 1));
            if (op(p, decl, PutAt, {target.position}).err == 0) {
                ++target.version;
                log("P " + std::to_string(writer) + " " + std::to_string(target.seq) + " " +
                    std::to_string(target.version));
            } else {
                ++failures;
            }
        } else {
            decl.setRecord(recordOf(writer, seq, 0));
            if (op(p, decl, Add).err == 0) {
                const intptr_t position = op(p, decl, Pointer).ret;
                if (roll == 9) {
                    // The record just appended is cut again (nobody else
                    // wrote since: the log's lock is held); logged once cut,
                    // so that a writer killed in between leaves a record
                    // the log never acknowledged.
                    if (op(p, decl, PutAtLength, {position, 0}).err == 0)
                        log("C " + std::to_string(writer) + " " + std::to_string(seq));
                    else
                        ++failures;
                } else {
                    log("A " + std::to_string(writer) + " " + std::to_string(seq));
                    own.push_back({seq, position, 0});
                }
            } else {
                ++failures;
            }
        }
        ::flock(logFd, LOCK_UN);
        if (::write(progress, "+", 1) != 1) std::_Exit(102);
    }
    failures += op(p, decl, Close).err != 0;
    std::_Exit(failures);
}

// The writer modes: write only or read and write, with each sharing that
// lets others write.
const int32_t kModes[] = {0x01, 0x02, 0x31, 0x32, 0x41, 0x42};

bool admits(int32_t a, int32_t b) {
    return !(deniesRead(a) && opensForReading(b)) && !(deniesRead(b) && opensForReading(a));
}

struct Round {
    const PluginCase* plugin;
    int32_t modes[kWriters];
    int killAfter[kWriters];  // -1: not killed
    bool readerBeside;
};

class ManyWriters : public x9test::TextDriverTest {
  protected:
    // Runs the round; answers the problems found, "" when none.
    std::string run(const Round& round, uint32_t seed);
};

std::string ManyWriters::run(const Round& round, uint32_t seed) {
    const PluginCase& p = *round.plugin;
    const std::string path = dir.file("many");
    const std::string logPath = dir.file("many.log");
    x9test::writeFile(path, "");
    x9test::writeFile(logPath, "");
    pid_t pids[kWriters];
    int progress[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return "no pipe";
        pids[w] = ::fork();
        if (pids[w] == 0) {
            ::close(pipeFds[0]);
            writeAtRandom(p, path, round.modes[w], w, seed * 7 + static_cast<uint32_t>(w), logPath,
                          pipeFds[1]);
        }
        ::close(pipeFds[1]);
        progress[w] = pipeFds[0];
        ::fcntl(progress[w], F_SETFL, O_NONBLOCK);
    }

    std::string problems;
    Declaration reader(x9host::textFieldParams(path, kLength));
    bool readerOpen = round.readerBeside && op(p, reader, Open, {0x40}).err == 0;
    if (round.readerBeside && !readerOpen) problems += "the reader was refused; ";
    if (readerOpen) op(p, reader, SetFirst);
    int done[kWriters] = {};
    bool ended[kWriters] = {};
    int status[kWriters] = {};
    for (int turns = 0; turns < 200000; ++turns) {
        bool all = true;
        for (int w = 0; w < kWriters; ++w) {
            if (ended[w]) continue;
            char bytes[64];
            for (ssize_t n; (n = ::read(progress[w], bytes, sizeof bytes)) > 0;) done[w] += n;
            if (round.killAfter[w] >= 0 && done[w] >= round.killAfter[w]) ::kill(pids[w], SIGKILL);
            ended[w] = ::waitpid(pids[w], &status[w], WNOHANG) == pids[w];
            all = all && ended[w];
        }
        if (readerOpen) {
            const x9host::CallResult r = op(p, reader, Next);
            if (r.err == 0) {
                Parsed parsed;
                const std::string got = reader.recordText();
                if (!parseWhole(got, parsed) && !tornRecord(got))
                    problems += "the reader got \"" + got + "\"; ";
            } else if (r.err != kErrEndOfFile) {
                problems += "next answered " + std::to_string(r.err) + "; ";
            }
        }
        if (all) break;
        if (!readerOpen) sched_yield();
    }
    for (int w = 0; w < kWriters; ++w) {
        if (!ended[w]) {
            ::kill(pids[w], SIGKILL);
            ::waitpid(pids[w], &status[w], 0);
            problems += "writer " + std::to_string(w) + " never ended; ";
        }
        ::close(progress[w]);
        const bool killed = WIFSIGNALED(status[w]);
        if (!killed && !(WIFEXITED(status[w]) && WEXITSTATUS(status[w]) == 0))
            problems += "writer " + std::to_string(w) + " ended with " +
                        std::to_string(WEXITSTATUS(status[w])) + "; ";
    }
    if (readerOpen) op(p, reader, Close);

    // What the log acknowledged, in the order it reached the file.
    std::map<std::pair<int, uint32_t>, uint32_t> live;  // record -> last acknowledged version
    std::set<std::pair<int, uint32_t>> cut;
    std::istringstream logText(x9test::readFile(logPath));
    for (std::string kind; logText >> kind;) {
        int w = 0;
        uint32_t seq = 0, version = 0;
        logText >> w >> seq;
        if (kind == "A") live[{w, seq}] = 0;
        if (kind == "P") logText >> version, live[{w, seq}] = version;
        if (kind == "C") live.erase({w, seq}), cut.insert({w, seq});
    }

    // The file, as records: lines, or slots of the record length.
    const std::string bytes = x9test::readFile(path);
    std::vector<std::string> records;
    if (p.text) {
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t end = bytes.find("\r\n", at);
            if (end == std::string::npos) end = bytes.size();
            std::string line = bytes.substr(at, end - at);
            line.resize(std::max<std::size_t>(line.size(), kLength), ' ');
            records.push_back(line);
            at = end + 2;
        }
    } else {
        for (std::size_t at = 0; at < bytes.size(); at += kLength) {
            std::string slot = bytes.substr(at, kLength);
            slot.resize(kLength, ' ');
            records.push_back(slot);
        }
    }
    std::map<std::pair<int, uint32_t>, int> seen;
    for (const std::string& record : records) {
        Parsed parsed;
        if (parseWhole(record, parsed)) {
            const std::pair<int, uint32_t> id{parsed.writer, parsed.seq};
            if (++seen[id] == 2) problems += "record " + record + " twice; ";
            auto it = live.find(id);
            if (it != live.end() && parsed.version < it->second)
                problems += "record " + record + " lost a put; ";
            if (cut.count(id)) problems += "cut record " + record + " is back; ";
        } else if (!tornRecord(record)) {
            problems += "the file holds \"" + record + "\"; ";
        }
    }
    for (const auto& [id, version] : live)
        if (!seen.count(id))
            problems +=
                "acknowledged record " + recordOf(id.first, id.second, version) + " is missing; ";
    if (live.empty()) problems += "no write was acknowledged; ";
    return problems;
}

TEST_F(ManyWriters, EveryAcknowledgedWriteStaysAndTheReaderStaysOnTheGrid) {
    std::mt19937 random(53);
    int rounds = 0;
    for (std::size_t a = 0; a < std::size(kModes); ++a) {
        for (std::size_t b = a; b < std::size(kModes); ++b) {
            if (!admits(kModes[a], kModes[b])) continue;
            Round round{};
            round.modes[0] = kModes[a];
            round.modes[1] = kModes[b];
            // A third writer that both admit.
            std::vector<int32_t> thirds;
            for (int32_t c : kModes)
                if (admits(c, kModes[a]) && admits(c, kModes[b])) thirds.push_back(c);
            round.modes[2] = thirds[random() % thirds.size()];
            round.readerBeside = true;
            for (int32_t mode : round.modes)
                round.readerBeside = round.readerBeside && !deniesRead(mode);
            round.plugin = rounds % 2 == 1 ? &kText : &kBinary;
            for (int& kill : round.killAfter)
                kill = random() % 3 == 0 ? static_cast<int>(random() % kOpsEach) : -1;
            char name[96];
            std::snprintf(name, sizeof name, "%s, writers 0x%02X 0x%02X 0x%02X, kills %d %d %d%s",
                          round.plugin->name, round.modes[0], round.modes[1], round.modes[2],
                          round.killAfter[0], round.killAfter[1], round.killAfter[2],
                          round.readerBeside ? ", a reader beside" : "");
            SCOPED_TRACE(name);
            EXPECT_EQ(run(round, static_cast<uint32_t>(rounds)), "");
            ++rounds;
        }
    }
    EXPECT_EQ(rounds, 15);
}

}  // namespace
