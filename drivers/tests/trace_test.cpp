// Trace settings read from WIN.INI when a block is made, tracing of each
// operation through the host, and the trace line and trace file switch.
#include "abi/drv_op.h"
#include "core/options_trace.h"
#include "tests/driver_fixture.h"

namespace {

using x9host::callDriver;
using x9host::Declaration;
using x9host::DeclarationParams;
using x9test::dosPlugin;
using x9test::DriverTest;

class Trace : public DriverTest {
  protected:
    // Points X9_WININI at a win.ini written in the scratch folder, replacing any earlier value, so
    // each block made afterwards reads these settings.
    void useWinIni(const std::string& text) {
        std::string ini = dir.file("win.ini");
        x9test::writeFile(ini, text);
        setenv("X9_WININI", ini.c_str(), 1);
    }
    // Calling Pointer makes the declaration's block, and the trace settings are taken from win.ini
    // at that moment, so useWinIni must come first.
    std::unique_ptr<Declaration> declared(uint8_t attributes = 0, const std::string& driver = "") {
        DeclarationParams params;
        params.fileName = dir.file("f.bin");
        params.fields = *x9host::parseFieldList("18:4");
        params.attributes = attributes;
        params.driverString = driver;
        auto decl = std::make_unique<Declaration>(params);
        callDriver(dosPlugin(), *decl, Pointer);
        return decl;
    }
};

TEST_F(Trace, EveryOperationIsTracedWithTheDriverName) {
    useWinIni("[KWDOS]\nProfile=1\nDetails=3\n");
    x9test::writeFile(dir.file("f.bin"), "abcd");
    auto decl = declared();
    ASSERT_EQ(+decl->block()->traceOn, 1);
    EXPECT_STREQ(decl->block()->traceFileName, "DOS.LOG");
    EXPECT_EQ(+decl->block()->traceDetails, 3);
    // Drops the entries left by the Pointer call, so only the Open and GetAt below are counted.
    x9host::takeTraceEntries();
    callDriver(dosPlugin(), *decl, Open, {0x42});
    callDriver(dosPlugin(), *decl, GetAt, {9});
    auto entries = x9host::takeTraceEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].driver, "DOS");
    EXPECT_EQ(entries[0].code, Open);
    EXPECT_EQ(entries[1].code, GetAt);
    // The file holds only four bytes, so GetAt 9 fails with 33, and the trace entry records that
    // error.
    EXPECT_EQ(entries[1].error, 33);
    EXPECT_GE(entries[1].elapsed, 0);
    x9host::releaseDeclaration(dosPlugin(), *decl);
}

// One win.ini text and declaration, and the trace settings the block must end up with.
struct SettingsCase {
    const char* name;
    std::string ini;
    uint8_t attributes;
    std::string driver;
    uint8_t traceOn;
    const char* traceFile;  // null when none
    uint8_t details;
};

// Lets test output name a case by its name instead of dumping its fields.
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class TraceSettings : public Trace, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(TraceSettings, AreReadWhenTheBlockIsMade) {
    const SettingsCase& c = GetParam();
    useWinIni(c.ini);
    auto decl = declared(c.attributes, c.driver);
    ASSERT_NE(decl->block(), nullptr);
    EXPECT_EQ(+decl->block()->traceOn, c.traceOn);
    if (c.traceFile)
        EXPECT_STREQ(decl->block()->traceFileName, c.traceFile);
    else
        EXPECT_EQ(+decl->block()->traceFileName, nullptr);
    EXPECT_EQ(+decl->block()->traceDetails, c.details);
}

// OnlyLow8BitsCount shows that each value keeps only its low 8 bits: Profile=256 gives 0 and
// Details=258 gives 2. NamedFile shows that the section and key names match regardless of case.
// Under kDeclDetailsRestricted, Details drops to 0 unless the driver string carries the whole
// token allowDetails, in any case. ALLOWDETAILSX does not count as that token.
INSTANTIATE_TEST_SUITE_P(
    WinIni, TraceSettings,
    ::testing::Values(
        SettingsCase{"Off", "", 0, "", 0, nullptr, 0},
        SettingsCase{"OnlyLow8BitsCount", "[KWDOS]\nProfile=256\nDetails=258\n", 0, "", 0, nullptr,
                     2},
        SettingsCase{"NamedFile", "[kwdos]\nprofile=5\nTraceFile=my.log\n", 0, "", 5, "my.log", 0},
        SettingsCase{"EmptyFileNameGivesDefault", "[KWDOS]\nProfile=1\nTraceFile=\n", 0, "", 1,
                     "DOS.LOG", 0},
        SettingsCase{"OtherSectionIgnored", "[KWASCII]\nProfile=1\n", 0, "", 0, nullptr, 0},
        SettingsCase{"DetailsRestricted", "[KWDOS]\nProfile=1\nDetails=4\n", kDeclDetailsRestricted,
                     "/FILEBUFFERS=2", 1, "DOS.LOG", 0},
        SettingsCase{"DetailsAllowed", "[KWDOS]\nProfile=1\nDetails=4\n", kDeclDetailsRestricted,
                     "/FILEBUFFERS=2 allowDetails", 1, "DOS.LOG", 4},
        SettingsCase{"TokenMustMatchWhole", "[KWDOS]\nDetails=4\n", kDeclDetailsRestricted,
                     "ALLOWDETAILSX", 0, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The trace line and the trace file switch, on a block made by hand.
class TraceFile : public DriverTest {
  protected:
    // Frees the name switchTraceFile left in the block, so a test may end with the trace file
    // still switched on.
    void TearDown() override {
        Hrt$free(fcb.traceFileName);
        DriverTest::TearDown();
    }
    // Zero-initialized, so tracing starts off and there is no trace file name.
    Drv_FCB fcb{};
};

TEST_F(TraceFile, LinesAreAppendedToTheSwitchedFile) {
    std::string log = dir.file("trace.log");
    drv::writeTraceLine(fcb, "ignored", 7);  // tracing off: nothing happens
    // Switching to a named file turns tracing on.
    drv::switchTraceFile(fcb, log.data(), static_cast<int32_t>(log.size()));
    EXPECT_EQ(+fcb.traceOn, 1);
    drv::writeTraceLine(fcb, "first", 5);
    drv::writeTraceLine(fcb, "second line", 11);
    // Each line is appended with CRLF after it.
    EXPECT_EQ(x9test::readFile(log), "first\r\nsecond line\r\n");
    // An empty name turns tracing off and clears the name, so the line written afterwards must not
    // reach the log.
    drv::switchTraceFile(fcb, "", 0);
    EXPECT_EQ(+fcb.traceOn, 0);
    EXPECT_EQ(+fcb.traceFileName, nullptr);
    drv::writeTraceLine(fcb, "third", 5);
    EXPECT_EQ(x9test::readFile(log), "first\r\nsecond line\r\n");
}

// A file in a folder that does not exist cannot be opened, and writing a line then neither fails
// nor creates the file.
TEST_F(TraceFile, UnwritableTraceFileIsIgnored) {
    std::string log = dir.file("no/such/folder.log");
    drv::switchTraceFile(fcb, log.data(), static_cast<int32_t>(log.size()));
    drv::writeTraceLine(fcb, "lost", 4);
    EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
