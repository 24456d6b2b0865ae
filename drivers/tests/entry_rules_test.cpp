// The entry's prologue and epilogue through the host's application side:
// which host services run in which order, how errors reach the host, when the
// block is made and discarded, and the field table built at attach.
#include "abi/drv_op.h"
#include "tests/driver_fixture.h"

namespace {

using x9host::callDriver;
using x9host::Declaration;
using x9host::DeclarationParams;
using x9host::FieldLayout;
using x9test::dosPlugin;
using x9test::DriverTest;

// Tests here call the plug-in directly through callDriver instead of through scripts. block() on a
// Declaration is null until a call makes a block, and null again once the driver discards it; most
// tests check exactly that.
class EntryRules : public DriverTest {
  protected:
    // Gives one type-18 field of size bytes, with kDeclCreateAllowed set. An empty name leaves
    // fileName empty instead of a path in the scratch folder, which the no-name open test relies
    // on.
    DeclarationParams paramsFor(const std::string& name, int32_t size = 10) {
        DeclarationParams params;
        params.fileName = name.empty() ? "" : dir.file(name);
        FieldLayout field;
        field.type = 18;
        field.size = size;
        params.fields = {field};
        params.attributes = kDeclCreateAllowed;
        return params;
    }
};

// Idle must reach no host service and make no block, so the recorded event list stays empty.
TEST_F(EntryRules, IdleTouchesNothing) {
    Declaration decl(paramsFor("a.bin"));
    x9host::recordEvents(true);
    EXPECT_EQ(callDriver(dosPlugin(), decl, Idle).ret, 0);
    EXPECT_TRUE(x9host::takeEvents().empty());
    EXPECT_EQ(decl.block(), nullptr);
}

// The event list is compared whole, so its order is the contract. Each call starts with
// ThreadedFileOpen, checks the state with the operation's code (25 for Open, 41 for SetFirst, 7
// for Close) and ends with update_state for that code and error 0. Only Open's list has activate
// steps, and only Close's has ThreadedFileClose and deactivate.
TEST_F(EntryRules, OpenRunsPrologueAndEpilogueInOrder) {
    x9test::writeFile(dir.file("a.bin"), "0123456789");
    Declaration decl(paramsFor("a.bin"));
    x9host::recordEvents(true);
    auto result = callDriver(dosPlugin(), decl, Open, {0x42});
    EXPECT_EQ(result.err, 0);
    std::vector<std::string> expected = {"ThreadedFileOpen", "activate 0", "check_state 25",
                                         "activate 66", "update_state 25 0 1"};
    EXPECT_EQ(x9host::takeEvents(), expected);
    ASSERT_NE(decl.block(), nullptr);
    EXPECT_EQ(+decl.block()->openMode, 0x42);
    // Only these three bits are compared, so other state bits do not affect the check.
    // kStateDenyMode must be clear after this open while the open and writing bits are set.
    EXPECT_EQ(+decl.block()->stateFlags & (kStateOpen | kStateForWriting | kStateDenyMode),
              kStateOpen | kStateForWriting);

    // A second operation reuses the block and stores the previous code.
    callDriver(dosPlugin(), decl, SetFirst);
    // A later call on the same block has no activate steps, only the check and the update.
    expected = {"ThreadedFileOpen", "check_state 41", "update_state 41 0 0"};
    EXPECT_EQ(x9host::takeEvents(), expected);
    EXPECT_EQ(+decl.block()->lastOperation, SetFirst);

    EXPECT_EQ(callDriver(dosPlugin(), decl, Close).err, 0);
    expected = {"ThreadedFileOpen", "check_state 7", "ThreadedFileClose", "deactivate",
                "update_state 7 0 0"};
    EXPECT_EQ(x9host::takeEvents(), expected);
    // The block stays until a later file-level operation finds it stale.
    ASSERT_NE(decl.block(), nullptr);
    // Name finds the closed block stale, so its second event is a deactivate right after
    // ThreadedFileOpen.
    callDriver(dosPlugin(), decl, Name);
    EXPECT_EQ(x9host::takeEvents().at(1), "deactivate");
}

// Codes the driver does not carry out still go through the whole prologue. A block is made, the
// state is checked with that code, and err ends as 80. Two strings are pushed first so the test
// can see how many the entry pops for each code. Code 3 pops none, and codes 34 and 78 pop both.
TEST_F(EntryRules, UnknownCodesMakeTheBlockAskTheStateAndEndWith80) {
    Declaration decl(paramsFor("a.bin"));
    // Each code with the strings the entry pops for it, unimplemented or not.
    struct Case {
        int32_t code;
        std::size_t popped;
    };
    const Case cases[] = {{3, 0},  {5, 1},  {34, 2}, {64, 1}, {67, 1},
                          {78, 2}, {79, 1}, {88, 1}, {89, 1}, {90, 1}};
    for (const auto& [code, popped] : cases) {
        SCOPED_TRACE(code);
        Hrt$PushString("B", 1);
        Hrt$PushString("A", 1);
        // Depth is taken after the pushes, so before - popped is exactly what must remain once the
        // call returns.
        std::size_t before = x9host::stringStackDepth();
        x9host::recordEvents(true);
        auto result = callDriver(dosPlugin(), decl, code);
        auto events = x9host::takeEvents();
        EXPECT_EQ(result.err, 80);
        EXPECT_NE(std::find(events.begin(), events.end(), "check_state " + std::to_string(code)),
                  events.end());
        EXPECT_EQ(x9host::stringStackDepth(), before - popped);
        EXPECT_NE(decl.block(), nullptr);
        x9host::dropStrings(0);
    }
}

// The state check answers 7 here. AtEnd and code 2 then report the failure as ret 1, while Records
// answers ret 0 and puts 7 in err. The block keeps that 7 in lastError.
TEST_F(EntryRules, FailuresOfCodes2And14Return1) {
    Declaration decl(paramsFor("a.bin"));
    x9host::setCheckStateAnswer(7);
    EXPECT_EQ(callDriver(dosPlugin(), decl, AtEnd).ret, 1);
    EXPECT_EQ(callDriver(dosPlugin(), decl, 2).ret, 1);
    EXPECT_EQ(callDriver(dosPlugin(), decl, Records).ret, 0);
    EXPECT_EQ(callDriver(dosPlugin(), decl, Records).err, 7);
    EXPECT_EQ(+decl.block()->lastError, 7);
}

// The first Pointer call runs before the answer is changed, so the block already exists. A state
// check answering -1 then fails the call without telling the host. err and lastError stay 0, and
// rfind with position 0 only matches at the start, so no event may begin with "seterror".
TEST_F(EntryRules, SilentFailureReportsNothing) {
    Declaration decl(paramsFor("a.bin"));
    callDriver(dosPlugin(), decl, Pointer);
    x9host::setCheckStateAnswer(-1);
    x9host::recordEvents(true);
    auto result = callDriver(dosPlugin(), decl, Pointer);
    EXPECT_EQ(result.err, 0);
    EXPECT_EQ(+decl.block()->lastError, 0);
    for (const auto& event : x9host::takeEvents()) EXPECT_NE(event.rfind("seterror", 0), 0u);
}

// The failed open reports kErrFileNotFound and hands the host the failing declaration's own record
// pointer as the error file.
TEST_F(EntryRules, ErrorsReachTheHostWithTheFile) {
    Declaration decl(paramsFor("missing.bin"));
    auto result = callDriver(dosPlugin(), decl, Open, {0x42});
    EXPECT_EQ(result.err, kErrFileNotFound);
    EXPECT_EQ(x9host::errorFile(), decl.get());
    // A failed open discards the block.
    EXPECT_EQ(decl.block(), nullptr);
}

// An empty file name is refused with 45, and as with the failed open above, no block is left.
TEST_F(EntryRules, OpenWithoutANameFailsWith45AndLeavesNoBlock) {
    Declaration decl(paramsFor(""));
    EXPECT_EQ(callDriver(dosPlugin(), decl, Open, {0x42}).err, 45);
    EXPECT_EQ(decl.block(), nullptr);
}

// REGISTER on a never-opened file answers the address of the plug-in's registration record, as
// decimal text and as ret. ret is compared after the same static_cast to 32 bits. The block made
// for the call is discarded, and StackHeap appears among the host events.
TEST_F(EntryRules, RegisterOnAnUnopenedFileAnswersTheRecordAndDiscardsTheBlock) {
    Declaration decl(paramsFor("a.bin"));
    x9host::recordEvents(true);
    auto result = callDriver(dosPlugin(), decl, Send, {}, {"REGISTER"});
    auto address = reinterpret_cast<uintptr_t>(&dosPlugin().registration());
    EXPECT_EQ(result.str, std::to_string(address));
    EXPECT_EQ(result.ret, static_cast<int32_t>(address));
    EXPECT_EQ(result.err, 0);
    EXPECT_EQ(decl.block(), nullptr);
    auto events = x9host::takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "StackHeap"), events.end());

    // Lower case is an option text, which the option step ignores.
    result = callDriver(dosPlugin(), decl, Send, {}, {"register"});
    // The lower-case text yields an empty answer and leaves the block in place.
    EXPECT_EQ(result.str, "");
    EXPECT_NE(decl.block(), nullptr);
}

// Both name forms, -2 and -1, must give back the full path the declaration was made with.
TEST_F(EntryRules, NameFollowsTheDeclarationsLengthRule) {
    Declaration counted(paramsFor("a.bin"));
    counted.setNameForm(-2);
    EXPECT_EQ(callDriver(dosPlugin(), counted, Name).str, dir.file("a.bin"));
    Declaration terminated(paramsFor("b.bin"));
    terminated.setNameForm(-1);
    EXPECT_EQ(callDriver(dosPlugin(), terminated, Name).str, dir.file("b.bin"));
}

// Create without kDeclCreateAllowed fails with 54, and with it the file appears. Remove reports OS
// failures as codes. A second remove of the same file gives kErrFileNotFound, and a file in a
// missing folder gives kErrPathNotFound.
TEST_F(EntryRules, CreateNeedsTheAttributeAndRemoveReportsOsCodes) {
    DeclarationParams params = paramsFor("new.bin");
    params.attributes = 0;
    Declaration refused(params);
    EXPECT_EQ(callDriver(dosPlugin(), refused, Create).err, 54);
    Declaration allowed(paramsFor("new.bin"));
    EXPECT_EQ(callDriver(dosPlugin(), allowed, Create).err, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("new.bin")));
    EXPECT_EQ(callDriver(dosPlugin(), allowed, Remove).err, 0);
    EXPECT_EQ(callDriver(dosPlugin(), allowed, Remove).err, kErrFileNotFound);
    Declaration inMissingFolder(paramsFor("nowhere/x.bin"));
    EXPECT_EQ(callDriver(dosPlugin(), inMissingFolder, Remove).err, kErrPathNotFound);
}

// Even Pointer fails with 47 and leaves no block, both for a recordLength of -1 and for a second
// item list with one item.
TEST_F(EntryRules, NegativeRecordLengthOrItemListsRefuseTheDeclaration) {
    Declaration negative(paramsFor("a.bin"));
    negative.get()->recordLength = -1;
    EXPECT_EQ(callDriver(dosPlugin(), negative, Pointer).err, 47);
    EXPECT_EQ(negative.block(), nullptr);
    Declaration listed(paramsFor("a.bin"));
    int item = 0;
    listed.get()->secondItemCount = 1;
    listed.get()->secondItemList = &item;
    EXPECT_EQ(callDriver(dosPlugin(), listed, Pointer).err, 47);
    EXPECT_EQ(listed.block(), nullptr);
}

// A field list and the error the call must give. 0 means the table is accepted and a block is
// made.
struct FieldTableCase {
    const char* name;
    std::vector<FieldLayout> fields;
    int32_t error;
};

void PrintTo(const FieldTableCase& c, std::ostream* os) {
    *os << c.name;
}

// offset left empty means none is given. The cases pass 0 to place a field over the record's
// start, and level defaults to 1.
FieldLayout field(uint8_t type, int32_t size, std::optional<int32_t> offset = {},
                  uint8_t level = 1) {
    FieldLayout f;
    f.type = type;
    f.size = size;
    f.offset = offset;
    f.level = level;
    return f;
}

class FieldTables : public EntryRules, public ::testing::WithParamInterface<FieldTableCase> {};

// A block exists exactly when no error was expected, so a refused table must never leave one
// behind.
TEST_P(FieldTables, DecideWhetherTheRecordCanBeUsed) {
    DeclarationParams params = paramsFor("a.bin");
    params.fields = GetParam().fields;
    Declaration decl(params);
    EXPECT_EQ(callDriver(dosPlugin(), decl, Pointer).err, GetParam().error);
    EXPECT_EQ(decl.block() == nullptr, GetParam().error != 0);
}

// Type 12 alone is refused with 79. It is accepted when placed at offset 0 over the first field,
// or when at level 2 after an offset-0 type-22 field. A single type-24 field is refused with 79.
INSTANTIATE_TEST_SUITE_P(
    Attach, FieldTables,
    ::testing::Values(FieldTableCase{"plain", {field(18, 4), field(4, 4), field(10, 3)}, 0},
                      FieldTableCase{"unknownType", {field(18, 4), field(12, 4)}, 79},
                      FieldTableCase{"unknownTypeOverlaid", {field(18, 4), field(12, 4, 0)}, 0},
                      FieldTableCase{"unknownTypeInOverlayingGroup",
                                     {field(18, 4), field(22, 4, 0), field(12, 4, 0, 2)},
                                     0},
                      FieldTableCase{"bool", {field(24, 1)}, 79}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts from a described record and writes 18 into description 0's type byte, so the top
// description is no longer a group; the call then fails with 75. notAGroup owns the descriptor
// that classDescriptor points to, so it must outlive the call.
TEST_F(EntryRules, RecordThatIsNoGroupFailsWith75) {
    Declaration decl(paramsFor("a.bin"));
    x9host::RecordDescription notAGroup = x9host::describeRecord({field(18, 4)});
    // Description 0 turned into a text field.
    auto* raw = const_cast<uint8_t*>(notAGroup.descriptor->FieldDesc(0));
    raw[fd::kType] = 18;
    decl.get()->classDescriptor = notAGroup.descriptor.get();
    EXPECT_EQ(callDriver(dosPlugin(), decl, Pointer).err, 75);
    EXPECT_EQ(decl.block(), nullptr);
}

// The expected values trace from the inputs. The 6-byte text field with dimension 2 gives
// elementCount 2 and charsPerElement 3 (6 / 2). The number field follows at offset 6 with places 2
// and element size 5. The third, at offset 0, is marked overlay. noComment is 0 only for the field
// with a comment, and the first field is named F1.
TEST_F(EntryRules, FieldTableDescribesEachField) {
    DeclarationParams params = paramsFor("a.bin");
    FieldLayout text = field(18, 6);
    text.dimensions = {2};
    text.comment = "note";
    FieldLayout number = field(10, 5);
    number.places = 2;
    params.fields = {text, number, field(4, 4, 0)};
    Declaration decl(params);
    callDriver(dosPlugin(), decl, Pointer);
    ASSERT_NE(decl.block(), nullptr);
    ASSERT_EQ(+decl.block()->fieldCount, 3);
    const FieldDesc50* table = decl.block()->fieldTable;
    EXPECT_EQ(+table[0].type, 18);
    EXPECT_EQ(+table[0].elementCount, 2);
    EXPECT_EQ(+table[0].size, 6);
    EXPECT_EQ(+table[0].extra.charsPerElement, 3);
    EXPECT_EQ(+table[0].noComment, 0);
    EXPECT_STREQ(table[0].name, "F1");
    EXPECT_EQ(+table[1].offset, 6);
    EXPECT_EQ(+table[1].extra.decimal.places, 2);
    EXPECT_EQ(+table[1].extra.decimal.elementSize, 5);
    EXPECT_EQ(+table[1].noComment, 1);
    EXPECT_EQ(+table[2].overlay, 1);
    EXPECT_EQ(+table[2].firstOverlaid, 1);
    EXPECT_EQ(+table[2].fieldNumber, 2);
}

// Next and Add take a short path through the entry; it must run the
// general path's steps in its order, with its outcomes, for every outcome:
// success, a state check that refuses, a step that fails, a failure the
// host is not told of, and a block that asks for the host's error cleared.
TEST_F(EntryRules, NextAndAddRunTheGeneralStepsForEveryOutcome) {
    // Each outcome changes the expected event list and error built below.
    enum class Outcome { success, stateRefused, stepFails, silent, clearsError };
    struct Case {
        int32_t code;
        Outcome outcome;
        const char* name;
    };
    const Case cases[] = {
        {Next, Outcome::success, "Next"},
        {Next, Outcome::stateRefused, "Next, state refused"},
        {Next, Outcome::stepFails, "Next at the end"},
        {Next, Outcome::silent, "Next, silent failure"},
        {Next, Outcome::clearsError, "Next clearing the host's error"},
        {Add, Outcome::success, "Add"},
        {Add, Outcome::stateRefused, "Add, state refused"},
        {Add, Outcome::stepFails, "Add to a read-only file"},
        {Add, Outcome::silent, "Add, silent failure"},
        {Add, Outcome::clearsError, "Add clearing the host's error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x9test::writeFile(dir.file("a.bin"), "0123456789");
        Declaration decl(paramsFor("a.bin"));
        // Mode 0x10 is used only for the Add case named read-only, whose step must fail; every
        // other case opens with 0x12.
        const int32_t mode = c.outcome == Outcome::stepFails && c.code == Add ? 0x10 : 0x12;
        ASSERT_EQ(callDriver(dosPlugin(), decl, Open, {mode}).err, 0);
        ASSERT_EQ(callDriver(dosPlugin(), decl, SetFirst).err, 0);
        // For Next at the end, one Next first reads the file's only 10-byte record, so the tested
        // Next finds end of file.
        if (c.outcome == Outcome::stepFails && c.code == Next)
            ASSERT_EQ(callDriver(dosPlugin(), decl, Next).err, 0);
        const int32_t code = c.code;
        int32_t expectedError = 0;
        // The state answer is changed only after Open and SetFirst, so the setup calls still
        // succeed.
        if (c.outcome == Outcome::stateRefused) x9host::setCheckStateAnswer(expectedError = 7);
        if (c.outcome == Outcome::silent) x9host::setCheckStateAnswer(-1);
        if (c.outcome == Outcome::stepFails)
            expectedError = code == Next ? kErrEndOfFile : kErrAccessDenied;
        if (c.outcome == Outcome::clearsError) decl.block()->controlFlags |= kCtlClearError;
        x9host::recordEvents(true);
        const auto result = callDriver(dosPlugin(), decl, code);
        std::vector<std::string> expected = {"ThreadedFileOpen",
                                             "check_state " + std::to_string(code)};
        // update_state gets -1 for a silent failure even though the call reports err 0; otherwise
        // it gets the expected error.
        const int32_t stepError = c.outcome == Outcome::silent ? -1 : expectedError;
        expected.push_back("update_state " + std::to_string(code) + " " +
                           std::to_string(stepError) + " 0");
        // clearerror comes after update_state and before any seterror and SetErrorFile pair; the
        // list is compared in order.
        if (c.outcome == Outcome::clearsError) expected.push_back("clearerror");
        if (expectedError != 0) {
            expected.push_back("seterror " + std::to_string(expectedError));
            expected.push_back("SetErrorFile");
        }
        EXPECT_EQ(x9host::takeEvents(), expected);
        x9host::recordEvents(false);
        x9host::setCheckStateAnswer(0);
        EXPECT_EQ(result.ret, 0);
        EXPECT_EQ(result.err, expectedError);
        EXPECT_EQ(+decl.block()->lastError, expectedError);
        EXPECT_EQ(+decl.block()->lastOperation, code);
        EXPECT_EQ(callDriver(dosPlugin(), decl, Close).err, 0);
        // Only an Add that neither fails nor fails silently grows the file from 10 to 20 bytes,
        // one 10-byte record.
        const bool added = code == Add && expectedError == 0 && c.outcome != Outcome::silent;
        EXPECT_EQ(x9test::readFile(dir.file("a.bin")).size(), added ? 20u : 10u);
        x9host::releaseDeclaration(dosPlugin(), decl);
    }
}

// Even when the declaration is refused with 47 and no block exists, Name still answers an empty
// string.
TEST_F(EntryRules, CodesWithoutABlockStillPushAnEmptyResult) {
    Declaration decl(paramsFor("a.bin"));
    decl.get()->recordLength = -5;
    auto result = callDriver(dosPlugin(), decl, Name);
    EXPECT_EQ(result.err, 47);
    EXPECT_EQ(result.str, "");
}

}  // namespace

namespace {

// The first Close leaves the block in place. A second Close on that stale block still succeeds,
// and only then is the block discarded.
TEST_F(EntryRules, CloseOnAStaleBlockRunsAndThenDiscardsIt) {
    x9test::writeFile(dir.file("a.bin"), "0123456789");
    Declaration decl(paramsFor("a.bin"));
    callDriver(dosPlugin(), decl, Open, {0x12});
    EXPECT_EQ(callDriver(dosPlugin(), decl, Close).err, 0);
    ASSERT_NE(decl.block(), nullptr);
    EXPECT_EQ(callDriver(dosPlugin(), decl, Close).err, 0);
    EXPECT_EQ(decl.block(), nullptr);
}

// Fields 18:3, 4:4 and 18:3 make a 10-byte record, so GetAt 1 reads the first ten of the file's
// fifteen bytes. Clear 0 then blanks the type-18 fields and zeroes the type-4 field.
TEST_F(EntryRules, ClearBytesCopyAndRename) {
    x9test::writeFile(dir.file("a.bin"), "0123456789abcde");
    DeclarationParams params = paramsFor("a.bin");
    params.fields = *x9host::parseFieldList("18:3,4:4,18:3");
    Declaration decl(params);
    callDriver(dosPlugin(), decl, Open, {0x42});
    callDriver(dosPlugin(), decl, GetAt, {1});
    EXPECT_EQ(decl.recordText(), "0123456789");
    EXPECT_EQ(callDriver(dosPlugin(), decl, Clear, {0}).err, 0);
    EXPECT_EQ(decl.recordText(), std::string("   \0\0\0\0   ", 10));
    EXPECT_EQ(callDriver(dosPlugin(), decl, Bytes).ret, 15);
    // Bytes answers the file size, 15, until kStateReportTransfer is set, and then the record's 10
    // bytes.
    decl.block()->stateFlags |= kStateReportTransfer;  // the host asks for the transfer
    EXPECT_EQ(callDriver(dosPlugin(), decl, Bytes).ret, 10);

    // CopyOrRename0 copies while the file is open and leaves the original. CopyOrRename1, after
    // Close, moves it, so a.bin no longer exists.
    EXPECT_EQ(callDriver(dosPlugin(), decl, CopyOrRename0, {}, {dir.file("copy.bin")}).err, 0);
    EXPECT_EQ(x9test::readFile(dir.file("copy.bin")), "0123456789abcde");
    EXPECT_EQ(callDriver(dosPlugin(), decl, Close).err, 0);
    EXPECT_EQ(callDriver(dosPlugin(), decl, CopyOrRename1, {}, {dir.file("moved.bin")}).err, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.bin")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("moved.bin")));
}

}  // namespace
