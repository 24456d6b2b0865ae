// The text driver's records: tables of file bytes + driver string -> records
// read, and of records + options -> file bytes written, each run with the
// cache on (exclusive open) and off (shared open); then the steps around
// them as x9rec scripts.
#include "tests/ascii_fixture.h"

namespace {

using x9host::Declaration;
using x9test::readFile;
using x9test::TextDriverTest;
using x9test::textFieldParams;
using x9test::writeFile;

// The default terminator the expected file bytes use, and the byte that ends the text unless
// CTRLZISEOF=OFF makes it data.
const std::string kCrLf = "\r\n";
const std::string kCtrlZ = "\x1a";

// One read table row: file bytes and driver string in, and out the records Next returns for that
// record length, each padded with blanks to the length.
struct ReadCase {
    const char* name;
    std::string contents;
    std::string driverString;
    int32_t recordLength;
    std::vector<std::string> records;
};

// Worked rows: with L=6, abcdefghijk gives abcdef and the next record is xy, so the 5 bytes past L
// are passed over; with TAB=3 and L=8, x sits at column 1, y at 4 and z at 7, giving x, two
// blanks, y, two blanks, z, one blank; with TAB=0 and L=4, seven dropped TABs use up the four
// places, so ab is passed over and the record is all blanks; with L=4, a Ctrl-Z past the first
// four bytes ends only that line, and hi follows.
std::vector<ReadCase> readCases() {
    return {
        {"empty line", "\r\nab\r\n", "", 6, {"      ", "ab    "}},
        {"line of exactly L", "abcdef\r\nxy\r\n", "", 6, {"abcdef", "xy    "}},
        {"terminator right behind L", "abc\r\nd\r\n", "", 3, {"abc", "d  "}},
        {"line of L+5 passes the rest over", "abcdefghijk\r\nxy\r\n", "", 6, {"abcdef", "xy    "}},
        {"last line without terminator", "ab\r\ncd", "", 6, {"ab    ", "cd    "}},
        {"trailing Ctrl-Z ends the text", "abc\r\n" + kCtrlZ, "", 6, {"abc   "}},
        {"Ctrl-Z at the very start", kCtrlZ + "abc\r\n", "", 6, {}},
        {"Ctrl-Z mid-line ends the line",
         "ab\x1a"
         "cd\r\nef\r\n",
         "",
         6,
         {"ab    ", "cd    ", "ef    "}},
        {"Ctrl-Z mid-line as data",
         "ab\x1a"
         "cd\r\nef\r\n",
         "/CTRLZISEOF=OFF",
         6,
         {"ab\x1a"
          "cd ",
          "ef    "}},
        {"trailing Ctrl-Z as data",
         "ab\r\n" + kCtrlZ,
         "/CTRLZISEOF=OFF",
         6,
         {"ab    ", kCtrlZ + "     "}},
        {"Ctrl-Z in a passed-over tail", "abcdefg\x1ahi\r\n", "", 4, {"abcd", "hi  "}},
        {"CR alone is data", "a\rb\r\n", "", 6, {"a\rb   "}},
        {"terminator LF alone", "ab\r\ncd\n", "/ENDOFRECORD=1,10", 6, {"ab\r   ", "cd    "}},
        {"three-byte terminator",
         "ab<>|cd<>|",
         "/ENDOFRECORD=3,60,62,124",
         6,
         {"ab    ", "cd    "}},
        {"TAB default 8", "a\tb\r\n", "", 12, {"a       b   "}},
        {"TAB fixed 4 blanks", "a\tb\r\n", "/TAB=-4", 12, {"a    b      "}},
        {"TAB dropped", "a\tb\r\n", "/TAB=0", 12, {"ab          "}},
        {"TAB kept", "a\tb\r\n", "/TAB=-100", 12, {"a\tb         "}},
        {"TAB near the end stops at L", "abcd\tef\r\nz\r\n", "", 6, {"abcd  ", "z     "}},
        {"TAB 3 from column 1", "x\ty\tz\r\n", "/TAB=3", 8, {"x  y  z "}},
        {"dropped TABs still count as consumed",
         "\t\t\t\t\t\t\tab\r\nc\r\n",
         "/TAB=0",
         4,
         {"    ", "c   "}},
    };
}

// Each table runs under both opens listed here, named so the failure trace shows which one failed.
struct OpenMode {
    const char* name;
    intptr_t mode;
};
const OpenMode kModes[] = {{"cached", 0x12}, {"shared", 0x42}};

// Each row writes its file afresh and must finish with error 33, the end-of-file code the scripts
// print, and AtEnd answering 1, even the row whose file starts with Ctrl-Z and gives no record at
// all.
TEST_F(TextDriverTest, ReadsLinesAsRecords) {
    for (const ReadCase& c : readCases()) {
        for (const OpenMode& mode : kModes) {
            SCOPED_TRACE(std::string(c.name) + " / " + mode.name);
            std::string path = dir.file("r.txt");
            writeFile(path, c.contents);
            Declaration decl(textFieldParams(path, c.recordLength, c.driverString));
            ASSERT_EQ(call(decl, Open, {mode.mode}).err, 0);
            int32_t end = 0;
            EXPECT_EQ(readAll(decl, &end), c.records);
            EXPECT_EQ(end, 33);
            EXPECT_EQ(call(decl, AtEnd).ret, 1);
            x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
        }
    }
}

// A window must hold L + T bytes; a FILEBUFFERS value of one 512-byte unit
// with a 600-byte record leaves it 2 bytes short, and the cache grows.
TEST_F(TextDriverTest, SmallCacheGrowsToHoldALine) {
    std::string line1(600, 'a'), line2(10, 'b');
    std::string path = dir.file("big.txt");
    writeFile(path, line1 + kCrLf + line2 + kCrLf);
    for (const OpenMode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        Declaration decl(textFieldParams(path, 600, "/FILEBUFFERS=1"));
        ASSERT_EQ(call(decl, Open, {mode.mode}).err, 0);
        // Right after Open the buffer holds 600 bytes, the record length, two short of 600 plus
        // the two-byte CR LF.
        EXPECT_EQ(uint32_t{decl.block()->bufferSize}, 600u);
        auto records = readAll(decl);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0], line1);
        // The second line is 10 bytes, padded with 590 blanks to the 600-byte record.
        EXPECT_EQ(records[1], line2 + std::string(590, ' '));
        // Reading the 600-byte line grew the buffer to at least the 602 bytes that the line and
        // its terminator need.
        EXPECT_GE(uint32_t{decl.block()->bufferSize}, 602u);
        x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
    }
}

// One write table row: file bytes before, driver string, then records each paired with -1 for Add
// or a length for AddLength, and the exact file bytes after Close.
struct WriteCase {
    const char* name;
    std::string before;
    std::string driverString;
    std::vector<std::pair<std::string, intptr_t>> appends;  // record, length (-1: Add)
    std::string after;
};

// Worked rows: with L=6 and CLIP off, abcdef with length 2 writes ab, and length 1000 is cut to 6;
// to followed by a lone CR is data, so the CR stays and a full CR LF is added; over 300 padding
// Ctrl-Z bytes, abc CR LF and de CR LF take 5 and 4 places and the other 291 stay behind them; a
// Ctrl-Z inside an appended record is data, so the length-0 append after it leaves the file as it
// is.
std::vector<WriteCase> writeCases() {
    return {
        {"CLIP on cuts trailing blanks", "", "", {{"abc", -1}}, "abc\r\n"},
        {"blanks only give an empty line", "", "", {{"", -1}}, "\r\n"},
        {"CLIP off writes L bytes", "", "/CLIP=OFF", {{"abc", -1}}, "abc   \r\n"},
        {"CLIP off takes the given length", "", "/CLIP=OFF", {{"abcdef", 2}}, "ab\r\n"},
        {"CLIP on ignores the given length", "", "", {{"abc", 5}}, "abc\r\n"},
        {"a length above L is cut to L", "", "/CLIP=OFF", {{"abcdef", 1000}}, "abcdef\r\n"},
        {"length 0 writes no line", "x\r\n", "", {{"abc", 0}}, "x\r\n"},
        {"append replaces a trailing Ctrl-Z, twice",
         "x\r\n" + kCtrlZ,
         "",
         {{"abc", -1}, {"de", -1}},
         "x\r\nabc\r\nde\r\n"},
        // As data, the Ctrl-Z is a last line without its terminator: the
        // line appended behind it starts a line of its own.
        {"Ctrl-Z as data stays",
         "x\r\n" + kCtrlZ,
         "/CTRLZISEOF=OFF",
         {{"abc", -1}},
         "x\r\n" + kCtrlZ + "\r\nabc\r\n"},
        {"length 0 cuts the trailing Ctrl-Z", "x\r\n" + kCtrlZ, "", {{"abc", 0}}, "x\r\n"},
        {"only the first append looks for Ctrl-Z",
         "x\r\n",
         "",
         {{"a\x1a", -1}, {"", 0}},
         "x\r\na\x1a\r\n"},
        {"own terminator", "", "/ENDOFRECORD=1,10", {{"abc", -1}, {"d", -1}}, "abc\nd\n"},
        // A last line without its terminator (a writer killed in the
        // middle of it) is ended before the new line, which then reads
        // back as itself.
        {"a torn last line is ended first", "x\r\nto", "", {{"abc", -1}}, "x\r\nto\r\nabc\r\n"},
        {"a Ctrl-Z behind a torn line", "to" + kCtrlZ, "", {{"abc", -1}}, "to\r\nabc\r\n"},
        {"half a terminator", "to\r", "", {{"abc", -1}}, "to\r\r\nabc\r\n"},
        {"Ctrl-Z behind a torn line, twice",
         "to" + kCtrlZ + kCtrlZ,
         "",
         {{"abc", -1}},
         "to\r\nabc\r\n"},
        // Every trailing Ctrl-Z gives its place, as a file padded with
        // Ctrl-Z to a block has them, past one look at the last bytes too.
        {"every trailing Ctrl-Z gives its place",
         "one\r\n" + kCtrlZ + kCtrlZ + kCtrlZ,
         "",
         {{"NEW", -1}},
         "one\r\nNEW\r\n"},
        {"a block padded with Ctrl-Z",
         "one\r\n" + std::string(300, '\x1a'),
         "",
         {{"abc", -1}, {"de", -1}},
         "one\r\nabc\r\nde\r\n" + std::string(291, '\x1a')},
        {"TAB expansion is not undone", "", "", {{"a    b", -1}}, "a    b\r\n"},
    };
}

// CLIP cuts the trailing blanks of a 300-byte record whose last other byte
// stands at every place, on both sides of each 8-, 16-, 32- and 128-byte
// step and in each 32-byte part of a 128-byte one, with blanks, TABs and
// NUL bytes before it that must stay.
TEST_F(TextDriverTest, ClipKeepsEverythingUpToTheLastByteThatIsNoBlank) {
    // One 300-byte record is added for each value of last from 0 to 300 on an exclusive open, so
    // the file holds 301 lines, compared in one go after Close.
    constexpr uint32_t kLength = 300;
    std::string path = dir.file("clip.txt");
    writeFile(path, "");
    Declaration decl(textFieldParams(path, kLength, ""));
    ASSERT_EQ(call(decl, Open, {0x12}).err, 0);
    std::string expected;
    for (uint32_t last = 0; last <= kLength; ++last) {
        SCOPED_TRACE("line of " + std::to_string(last) + " bytes");
        std::string record(kLength, ' ');
        // Bytes before the last one cycle through a, blank, TAB and NUL, so blank runs, TABs and
        // NUL bytes inside the line must all reach the file.
        for (uint32_t i = 0; i < last; ++i) record[i] = "a \t\0"[i % 4];
        // For last=1 the only byte kept is z; for last=0 the record stays all blanks.
        if (last > 0) record[last - 1] = 'z';
        decl.setRecord(record);
        ASSERT_EQ(call(decl, Add).err, 0);
        // The line keeps exactly its first last bytes; last=0 gives an empty line of CR LF alone.
        expected += record.substr(0, last) + kCrLf;
    }
    EXPECT_EQ(call(decl, Close).err, 0);
    EXPECT_EQ(readFile(path), expected);
    x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
}

// Each row writes its own starting file and runs under both opens with a 6-byte record; every
// append must answer 0, and the file must match byte for byte after Close.
TEST_F(TextDriverTest, WritesRecordsAsLines) {
    for (const WriteCase& c : writeCases()) {
        for (const OpenMode& mode : kModes) {
            SCOPED_TRACE(std::string(c.name) + " / " + mode.name);
            std::string path = dir.file("w.txt");
            writeFile(path, c.before);
            Declaration decl(textFieldParams(path, 6, c.driverString));
            ASSERT_EQ(call(decl, Open, {mode.mode | 2}).err, 0);
            for (const auto& [record, length] : c.appends) {
                decl.setRecord(record);
                // A negative length picks Add; any other value is passed to AddLength as the
                // length.
                auto r = length < 0 ? call(decl, Add) : call(decl, AddLength, {length});
                EXPECT_EQ(r.err, 0);
            }
            EXPECT_EQ(call(decl, Close).err, 0);
            EXPECT_EQ(readFile(path), c.after);
            x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
        }
    }
}

// Clipping over records long enough to be cut eight blanks at a time.
TEST_F(TextDriverTest, ClipCutsOnlyTrailingBlanksOfLongRecords) {
    // With L=40: 39 blanks then ! end on the record's last byte, so nothing is cut; the lead
    // record is 39 bytes and must keep its two leading blanks and the 30-blank run before q; 40
    // w's fill the record with no blank at all.
    const std::vector<std::string> records = {
        "",
        "a",
        "abc def",
        std::string(17, 'x'),
        std::string(16, 'y') + " z",
        std::string(39, ' ') + "!",
        "  lead" + std::string(30, ' ') + "q  ",
        std::string(40, 'w'),
    };
    std::string path = dir.file("clip.txt");
    writeFile(path, "");
    Declaration decl(textFieldParams(path, 40));
    ASSERT_EQ(call(decl, Open, {0x12}).err, 0);
    std::string expected;
    for (const std::string& record : records) {
        decl.setRecord(record);
        EXPECT_EQ(call(decl, Add).err, 0);
        // For the empty record find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // expected line is empty; for the lead record q stands at index 36, so its first 37 bytes
        // are kept and the two blanks behind q are cut.
        expected += record.substr(0, record.find_last_not_of(' ') + 1) + kCrLf;
    }
    EXPECT_EQ(call(decl, Close).err, 0);
    EXPECT_EQ(readFile(path), expected);
    x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
}

// A scripted case: file contents, an x9rec script, the exact output lines, and the file bytes
// expected afterwards, where - skips that check.
struct ScriptCase {
    const char* name;
    std::string contents;
    std::string script;
    std::vector<std::string> expected;
    std::string after = "-";
};

// Trace of the first case, a 13-byte file: after abcdef the state is cur=1 next=9 last=8, its six
// bytes and CR LF; the empty line gives cur=9 next=11 last=2; the unterminated xyz gives cur=11
// next=14 last=3, one past the file; at end of file cur drops to 0 and flags go from 0x09 to 0x08.
// In the putatlength row, the 15-byte file after the append is cut to 5 bytes, and the pointer
// stays at 6, one past the new last byte.
std::vector<ScriptCase> scriptCases() {
    return {
        {"positions, transfers and the Next chain",
         "abcdef\r\n\r\nxyz",
         "decl file=$D/f.txt fields=18:6\nopen 0x12\nnext\nstate\nsetfirst\nnext\nstate\n"
         "pointer\nbytes\nnext\nstate\nnext\nstate\natend\nnext\nstate\n",
         {"open ret=0 err=0",
          "next ret=0 err=0 norec (nothing read: the position is 0; setfirst or setat sets one)",
          "state cur=0 next=1 last=0 size=13 flags=0x08", "setfirst ret=0 err=0",
          R"(next ret=0 err=0 rec="abcdef")", "state cur=1 next=9 last=8 size=13 flags=0x09",
          "pointer ret=1 err=0", "bytes ret=13 err=0", R"(next ret=0 err=0 rec="      ")",
          "state cur=9 next=11 last=2 size=13 flags=0x09", R"(next ret=0 err=0 rec="xyz   ")",
          "state cur=11 next=14 last=3 size=13 flags=0x09", "atend ret=1 err=0",
          R"(next ret=0 err=33 (end of file))",
          "state cur=0 next=14 last=3 size=13 flags=0x08"}},
        {"a write-only open reads nothing",
         "one\r\ntwo\r\n",
         "decl file=$D/f.txt fields=18:6\nopen 0x11\ngetat 1\nrec new\nadd\nsetfirst\nnext\n"
         "close\nopen 0x41\ngetat 1\nclose\n",
         {"open ret=0 err=0", R"(getat ret=0 err=5 (OS failure))", "add ret=0 err=0",
          "setfirst ret=0 err=0", R"(next ret=0 err=5 (OS failure))",
          "close ret=0 err=0", "open ret=0 err=0",
          R"(getat ret=0 err=5 (OS failure))", "close ret=0 err=0"}},
        // The terminator an append puts behind a torn last line is that
        // line's: Next goes on to the new line, never an empty one.
        {"Next after a torn last line and an append",
         "ab\r\ntw",
         "decl file=$D/f.txt fields=18:6\nopen 0x12\nsetfirst\nnext\nnext\nnext\nrec NEW\nadd\n"
         "next\nnext\n",
         {"open ret=0 err=0", "setfirst ret=0 err=0", R"(next ret=0 err=0 rec="ab    ")",
          R"(next ret=0 err=0 rec="tw    ")", R"(next ret=0 err=33 (end of file))",
          "add ret=0 err=0", R"(next ret=0 err=0 rec="NEW   ")",
          R"(next ret=0 err=33 (end of file))"}},
        {"Ctrl-Z after the first line",
         "abc\r\n\x1a",
         "decl file=$D/f.txt fields=18:6\nopen 0x12\nsetfirst\nnext\natend\ngetat 6\n"
         "getat 7\ngetat 0\npointer\nreget 2\n",
         {"open ret=0 err=0", "setfirst ret=0 err=0", R"(next ret=0 err=0 rec="abc   ")",
          "atend ret=1 err=0", R"(getat ret=0 err=33 (end of file))",
          R"(getat ret=0 err=33 (end of file))",
          "getat ret=0 err=0 norec (nothing read: the position is 0; setfirst or setat sets one)",
          "pointer ret=0 err=0", R"(reget ret=0 err=0 rec="bc    ")"}},
        {"operations the text driver does not offer",
         "abc\r\n",
         "decl file=$D/f.txt fields=18:6\nopen 0x12\nprevious\nrecords\nmorerecordsthan 0\n"
         "getproperty 29512 31\ngetproperty 29512 24\ngetproperty 29513 18\n"
         "getproperty 29513 10\n",
         {"open ret=0 err=0",
          R"(previous ret=0 err=80 (the text driver cannot do this))",
          "records ret=0 err=80 (the text driver cannot do this)", "morerecordsthan ret=0 err=0",
          R"(getproperty ret=0 err=0 str="")", R"(getproperty ret=0 err=0 str="1")",
          R"(getproperty ret=0 err=0 str="1")", R"(getproperty ret=0 err=0 str="")"}},
        {"a rewrite of the same length goes in place",
         "abc\r\nxyz\r\n",
         "decl file=$D/f.txt fields=18:6\nopen 0x12\ngetat 6\nrec XYZ\nput\nstate\nnext\n"
         "close\n",
         {"open ret=0 err=0", R"(getat ret=0 err=0 rec="xyz   ")", "put ret=0 err=0",
          "state cur=6 next=0 last=5 size=10 flags=0x09",
          "next ret=0 err=0 norec (nothing read: the position is 0; setfirst or setat sets one)",
          "close ret=0 err=0"},
         "abc\r\nXYZ\r\n"},
        {"a rewrite of another length is refused",
         "abc\r\nxyz\r\n",
         "decl file=$D/f.txt fields=18:6\nopen 0x12\nrec ABCD\nputat 1\nrec AB\nputat 1\n"
         "rec Q\nputat 6\nclose\n",
         {"open ret=0 err=0",
          "putat ret=0 err=80 (a line is rewritten in place only with its own length)",
          "putat ret=0 err=80 (a line is rewritten in place only with its own length)",
          "putat ret=0 err=80 (a line is rewritten in place only with its own length)",
          "close ret=0 err=0"},
         "abc\r\nxyz\r\n"},
        {"the last line may grow in place",
         "abc\r\nxy",
         "decl file=$D/f.txt fields=18:6\nopen 0x12\nrec LONGER\nputat 6\nstate\ngetat 6\n"
         "close\n",
         {"open ret=0 err=0", "putat ret=0 err=0", "state cur=6 next=0 last=8 size=13 flags=0x09",
          R"(getat ret=0 err=0 rec="LONGER")", "close ret=0 err=0"},
         "abc\r\nLONGER\r\n"},
        {"putat 0 appends and putatlength 0 cuts",
         "abc\r\nxyz\r\n",
         "decl file=$D/f.txt fields=18:6\nopen 0x12\nrec new\nputat 0\nputatlength 6 0\n"
         "state\npointer\nclose\n",
         // The cut keeps the record current, its position the new end.
         {"open ret=0 err=0", "putat ret=0 err=0", "putatlength ret=0 err=0",
          "state cur=6 next=0 last=5 size=5 flags=0x09", "pointer ret=6 err=0",
          "close ret=0 err=0"},
         "abc\r\n"},
        {"writes on a read-only file fail",
         "abc\r\n",
         "decl file=$D/f.txt fields=18:6\nopen 0x10\nrec x\nadd\nputat 1\nclose\n",
         {"open ret=0 err=0", std::string("add ret=0 err=5 (") + x9rec::kReadOnlyText + ")",
          std::string("putat ret=0 err=5 (") + x9rec::kReadOnlyText + ")", "close ret=0 err=0"},
         "abc\r\n"},
        {"a record with a numeric field cannot be used",
         "abc\r\n",
         "decl file=$D/f.txt fields=18:4,4:4\nopen 0x12\n"
         "decl file=$D/f.txt fields=18:4,4:4@0\nopen 0x12\nsetfirst\nnext\n",
         {"open ret=0 err=79 (record description refused)", "open ret=0 err=0",
          "setfirst ret=0 err=0", R"(next ret=0 err=0 rec="abc ")"}},
    };
}

// runAsciiScript puts the scratch folder's root in place of each $D, and the output is compared
// line by line with the expected list.
TEST_F(TextDriverTest, ScriptedSteps) {
    for (const ScriptCase& c : scriptCases()) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("f.txt"), c.contents);
        EXPECT_EQ(x9test::runAsciiScript(c.script, dir), c.expected);
        if (c.after != "-") {
            EXPECT_EQ(readFile(dir.file("f.txt")), c.after);
        }
    }
}

// A shared open whose first Add is made to write only 1 byte must fail with 5, leave the file at
// its 5 bytes and drop the current flag; the retried Add then writes the full line, so no byte of
// the failed one is left in the file.
TEST_F(TextDriverTest, ShortWriteFailsAndLeavesNoPartialLine) {
    std::string path = dir.file("s.txt");
    writeFile(path, "abc\r\n");
    Declaration decl(textFieldParams(path, 6));
    ASSERT_EQ(call(decl, Open, {0x42 | 2}).err, 0);
    decl.setRecord("xyz");
    x9host::OsFaults faults;
    faults.shortWrites = 1;
    faults.shortWriteBytes = 1;
    x9host::setOsFaults(faults);
    EXPECT_EQ(call(decl, Add).err, 5);
    // The faults are cleared before the retry so that it writes normally.
    x9host::clearOsFaults();
    EXPECT_EQ(uint32_t{decl.block()->fileSize}, 5u);
    EXPECT_FALSE(decl.block()->driverFlags & kFlagCurrent);
    EXPECT_EQ(call(decl, Add).err, 0);
    EXPECT_EQ(call(decl, Close).err, 0);
    EXPECT_EQ(readFile(path), "abc\r\nxyz\r\n");
    x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
}

// With the cache off every window is loaded afresh, so a line rewritten
// through the same block is read back as written.
TEST_F(TextDriverTest, UncachedReadsSeeTheirOwnRewrites) {
    // A rewrite of the same length, QRS over abc, followed by a GetAt of position 1 must show the
    // new bytes, padded to 6.
    std::string path = dir.file("u.txt");
    writeFile(path, "abc\r\nxyz\r\n");
    Declaration decl(textFieldParams(path, 6));
    ASSERT_EQ(call(decl, Open, {0x42 | 2}).err, 0);
    ASSERT_EQ(call(decl, GetAt, {1}).err, 0);
    decl.setRecord("QRS");
    ASSERT_EQ(call(decl, PutAt, {1}).err, 0);
    ASSERT_EQ(call(decl, GetAt, {1}).err, 0);
    EXPECT_EQ(decl.recordText(), "QRS   ");
    x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
}

}  // namespace

namespace {

// OEM files: lines are converted to ANSI after reading, records to OEM on a
// copy before writing, so the record buffer keeps its ANSI bytes.
TEST_F(TextDriverTest, OemFilesConvertOnReadAndOnACopyForWrites) {
    std::string path = dir.file("oem.txt");
    writeFile(path,
              "\x84"
              "b\r\n");
    // kDeclOem turns on the conversion; the read and the write below check both directions on a
    // 4-byte record.
    Declaration decl(textFieldParams(path, 4, "", kDeclCreateAllowed | kDeclOem));
    ASSERT_EQ(call(decl, Open, {0x12}).err, 0);
    call(decl, SetFirst);
    ASSERT_EQ(call(decl, Next).err, 0);
    // The file's first byte comes back as a different byte in the record, followed by b and two
    // blanks.
    EXPECT_EQ(decl.recordText(),
              "\xE4"
              "b  ");
    decl.setRecord(
        "\xF6"
        "x");
    EXPECT_EQ(call(decl, Add).err, 0);
    // After Add the record still holds the byte it was given, since the conversion went to a copy.
    EXPECT_EQ(decl.recordText(),
              "\xF6"
              "x  ");
    EXPECT_EQ(call(decl, Close).err, 0);
    // The written line carries the converted byte, and the first line is left untouched.
    EXPECT_EQ(readFile(path),
              "\x84"
              "b\r\n\x94"
              "x\r\n");
    x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
}

}  // namespace
