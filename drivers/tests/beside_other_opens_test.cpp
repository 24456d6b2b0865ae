// One open's writes beside another open's, the other in a process of its
// own: where the sharing lets others write, every write of an open reaches
// the file at once and carries only its own bytes, so that no later
// write-out of a window takes back what the other acknowledged meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "abi/drv_op.h"
#include "tests/ascii_fixture.h"

namespace {

using x9host::Declaration;

// One operation of a script and the answer it must have; `record`, when
// set, is put in the record buffer first.
struct Step {
    int32_t code;
    std::vector<intptr_t> args = {};
    const char* record = nullptr;
    int32_t answer = 0;
};

// Runs the steps on the declaration; the first step that answered otherwise
// than expected, as text, or "" when all did.
std::string runSteps(const x9host::Plugin& plugin, Declaration& decl,
                     const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.record) decl.setRecord(step.record);
        const int32_t answer = x9host::callDriver(plugin, decl, step.code, step.args).err;
        if (answer != step.answer)
            return "step " + std::to_string(i) + " (operation " + std::to_string(step.code) +
                   ") answered " + std::to_string(answer);
    }
    return "";
}

// The steps of another open, in a process of its own, from its Open to its
// Close; whether every step answered as expected.
bool inAnotherProcess(const x9host::Plugin& plugin, const std::string& path, uint32_t length,
                      int32_t mode, const std::vector<Step>& steps) {
    const pid_t other = ::fork();
    if (other < 0) return false;
    if (other == 0) {
        Declaration decl(x9host::textFieldParams(path, static_cast<int>(length)));
        std::vector<Step> all{{Open, {mode}}};
        all.insert(all.end(), steps.begin(), steps.end());
        all.push_back({Close});
        const bool right = runSteps(plugin, decl, all).empty();
        std::_Exit(right ? 0 : 1);
    }
    int status = -1;
    ::waitpid(other, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct BesideCase {
    const char* name;
    bool text;
    const char* before;
    int32_t modeA;
    std::vector<Step> stepsA;  // before the other open's steps
    int32_t modeB;
    std::vector<Step> stepsB;
    const char* after;  // the file once both have closed
};

class BesideOtherOpens : public x9test::TextDriverTest {};

// A writes through an open that caches and lets others write (deny read),
// B writes in another process and closes, then A closes: the file holds
// both opens' writes.
TEST_F(BesideOtherOpens, AWriteNeverTakesBackWhatAnotherOpenWrote) {
    const std::string blocks = "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD";
    const std::vector<Step> putFirst = {{SetFirst}, {Next}, {Put, {}, "A2"}};
    const BesideCase cases[] = {
        {"binary put beside a put",
         false,
         blocks.c_str(),
         0x32,
         putFirst,
         0x41,
         {{PutAt, {17}, "C2"}},
         "A2      BBBBBBBBC2      DDDDDDDD"},
        {"binary put beside a no-sharing put",
         false,
         blocks.c_str(),
         0x32,
         putFirst,
         0x01,
         {{PutAt, {17}, "C2"}},
         "A2      BBBBBBBBC2      DDDDDDDD"},
        {"binary put beside a cut and an append",
         false,
         blocks.c_str(),
         0x32,
         putFirst,
         0x41,
         {{PutAtLength, {9, 0}}, {Add, {}, "E"}},
         "A2      E       "},
        {"binary put into an empty file beside an append",
         false,
         "",
         0x32,
         {{PutAt, {1}, "A1"}},
         0x41,
         {{Add, {}, "B1"}},
         "A1      B1      "},
        {"binary append beside an append",
         false,
         "",
         0x31,
         {{Add, {}, "A1"}},
         0x41,
         {{Add, {}, "B1"}},
         "A1      B1      "},
        {"text put beside a cut",
         true,
         "one\r\ntwo\r\n",
         0x32,
         {{SetFirst}, {Next}, {Put, {}, "ONE"}},
         0x41,
         {{PutAtLength, {6, 0}}},
         "ONE\r\n"},
        {"text rewrite beside a cut",
         true,
         "one\r\ntwo\r\n",
         0x32,
         {{PutAt, {6}, "TWO"}},
         0x01,
         {{PutAtLength, {6, 0}}},
         "one\r\n"},
    };
    for (const BesideCase& c : cases) {
        SCOPED_TRACE(c.name);
        const x9host::Plugin& plugin = c.text ? x9test::asciiPlugin() : x9test::dosPlugin();
        const std::string path = dir.file("beside");
        x9test::writeFile(path, c.before);
        Declaration a(x9host::textFieldParams(path, 8));
        std::vector<Step> stepsA{{Open, {c.modeA}}};
        stepsA.insert(stepsA.end(), c.stepsA.begin(), c.stepsA.end());
        ASSERT_EQ(runSteps(plugin, a, stepsA), "");
        EXPECT_TRUE(inAnotherProcess(plugin, path, 8, c.modeB, c.stepsB))
            << "a step of the other open answered otherwise";
        EXPECT_EQ(x9host::callDriver(plugin, a, Close).err, 0);
        EXPECT_EQ(x9test::readFile(path), c.after);
    }
}

// A reader that has read a short last record (a torn one) goes on on the
// record grid once another process appends: it reads the new records, never
// bytes of two records as one, nor the terminator that ends a torn line as
// an empty line.
TEST_F(BesideOtherOpens, AReaderStaysOnTheGridWhenAnotherOpenAppends) {
    struct ReaderCase {
        const char* name;
        bool text;
        const char* before;
        int32_t writerMode;
        std::vector<std::string> records;  // the reader's, from the first
    };
    const ReaderCase cases[] = {
        {"binary beside a deny-none appender",
         false,
         "AAAAAAAAbbb",
         0x42,
         {"AAAAAAAA", "bbb     ", "NEW1    ", "NEW2    "}},
        {"binary beside a no-sharing appender",
         false,
         "AAAAAAAAbbb",
         0x01,
         {"AAAAAAAA", "bbb     ", "NEW1    ", "NEW2    "}},
        {"text beside a deny-none appender",
         true,
         "ab\r\ntw",
         0x42,
         {"ab      ", "tw      ", "NEW1    ", "NEW2    "}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const x9host::Plugin& plugin = c.text ? x9test::asciiPlugin() : x9test::dosPlugin();
        const std::string path = dir.file("grid");
        x9test::writeFile(path, c.before);
        Declaration reader(x9host::textFieldParams(path, 8));
        ASSERT_EQ(runSteps(plugin, reader, {{Open, {0x40}}, {SetFirst}}), "");
        std::vector<std::string> got;
        auto readOn = [&] {
            for (int guard = 0; guard < 10; ++guard) {
                if (x9host::callDriver(plugin, reader, Next).err != 0) return;
                got.push_back(reader.recordText());
            }
        };
        readOn();
        EXPECT_TRUE(inAnotherProcess(plugin, path, 8, c.writerMode,
                                     {{Add, {}, "NEW1"}, {Add, {}, "NEW2"}}));
        readOn();
        EXPECT_EQ(got, c.records);
        EXPECT_EQ(x9host::callDriver(plugin, reader, Close).err, 0);
    }
}

// Previous from the end treats a torn tail as Next does: a record of its
// own on the grid, then the whole records before it.
TEST_F(BesideOtherOpens, PreviousOverATornTailStaysOnTheGrid) {
    const std::string path = dir.file("previous");
    x9test::writeFile(path, "AAAAAAAABBBBBBBBccc");
    for (int32_t mode : {0x12, 0x40}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Declaration decl(x9host::textFieldParams(path, 8));
        ASSERT_EQ(runSteps(x9test::dosPlugin(), decl, {{Open, {mode}}, {SetFirst}}), "");
        std::vector<std::string> got;
        for (int i = 0; i < 4 && x9host::callDriver(x9test::dosPlugin(), decl, Previous).err == 0;
             ++i)
            got.push_back(decl.recordText());
        EXPECT_EQ(got, (std::vector<std::string>{"ccc     ", "BBBBBBBB", "AAAAAAAA"}));
        EXPECT_EQ(x9host::callDriver(x9test::dosPlugin(), decl, Close).err, 0);
    }
}

// A write-only text append looks at the file's last bytes with the lines
// its own window still holds: after a change of terminator the earlier
// lines are one line without it, which the append ends first.
TEST_F(BesideOtherOpens, AWriteOnlyAppendLooksWithItsOwnUnwrittenLines) {
    for (int32_t mode : {0x01, 0x11, 0x21, 0x31, 0x41, 0x22}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string path = dir.file("own-lines");
        x9test::writeFile(path, "ab\r\n");
        Declaration decl(x9host::textFieldParams(path, 8));
        ASSERT_EQ(runSteps(x9test::asciiPlugin(), decl, {{Open, {mode}}, {Add, {}, "cd"}}), "");
        EXPECT_EQ(
            x9host::callDriver(x9test::asciiPlugin(), decl, Send, {}, {"ENDOFRECORD=1,59"}).err, 0);
        EXPECT_EQ(runSteps(x9test::asciiPlugin(), decl, {{Add, {}, "ef"}, {Close}}), "");
        EXPECT_EQ(x9test::readFile(path), "ab\r\ncd\r\n;ef;");
    }
}

// Another program renames a file over the name while a write-only open
// appends: the other file's last bytes never decide where the open's own
// line goes, nor whether a terminator goes before it.
TEST_F(BesideOtherOpens, AFileRenamedOverTheNameDecidesNothing) {
    for (int32_t mode : {0x01, 0x11, 0x21, 0x31, 0x41}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string path = dir.file("renamed");
        const std::string kept = dir.file("renamed-own");
        const std::string other = dir.file("renamed-other");
        std::remove(kept.c_str());
        x9test::writeFile(path, "one\r\n");
        ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
        Declaration decl(x9host::textFieldParams(path, 8));
        ASSERT_EQ(runSteps(x9test::asciiPlugin(), decl, {{Open, {mode}}}), "");
        x9test::writeFile(other, "abcdefgh");
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
        EXPECT_EQ(runSteps(x9test::asciiPlugin(), decl, {{Add, {}, "NEW"}, {Close}}), "");
        EXPECT_EQ(x9test::readFile(kept), "one\r\nNEW\r\n");
        EXPECT_EQ(x9test::readFile(path), "abcdefgh");
    }
}

// A write-only append in another process, beside an open that denies
// reading (which also keeps out any open of the name for reading), still
// finds what ends the file: it ends a torn line before its own, and takes
// the place of the trailing Ctrl-Z that ends the text.
TEST_F(BesideOtherOpens, AWriteOnlyAppendLooksBesideAnOpenThatDeniesReading) {
    struct Tail {
        const char* name;
        const char* before;
        const char* after;
    };
    const Tail tails[] = {
        {"a torn line", "one\r\ntw", "one\r\ntw\r\nNEW\r\n"},
        {"a trailing Ctrl-Z", "one\r\n\x1a", "one\r\nNEW\r\n"},
        {"a block padded with Ctrl-Z", "one\r\n\x1a\x1a\x1a", "one\r\nNEW\r\n"},
        {"a whole line", "one\r\n", "one\r\nNEW\r\n"},
    };
    for (const Tail& tail : tails) {
        for (int32_t mode : {0x31, 0x41, 0x01}) {
            SCOPED_TRACE(std::string(tail.name) + ", appender " + std::to_string(mode));
            const std::string path = dir.file("deny-read");
            x9test::writeFile(path, tail.before);
            Declaration denier(x9host::textFieldParams(path, 8));
            ASSERT_EQ(runSteps(x9test::asciiPlugin(), denier, {{Open, {0x31}}}), "");
            EXPECT_TRUE(inAnotherProcess(x9test::asciiPlugin(), path, 8, mode, {{Add, {}, "NEW"}}));
            EXPECT_EQ(x9host::callDriver(x9test::asciiPlugin(), denier, Close).err, 0);
            EXPECT_EQ(x9test::readFile(path), tail.after);
        }
    }
}

// The look of a write-only append takes no share: an open that the
// sharing admits beside the appender (write-only, denying reading) gets in
// every time while another process appends, line after line.
TEST_F(BesideOtherOpens, AnAppendersLookKeepsNoAdmittedOpenOut) {
    const std::string path = dir.file("admitted");
    x9test::writeFile(path, "one\r\n");
    int stop[2];
    int started[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(started), 0);
    const pid_t appender = ::fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        ::close(stop[1]);
        ::close(started[0]);
        ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        Declaration decl(x9host::textFieldParams(path, 8));
        bool right = runSteps(x9test::asciiPlugin(), decl, {{Open, {0x41}}}).empty();
        char byte = 0;
        right = right && ::write(started[1], &byte, 1) == 1;
        // Until the other side closes its end of the pipe.
        for (int i = 0; right && i < 30000 && ::read(stop[0], &byte, 1) < 0; ++i)
            right = runSteps(x9test::asciiPlugin(), decl, {{Add, {}, "NEW"}}).empty();
        right = right && runSteps(x9test::asciiPlugin(), decl, {{Close}}).empty();
        std::_Exit(right ? 0 : 1);
    }
    ::close(stop[0]);
    ::close(started[1]);
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    int refused = 0;
    Declaration other(x9host::textFieldParams(path, 8));
    for (int i = 0; i < 200; ++i) {
        const int32_t answer = x9host::callDriver(x9test::asciiPlugin(), other, Open, {0x31}).err;
        if (answer == 0) {
            EXPECT_EQ(x9host::callDriver(x9test::asciiPlugin(), other, Close).err, 0);
        }
        refused += answer != 0;
    }
    ::close(stop[1]);
    ::close(started[0]);
    int status = -1;
    ::waitpid(appender, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an append answered otherwise";
    EXPECT_EQ(refused, 0) << "of 200 opens";
    const std::string text = x9test::readFile(path);
    std::string lines = "one\r\n";
    while (lines.size() < text.size()) lines += "NEW\r\n";
    EXPECT_EQ(text, lines);
}

// A write-only open that denies others writing asks the OS for no more
// than writing: an open that only reads and denies reading, which the
// sharing admits beside it, gets in from another process, and the
// write-only open still finds the end of a torn line.
TEST_F(BesideOtherOpens, AReaderThatDeniesReadingGetsInBesideAWriteOnlyOpen) {
    const std::string path = dir.file("deny-write");
    x9test::writeFile(path, "one\r\ntw");
    Declaration writer(x9host::textFieldParams(path, 8));
    ASSERT_EQ(runSteps(x9test::asciiPlugin(), writer, {{Open, {0x21}}}), "");
    EXPECT_TRUE(inAnotherProcess(x9test::asciiPlugin(), path, 8, 0x30, {{SetFirst}, {Next}}));
    EXPECT_EQ(runSteps(x9test::asciiPlugin(), writer, {{Add, {}, "NEW"}, {Close}}), "");
    EXPECT_EQ(x9test::readFile(path), "one\r\ntw\r\nNEW\r\n");
}

// Where the user may write the file but not read it, a write-only append
// cannot know the last byte: it answers 0 and goes behind it, its own line
// after a terminator, glued to a torn line. Root reads every file: the
// appends are made by a child that has become the user nobody.
TEST_F(BesideOtherOpens, AWriteOnlyAppendToAFileTheUserMayNotReadGoesBehindTheEnd) {
    struct Tail {
        const char* before;
        const char* after;
    };
    const Tail tails[] = {{"one\r\n", "one\r\nNEW\r\n"}, {"one\r\ntw", "one\r\ntwNEW\r\n"}};
    ::chmod(dir.root().c_str(), 0777);
    for (const Tail& tail : tails) {
        SCOPED_TRACE(tail.before);
        const std::string path = dir.file("unreadable");
        x9test::writeFile(path, tail.before);
        ::chmod(path.c_str(), 0222);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            Declaration decl(x9host::textFieldParams(path, 8));
            std::_Exit(
                runSteps(x9test::asciiPlugin(), decl, {{Open, {0x41}}, {Add, {}, "NEW"}, {Close}})
                        .empty()
                    ? 0
                    : 1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a step answered otherwise";
        ::chmod(path.c_str(), 0644);
        EXPECT_EQ(x9test::readFile(path), tail.after);
        std::remove(path.c_str());
    }
    ::chmod(dir.root().c_str(), 0700);
}

}  // namespace
