// File-level steps through the binary plug-in: the lock and its depth, the
// cached size of shared files, the options FILEBUFFERS and QUICKSCAN, and
// what happens when the OS fails underneath (short writes, failed flushes,
// buffers that cannot be had).
#include "abi/drv_op.h"
#include "core/buffered_file.h"
#include "tests/driver_fixture.h"

namespace {

using x9host::callDriver;
using x9host::Declaration;
using x9host::DeclarationParams;
using x9test::dosPlugin;
using x9test::DriverTest;

// Each test starts from a 20-byte file that the 10-byte field list reads as two records. Tests
// that store a declaration in a or b have it released by TearDown.
class FileSteps : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        path = dir.file("f.bin");
        x9test::writeFile(path, "0123456789abcdefghij");
    }
    // EXPECT_EQ rather than ASSERT_EQ, so a failed Open is reported but the declaration is still
    // returned. The driver string carries open options such as "/QUICKSCAN=ON/FILEBUFFERS=8".
    std::unique_ptr<Declaration> opened(int32_t mode, const std::string& driver = "") {
        DeclarationParams params;
        params.fileName = path;
        params.fields = *x9host::parseFieldList("18:10");
        params.driverString = driver;
        auto decl = std::make_unique<Declaration>(params);
        EXPECT_EQ(callDriver(dosPlugin(), *decl, Open, {mode}).err, 0);
        return decl;
    }
    // The option goes in as a string argument. The driver's answer comes back in result.str and
    // the error in result.err.
    x9host::CallResult send(Declaration& decl, const std::string& option) {
        return callDriver(dosPlugin(), decl, Send, {}, {option});
    }
    // Any declaration still held is released before the base fixture tears down.
    void TearDown() override {
        for (auto* decl : {&a, &b})
            if (*decl) x9host::releaseDeclaration(dosPlugin(), **decl);
        DriverTest::TearDown();
    }
    std::string path;
    std::unique_ptr<Declaration> a, b;
};

// Every Lock calls the OS, even while the lock is already held, and only a granted call raises the
// depth. Here one success, one injected failure and one more success leave the depth at 2. Unlock
// lowers the depth by one, and at depth 0 it does nothing.
TEST_F(FileSteps, EveryLockAsksTheOsAndUnlockCountsDown) {
    a = opened(0x42);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Unlock).err, 0);  // depth 0: nothing happens
    EXPECT_EQ(callDriver(dosPlugin(), *a, Lock).err, 0);
    x9host::OsFaults faults;
    faults.failingLocks = 1;
    faults.lockError = 19;
    x9host::setOsFaults(faults);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Lock).err, 19);  // asked again while held
    EXPECT_EQ(callDriver(dosPlugin(), *a, Lock).err, 0);
    EXPECT_EQ(+a->block()->lockDepth, 2);

    b = opened(0x42);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Unlock).err, 0);
    EXPECT_EQ(+a->block()->lockDepth, 1);
    // With the manual clock, Hrt$clock must already read at least 200 when the timed lock gives up
    // with kErrLockViolation.
    x9host::useManualClock(true);
    EXPECT_EQ(callDriver(dosPlugin(), *b, LockWithTimeout, {2}).err, kErrLockViolation);
    EXPECT_GE(Hrt$clock(), 200);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Unlock).err, 0);
    EXPECT_EQ(+a->block()->lockDepth, 0);
    EXPECT_EQ(callDriver(dosPlugin(), *b, LockWithTimeout, {2}).err, 0);
}

// No lockError is set, so plain Lock keeps retrying until the OS grants it. That uses up all three
// injected failures and leaves the depth at 1.
TEST_F(FileSteps, LockRetriesWhileTheLockIsHeldElsewhere) {
    a = opened(0x42);
    x9host::OsFaults faults;
    faults.failingLocks = 3;
    x9host::setOsFaults(faults);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Lock).err, 0);
    EXPECT_EQ(x9host::osFaults().failingLocks, 0);
    EXPECT_EQ(+a->block()->lockDepth, 1);
}

// While b holds the lock, a's Add answers 5. Once it is free, Add takes the lock and drops it
// after writing. b's append then lands behind a's record, so the file grows to 2 + 2 = 4 records.
TEST_F(FileSteps, SharedWritesTakeTheLockAndSeeOtherAppends) {
    a = opened(0x42);
    b = opened(0x42);
    EXPECT_EQ(callDriver(dosPlugin(), *b, Lock).err, 0);
    a->setRecord("AAAAAAAAAA");
    EXPECT_EQ(callDriver(dosPlugin(), *a, Add).err, 5);
    EXPECT_EQ(callDriver(dosPlugin(), *b, Unlock).err, 0);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Add).err, 0);
    EXPECT_EQ(+a->block()->lockDepth, 0);  // released after the write
    b->setRecord("BBBBBBBBBB");
    EXPECT_EQ(callDriver(dosPlugin(), *b, Add).err, 0);  // appends behind a's record
    EXPECT_EQ(callDriver(dosPlugin(), *a, Records).ret, 4);
    EXPECT_EQ(x9test::readFile(path), "0123456789abcdefghijAAAAAAAAAABBBBBBBBBB");
}

// 0x42 gives a shared, uncached 512-byte window. 0x12 gives a caching 1024-byte window and sets
// the deny state flag. 0x40 with FILEBUFFERS=8 gives a caching, read-only 4096-byte window.
TEST_F(FileSteps, OpenModeDecidesCachingAndWindowSize) {
    a = opened(0x42);
    EXPECT_EQ(+a->block()->driverFlags & (kFlagCaching | kFlagShared), kFlagShared);
    EXPECT_EQ(+a->block()->bufferSize, 512u);
    // The old declaration is released before the unique_ptr is reassigned.
    x9host::releaseDeclaration(dosPlugin(), *a);
    a = opened(0x12);
    EXPECT_EQ(+a->block()->driverFlags & (kFlagCaching | kFlagShared), kFlagCaching);
    EXPECT_EQ(+a->block()->bufferSize, 1024u);
    EXPECT_EQ(+a->block()->stateFlags & kStateDenyMode, kStateDenyMode);
    x9host::releaseDeclaration(dosPlugin(), *a);
    a = opened(0x40, "/QUICKSCAN=ON/FILEBUFFERS=8");
    EXPECT_EQ(+a->block()->driverFlags & (kFlagCaching | kFlagReadOnly),
              kFlagCaching | kFlagReadOnly);
    EXPECT_EQ(+a->block()->bufferSize, 4096u);
}

// option is the text sent, answer is the expected result.str, and the last two fields are the
// window size and caching state expected afterwards.
struct OptionCase {
    const char* option;
    const char* answer;
    uint32_t bufferSize;
    bool caching;
};

// Prints only the option text when gtest reports a failing case.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.option;
}

class Options : public FileSteps, public ::testing::WithParamInterface<OptionCase> {};

// Every case starts from mode 0x12, which caches with a 1024-byte window. The test checks that the
// declaration's flags and the file object agree on caching and capacity.
TEST_P(Options, AnswerAndApply) {
    a = opened(0x12);
    auto result = send(*a, GetParam().option);
    EXPECT_EQ(result.err, 0);
    EXPECT_EQ(result.str, GetParam().answer);
    EXPECT_EQ(+a->block()->bufferSize, GetParam().bufferSize);
    EXPECT_EQ((a->block()->driverFlags & kFlagCaching) != 0, GetParam().caching);
    EXPECT_EQ(a->block()->file->caching(), GetParam().caching);
    EXPECT_EQ(a->block()->file->capacity(), GetParam().bufferSize);
    // The file still reads through whatever window the option left.
    callDriver(dosPlugin(), *a, SetFirst);
    // The first Next lands on "0123456789", so the second one must yield the second record.
    callDriver(dosPlugin(), *a, Next);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Next).err, 0);
    EXPECT_EQ(a->recordText(), "abcdefghij");
}

// FILEBUFFERS always answers the size before the change, "1024". Its value is read
// case-insensitively and past a leading space or 'x', so 8 gives 4096. 0 gives 10, the record
// length, while an empty, non-numeric or missing value keeps 1024. QUICKSCAN answers "ON", and
// only "=OFF" turns caching off. An unknown option answers "" with err 0.
INSTANTIATE_TEST_SUITE_P(Send, Options,
                         ::testing::Values(OptionCase{"FILEBUFFERS=8", "1024", 4096, true},
                                           OptionCase{"filebuffers=8", "1024", 4096, true},
                                           OptionCase{"FILEBUFFERS= 8", "1024", 4096, true},
                                           OptionCase{"FILEBUFFERS=x8", "1024", 4096, true},
                                           OptionCase{"FILEBUFFERS=0", "1024", 10, true},
                                           OptionCase{"FILEBUFFERS=", "1024", 1024, true},
                                           OptionCase{"FILEBUFFERS=abc", "1024", 1024, true},
                                           OptionCase{"filebuffers", "1024", 1024, true},
                                           OptionCase{"quickscan", "ON", 1024, true},
                                           OptionCase{"QUICKSCAN=ON", "ON", 1024, true},
                                           OptionCase{"QUICKSCAN=OFF", "ON", 1024, false},
                                           OptionCase{"QUICKSCAN=MAYBE", "ON", 1024, true},
                                           OptionCase{"NOSUCHOPTION=1", "", 1024, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The 9999999-buffer request fails with kErrNoMemory and leaves the old buffer pointer and size in
// place. GetAt 11 is the byte just past the first 10-byte record, so it still reads "abcdefghij".
TEST_F(FileSteps, FileBuffersThatCannotBeHadKeepTheOldBuffer) {
    a = opened(0x12);
    const uint8_t* before = a->block()->buffer;
    x9host::OsFaults faults;
    faults.failingAllocations = -1;
    faults.allocationFloor = 0xFFFFFFDFu;  // only the largest request fails
    x9host::setOsFaults(faults);
    auto result = send(*a, "FILEBUFFERS=9999999");
    EXPECT_EQ(result.err, kErrNoMemory);
    EXPECT_EQ(result.str, "1024");
    EXPECT_EQ(+a->block()->buffer, before);
    EXPECT_EQ(+a->block()->bufferSize, 1024u);
    EXPECT_EQ(callDriver(dosPlugin(), *a, GetAt, {11}).err, 0);
    EXPECT_EQ(a->recordText(), "abcdefghij");
}

// Only 3 of the 10 bytes reach the OS, so Add answers 5 with lastTransfer 0 and fileSize still 20.
// The retried Add leaves the file exactly 30 bytes long, with no stray partial bytes.
TEST_F(FileSteps, ShortWriteGives5AndTheFileStaysWhole) {
    a = opened(0x42);  // uncached: the write goes to the OS at once
    x9host::OsFaults faults;
    faults.shortWrites = 1;
    faults.shortWriteBytes = 3;
    x9host::setOsFaults(faults);
    a->setRecord("KLMNOPQRST");
    EXPECT_EQ(callDriver(dosPlugin(), *a, Add).err, 5);
    EXPECT_EQ(+a->block()->lastTransfer, 0u);
    EXPECT_EQ(+a->block()->fileSize, 20u);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Add).err, 0);
    EXPECT_EQ(x9test::readFile(path), "0123456789abcdefghijKLMNOPQRST");
}

// Under 0x12 the Add only fills the buffer. The flush that writes 3 bytes answers 5 but keeps the
// data, so the second Flush writes the whole record.
TEST_F(FileSteps, FailedFlushIsReportedAndARetryWritesEverything) {
    a = opened(0x12);
    a->setRecord("KLMNOPQRST");
    EXPECT_EQ(callDriver(dosPlugin(), *a, Add).err, 0);
    x9host::OsFaults faults;
    faults.shortWrites = 1;
    faults.shortWriteBytes = 3;
    x9host::setOsFaults(faults);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Flush).err, 5);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Flush).err, 0);
    EXPECT_EQ(x9test::readFile(path), "0123456789abcdefghijKLMNOPQRST");
}

// Every write now writes 0 bytes, so the final flush fails and Close answers 5. Close still
// records ThreadedFileClose, frees the file, buffer and blank record, and clears kStateOpen.
// Reopening finds only the 2 original records: the buffered one is lost.
TEST_F(FileSteps, CloseReportsALostFinalFlushButStillReleases) {
    a = opened(0x12);
    a->setRecord("KLMNOPQRST");
    EXPECT_EQ(callDriver(dosPlugin(), *a, Add).err, 0);
    x9host::OsFaults faults;
    faults.shortWrites = -1;
    faults.shortWriteBytes = 0;
    x9host::setOsFaults(faults);
    x9host::recordEvents(true);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Close).err, 5);
    auto events = x9host::takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "ThreadedFileClose"), events.end());
    ASSERT_NE(a->block(), nullptr);
    EXPECT_EQ(+a->block()->file, nullptr);
    EXPECT_EQ(+a->block()->buffer, nullptr);
    EXPECT_EQ(+a->block()->blankRecord, nullptr);
    EXPECT_EQ(+a->block()->stateFlags & kStateOpen, 0);
    x9host::clearOsFaults();
    EXPECT_EQ(callDriver(dosPlugin(), *a, Open, {0x12}).err, 0);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Records).ret, 2);
}

// Empty cuts the file while the added record is still only buffered. Close then writes nothing
// back, leaving 0 bytes.
TEST_F(FileSteps, EmptyCutsTheFileAndKeepsNothingBuffered) {
    a = opened(0x12);
    a->setRecord("KLMNOPQRST");
    callDriver(dosPlugin(), *a, Add);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Empty).err, 0);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Records).ret, 0);
    EXPECT_EQ(callDriver(dosPlugin(), *a, Close).err, 0);
    EXPECT_EQ(x9test::readFile(path), "");
}

// Two fields of 4 and 1 bytes. Only the first field's bytes are converted to OEM on disk, and the
// 1-byte field is stored as given. The record buffer keeps the ANSI text after Add, and GetAt
// converts back on reading.
TEST_F(FileSteps, OemRecordsAreConvertedOnACopy) {
    DeclarationParams params;
    params.fileName = path;
    params.fields = *x9host::parseFieldList("18:4,1:1");
    params.attributes = kDeclOem;
    a = std::make_unique<Declaration>(params);
    // The file is emptied before Open, so the record added below sits at position 1.
    x9test::writeFile(path, "");
    ASSERT_EQ(callDriver(dosPlugin(), *a, Open, {0x12}).err, 0);
    a->setRecord("\xE4\xF6\xFC!\xE4");  // ANSI text, then a byte that is no text
    EXPECT_EQ(callDriver(dosPlugin(), *a, Add).err, 0);
    EXPECT_EQ(a->recordText(), "\xE4\xF6\xFC!\xE4");
    EXPECT_EQ(callDriver(dosPlugin(), *a, Close).err, 0);
    EXPECT_EQ(x9test::readFile(path), "\x84\x94\x81!\xE4");
    ASSERT_EQ(callDriver(dosPlugin(), *a, Open, {0x12}).err, 0);
    a->setRecord("");
    EXPECT_EQ(callDriver(dosPlugin(), *a, GetAt, {1}).err, 0);
    EXPECT_EQ(a->recordText(), "\xE4\xF6\xFC!\xE4");
}

}  // namespace
