// A reader beside a writer, in two processes on one shared file: one appends
// records while the other reads them with Next as they come. The OS makes a
// file's size visible page by page inside one write, so the reader sees
// records cut short; it must deliver none of them, only the records as they
// were written, each once and in order.
#include <sched.h>
#include <sys/wait.h>

#include <cstdio>

#include "abi/drv_op.h"
#include "tests/ascii_fixture.h"

namespace {

using x9host::Declaration;

struct Case {
    const char* name;
    const x9host::Plugin& (*plugin)();
    uint32_t recordLength;
};

// Record i: its number, then a letter of its own to the end, so that a
// record cut short or glued to another reads differently.
std::string recordText(uint32_t i, uint32_t length) {
    char number[16];
    std::snprintf(number, sizeof number, "R%07u-", i);
    std::string text(number);
    text.resize(length, static_cast<char>('a' + i % 26));
    return text;
}

// The writer's process: appends `count` records and ends, answering 0 when
// every append answered 0.
[[noreturn]] void appendRecords(const Case& c, const std::string& path, uint32_t count) {
    Declaration decl(x9host::textFieldParams(path, static_cast<int>(c.recordLength)));
    int failures = x9host::callDriver(c.plugin(), decl, Open, {0x42}).err != 0;
    for (uint32_t i = 0; i < count && failures == 0; ++i) {
        decl.setRecord(recordText(i, c.recordLength));
        failures += x9host::callDriver(c.plugin(), decl, Add).err != 0;
    }
    failures += x9host::callDriver(c.plugin(), decl, Close).err != 0;
    x9host::releaseDeclaration(c.plugin(), decl);
    std::_Exit(failures == 0 ? 0 : 1);
}

class ReaderBesideWriter : public x9test::TextDriverTest {};

TEST_F(ReaderBesideWriter, NeverDeliversARecordTheWriterIsStillWriting) {
    // Text lines of 20 bytes and binary records of 100: both cross page
    // boundaries at every few pages.
    const Case cases[] = {
        {"text, 20-byte lines", x9test::asciiPlugin, 18},
        {"binary, 100-byte records", x9test::dosPlugin, 100},
    };
    constexpr uint32_t kRecords = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("shared-") + c.name);
        x9test::writeFile(path, "");
        Declaration reader(x9host::textFieldParams(path, static_cast<int>(c.recordLength)));
        ASSERT_EQ(x9host::callDriver(c.plugin(), reader, Open, {0x40}).err, 0);
        ASSERT_EQ(x9host::callDriver(c.plugin(), reader, SetFirst).err, 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) appendRecords(c, path, kRecords);

        uint32_t read = 0;
        int writerStatus = -1;
        bool writerDone = false;
        std::string wrong;
        for (;;) {
            // Whether the writer had ended before this look: after it has,
            // an end of the file is the end of the records.
            const bool finalLook = writerDone;
            const x9host::CallResult result = x9host::callDriver(c.plugin(), reader, Next);
            if (result.err == 0) {
                const std::string expected = recordText(read, c.recordLength);
                if (reader.recordText() != expected && wrong.empty())
                    wrong = "record " + std::to_string(read) + " read as \"" + reader.recordText() +
                            "\"";
                ++read;
                continue;
            }
            if (result.err != kErrEndOfFile) {
                wrong = "next answered " + std::to_string(result.err);
                break;
            }
            if (finalLook) break;
            writerDone = ::waitpid(writer, &writerStatus, WNOHANG) == writer;
            if (!writerDone) sched_yield();
        }
        if (!writerDone) ::waitpid(writer, &writerStatus, 0);
        EXPECT_TRUE(WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 0)
            << "an append failed in the writer";
        EXPECT_EQ(wrong, "");
        EXPECT_EQ(read, kRecords);
        EXPECT_EQ(x9host::callDriver(c.plugin(), reader, Close).err, 0);
        x9host::releaseDeclaration(c.plugin(), reader);
    }
}

// A genuinely short last record, or a last line without terminator, still
// reads when no writer is at work.
TEST_F(ReaderBesideWriter, AShortTailReadsWhenNoWriterIsAtWork) {
    const Case cases[] = {
        {"text", x9test::asciiPlugin, 10},
        {"binary", x9test::dosPlugin, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("tail-") + c.name);
        x9test::writeFile(path, c.plugin == x9test::asciiPlugin ? "abc\r\nxy" : "0123456789xy");
        Declaration reader(x9host::textFieldParams(path, 10));
        Declaration writer(x9host::textFieldParams(path, 10));
        ASSERT_EQ(x9host::callDriver(c.plugin(), reader, Open, {0x40}).err, 0);
        ASSERT_EQ(x9host::callDriver(c.plugin(), writer, Open, {0x42}).err, 0);
        const intptr_t tail = c.plugin == x9test::asciiPlugin ? 6 : 11;
        // While another open holds the lock, as a writer does while it
        // writes, the tail is not there yet.
        ASSERT_EQ(x9host::callDriver(c.plugin(), writer, Lock).err, 0);
        EXPECT_EQ(x9host::callDriver(c.plugin(), reader, GetAt, {tail}).err, kErrEndOfFile);
        ASSERT_EQ(x9host::callDriver(c.plugin(), writer, Unlock).err, 0);
        EXPECT_EQ(x9host::callDriver(c.plugin(), reader, GetAt, {tail}).err, 0);
        EXPECT_EQ(reader.recordText(), "xy        ");
        for (Declaration* decl : {&reader, &writer}) {
            EXPECT_EQ(x9host::callDriver(c.plugin(), *decl, Close).err, 0);
            x9host::releaseDeclaration(c.plugin(), *decl);
        }
    }
}

// A look at the lock that fails otherwise than with 32 (no locks on a
// network file system, a bad handle) proves nothing about a writer: the
// short tail is not handed over as settled, the read answers 5 and keeps
// its position, and reads the tail once the look works again.
TEST_F(ReaderBesideWriter, AFailedLookAtTheLockHandsNoTailOver) {
    const Case cases[] = {
        {"text", x9test::asciiPlugin, 10},
        {"binary", x9test::dosPlugin, 10},
    };
    for (const Case& c : cases) {
        for (int32_t error : {kErrAccessDenied, kErrInvalidHandle}) {
            SCOPED_TRACE(std::string(c.name) + ", lock answers " + std::to_string(error));
            const bool text = c.plugin == x9test::asciiPlugin;
            const std::string path = dir.file(std::string("look-") + c.name);
            x9test::writeFile(path, text ? "abc\r\nxy" : "0123456789xy");
            Declaration reader(x9host::textFieldParams(path, 10));
            ASSERT_EQ(x9host::callDriver(c.plugin(), reader, Open, {0x40}).err, 0);
            ASSERT_EQ(x9host::callDriver(c.plugin(), reader, SetFirst).err, 0);
            ASSERT_EQ(x9host::callDriver(c.plugin(), reader, Next).err, 0);
            x9host::FaultEntry lockFails;
            lockFails.service = x9host::OsService::lock;
            lockFails.times = x9host::kEveryCall;
            lockFails.error = error;
            x9host::armFault(lockFails);
            EXPECT_EQ(x9host::callDriver(c.plugin(), reader, Next).err, kErrAccessDenied);
            x9host::disarmFaults();
            EXPECT_EQ(x9host::callDriver(c.plugin(), reader, Next).err, 0);
            EXPECT_EQ(reader.recordText(), "xy        ");
            EXPECT_EQ(x9host::callDriver(c.plugin(), reader, Close).err, 0);
            x9host::releaseDeclaration(c.plugin(), reader);
        }
    }
}

}  // namespace
