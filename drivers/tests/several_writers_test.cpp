// Several opens writing one file, through the real file system: writers whose
// sharing admits each other, in turns and in two processes at once; a writer
// killed in the middle of a large append, and the readers and writer after
// it; write-only appends; a reader while another open cuts the file and
// appends. No open may lose a record a driver acknowledged, and no reader may
// be handed one nobody finished.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "abi/drv_op.h"
#include "abi/open_mode.h"
#include "tests/ascii_fixture.h"

namespace {

using x9host::Declaration;

struct PluginCase {
    const char* name;
    const x9host::Plugin& (*plugin)();
    bool text;
};
const PluginCase kPlugins[] = {
    {"binary", x9test::dosPlugin, false},
    {"text", x9test::asciiPlugin, true},
};

constexpr uint32_t kLength = 24;

// Writer w's record i: who wrote it and its number, then a letter of its
// own, so that a record torn, glued or written over reads differently.
std::string recordOf(char writer, uint32_t i, uint32_t length = kLength) {
    char head[16];
    std::snprintf(head, sizeof head, "%c%06u-", writer, i);
    std::string text(head);
    text.resize(length, static_cast<char>('a' + i % 26));
    return text;
}

x9host::CallResult op(const PluginCase& p, Declaration& decl, int32_t code,
                      const std::vector<intptr_t>& args = {}) {
    return x9host::callDriver(p.plugin(), decl, code, args);
}

// Every record of the file, read with Next in an open that denies nothing.
std::vector<std::string> recordsOf(const PluginCase& p, const std::string& path,
                                   uint32_t length = kLength) {
    Declaration reader(x9host::textFieldParams(path, static_cast<int>(length)));
    std::vector<std::string> records;
    if (op(p, reader, Open, {0x40}).err != 0) return {"(the file does not open)"};
    op(p, reader, SetFirst);
    while (op(p, reader, Next).err == 0) records.push_back(reader.recordText());
    op(p, reader, Close);
    x9host::releaseDeclaration(p.plugin(), reader);
    return records;
}

// The writer modes: write only or read and write, with every sharing value.
std::vector<int32_t> writerModes() {
    std::vector<int32_t> modes;
    for (int32_t sharing : {0x00, 0x10, 0x20, 0x30, 0x40})
        for (int32_t access : {kOpenWrite, kOpenReadWrite}) modes.push_back(sharing | access);
    return modes;
}

// Appends `count` records of writer `who` in its own process, and ends
// with the number of appends that did not answer 0.
[[noreturn]] void appendAlone(const PluginCase& p, const std::string& path, int32_t mode, char who,
                              uint32_t count) {
    Declaration decl(x9host::textFieldParams(path, kLength));
    int failures = op(p, decl, Open, {mode}).err != 0 ? 1 : 0;
    for (uint32_t i = 0; i < count && failures == 0; ++i) {
        decl.setRecord(recordOf(who, i));
        failures += op(p, decl, Add).err != 0;
    }
    failures += op(p, decl, Close).err != 0;
    x9host::releaseDeclaration(p.plugin(), decl);
    std::_Exit(failures);
}

class SeveralWriters : public x9test::TextDriverTest {};

// Two opens whose sharing lets each other write append in turns; every add
// answers 0, so the file must hold every record, each once.
TEST_F(SeveralWriters, WritersInTurnsKeepEveryAcknowledgedRecord) {
    int pairs = 0;
    for (const PluginCase& p : kPlugins) {
        for (int32_t modeA : writerModes()) {
            for (int32_t modeB : writerModes()) {
                char name[64];
                std::snprintf(name, sizeof name, "%s, A 0x%02X, B 0x%02X", p.name, modeA, modeB);
                SCOPED_TRACE(name);
                const std::string path = dir.file("turns");
                x9test::writeFile(path, "");
                Declaration a(x9host::textFieldParams(path, kLength));
                Declaration b(x9host::textFieldParams(path, kLength));
                ASSERT_EQ(op(p, a, Open, {modeA}).err, 0);
                const bool admitted = op(p, b, Open, {modeB}).err == 0;
                if (admitted) {
                    ++pairs;
                    for (uint32_t i = 0; i < 3; ++i) {
                        a.setRecord(recordOf('A', i));
                        EXPECT_EQ(op(p, a, Add).err, 0);
                        b.setRecord(recordOf('B', i));
                        EXPECT_EQ(op(p, b, Add).err, 0);
                    }
                    EXPECT_EQ(op(p, b, Close).err, 0);
                }
                EXPECT_EQ(op(p, a, Close).err, 0);
                x9host::releaseDeclaration(p.plugin(), a);
                x9host::releaseDeclaration(p.plugin(), b);
                if (!admitted) continue;
                std::vector<std::string> expected;
                for (uint32_t i = 0; i < 3; ++i) {
                    expected.push_back(recordOf('A', i));
                    expected.push_back(recordOf('B', i));
                }
                EXPECT_EQ(recordsOf(p, path), expected);
            }
        }
    }
    // Of the six modes that let others write (deny read, deny none, no
    // sharing bits; each write only or read and write), every pair but the
    // eleven in which a deny-read open meets one that reads.
    EXPECT_EQ(pairs, 2 * (36 - 11));
}

// Two processes append at once through opens that admit each other; each
// record must be in the file once, whole, in its writer's order.
TEST_F(SeveralWriters, WritersInTwoProcessesAtOnceKeepEveryRecord) {
    const int32_t pairs[][2] = {{0x42, 0x42}, {0x32, 0x41}, {0x02, 0x42}, {0x31, 0x01}};
    constexpr uint32_t kEach = 400;
    for (const PluginCase& p : kPlugins) {
        for (const auto& pair : pairs) {
            char name[64];
            std::snprintf(name, sizeof name, "%s, 0x%02X beside 0x%02X", p.name, pair[0], pair[1]);
            SCOPED_TRACE(name);
            const std::string path = dir.file("together");
            x9test::writeFile(path, "");
            pid_t writers[2];
            for (int w = 0; w < 2; ++w) {
                writers[w] = ::fork();
                ASSERT_GE(writers[w], 0);
                if (writers[w] == 0)
                    appendAlone(p, path, pair[w], static_cast<char>('A' + w), kEach);
            }
            for (pid_t writer : writers) {
                int status = -1;
                ::waitpid(writer, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "a writer's open or append failed";
            }
            uint32_t seen[2] = {0, 0};
            std::string wrong;
            for (const std::string& record : recordsOf(p, path)) {
                const int w = record[0] - 'A';
                if ((w != 0 && w != 1) || record != recordOf(record[0], seen[w])) {
                    if (wrong.empty()) wrong = record;
                    continue;
                }
                ++seen[w];
            }
            EXPECT_EQ(wrong, "");
            EXPECT_EQ(seen[0], kEach);
            EXPECT_EQ(seen[1], kEach);
        }
    }
}

// A writer of large records killed in the middle of an append leaves a
// torn record behind; what it acknowledged reads back, and so does what a
// later writer appends.
TEST_F(SeveralWriters, AWriterKilledMidAppendCostsNothingAcknowledged) {
    constexpr uint32_t kLarge = 256 * 1024;
    std::mt19937 random(44);
    for (const PluginCase& p : kPlugins) {
        for (int kill = 0; kill < 3; ++kill) {
            SCOPED_TRACE(std::string(p.name) + ", kill " + std::to_string(kill));
            const std::string path = dir.file("killed");
            x9test::writeFile(path, "");
            int acknowledged[2];
            ASSERT_EQ(::pipe(acknowledged), 0);
            const pid_t writer = ::fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                ::close(acknowledged[0]);
                Declaration decl(x9host::textFieldParams(path, kLarge));
                if (op(p, decl, Open, {0x42}).err != 0) std::_Exit(1);
                for (uint32_t i = 0;; ++i) {
                    decl.setRecord(recordOf('K', i, kLarge));
                    if (op(p, decl, Add).err != 0) std::_Exit(1);
                    // One byte for each record acknowledged.
                    if (::write(acknowledged[1], "+", 1) != 1) std::_Exit(1);
                }
            }
            ::close(acknowledged[1]);
            // Killed once the file has passed a point somewhere in its
            // fourth to eighth record: most likely in the middle of one.
            const off_t point = static_cast<off_t>(3 * kLarge + random() % (5 * kLarge));
            int status = 0;
            bool ended = false;
            for (struct stat info{};
                 !ended && ::stat(path.c_str(), &info) == 0 && info.st_size < point;) {
                ended = ::waitpid(writer, &status, WNOHANG) == writer;
                sched_yield();
            }
            ASSERT_FALSE(ended) << "the writer ended before it was killed";
            ::kill(writer, SIGKILL);
            ::waitpid(writer, &status, 0);
            uint32_t written = 0;
            char plus[256];
            for (ssize_t n; (n = ::read(acknowledged[0], plus, sizeof plus)) > 0;)
                written += static_cast<uint32_t>(n);
            ::close(acknowledged[0]);

            Declaration later(x9host::textFieldParams(path, kLarge));
            ASSERT_EQ(op(p, later, Open, {0x42}).err, 0);
            later.setRecord(recordOf('L', 0, kLarge));
            EXPECT_EQ(op(p, later, Add).err, 0);
            EXPECT_EQ(op(p, later, Close).err, 0);
            x9host::releaseDeclaration(p.plugin(), later);

            const std::vector<std::string> records = recordsOf(p, path, kLarge);
            ASSERT_GE(records.size(), written + 1);
            for (uint32_t i = 0; i < written; ++i)
                EXPECT_TRUE(records[i] == recordOf('K', i, kLarge)) << "record " << i;
            // At most the torn record between them, and the later one last.
            EXPECT_LE(records.size(), written + 2);
            EXPECT_TRUE(records.back() == recordOf('L', 0, kLarge)) << "the later record";
        }
    }
}

// The ordinary log file: appends through an open that may only write, to
// a text file that ends in a line, in a Ctrl-Z, or in a line without its
// terminator.
TEST_F(SeveralWriters, AWriteOnlyTextOpenAppends) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"a line", "abc\r\n", "abc\r\nnew\r\nnext\r\n"},
        {"a trailing Ctrl-Z", "abc\r\n\x1a", "abc\r\nnew\r\nnext\r\n"},
        {"a torn line", "abc", "abc\r\nnew\r\nnext\r\n"},
        {"nothing", "", "new\r\nnext\r\n"},
    };
    for (int32_t mode : {0x11, 0x41}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            const std::string path = dir.file("log.txt");
            x9test::writeFile(path, c.before);
            Declaration decl(x9host::textFieldParams(path, 10));
            ASSERT_EQ(op(kPlugins[1], decl, Open, {mode}).err, 0);
            for (const char* line : {"new", "next"}) {
                decl.setRecord(line);
                EXPECT_EQ(op(kPlugins[1], decl, Add).err, 0);
            }
            EXPECT_EQ(op(kPlugins[1], decl, Close).err, 0);
            x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
            EXPECT_EQ(x9test::readFile(path), c.after);
        }
    }
}

// A reader that read five records; another open cuts the file to them and
// appends ten more. The reader's Nexts at the cut end answer 33 without
// moving on, and it then reads the ten from the first.
TEST_F(SeveralWriters, AReaderGoesOnWhereTheFileWasCut) {
    for (const PluginCase& p : kPlugins) {
        SCOPED_TRACE(p.name);
        const std::string path = dir.file("cut");
        std::string bytes;
        for (uint32_t i = 0; i < 8; ++i) bytes += recordOf('O', i) + (p.text ? "\r\n" : "");
        x9test::writeFile(path, bytes);
        const uint32_t cutAt = 5 * (kLength + (p.text ? 2 : 0));
        Declaration reader(x9host::textFieldParams(path, kLength));
        Declaration other(x9host::textFieldParams(path, kLength));
        ASSERT_EQ(op(p, reader, Open, {0x00}).err, 0);
        ASSERT_EQ(op(p, other, Open, {0x42}).err, 0);
        op(p, reader, SetFirst);
        for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(op(p, reader, Next).err, 0);
        ASSERT_EQ(op(p, other, PutAtLength, {cutAt + 1, 0}).err, 0);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(op(p, reader, Next).err, kErrEndOfFile);
            EXPECT_EQ(+reader.block()->nextPosition, cutAt + 1);
        }
        for (uint32_t i = 0; i < 10; ++i) {
            other.setRecord(recordOf('N', i));
            ASSERT_EQ(op(p, other, Add).err, 0);
        }
        // The reader's size is the one it took at open: it reads up to it.
        for (uint32_t i = 0; i < 3; ++i) {
            ASSERT_EQ(op(p, reader, Next).err, 0);
            EXPECT_EQ(reader.recordText(), recordOf('N', i));
        }
        for (Declaration* decl : {&reader, &other}) {
            EXPECT_EQ(op(p, *decl, Close).err, 0);
            x9host::releaseDeclaration(p.plugin(), *decl);
        }
    }
}

// A plain program cuts the file in the middle of a record under a reader
// that reads ahead: the reader may still see whole records of what was
// there, but never a record cut short by the file's real end.
TEST_F(SeveralWriters, ARecordCutShortByThePlainEndIsNoRecord) {
    for (const PluginCase& p : kPlugins) {
        SCOPED_TRACE(p.name);
        const std::string path = dir.file("plain-cut");
        const uint32_t stride = kLength + (p.text ? 2 : 0);
        std::string bytes;
        for (uint32_t i = 0; i < 5000; ++i) bytes += recordOf('O', i) + (p.text ? "\r\n" : "");
        x9test::writeFile(path, bytes);
        Declaration reader(x9host::textFieldParams(path, kLength));
        ASSERT_EQ(op(p, reader, Open, {0x20}).err, 0);
        op(p, reader, SetFirst);
        for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(op(p, reader, Next).err, 0);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(4000 * stride + 18)), 0);
        uint32_t read = 3;
        for (; op(p, reader, Next).err == 0; ++read)
            ASSERT_EQ(reader.recordText(), recordOf('O', read));
        EXPECT_GE(read, 4000u);
        EXPECT_EQ(op(p, reader, Close).err, 0);
        x9host::releaseDeclaration(p.plugin(), reader);
    }
}

}  // namespace
