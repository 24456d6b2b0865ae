// The x9rec console's contract: script syntax, the result line format, and
// its exit status.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/host_control.h"
#include "testing/temp_folder.h"
#include "x9rec/error_names.h"
#include "x9rec/field_value.h"
#include "x9rec/record_text.h"
#include "x9rec/script_runner.h"
#include "x9rec/usage_text.h"

namespace {

// quoteBytes wraps the text in double quotes and puts a backslash before a quote or a backslash.
// Bytes outside the printable range become \xHH in upper case (0, 0x1A, 0x7F and 0xFF here), while
// '~' and the blank stay as they are.
TEST(RecordText, QuotesEveryByteUnambiguously) {
    EXPECT_EQ(x9rec::quoteBytes("plain text"), "\"plain text\"");
    EXPECT_EQ(x9rec::quoteBytes("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(x9rec::quoteBytes(std::string("\0\x1A\x7F\xFF~ ", 6)), R"("\x00\x1A\x7F\xFF~ ")");
}

// Every byte value written as the console prints it reads back as that byte.
TEST(RecordText, EveryByteRoundTripsThroughItsPrintedForm) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // Each of the 256 bytes is tried alone, and then all of them at once when i reaches
    // all.size(). The surrounding quotes are stripped before unescapeBytes.
    for (std::size_t i = 0; i <= all.size(); ++i) {
        const std::string bytes = i < all.size() ? all.substr(i, 1) : all;
        const std::string printed = x9rec::quoteBytes(bytes);
        std::string why;
        const auto back = x9rec::unescapeBytes(printed.substr(1, printed.size() - 2), why);
        ASSERT_TRUE(back) << printed << ": " << why;
        EXPECT_EQ(*back, bytes) << printed;
    }
    std::string why;
    // Hex digits are read in either case ("\xFf"). A backslash that starts no known escape, such
    // as the "\t" in "C:\temp", fails with a reason in why.
    EXPECT_EQ(x9rec::unescapeBytes(R"(\x2c\x01ab\xFf)", why), std::string("\x2c\x01"
                                                                          "ab\xff"));
    for (const char* bad : {R"(\q)", R"(a\)", R"(\x1)", R"(\xg0)", R"(C:\temp)"}) {
        EXPECT_FALSE(x9rec::unescapeBytes(bad, why)) << bad;
        EXPECT_NE(why.find("starts no escape"), std::string::npos) << why;
    }
}

TEST(PluginPath, NamesThePluginsBesideTheConsole) {
    // A driver name in any case maps to a fixed file in the given folder. A name given as a path,
    // like "./my.so", comes back as it stands.
    EXPECT_EQ(x9rec::pluginPath("DOS", "/opt/x9"), "/opt/x9/X9DOSX.so");
    EXPECT_EQ(x9rec::pluginPath("ASCII", "/opt/x9"), "/opt/x9/X9ASCX.so");
    EXPECT_EQ(x9rec::pluginPath("./my.so", "/opt/x9"), "./my.so");
    EXPECT_EQ(x9rec::pluginPath("dos", "/opt/x9"), "/opt/x9/X9DOSX.so")
        << "any case, as operations";
    EXPECT_EQ(x9rec::pluginPath("Ascii", "/opt/x9"), "/opt/x9/X9ASCX.so");
}

class Console : public ::testing::Test {
  protected:
    // Runs the script with "$D" standing for the scratch folder.
    std::string run(std::string script, int expectedExit = x9rec::kScriptDone,
                    const x9host::Plugin& with = plugin) {
        for (std::size_t at; (at = script.find("$D")) != std::string::npos;)
            script.replace(at, 2, root.string());
        std::istringstream in(script);
        std::ostringstream out;
        // Clearing errors on every run means a test reads only the standard error of its last run.
        errors.str("");
        // The exit status is checked here, so a test that expects a refused or unparsable script
        // passes its status in.
        EXPECT_EQ(x9rec::runScript(with, in, out, errors), expectedExit);
        return out.str();
    }
    // Runs the script over $D/f.bin, written with these bytes first.
    std::string runOver(const std::string& bytes, const std::string& script) {
        std::ofstream(root / "f.bin") << bytes;
        return run(script);
    }
    // Both plug-ins are loaded once for all Console tests and stay loaded. run defaults to the DOS
    // one.
    static inline const x9host::Plugin plugin{X9DOSX_PATH};
    static inline const x9host::Plugin textPlugin{X9ASCX_PATH};
    const x9testing::TempFolder folder{"x9rec"};
    // root refers into folder, so folder must be declared before it: members are initialised in
    // declaration order.
    const std::filesystem::path& root = folder.path();
    std::ostringstream errors;
};

TEST_F(Console, RunsOperationsAndPrintsOneLineEach) {
    // The script shows comments, blank lines, leading blanks, CR LF endings and an operation in
    // capitals. Lines such as decl and rec print nothing. Positions count from 1, so reget 11
    // reads the second 10-byte record. add appends "new" blank-padded, which takes the size from
    // 20 to 30 bytes.
    std::string out =
        runOver("first.....second....",
                "# comment\n"
                "\n"
                "decl file=$D/f.bin fields=18:10 driver=/FILEBUFFERS=1 owner=me attr=4\n"
                "OPEN 0x12\n"
                "  setfirst\n"
                "next\n"
                "position\n"
                "reget 11\n"
                "resetto 11\n"
                "scan\n"
                "rec new\r\n"
                "add\n"
                "send filebuffers\n"
                "getproperty 29462 0\n"
                "setproperty 29446 0 250\n"
                "raw 24 0\n"
                "raw 16 1\n"
                "state\n");
    EXPECT_EQ(out,
              "open ret=0 err=0\n"
              "setfirst ret=0 err=0\n"
              "next ret=0 err=0 rec=\"first.....\"\n"
              "position ret=0 err=0 str=\"\\x01\\x00\\x00\\x00\"\n"
              "reget ret=0 err=0 rec=\"second....\"\n"
              "resetto ret=0 err=0\n"
              "scan n=1 err=33 (end of file)\n"
              "add ret=0 err=0\n"
              "send ret=0 err=0 str=\"512\"\n"
              "getproperty ret=0 err=0 str=\"" +
                  (root / "f.bin").string() +
                  "\"\n"
                  "setproperty ret=0 err=0\n"
                  "raw ret=0 err=0 rec=\"new       \"\n"
                  "raw ret=0 err=0 rec=\"first.....\"\n"
                  "state cur=1 next=31 last=10 size=30 flags=0x09\n");
}

TEST_F(Console, EmptyFileNameAndOperationsBeforeOpen) {
    // An empty file= is accepted by decl. While no file is open, state prints "none", and the open
    // answers err 45 and leaves it that way.
    EXPECT_EQ(run("decl file= fields=18:4\nstate\nopen 0x42\nstate\n"),
              "state none\nopen ret=0 err=45 (no file name)\nstate none\n");
}

// Answers are unsigned 32-bit values, and arguments up to 4 GiB - 1 reach
// the driver as they were typed: a position past 2 GiB is no negative number.
TEST_F(Console, NumbersPast2GibPassBothWaysUnsigned) {
    std::ofstream(root / "f.bin") << "";
    // 3 GiB is 3221225472 bytes. With fields=18:1 a record is one byte, so records and bytes give
    // the same count. setat takes 4294967295, the largest 32-bit unsigned value, and state shows
    // it back unchanged.
    std::filesystem::resize_file(root / "f.bin", uintmax_t{3} << 30);  // sparse: 3 GiB
    std::string out =
        run("decl file=$D/f.bin fields=18:1\nopen 0x12\nrecords\nbytes\nsetat 4294967295\n"
            "state\nsetat 3000000000\nstate\nclose\n");
    EXPECT_EQ(out,
              "open ret=0 err=0\n"
              "records ret=3221225472 err=0\n"
              "bytes ret=3221225472 err=0\n"
              "setat ret=0 err=0\n"
              "state cur=0 next=4294967295 last=0 size=3221225472 flags=0x08\n"
              "setat ret=0 err=0\n"
              "state cur=0 next=3000000000 last=0 size=3221225472 flags=0x08\n"
              "close ret=0 err=0\n");
}

TEST_F(Console, StopsWithStatus2AtALineItCannotParse) {
    // Several bad lines sit just past the accepted ranges. 4294967296 is 2^32 and -2147483649 is
    // one below the smallest 32-bit signed value. attr=256 does not fit a byte. "abcde" is one
    // byte too many for the 4-byte record. "field 2" names a field the decl lacks.
    for (const char* bad : {"frobnicate",
                            "getat",
                            "getat x",
                            "getat 1 2",
                            "decl fields=18:4",
                            "decl file=a fields=18",
                            "raw",
                            "decl file=a fields=18:4 colour=red",
                            "fault",
                            "fault write",
                            "fault write 0",
                            "fault write -1",
                            "fault write x",
                            "fault flood 1",
                            "fault read 1 4",
                            "fault shortwrite 1 2 3",
                            "fault shortwrite 1 x",
                            "fault off now",
                            "faults 1",
                            "decl file=\"a b fields=18:4",
                            "putatlength 4294967296 0",
                            "setat -2147483649",
                            "raw 4294967297",
                            "resetto 99999999999",
                            "decl file=a fields=18:4 attr=256",
                            "rec abcde",
                            "field",
                            "field 0 1",
                            "field 2 1",
                            "field 1 abcde",
                            R"(rec \q)",
                            R"(rec ab\x4)"}) {
        SCOPED_TRACE(bad);
        std::string out =
            run(std::string("decl file=$D/a fields=18:4\nsetfirst\n") + bad + "\nsetfirst\n",
                x9rec::kScriptUnparsable);
        EXPECT_EQ(out, "setfirst ret=0 err=0\n");
        EXPECT_NE(errors.str().find("line 3"), std::string::npos);
    }
    // An operation before any decl is unparsable too, not a driver error.
    run("next\n", x9rec::kScriptUnparsable);  // no declaration yet
}

// A binary record with a number field: the number written byte by byte with
// the escapes the console prints, and read back in the same form.
TEST_F(Console, RecTakesThePrintedEscapes) {
    std::string out =
        run("decl file=$D/p.dat fields=4:4,18:12 attr=4\ncreate\nopen 0x12\n"
            R"(rec \x01\x00\x00\x00Bolt\\1\")"
            "\nadd\nsetfirst\nnext\nclose\n");
    EXPECT_EQ(out,
              "create ret=0 err=0\nopen ret=0 err=0\nadd ret=0 err=0\nsetfirst ret=0 err=0\n"
              R"(next ret=0 err=0 rec="\x01\x00\x00\x00Bolt\\1\"     ")"
              "\nclose ret=0 err=0\n");
    std::stringstream bytes;
    bytes << std::ifstream(root / "p.dat", std::ios::binary).rdbuf();
    EXPECT_EQ(bytes.str(), std::string("\x01\0\0\0"
                                       "Bolt\\1\"     ",
                                       16));
}

// The drivers ignore text before the first "/" and options they do not know;
// x9rec says so on standard error, and the answers stay as they were.
TEST_F(Console, WarnsAboutDriverOptionsTheDriverIgnores) {
    struct Case {
        const char* script;
        bool text;
        const char* warning;  // empty: none
    };
    // text picks the text plug-in. The whole of standard error is compared, so an empty warning
    // means no output there at all. A warning shows the option the way it should be written, and
    // an option the DOS driver does not know is named even when it comes through send.
    const Case cases[] = {
        {"decl file=$D/t.txt fields=18:20 driver=ENDOFRECORD=1,10\n", true,
         "x9rec: warning: driver options start with \"/\": \"ENDOFRECORD=1,10\" before the "
         "first \"/\" is ignored (write /ENDOFRECORD=1,10)\n"},
        {"decl file=$D/t.txt fields=18:20 driver=/ENDOFRECORD=1,10/tab=4\n", true, ""},
        {"decl file=$D/t.txt fields=18:20 driver=ALLOWDETAILS/QUICKSCAN=ON\n", false, ""},
        {"decl file=$D/t.txt fields=18:20 driver=/ENDOFRECORD=1,10\n", false,
         "x9rec: warning: the DOS driver knows no option \"/ENDOFRECORD=1,10\"; it is ignored "
         "(options: FILEBUFFERS and QUICKSCAN)\n"},
        {"decl file=$D/t.txt fields=18:20 attr=4\ncreate\nsend BOGUS=1\n", false,
         "x9rec: warning: the DOS driver knows no option \"BOGUS=1\"; it is ignored (options: "
         "FILEBUFFERS and QUICKSCAN)\n"},
        {"decl file=$D/t.txt fields=18:20 attr=4\ncreate\nsend FILEBUFFERS=8\nsend REGISTER\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        run(c.script, x9rec::kScriptDone, c.text ? textPlugin : plugin);
        EXPECT_EQ(errors.str(), c.warning);
    }
}

// Answers whose bare error name would mislead say what happened: a read that
// read nothing, and the text driver's 80.
TEST_F(Console, AnswersSayWhatHappened) {
    std::ofstream(root / "c.bin") << "abcdefghij";
    const std::string nothing = std::string(" ") + x9rec::kNothingReadText + "\n";
    const std::string closed = std::string(" ") + x9rec::kNothingReadClosedText + "\n";
    EXPECT_EQ(
        run("decl file=$D/c.bin fields=18:10\nopen 0x12\nclose\nnext\nopen 0x12\nnext\nopen 0x12\n"
            "setfirst\nnext\nclose\nnext\n"),
        "open ret=0 err=0\nclose ret=0 err=0\nnext ret=0 err=0" + closed +
            "open ret=0 err=0\nnext ret=0 err=0" + nothing +
            "open ret=0 err=0\nsetfirst ret=0 err=0\nnext ret=0 err=0 rec=\"abcdefghij\"\n"
            "close ret=0 err=0\n"
            "next ret=0 err=33 (the file is not open: open it first)\n");
    std::ofstream(root / "t.txt") << "one\r\ntwo\r\n";
    // The lines are "one\r\n" and "two\r\n", so getat 6 reads the second line. Rewriting it with a
    // longer record, and counting records, both answer the text driver's 80, each with its own
    // text.
    EXPECT_EQ(run("decl file=$D/t.txt fields=18:8\nopen 0x42\ngetat 6\nrec longer\nputat 6\n"
                  "records\nclose\n",
                  x9rec::kScriptDone, textPlugin),
              std::string("open ret=0 err=0\ngetat ret=0 err=0 rec=\"two     \"\n"
                          "putat ret=0 err=80 (") +
                  x9rec::kTextRewriteText + ")\nrecords ret=0 err=80 (" + x9rec::kTextCannotText +
                  ")\nclose ret=0 err=0\n");
}

TEST_F(Console, QuotedDeclValuesKeepTheirBlanks) {
    std::string out =
        run("decl file=\"$D/my data.bin\" fields=18:4 attr=4 owner=\"a \\\"b\\\"\"\n"
            "create\nopen 0x12\nrec ab\nadd\nclose\n");
    EXPECT_EQ(out, "create ret=0 err=0\nopen ret=0 err=0\nadd ret=0 err=0\nclose ret=0 err=0\n");
    std::stringstream text;
    text << std::ifstream(root / "my data.bin").rdbuf();
    EXPECT_EQ(text.str(), "ab  ");
}

// create leaves the file closed: what fails next must say so, not "OS failure".
TEST_F(Console, OperationsOnAFileThatIsNotOpenSaySo) {
    const std::string notOpen = std::string("(") + x9rec::kFileNotOpenText + ")";
    std::string out =
        run("decl file=$D/n.bin fields=18:4 attr=4\ncreate\nrec ab\nadd\nnext\nscan\n"
            "raw 1\nopen 0x12\nadd\nclose\nadd\n");
    // Eleven script lines give nine result lines, because decl and rec print nothing. Indexes 1,
    // 3, 4 and 8 are the two adds before the open and after the close, the scan and the raw, and
    // each must name the not-open state instead of "OS failure".
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 9u) << out;
    EXPECT_EQ(got[0], "create ret=0 err=0");
    for (int i : {1, 3, 4, 8}) {
        EXPECT_NE(got[size_t(i)].find(notOpen), std::string::npos) << got[size_t(i)];
        EXPECT_EQ(got[size_t(i)].find("OS failure"), std::string::npos) << got[size_t(i)];
    }
    EXPECT_EQ(got[5], "open ret=0 err=0");
    EXPECT_EQ(got[6], "add ret=0 err=0");
    EXPECT_EQ(got[7], "close ret=0 err=0");
}

// Fault lines print nothing; the N-th call of the kind fails once, counted
// from the line; faults counts what fired.
TEST_F(Console, FaultLinesFailTheNthCallOnce) {
    std::string out = runOver("first.....second....third.....",
                              "decl file=$D/f.bin fields=18:10\n"
                              "open 0x42\n"
                              "faults\n"
                              "fault read 2\n"
                              "getat 1\n"
                              "getat 11\n"
                              "getat 21\n"
                              "faults\n"
                              "fault read 1\n"
                              "fault off\n"
                              "getat 1\n"
                              "fault shortwrite 1 3\n"
                              "rec NEW\n"
                              "putat 1\n"
                              "faults\n");
    // fault read 2 fails the second read after the line, the getat 11, and the third read works
    // again. fault off drops the armed read fault before it fires, so fired stays at 1 until the
    // short write. That write stores 3 bytes of 10 and answers 5. fired is never reset by off.
    EXPECT_EQ(out,
              "open ret=0 err=0\n"
              "faults fired=0\n"
              "getat ret=0 err=0 rec=\"first.....\"\n"
              "getat ret=0 err=5 (OS failure)\n"
              "getat ret=0 err=0 rec=\"third.....\"\n"
              "faults fired=1\n"
              "getat ret=0 err=0 rec=\"first.....\"\n"
              "putat ret=0 err=5 (OS failure)\n"
              "faults fired=2\n");
}

// scan stops at the first Next that fails and counts the records read
// before it; the next scan starts afresh.
TEST_F(Console, ScanStopsAtTheFirstFailedNext) {
    std::string out = runOver("first.....second....third.....",
                              "decl file=$D/f.bin fields=18:10\n"
                              "open 0x42\n"
                              "setfirst\n"
                              "fault read 2\n"
                              "scan\n"
                              "setfirst\n"
                              "scan\n");
    // The first scan reads one record and stops at the injected failure. The fault is then spent,
    // so the second scan reads all three records and ends at end of file.
    EXPECT_EQ(out,
              "open ret=0 err=0\n"
              "setfirst ret=0 err=0\n"
              "scan n=1 err=5 (OS failure)\n"
              "setfirst ret=0 err=0\n"
              "scan n=3 err=33 (end of file)\n");
}

// state and pointer count positions alike, from 1, the way getat and setat
// take them; with no record current both answer 0.
TEST_F(Console, StateCountsPositionsAsPointerDoes) {
    std::string out = runOver("first.....second....",
                              "decl file=$D/f.bin fields=18:10\n"
                              "open 0x42\n"
                              "getat 11\n"
                              "pointer\n"
                              "state\n"
                              "getat 31\n"
                              "pointer\n"
                              "state\n");
    // getat 11 makes the record at byte 11 current. A getat at 31, past the 20-byte file, answers
    // 33 and leaves no record current, so cur and pointer both fall to 0.
    EXPECT_EQ(out,
              "open ret=0 err=0\n"
              "getat ret=0 err=0 rec=\"second....\"\n"
              "pointer ret=11 err=0\n"
              "state cur=11 next=0 last=10 size=20 flags=0x03\n"
              "getat ret=0 err=33 (end of file)\n"
              "pointer ret=0 err=0\n"
              "state cur=0 next=0 last=10 size=20 flags=0x02\n");
}

// A record write on a file opened for reading fails in the OS's write with
// 5; the line says what happened instead of "OS failure". A write that
// fails on a file open for writing keeps the error's own name.
TEST_F(Console, AWriteOnAReadOnlyOpenSaysSo) {
    const std::string readOnly =
        "err=5 (the file is open for reading only: open it with 0x12 or 0x42 to write)";
    struct Case {
        const x9host::Plugin& with;
        const char* write;
    };
    // 0x40 opens for reading only. Each write operation of either driver must give the read-only
    // text. f.bin is rewritten every round, with CR LF, so the text driver also has a line to
    // read.
    const Case cases[] = {{plugin, "add"},     {plugin, "append"},      {plugin, "put"},
                          {plugin, "putat 1"}, {plugin, "addlength 4"}, {plugin, "putatlength 1 4"},
                          {textPlugin, "add"}, {textPlugin, "put"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        std::ofstream(root / "f.bin") << "first.....\r\n";
        const std::string out = run(std::string("decl file=$D/f.bin fields=18:10\nopen 0x40\n") +
                                        "getat 1\n" + c.write + "\n",
                                    x9rec::kScriptDone, c.with);
        EXPECT_NE(out.find(readOnly), std::string::npos) << out;
    }
    // With a writable open and an injected write fault the error number is the same 5, but the
    // line keeps "OS failure". The text therefore depends on the open mode, not on the number.
    const std::string out = runOver("first.....",
                                    "decl file=$D/f.bin fields=18:10\nopen 0x42\n"
                                    "fault write 1\nrec x\nputat 1\n");
    EXPECT_EQ(out, "open ret=0 err=0\nputat ret=0 err=5 (OS failure)\n");
}

// field N VALUE: a number goes into a number field least significant byte
// first, a text into a text field blank-padded; the rest of the record stays.
TEST_F(Console, FieldWritesOneFieldOfTheRecord) {
    struct Case {
        const char* lines;
        std::string record;  // the record buffer after them
    };
    // The record is 12 bytes: field 1 at 0-3, field 2 at 4-9 and field 3 at 10-11. 300 is 0x12C,
    // which gives 2c 01 00 00. -1 and 0xFFFFFFFF give the same four bytes, so both signed and
    // unsigned ranges are taken. Field 2 is blank-padded and its escapes are read, and the other
    // fields keep what rec put there.
    const Case cases[] = {
        {"field 1 300", std::string("\x2c\x01\0\0......\x01\0", 12)},
        {"field 1 -1", std::string("\xff\xff\xff\xff......\x01\0", 12)},
        {"field 1 0xFFFFFFFF", std::string("\xff\xff\xff\xff......\x01\0", 12)},
        {"field 3 65535", std::string("..........\xff\xff", 12)},
        {"field 3 -32768", std::string("..........\x00\x80", 12)},
        {"field 2 Nut", std::string("....Nut   \x01\0", 12)},
        {"field 2 a b\\x21", std::string("....a b!  \x01\0", 12)},
        {"field 2 ", std::string("....      \x01\0", 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        std::ofstream(root / "f.bin") << "";
        const std::string out = run(std::string("decl file=$D/f.bin fields=4:4,18:6,4:2\n"
                                                "open 0x12\n"
                                                "rec ..........\\x01\\x00\n") +
                                    c.lines + "\nadd\ngetat 1\n");
        EXPECT_EQ(out, "open ret=0 err=0\nadd ret=0 err=0\ngetat ret=0 err=0 rec=" +
                           x9rec::quoteBytes(c.record) + "\n");
    }
    for (const char* bad :
         {"field 3 65536", "field 3 -32769", "field 1 4294967296", "field 2 toolong", "field 1 x",
          "field 1 1 2", "field 4 1", "field 2 \\q"}) {
        SCOPED_TRACE(bad);
        run(std::string("decl file=$D/f.bin fields=4:4,18:6,4:2\n") + bad + "\n",
            x9rec::kScriptUnparsable);
        EXPECT_NE(errors.str().find("line 2"), std::string::npos) << errors.str();
    }
    // Field 1 here has type 22, so field refuses it even though its length is 4, and says which
    // type it has.
    run("decl file=$D/f.bin fields=22:4,18:4@0\nfield 1 1\n", x9rec::kScriptUnparsable);
    EXPECT_NE(errors.str().find("has type 22"), std::string::npos) << errors.str();
}

// fields shows the record buffer field by field: a number as the number
// field wrote, whatever its bytes; after a read, the record read.
TEST_F(Console, FieldsReadEachFieldBack) {
    struct Case {
        const char* lines;
        const char* shown;
    };
    // fields shows numbers as signed: 0xFFFFFFFF in 4 bytes and 65535 in 2 both show as -1. After
    // the short rec, field 1 holds 00 00 00 80, read least significant byte first as -2147483648.
    // Field 3 holds the two padding blanks 0x20 0x20, which read as 0x2020 = 8224.
    const Case cases[] = {
        {"field 1 300\nfield 2 Nut\nfield 3 7", "fields 1=300 2=\"Nut   \" 3=7"},
        {"field 1 -1\nfield 3 -32768", "fields 1=-1 2=\"      \" 3=-32768"},
        {"field 1 0xFFFFFFFF\nfield 3 65535", "fields 1=-1 2=\"      \" 3=-1"},
        {"rec \\x00\\x00\\x00\\x80a\\x01", "fields 1=-2147483648 2=\"a\\x01    \" 3=8224"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(run(std::string("decl file=$D/f.bin fields=4:4,18:6,4:2\n") + c.lines +
                      "\nfields\n"),
                  std::string(c.shown) + "\n");
    }
    std::ofstream(root / "f.bin") << std::string("\x2c\x01\0\0Bolt  \x05\0", 12);
    // The type 22 field at offset 0 overlaps field 1 and is shown as quoted bytes, not as a
    // number.
    EXPECT_EQ(run("decl file=$D/f.bin fields=4:4,18:6,4:2,22:4@0\nopen 0x42\ngetat 1\nfields\n"),
              "open ret=0 err=0\ngetat ret=0 err=0 rec=\",\\x01\\x00\\x00Bolt  \\x05\\x00\"\n"
              "fields 1=300 2=\"Bolt  \" 3=5 4=\",\\x01\\x00\\x00\"\n");
    run("decl file=$D/f.bin fields=4:4\nfields 1\n", x9rec::kScriptUnparsable);
}

// A create on a decl without attr=4 says what the decl lacks, and the script
// ends with its own status; one the driver refuses for another reason, or a
// failed read, leaves the status alone.
TEST_F(Console, CreateWithoutAttr4SaysSoAndFailsTheScript) {
    // After the refused create the script goes on and the second create succeeds, yet the exit
    // status is still kScriptRefused. A next that reaches end of file leaves the status at
    // kScriptDone.
    EXPECT_EQ(run("decl file=$D/c.bin fields=18:4\ncreate\ndecl file=$D/c.bin fields=18:4 attr=4\n"
                  "create\n",
                  x9rec::kScriptRefused),
              std::string("create ret=0 err=54 (") + x9rec::kCreateNeedsAttrText +
                  ")\ncreate ret=0 err=0\n");
    EXPECT_EQ(run("decl file=$D/c.bin fields=18:4\nopen 0x42\nsetfirst\nnext\n"),
              "open ret=0 err=0\nsetfirst ret=0 err=0\nnext ret=0 err=33 (end of file)\n");
}

TEST(FieldValue, NumbersFitTheFieldSignedOrNot) {
    std::string why;
    // Bytes come least significant first, and 1 byte takes -128 through 255. The failing cases are
    // one step outside each size's range, plus the sizes 8 and 0, which are refused for any value,
    // each with a reason in why.
    EXPECT_EQ(x9rec::numberField(255, 1, why), std::string("\xff"));
    EXPECT_EQ(x9rec::numberField(-128, 1, why), std::string("\x80"));
    EXPECT_EQ(x9rec::numberField(0x0102, 2, why), std::string("\x02\x01"));
    EXPECT_EQ(x9rec::numberField(0x01020304, 4, why), std::string("\x04\x03\x02\x01"));
    for (auto [value, size] : {std::pair<int64_t, int32_t>{256, 1},
                               {-129, 1},
                               {65536, 2},
                               {int64_t{1} << 32, 4},
                               {1, 8},
                               {1, 0}}) {
        EXPECT_FALSE(x9rec::numberField(value, size, why)) << value << " in " << size;
        EXPECT_FALSE(why.empty());
    }
}

// With tracing on in the profile, every operation leaves a line in the
// trace file it names, among the lines the drivers write there themselves
// (property 29442); a trace file that cannot be written is said once.
TEST_F(Console, TracesEveryOperationToTheProfilesTraceFile) {
    // Elapsed times on the manual clock: 0, however busy the machine is.
    struct Restore {
        // Restore resets the environment and the clock when the test ends, whichever expectation
        // failed.
        Restore() { x9host::useManualClock(true); }
        ~Restore() {
            unsetenv("X9_WININI");
            x9host::useManualClock(false);
        }
    } restore;
    // The DOS section traces into the scratch folder. The ASCII section names a file in a folder
    // that does not exist, to test the warning.
    std::ofstream(root / "win.ini")
        << "[KWDOS]\nProfile=1\nTraceFile=" << (root / "dos.log").string()
        << "\n[KWASCII]\nProfile=1\nTraceFile=" << root.string() << "/missing/ascii.log\n";
    setenv("X9_WININI", (root / "win.ini").c_str(), 1);
    runOver("first.....",
            "decl file=$D/f.bin fields=18:10\nopen 0x42\ngetat 11\n"
            "setproperty 29442 0 a line of my own\nsetfirst\nscan\nclose\n");
    std::stringstream log;
    log << std::ifstream(root / "dos.log", std::ios::binary).rdbuf();
    const std::string file = (root / "f.bin").string();
    // Each line holds the driver, the operation, the error, the elapsed seconds and the file,
    // ending in CR LF. getat 11 on the 10-byte file answers 33. The text set through property
    // 29442 comes before the setproperty line itself. scan is traced as its two Next calls. close
    // appears twice.
    EXPECT_EQ(log.str(), "DOS open err=0 0.00 s " + file + "\r\n" + "DOS getat err=33 0.00 s " +
                             file + "\r\n" + "a line of my own\r\n" +
                             "DOS setproperty err=0 0.00 s " + file + "\r\n" +
                             "DOS setfirst err=0 0.00 s " + file + "\r\n" +
                             "DOS next err=0 0.00 s " + file + "\r\n" + "DOS next err=33 0.00 s " +
                             file + "\r\n" + "DOS close err=0 0.00 s " + file + "\r\n" +
                             // the console's own, as it lets the declaration go
                             "DOS close err=0 0.00 s " + file + "\r\n");
    EXPECT_EQ(errors.str(), "");
    EXPECT_TRUE(x9host::takeTraceEntries().empty()) << "written out, not also kept";

    // The text plug-in's trace file cannot be created, and standard error names it once for the
    // whole run.
    run("decl file=$D/f.bin fields=18:10\nopen 0x42\nsetfirst\nclose\n", x9rec::kScriptDone,
        textPlugin);
    EXPECT_EQ(errors.str(),
              "x9rec: cannot write the trace file " + root.string() + "/missing/ascii.log\n");
}

#if !defined(__i386__)
// The program itself; the 32-bit build may run under an emulator, which
// cannot start another 32-bit program.
TEST_F(Console, ProgramExitStatus) {
    std::ofstream(root / "ok.txt")
        << "decl file=" << (root / "x").string() << " fields=18:4\nopen 0x42\n";
    std::ofstream(root / "bad.txt") << "decl file=x fields=18:4\nnosuchop\n";
    std::ofstream(root / "refused.txt")
        << "decl file=" << (root / "x").string() << " fields=18:4\ncreate\n";
    std::string console = X9REC_PATH;
    auto status = [&](const std::string& args) {
        // The console's output is thrown away; a run that ends on a signal counts as -1.
        int raw = std::system((console + " " + args + " >/dev/null 2>&1").c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    // 0 for a script that ran, 2 for an unparsable line, 3 for a create without attr=4. A script
    // read from standard input gives 0 as well, and a plug-in path that does not exist gives a
    // nonzero status.
    EXPECT_EQ(status("DOS " + (root / "ok.txt").string()), 0);
    EXPECT_EQ(status("DOS " + (root / "bad.txt").string()), 2);
    EXPECT_EQ(status("DOS " + (root / "refused.txt").string()), 3);
    EXPECT_EQ(status("DOS < " + (root / "ok.txt").string()), 0);
    EXPECT_NE(status((root / "missing.so").string() + " " + (root / "ok.txt").string()), 0);
}

TEST_F(Console, HelpAndVersionAreAnsweredNotLoadedAsPlugins) {
    std::string console = X9REC_PATH;
    auto output = [&](const std::string& args, int& exitStatus) {
        const std::filesystem::path file = root / "out.txt";
        int raw = std::system((console + " " + args + " >" + file.string() + " 2>&1").c_str());
        exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::stringstream text;
        text << std::ifstream(file).rdbuf();
        return text.str();
    };
    struct Case {
        const char* args;
        int exitStatus;
        std::vector<const char*> says;
    };
    // Each case lists texts that the output must contain. --bogus answers with status 2 and the
    // usage line in lower case. "cannot load" must never appear, which shows that none of these
    // arguments was taken for a plug-in.
    const Case cases[] = {
        {"--help",
         0,
         {"Usage: x9rec PLUGIN [SCRIPT]", "decl file=PATH", "attr=4", "getat", "file=\"my data",
          "create makes an empty file", "0x10 deny all", "0x40 deny none", "CR LF",
          "ENDOFRECORD=1,10", "A first session", "field N VALUE", "what pointer answers",
          "open for reading only", "TraceFile"}},
        {"-h", 0, {"Usage: x9rec PLUGIN [SCRIPT]", "Operations:"}},
        {"--version", 0, {"x9rec "}},
        {"--bogus", 2, {"usage: x9rec PLUGIN [SCRIPT]", "--help"}},
    };
    for (const Case& c : cases) {
        int exitStatus = -1;
        const std::string text = output(c.args, exitStatus);
        EXPECT_EQ(exitStatus, c.exitStatus) << c.args;
        for (const char* says : c.says)
            EXPECT_NE(text.find(says), std::string::npos) << c.args << " lacks " << says << ":\n"
                                                          << text;
        EXPECT_EQ(text.find("cannot load"), std::string::npos) << c.args;
    }
}

// The help's first session, run as a newcomer would paste it, does what the
// help says it does.
TEST_F(Console, TheFirstSessionOfTheHelpRuns) {
    const std::string help = x9rec::UsageText();
    // The session lies between "<<'END'\n", which is 8 characters long and therefore skipped with
    // from + 8, and the indented "  END\n". Each "/tmp/t.txt", 10 characters, becomes the scratch
    // file.
    const std::size_t from = help.find("<<'END'\n");
    const std::size_t to = help.find("  END\n", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string session = help.substr(from + 8, to - from - 8);
    for (std::size_t at; (at = session.find("/tmp/t.txt")) != std::string::npos;)
        session.replace(at, 10, (root / "t.txt").string());
    std::ofstream(root / "t.txt") << "one\ntwo\n";
    std::ofstream(root / "session.txt") << session;
    const std::string command = std::string(X9REC_PATH) + " ascii " +
                                (root / "session.txt").string() + " >" +
                                (root / "out.txt").string() + " 2>&1";
    // The plug-in is named in lower case, "ascii", as a newcomer might type it. The output must
    // match line for line, and the session must have appended "three" to the file.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::stringstream out, file;
    out << std::ifstream(root / "out.txt").rdbuf();
    file << std::ifstream(root / "t.txt").rdbuf();
    EXPECT_EQ(
        out.str(),
        "open ret=0 err=0\nsetfirst ret=0 err=0\nnext ret=0 err=0 rec=\"one     \"\n"
        "next ret=0 err=0 rec=\"two     \"\nnext ret=0 err=33 (end of file)\n"
        "add ret=0 err=0\nclose ret=0 err=0\n");
    EXPECT_EQ(file.str(), "one\ntwo\nthree\n");
}

TEST(ErrorText, NumberFirstThenTheName) {
    // Only numbers with a known name get one; -1 and 12345 are printed as bare numbers.
    EXPECT_EQ(x9rec::ErrorText(0), "err=0");
    EXPECT_EQ(x9rec::ErrorText(33), "err=33 (end of file)");
    EXPECT_EQ(x9rec::ErrorText(54), "err=54 (create not allowed)");
    EXPECT_EQ(x9rec::ErrorText(-1), "err=-1");
    EXPECT_EQ(x9rec::ErrorText(12345), "err=12345");
}
#endif

}  // namespace
