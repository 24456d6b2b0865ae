// The binary driver's record semantics, run as x9rec scripts over small
// files: one table of (file contents, script, expected lines).
#include "tests/driver_fixture.h"

namespace {

using x9test::DriverTest;

// One row of the table: the file is written with contents, the script runs against it, and the
// printed lines must equal expected in order and in count. A row that adds a command must also add
// that command's answer line.
struct ScriptCase {
    const char* name;
    std::string contents;  // of $D/f.bin before the script
    // Commands are separated by \n, and "$D" is replaced with the scratch folder's root by
    // x9test::runScript. Positions are 1-based byte offsets, not record numbers. With k25, getat 3
    // reads bytes 3 to 12, "23456789ab", and getat 0 reads nothing and reports that the position
    // is 0.
    std::string script;
    // Each command answers exactly one line. A length above the record length is cut to it, and a
    // short read is blank-filled in text fields. With k25, getatlength 21 3 gives "KLM" plus seven
    // blanks, and getatlength 1 99 gives the full ten bytes from position 1.
    std::vector<std::string> expected;
    std::string after = "-";  // contents of $D/f.bin after, "-" when not checked
};

// Twenty-five bytes make two full records with fields=18:10, plus a five-byte tail. records counts
// whole records only (25 / 10 = 2), and morerecordsthan 2 is therefore 0. Yet next reads the tail
// as a third record at position 21, padded to ten bytes, which leaves next at 31 and last at 5.
const std::string k25 = "0123456789abcdefghijKLMNO";
// Text shown after err=5 when a write is tried on a file opened read-only. The expected lines are
// built from it, so they follow any change to that text.
const std::string kReadOnly = x9rec::kReadOnlyText;

// Built fresh on each call. Appends trace as follows: with fields=18:4 on an empty file, add "AB"
// is padded to "AB  ", append adds "CDEF", and addlength 2 writes only "CD". The file is then 10
// bytes, and records answers 10 / 4 = 2. With mode 0x42, an add after k25's short tail first pads
// the tail to the grid, so "new" lands at 31 and the size becomes 40. With mode 0x12 it lands at
// 26 and the size becomes 35.
std::vector<ScriptCase> recordCases() {
    // The cuts trace as follows with fields=18:5. get at 6 then put, and putat 1, each write
    // "vwxyz", and putatlength 11 2 writes only "vw". addlength 0 writes nothing, and putatlength
    // 21 0 cuts the file to its first 20 bytes, giving "vwxyzvwxyzvwcdefghij".
    return {
        {"forwards over a short last record",
         k25,
         "decl file=$D/f.bin fields=18:10\nopen 0x42\nrecords\nsetfirst\nnext\nnext\nnext\n"
         "state\nnext\nstate\natend\n",
         {"open ret=0 err=0", "records ret=2 err=0", "setfirst ret=0 err=0",
          R"(next ret=0 err=0 rec="0123456789")", R"(next ret=0 err=0 rec="abcdefghij")",
          // The short last record takes its whole place on the grid.
          R"(next ret=0 err=0 rec="KLMNO     ")", "state cur=21 next=31 last=5 size=25 flags=0x03",
          R"(next ret=0 err=33 (end of file))",
          "state cur=0 next=31 last=5 size=25 flags=0x02", "atend ret=1 err=0"}},
        // The short last record is the last on the grid, as Next reads it.
        {"backwards from the last record on the grid",
         k25,
         "decl file=$D/f.bin fields=18:10\nopen 0x12\nsetfirst\nprevious\nstate\nprevious\n"
         "state\nprevious\nprevious\npointer\nprevious\n",
         {"open ret=0 err=0", "setfirst ret=0 err=0", R"(previous ret=0 err=0 rec="KLMNO     ")",
          "state cur=21 next=21 last=5 size=25 flags=0x09",
          R"(previous ret=0 err=0 rec="abcdefghij")",
          "state cur=11 next=11 last=10 size=25 flags=0x09",
          R"(previous ret=0 err=0 rec="0123456789")",
          R"(previous ret=0 err=33 (end of file))", "pointer ret=0 err=0",
          // Any other operation in between leaves the position alone.
          R"(previous ret=0 err=33 (end of file))"}},
        {"previous from position recordLength ends with no record current",
         k25,
         "decl file=$D/f.bin fields=18:10\nopen 0x42\ngetat 10\nnext\nsetat 10\nnext\n"
         "previous\npointer\n",
         {"open ret=0 err=0", R"(getat ret=0 err=0 rec="9abcdefghi")",
          "next ret=0 err=0 norec (nothing read: the position is 0; setfirst or setat sets one)",
          "setat ret=0 err=0", R"(next ret=0 err=0 rec="9abcdefghi")",
          "previous ret=0 err=0 norec (nothing read: the position is 0; setfirst or setat sets "
          "one)",
          "pointer ret=0 err=0"}},
        {"position 0, positions and lengths",
         k25,
         "decl file=$D/f.bin fields=18:10\nopen 0x42\ngetat 0\npointer\ngetat 3\npointer\n"
         "position\ngetatlength 21 3\ngetatlength 1 99\nbytes\nreget 12\ngetat 26\natend\n"
         "setat 25\natend\nmorerecordsthan 1\nmorerecordsthan 2\n",
         {"open ret=0 err=0",
          "getat ret=0 err=0 norec (nothing read: the position is 0; setfirst or setat sets one)",
          "pointer ret=0 err=0", R"(getat ret=0 err=0 rec="23456789ab")", "pointer ret=3 err=0",
          R"(position ret=0 err=0 str="\x03\x00\x00\x00")",
          R"(getatlength ret=0 err=0 rec="KLM       ")",
          R"(getatlength ret=0 err=0 rec="0123456789")", "bytes ret=25 err=0",
          R"(reget ret=0 err=0 rec="bcdefghijK")",
          R"(getat ret=0 err=33 (end of file))", "atend ret=1 err=0",
          "setat ret=0 err=0", "atend ret=0 err=0", "morerecordsthan ret=1 err=0",
          "morerecordsthan ret=0 err=0"}},
        {"appends raise the size and land at the end",
         "",
         "decl file=$D/f.bin fields=18:4\nopen 0x12\nrec AB\nadd\nrec CDEF\nappend\n"
         "addlength 2\nstate\nrecords\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "append ret=0 err=0", "addlength ret=0 err=0",
          "state cur=9 next=0 last=2 size=10 flags=0x09", "records ret=2 err=0",
          "close ret=0 err=0"},
         "AB  CDEFCD"},
        // A short last record (a writer killed in the middle of it, an
        // addlength of fewer bytes) is completed with blanks by the next
        // append, which lands on the record grid; the appends after it take
        // the short way again.
        // Where no one else may write the file, an append goes where the
        // file ends, and a record written in parts joins.
        {"an append where no one else writes goes where the file ends",
         k25,
         "decl file=$D/f.bin fields=18:10\nopen 0x12\nrec new\nadd\nstate\nrec two\nadd\n"
         "rec abc\naddlength 3\nrec def\nadd\nrecords\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "state cur=26 next=0 last=10 size=35 flags=0x09",
          "add ret=0 err=0", "addlength ret=0 err=0", "add ret=0 err=0", "records ret=5 err=0",
          "close ret=0 err=0"},
         k25 + "new       two       abcdef       "},
        // Whatever its sharing, and whatever its handle can do (deny all
        // opens it for reading too).
        {"a write-only open reads nothing",
         k25,
         "decl file=$D/f.bin fields=18:10\nopen 0x11\ngetat 1\nrec new\nadd\nsetfirst\nnext\n"
         "close\nopen 0x21\ngetat 1\nclose\nopen 0x41\ngetat 1\nclose\n",
         {"open ret=0 err=0", R"(getat ret=0 err=5 (OS failure))",
          "add ret=0 err=0", "setfirst ret=0 err=0",
          R"(next ret=0 err=5 (OS failure))", "close ret=0 err=0",
          "open ret=0 err=0", R"(getat ret=0 err=5 (OS failure))",
          "close ret=0 err=0", "open ret=0 err=0",
          R"(getat ret=0 err=5 (OS failure))", "close ret=0 err=0"},
         k25 + "new       "},
        {"addlength then add where no one else writes",
         "",
         "decl file=$D/f.bin fields=18:10\nopen 0x22\nrec ABCDE\naddlength 5\nrec 0123456789\n"
         "add\npointer\nclose\n",
         {"open ret=0 err=0", "addlength ret=0 err=0", "add ret=0 err=0", "pointer ret=6 err=0",
          "close ret=0 err=0"},
         "ABCDE0123456789"},
        {"addlength then add where others may write completes the record",
         "",
         "decl file=$D/f.bin fields=18:10\nopen 0x32\nrec ABCDE\naddlength 5\nrec 0123456789\n"
         "add\npointer\nclose\n",
         {"open ret=0 err=0", "addlength ret=0 err=0", "add ret=0 err=0", "pointer ret=11 err=0",
          "close ret=0 err=0"},
         "ABCDE     0123456789"},
        {"an append completes a short last record, shared",
         k25,
         "decl file=$D/f.bin fields=18:10\nopen 0x42\nrec new\nadd\nstate\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "state cur=31 next=0 last=10 size=40 flags=0x03",
          "close ret=0 err=0"},
         k25 + "     new       "},
        {"rewrites in place and cuts",
         k25,
         "decl file=$D/f.bin fields=18:5\nopen 0x42\ngetat 6\nrec vwxyz\nput\nputat 1\n"
         "putatlength 11 2\naddlength 0\nputatlength 21 0\nclose\n",
         {"open ret=0 err=0", R"(getat ret=0 err=0 rec="56789")", "put ret=0 err=0",
          "putat ret=0 err=0", "putatlength ret=0 err=0", "addlength ret=0 err=0",
          "putatlength ret=0 err=0", "close ret=0 err=0"},
         "vwxyzvwxyzvwcdefghij"},
        {"lengths above the record length are cut to it",
         "",
         "decl file=$D/f.bin fields=18:4\nopen 0x42\nrec WXYZ\naddlength 1000\nputatlength 3 99\n"
         "getatlength 1 500\nclose\n",
         {"open ret=0 err=0", "addlength ret=0 err=0", "putatlength ret=0 err=0",
          R"(getatlength ret=0 err=0 rec="WXWX")", "close ret=0 err=0"},
         "WXWXYZ"},
        {"writes on a read-only file fail before anything moves",
         k25,
         "decl file=$D/f.bin fields=18:10\nopen 0x40\ngetat 11\nadd\nputat 1\nputatlength 5 0\n"
         "state\n",
         {"open ret=0 err=0", R"(getat ret=0 err=0 rec="abcdefghij")",
          "add ret=0 err=5 (" + kReadOnly + ")", "putat ret=0 err=5 (" + kReadOnly + ")",
          "putatlength ret=0 err=5 (" + kReadOnly + ")",
          "state cur=11 next=0 last=10 size=25 flags=0x07"},
         k25},
        {"a record length of 0 holds no records",
         k25,
         "decl file=$D/f.bin fields=18:0\nopen 0x42\nrecords\nmorerecordsthan 0\nsetfirst\nnext\n"
         "send FILEBUFFERS=0\n",
         {"open ret=0 err=0", "records ret=0 err=0", "morerecordsthan ret=0 err=0",
          "setfirst ret=0 err=0", R"(next ret=0 err=33 (end of file))",
          R"(send ret=0 err=0 str="512")"}},
        {"non-text fields read short stay zero, text fields blank",
         "AB",
         "decl file=$D/f.bin fields=18:2,4:4,18:2\nopen 0x42\nsetfirst\nnext\n",
         {"open ret=0 err=0", "setfirst ret=0 err=0",
          R"(next ret=0 err=0 rec="AB\x00\x00\x00\x00  ")"}},
    };
}

// gtest prints a parameter through PrintTo when a test fails, so failure output shows the row's
// name instead of a byte dump of the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the parameter interface to the shared fixture, so DriverTest gives each row a fresh scratch
// folder and a host reset before and after it.
class RecordScripts : public DriverTest, public ::testing::WithParamInterface<ScriptCase> {};

// EXPECT_ keeps going after a mismatch, so the exit code and the line list are both reported. The
// file's final bytes are compared only where the row sets after.
TEST_P(RecordScripts, AnswerAsExpected) {
    const ScriptCase& c = GetParam();
    x9test::writeFile(dir.file("f.bin"), c.contents);
    // Starts at -1, so a run that never stores a code fails the check against 0.
    int exitCode = -1;
    auto lines = x9test::runScript(c.script, dir, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(lines, c.expected);
    // "-" marks rows that leave the file unchecked. A row expecting a file of exactly "-" could
    // not be checked this way.
    if (c.after != "-") {
        EXPECT_EQ(x9test::readFile(dir.file("f.bin")), c.after);
    }
}

// One test per row of recordCases, each named by the lambda from the row's name.
INSTANTIATE_TEST_SUITE_P(Binary, RecordScripts, ::testing::ValuesIn(recordCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // gtest accepts only letters, digits and underscores in a test name,
                             // so every other character becomes '_'. The cast to unsigned char
                             // keeps std::isalnum defined for bytes above 127. Two names differing
                             // only in such characters would produce the same test name.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
