// The x9runx stand-in's services as the plug-ins rely on them: the string
// stack, record clearing and OEM conversion, the text helpers, WIN.INI reads,
// the OS services' error numbers and faults, the hash table and the remote
// drivers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "runtime/host_control.h"
#include "runtime/record_description.h"
#include "testing/temp_folder.h"

namespace {

using Scratch = x9testing::TempFolder;

// The stack is last in, first out, and a pushed length cuts the text: "abc" pushed with length 2
// pops as "ab". Popping once both entries are gone answers the empty string rather than failing.
TEST(StringStack, PopsInReverseOrderAndEmptyWhenExhausted) {
    Hrt$PushString("abc", 2);
    Hrt$PushCString("second");
    EXPECT_EQ(x9host::popString(), "second");
    EXPECT_EQ(x9host::popString(), "ab");
    EXPECT_EQ(x9host::popString(), "");
    char buffer[5];
    Hrt$PushString("xy", 2);
    // Hrt$PopString fills exactly the width it is given, with no terminating zero: a shorter
    // string is blank-padded ("xy" in 5 becomes "xy   ") and a longer one is cut ("longer" becomes
    // "longe"). That is why the buffer is read back with an explicit length of 5.
    Hrt$PopString(buffer, 5);
    EXPECT_EQ(std::string(buffer, 5), "xy   ");
    Hrt$PushString("longer", 6);
    Hrt$PopString(buffer, 5);
    EXPECT_EQ(std::string(buffer, 5), "longe");
    // Each of the four pushes was matched by a pop, the two through Hrt$PopString included, so the
    // depth is back to 0.
    EXPECT_EQ(x9host::stringStackDepth(), 0u);
}

// The code and the declaration are set by separate calls, but one Hrt$clearerror resets both, the
// file back to nullptr. The declaration is a zeroed local, used only for its address.
TEST(ErrorState, IsSetAndClearedPerThread) {
    Drv_FileDecl decl{};
    Hrt$seterror(33);
    Hrt$SetErrorFile(&decl);
    EXPECT_EQ(x9host::errorCode(), 33);
    EXPECT_EQ(x9host::errorFile(), &decl);
    Hrt$clearerror();
    EXPECT_EQ(x9host::errorCode(), 0);
    EXPECT_EQ(x9host::errorFile(), nullptr);
}

// Builds a 9-byte record from the console form TYPE:LENGTH[@OFFSET]. 18:3 takes bytes 0-2, 4:4
// bytes 3-6 and 20:2 bytes 7-8. 1:1@2 is placed at byte 2, inside the first field, so it adds no
// length. The dereference assumes the list parses.
x9host::RecordDescription textNumberText() {
    return x9host::describeRecord(*x9host::parseFieldList("18:3,4:4,20:2,1:1@2"));
}

// With fill 0, CLEAR writes blanks over bytes 0-2 and 7-8 and zero bytes over the 4-byte field at
// 3-6. Any other fill byte, here 'x', goes over all 9 bytes whatever the field types.
TEST(RecordServices, ClearBlanksTextFieldsAndZeroesTheRest) {
    auto record = textNumberText();
    ASSERT_EQ(record.recordLength, 9);
    std::string buffer(9, '?');
    Hrt$CLEAR(buffer.data(), record.descriptor.get(), 0);
    EXPECT_EQ(buffer, std::string("   \0\0\0\0  ", 9));
    Hrt$CLEAR(buffer.data(), record.descriptor.get(), 'x');
    EXPECT_EQ(buffer, "xxxxxxxxx");
}

// Conversion goes field by field. Bytes 3-6 lie in the type 4 field and come back unchanged,
// although they hold the same byte value as position 0, which is converted. The reverse call
// restores the input exactly.
TEST(RecordServices, OemConversionTouchesOnlyTextFields) {
    auto record = textNumberText();
    std::string buffer = "\xE4\xDF!\xE4\xE4\xE4\xE4\xFC\xF6";
    Hrt$ANSITOOEMdesc(buffer.data(), record.descriptor.get());
    EXPECT_EQ(buffer, "\x84\xE1!\xE4\xE4\xE4\xE4\x81\x94");
    Hrt$OEMTOANSIdesc(buffer.data(), record.descriptor.get());
    EXPECT_EQ(buffer, "\xE4\xDF!\xE4\xE4\xE4\xE4\xFC\xF6");
}

// Only @ sets an offset, so the second field reports 2 while the others follow on. Worked length:
// 18:10 ends at 10, 4:4@2 covers 2-5, and 10:5 starts at 6 and ends at 11. Every form in the bad
// list fails: an empty text, a type without a length, a type that is no number, a dangling @ or
// comma, or a negative length.
TEST(RecordDescriptions, ParseTheConsoleForm) {
    auto fields = x9host::parseFieldList("18:10,4:4@2,10:5");
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 3u);
    EXPECT_EQ((*fields)[1].offset, 2);
    auto record = x9host::describeRecord(*fields);
    EXPECT_EQ(record.recordLength, 11);  // the last field follows the placed one
    EXPECT_EQ(record.descriptor->NFields(), 3);
    for (const char* bad : {"", "18", "18:", "x:4", "18:4@", "18:4,", "18:-1"})
        EXPECT_FALSE(x9host::parseFieldList(bad)) << bad;
}

TEST(TextHelpers, MakeCStringFollowsTheLengthRules) {
    // Each made string is allocated by the runtime and is given back with Hrt$free.
    auto check = [](const char* text, int32_t length, const char* expected) {
        char* made = drv_MakeCSTRING(text, length);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made, expected);
        Hrt$free(made);
    };
    // A positive length takes that many bytes ("abcdef" with 3 gives "abc"). -1 reads up to the
    // terminating zero. -2 takes the first byte as the count of the bytes after it, so "\x02xyz"
    // gives "xy". A null text gives null.
    check("abcdef", 3, "abc");
    check("abc", -1, "abc");
    check("\x02xyz", -2, "xy");
    EXPECT_EQ(drv_MakeCSTRING(nullptr, 3), nullptr);
}

// drv_ChkName resolves "." and ".." into an absolute name and places a relative name under the
// current directory. It returns 0 on success and nonzero for an empty name or for a 300-character
// one, which is longer than the 260-byte buffer.
TEST(TextHelpers, NameCheckGivesTheAbsoluteName) {
    char full[260];
    ASSERT_EQ(drv_ChkName("/tmp/./a/../b.dat", full, ".", 0), 0);
    EXPECT_STREQ(full, "/tmp/b.dat");
    ASSERT_EQ(drv_ChkName("rel.dat", full, ".", 0), 0);
    EXPECT_EQ(std::string(full), (std::filesystem::current_path() / "rel.dat").string());
    EXPECT_NE(drv_ChkName("", full, ".", 0), 0);
    EXPECT_NE(drv_ChkName(std::string(300, 'a').c_str(), full, ".", 0), 0);
}

// Tokens are split at blanks and lose their leading "/", and a length of 0 marks the end. The
// outer loop runs twice to show that the call after the end starts again at the first option, so
// the result is the three tokens twice over.
TEST(TextHelpers, DriverStringTokensWalkToTheEnd) {
    Drv_FCB fcb{};
    char options[] = "/FILEBUFFERS=8 /AllowDetails x";
    fcb.driverOptions = options;
    std::vector<std::string> tokens;
    for (int round = 0; round < 2; ++round) {
        for (;;) {
            char token[50];
            int32_t length = 50;
            drv_NextDrvStr(&fcb, token, &length);
            if (length == 0) break;
            tokens.emplace_back(token, static_cast<std::size_t>(length));
        }
    }
    std::vector<std::string> once = {"FILEBUFFERS=8", "AllowDetails", "x"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(tokens, twice);
}

// Section and key match in any case ("kwdos"/"PROFILE" find "[KWDOS] Profile"), and the same key
// under another section is not taken. Blanks around key and value are dropped, and "0x11" reads as
// 17.
TEST(Profile, ReadsTheFileNamedByTheEnvironment) {
    Scratch dir{"x9host"};
    std::ofstream(dir.file("win.ini"))
        << "[Other]\nProfile=9\n[KWDOS]\n Profile = 0x11 \nTraceFile=t.log\n";
    setenv("X9_WININI", dir.file("win.ini").c_str(), 1);
    EXPECT_EQ(GetProfileIntA("kwdos", "PROFILE", 0), 0x11u);
    EXPECT_EQ(GetProfileIntA("KWDOS", "Details", 7), 7u);
    char text[8];
    // GetProfileStringA returns the count it copied: "t.log" gives 5. The default "DEFAULT.LOG" is
    // cut to 7 characters so that the terminating zero still fits in the 8-byte buffer.
    EXPECT_EQ(GetProfileStringA("KWDOS", "TraceFile", "D.LOG", text, sizeof text), 5u);
    EXPECT_STREQ(text, "t.log");
    EXPECT_EQ(GetProfileStringA("KWDOS", "Missing", "DEFAULT.LOG", text, sizeof text), 7u);
    EXPECT_STREQ(text, "DEFAULT");
    // Without X9_WININI no file is read, and the default 3 comes back although the file still
    // exists.
    unsetenv("X9_WININI");
    EXPECT_EQ(GetProfileIntA("KWDOS", "Profile", 3), 3u);
}

// TearDown clears the fault settings after every test, so a fault a test armed but did not spend
// cannot fail calls in the next test. Each test also gets its own scratch folder.
class OsServices : public ::testing::Test {
  protected:
    void TearDown() override { x9host::clearOsFaults(); }
    Scratch dir{"x9host"};
};

TEST_F(OsServices, AnswerTheRuntimesErrorNumbers) {
    int32_t handle = -1;
    // A failed open sets the handle to 0, even when it held -1 before.
    EXPECT_EQ(__OsOpenFile(dir.file("none").c_str(), &handle, 2), kErrFileNotFound);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(__OsOpenFile(dir.file("no/none").c_str(), &handle, 2), kErrPathNotFound);
    EXPECT_EQ(__OsDeleteFile(dir.file("none").c_str()), kErrFileNotFound);
    EXPECT_EQ(__OsDeleteFile(dir.file("no/none").c_str()), kErrPathNotFound);
    std::filesystem::create_directory(dir.file("folder"));
    // Deleting a folder answers kErrAccessDenied, not a not-found error.
    EXPECT_EQ(__OsDeleteFile(dir.file("folder").c_str()), kErrAccessDenied);
}

TEST_F(OsServices, ReadWriteSeekLengthAndTruncate) {
    int32_t handle = 0;
    ASSERT_EQ(__OsCreateFile(dir.file("f").c_str(), &handle, 0), 0);
    uint32_t done = 0;
    EXPECT_EQ(__OsWriteFile(handle, 6, "abcdef", &done), 0);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(__OsSeekFile(handle, 2, 0), 0);
    char buffer[8] = {};
    // Reading from position 2 asks for 8 bytes; done reports the 4 actually read, "cdef".
    EXPECT_EQ(__OsReadFile(handle, 8, buffer, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "cdef");
    uint32_t value = 0;
    EXPECT_EQ(__OsGetFileLen(handle, &value), 0);
    EXPECT_EQ(value, 6u);
    EXPECT_EQ(__OsSeekFile(handle, 3, 0), 0);
    // The zero-length write with a null buffer succeeds. The truncate then cuts the file at the
    // current position 3, so position and length both become 3.
    EXPECT_EQ(__OsWriteFile(handle, 0, nullptr, &done), 0);
    EXPECT_EQ(__OsFileTruncate(handle), 0);
    EXPECT_EQ(__OsGetFilePos(handle, &value), 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(__OsGetFileLen(handle, &value), 0);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(__OsCommitFile(handle), 0);
    EXPECT_EQ(__OsCloseFile(handle), 0);
}

// The other handle reads and writes, or only reads: a read-only open takes
// the lock too (for reading, as the OS allows it there), and it and a
// writer's keep each other out.
TEST_F(OsServices, LockIsHeldAgainstOtherHandles) {
    for (int32_t mode : {2, 0x40}) {
        SCOPED_TRACE("the other opened with mode " + std::to_string(mode));
        int32_t first = 0, second = 0;
        ASSERT_EQ(__OsCreateFile(dir.file("f").c_str(), &first, 0), 0);
        ASSERT_EQ(__OsOpenFile(dir.file("f").c_str(), &second, mode), 0);
        // Two handles in the same process exclude each other: while first holds byte 0, second's
        // lock fails, and after the unlock the roles swap. The loop repeats this with second
        // opened in each mode.
        EXPECT_EQ(__OsLockFile(first, 0, 1), 0);
        EXPECT_EQ(__OsLockFile(second, 0, 1), kErrLockViolation);
        EXPECT_EQ(__OsUnlockFile(first, 0, 1), 0);
        EXPECT_EQ(__OsLockFile(second, 0, 1), 0);
        EXPECT_EQ(__OsLockFile(first, 0, 1), kErrLockViolation);
        EXPECT_EQ(__OsUnlockFile(second, 0, 1), 0);
        __OsCloseFile(first);
        __OsCloseFile(second);
    }
}

TEST_F(OsServices, ALockIsAskedAboutWithoutTakingIt) {
    int32_t first = 0, second = 0;
    ASSERT_EQ(__OsCreateFile(dir.file("f").c_str(), &first, 0), 0);
    ASSERT_EQ(__OsOpenFile(dir.file("f").c_str(), &second, 2), 0);
    // __OsTestLockFile answers as __OsLockFile would for that handle, but changes nothing.
    EXPECT_EQ(__OsTestLockFile(second, 0, 1), 0);
    EXPECT_EQ(__OsLockFile(first, 0, 1), 0);
    EXPECT_EQ(__OsTestLockFile(second, 0, 1), kErrLockViolation);
    EXPECT_EQ(__OsTestLockFile(first, 0, 1), 0) << "its own lock holds nobody back";
    EXPECT_EQ(__OsUnlockFile(first, 0, 1), 0);
    EXPECT_EQ(__OsTestLockFile(second, 0, 1), 0);
    EXPECT_EQ(__OsLockFile(first, 0, 1), 0) << "the question took no lock";
    __OsCloseFile(first);
    __OsCloseFile(second);
}

// A data file is a regular file: a FIFO, a folder or a device is refused at
// once, without blocking (a FIFO would wait for a writer for ever).
TEST_F(OsServices, OnlyRegularFilesOpen) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    // The three names are a FIFO, a folder and a device. Each is tried with four open modes and
    // with a create, and every attempt must answer kErrAccessDenied and leave the handle at 0.
    for (const std::string& name : {fifo, dir.file("folder"), std::string("/dev/zero")}) {
        for (int32_t mode : {0x40, 0x41, 0x42, 0x12}) {
            SCOPED_TRACE(name + ", mode " + std::to_string(mode));
            int32_t handle = -1;
            EXPECT_EQ(__OsOpenFile(name.c_str(), &handle, mode), kErrAccessDenied);
            EXPECT_EQ(handle, 0);
        }
        int32_t handle = -1;
        EXPECT_EQ(__OsCreateFile(name.c_str(), &handle, 0), kErrAccessDenied) << name;
    }
}

TEST_F(OsServices, FaultsAreInjectedThroughOneTable) {
    int32_t handle = 0;
    ASSERT_EQ(__OsCreateFile(dir.file("f").c_str(), &handle, 0), 0);
    x9host::OsFaults faults;
    faults.shortWrites = 1;
    faults.shortWriteBytes = 2;
    faults.failingSeeks = 1;
    faults.seekError = 25;
    faults.failingLocks = 2;
    faults.failingReads = 1;
    faults.failingTruncates = 1;
    // Each count is spent one call at a time. The first write reports success but done=2, and the
    // next write is whole, so the file holds "abcde". One seek fails with the chosen error 25, two
    // locks fail, and then one read and one truncate each answer kErrAccessDenied.
    x9host::setOsFaults(faults);
    uint32_t done = 0;
    EXPECT_EQ(__OsWriteFile(handle, 5, "abcde", &done), 0);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(__OsWriteFile(handle, 3, "cde", &done), 0);
    EXPECT_EQ(done, 3u);  // one short write only
    EXPECT_EQ(__OsSeekFile(handle, 0, 0), 25);
    EXPECT_EQ(__OsSeekFile(handle, 0, 0), 0);
    EXPECT_EQ(__OsLockFile(handle, 0, 1), kErrLockViolation);
    EXPECT_EQ(__OsLockFile(handle, 0, 1), kErrLockViolation);
    EXPECT_EQ(__OsLockFile(handle, 0, 1), 0);
    char buffer[5];
    EXPECT_EQ(__OsReadFile(handle, 5, buffer, &done), kErrAccessDenied);
    EXPECT_EQ(__OsFileTruncate(handle), kErrAccessDenied);
    // The final read gets all five bytes from 0. This shows that the short write kept its first
    // two bytes and that the seek after the failed one moved the position.
    EXPECT_EQ(__OsReadFile(handle, 5, buffer, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "abcde");
    __OsCloseFile(handle);
}

// Each case arms entries and makes six seek calls; the answers show which
// calls the table failed. Seeks, because a seek's only effect is its answer.
struct FaultTableCase {
    // answers holds what the six seeks must return, in order; 0 means the call went through.
    const char* name;
    std::vector<x9host::FaultEntry> entries;
    std::vector<int32_t> answers;
};

// nth is the call, counted from arming, at which the entry starts to fire. times is how many calls
// it then fails in a row, or every later call with kEveryCall. error is the value those calls
// return.
x9host::FaultEntry seekFault(uint32_t nth, int32_t times, int32_t error) {
    x9host::FaultEntry entry;
    entry.service = x9host::OsService::seek;
    entry.nth = nth;
    entry.times = times;
    entry.error = error;
    return entry;
}

TEST_F(OsServices, FaultEntriesFailTheirNthCallOnceOrPersistently) {
    const std::vector<FaultTableCase> cases = {
        {"once", {seekFault(3, 1, 25)}, {0, 0, 25, 0, 0, 0}},
        {"twice", {seekFault(2, 2, 25)}, {0, 25, 25, 0, 0, 0}},
        {"persistently", {seekFault(4, x9host::kEveryCall, 19)}, {0, 0, 0, 19, 19, 19}},
        {"two entries", {seekFault(1, 1, 25), seekFault(3, 1, 19)}, {25, 0, 19, 0, 0, 0}},
        // Both want the second call: the later entry takes the one after.
        {"same call", {seekFault(2, 1, 25), seekFault(2, 1, 19)}, {0, 25, 19, 0, 0, 0}},
        {"never", {seekFault(0, 1, 25)}, {0, 0, 0, 0, 0, 0}},
    };
    int32_t handle = 0;
    ASSERT_EQ(__OsCreateFile(dir.file("f").c_str(), &handle, 0), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Disarming first keeps an entry one case left unspent from failing a call in the next
        // case.
        x9host::disarmFaults();
        for (const auto& entry : c.entries) x9host::armFault(entry);
        std::vector<int32_t> answers;
        // The handle is valid, so every seek the table does not fail answers 0.
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            answers.push_back(__OsSeekFile(handle, 0, 0));
        EXPECT_EQ(answers, c.answers);
    }
    __OsCloseFile(handle);
}

TEST_F(OsServices, FaultTableReadsBackWhatIsLeft) {
    x9host::armFault(seekFault(3, 2, 25));
    // The entry is not due yet, so the invalid handle gives its own error. The call still counts:
    // nth drops from 3 to 2.
    EXPECT_EQ(__OsSeekFile(-1, 0, 0), kErrInvalidHandle);
    auto left = x9host::armedFaults();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].nth, 2u);
    EXPECT_EQ(left[0].times, 2);
    __OsSeekFile(-1, 0, 0);
    // The third call fires the entry. times then drops to 1, and after the fourth call the spent
    // entry is removed.
    EXPECT_EQ(__OsSeekFile(-1, 0, 0), 25);
    EXPECT_EQ(x9host::armedFaults()[0].times, 1);
    EXPECT_EQ(__OsSeekFile(-1, 0, 0), 25);
    EXPECT_TRUE(x9host::armedFaults().empty());  // spent entries leave
    x9host::OsFaults counts;
    counts.failingLocks = 3;
    // setOsFaults counts show up as an entry of the same table, and osFaults reads the remaining
    // count back: one failed lock takes it from 3 to 2.
    x9host::setOsFaults(counts);
    EXPECT_EQ(x9host::armedFaults().size(), 1u);
    EXPECT_EQ(__OsLockFile(-1, 0, 1), kErrLockViolation);
    EXPECT_EQ(x9host::osFaults().failingLocks, 2);
}

TEST_F(OsServices, OneShotKindsAndAllocationsGoThroughTheTable) {
    int32_t handle = 0;
    ASSERT_EQ(__OsCreateFile(dir.file("f").c_str(), &handle, 0), 0);
    uint32_t done = 0;
    // Both kinds count their calls from arming. The first write is the short one, with done=1. The
    // second write is the failing one and reports done=0.
    x9host::armFault(x9host::FaultKind::write, 2);
    x9host::armFault(x9host::FaultKind::shortWrite, 1, 1);
    EXPECT_EQ(__OsWriteFile(handle, 3, "abc", &done), 0);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(__OsWriteFile(handle, 3, "abc", &done), kErrAccessDenied);
    EXPECT_EQ(done, 0u);
    // Arming a kind again replaces its entry rather than adding one.
    x9host::armFault(x9host::FaultKind::read, 5);
    x9host::armFault(x9host::FaultKind::read, 1);
    char buffer[4];
    EXPECT_EQ(__OsReadFile(handle, 4, buffer, &done), kErrAccessDenied);
    // An empty table after the single failed read shows that the second arming of the kind left
    // one entry at 1.
    EXPECT_TRUE(x9host::armedFaults().empty());
    // Allocations below the entry's floor pass by uncounted.
    x9host::OsFaults faults;
    faults.failingAllocations = 1;
    faults.allocationFloor = 100;
    x9host::setOsFaults(faults);
    void* small = Hrt$calloc(10, 1);
    EXPECT_NE(small, nullptr);
    // The first counted allocation fails with null; with the count spent, the next 100-byte one
    // succeeds.
    EXPECT_EQ(Hrt$calloc(100, 1), nullptr);
    void* after = Hrt$calloc(100, 1);
    EXPECT_NE(after, nullptr);
    Hrt$free(small);
    Hrt$free(after);
    __OsCloseFile(handle);
}

TEST(Clock, ManualClockAdvancesWithDelay) {
    // The manual clock starts at 0, and Hrt$DELAY(1000) moves it by 100, so on it one clock tick
    // takes 10 delay units. On the real clock a 20-unit delay must advance it by at least one
    // tick.
    x9host::useManualClock(true);
    EXPECT_EQ(Hrt$clock(), 0);
    Hrt$DELAY(1000);
    EXPECT_EQ(Hrt$clock(), 100);
    x9host::useManualClock(false);
    int32_t before = Hrt$clock();
    Hrt$DELAY(20);
    EXPECT_GE(Hrt$clock(), before + 1);
}

// The factory lets the table create and destroy this larger type. Every element in the table comes
// from makeEntry, so the static_casts back to Entry are valid and destroyEntry deletes through the
// type that was created.
struct Entry : HashElement {
    int payload = 0;
};
HashElement* makeEntry() {
    return new Entry;
}
void destroyEntry(HashElement* e) {
    delete static_cast<Entry*>(e);
}

TEST(HashTables, FindByDeclarationAndThread) {
    HashTable table(8);
    table.setFactory(makeEntry, destroyEntry);
    int a = 0, b = 0;
    // A key pairs an address with a number. The same address with 0 and with 2 gives two entries,
    // another address finds nothing, and HDelete removes only the element it is given.
    auto* first = static_cast<Entry*>(table.HAdd({&a, 0}));
    first->payload = 1;
    static_cast<Entry*>(table.HAdd({&a, 2}))->payload = 2;
    EXPECT_EQ(static_cast<Entry*>(table.HFind({&a, 0}))->payload, 1);
    EXPECT_EQ(static_cast<Entry*>(table.HFind({&a, 2}))->payload, 2);
    EXPECT_EQ(table.HFind({&b, 0}), nullptr);
    table.HDelete(first);
    EXPECT_EQ(table.HFind({&a, 0}), nullptr);
}

TEST(RemoteDrivers, AreFoundByDriverAndTargetAndAnswerCalls) {
    std::vector<x9host::RemoteCall> calls;
    x9host::registerRemoteDriver("DOS", "remote:1", [&](const x9host::RemoteCall& call) {
        calls.push_back(call);
        return call.code == 24 ? 33 : 0;
    });
    // FindRemoteDriver takes the driver name and the target from the string stack, pushed in that
    // order. It answers 0 for a target no driver was registered for.
    Hrt$PushCString("DOS");
    Hrt$PushCString("remote:2");
    EXPECT_EQ(FindRemoteDriver(), 0);
    Hrt$PushCString("DOS");
    Hrt$PushCString("remote:1");
    intptr_t driver = FindRemoteDriver();
    ASSERT_NE(driver, 0);
    Drv_FileDecl decl{};
    intptr_t file = FindRemoteFile(driver, &decl, 0);
    ASSERT_NE(file, 0);
    // Asking again with the same declaration and number returns the same file rather than a new
    // one.
    EXPECT_EQ(FindRemoteFile(driver, &decl, 0), file);
    // The code reaches the registered handler and its result is the call's answer, so code 24
    // gives 33. Extra arguments arrive in call.numbers.
    EXPECT_EQ(CallRemoteFile(file, 24), 33);
    EXPECT_EQ(CallRemoteFile(file, 25, intptr_t{0x42}), 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].numbers, std::vector<intptr_t>{0x42});
    DestroyRemoteFile(driver, &decl, 0);
    EXPECT_EQ(x9host::remoteFilesAlive(), 0);
    // Both the file and the registration are removed, so neither outlives this test.
    x9host::clearRemoteDrivers();
}

}  // namespace
