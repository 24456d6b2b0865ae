// One x9rec script per known way an OS fault, or a write past the end or a
// small window around one, used to cost data or answer wrongly: the script
// arms the fault, and the test checks every answer and the file's bytes
// afterwards. A success answer over lost, torn, stale or misplaced data, a
// position that names no record, or a read position that moved past a
// record it did not deliver, fails here.
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "abi/drv_op.h"
#include "tests/ascii_fixture.h"

namespace {

using x9host::CallResult;
using x9host::Declaration;

// Picks the script runner for a case: dos cases go through x9test::runScript and ascii cases
// through x9test::runAsciiScript. The case names call these binary and text.
enum class Driver { dos, ascii };

// Answer to a text rewrite whose new line differs in length from the line it replaces.
// LongLinesCostReadsInProportionToTheirWindows expects it when the 200000-byte first line is
// rewritten with a 10-byte record.
constexpr int32_t kLineLengthDiffers = 80;  // a rewrite in place of another length

// One script run against a file that starts as `before`. `answers` is compared whole against the
// runner's output, so a missing, extra or reordered answer line fails as surely as a wrong one.
// `after` is compared against every byte of the file once the script has ended.
struct ScriptCase {
    const char* name;
    Driver driver;
    std::string before;  // the file's bytes before the script
    std::string script;  // "$D" is the scratch folder; the file is $D/f
    std::vector<std::string> answers;
    std::string after;
};

// The number after the colon sets the record length. With 10 here, text records read back padded
// with spaces to 10 characters, as in "A         ", and binary records take 10-byte slots. That is
// why a binary putat 11 names the second record.
const std::string kDecl = "decl file=$D/f fields=18:10\n";

// Twelve lines of 83 bytes leave 28 of the 1 KiB window free: too few for a
// line of 109 bytes and its terminator, so that line needs a write-out.
std::string nearlyFullWindow() {
    // Records of 120 bytes, so a 109-byte line fits as one record. Open mode 0x12 is the mode the
    // cases call cached, so the lines gather in the window.
    std::string script = "decl file=$D/f fields=18:120\nopen 0x12\n";
    // Each line is 81 bytes plus its CRLF, 83 in all. Twelve of them take 996 bytes of the 1024,
    // leaving 28. A 109-byte line plus its terminator needs 111, so its add must write the window
    // out first.
    for (int i = 0; i < 12; ++i) script += "rec " + std::string(81, 'L') + "\nadd\n";
    return script;
}
// Builds the answers for a script that starts with nearlyFullWindow(): its open and twelve adds,
// each answering 0, followed by the case's own answers.
std::vector<std::string> nearlyFullAnswers(const std::vector<std::string>& then) {
    std::vector<std::string> answers{"open ret=0 err=0"};
    answers.insert(answers.end(), 12, "add ret=0 err=0");
    answers.insert(answers.end(), then.begin(), then.end());
    return answers;
}

// The list is built afresh on each call. Each case rewrites the file and resets the host before
// its script runs, so no case depends on the one before it.
std::vector<ScriptCase> scriptCases() {
    return {
        {"a FILEBUFFERS shrink whose flush is cut short keeps the window (binary)",
         Driver::dos,
         "",
         kDecl + "open 0x12\nrec rec1\nadd\nrec rec2\nadd\nrec rec3\nadd\n"
                 "fault shortwrite 1 14\nsend FILEBUFFERS=0\nfaults\nsend FILEBUFFERS\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "add ret=0 err=0", "add ret=0 err=0",
          "send ret=0 err=0 str=\"1024\"", "faults fired=1", "send ret=0 err=0 str=\"1024\"",
          "close ret=0 err=0"},
         "rec1      rec2      rec3      "},
        {"a FILEBUFFERS shrink whose flush is cut short keeps the window (text)",
         Driver::ascii,
         "",
         kDecl + "open 0x12\nrec rec1\nadd\nrec rec2\nadd\nrec rec3\nadd\n"
                 "fault shortwrite 1 8\nsend FILEBUFFERS=0\nfaults\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "add ret=0 err=0", "add ret=0 err=0",
          "send ret=0 err=0 str=\"1024\"", "faults fired=1", "close ret=0 err=0"},
         "rec1\r\nrec2\r\nrec3\r\n"},
        {"QUICKSCAN=OFF whose flush fails keeps caching until the window is written",
         Driver::dos,
         "",
         kDecl + "open 0x12\nrec rec1\nadd\nrec rec2\nadd\nfault write 1\nsend QUICKSCAN=OFF\n"
                 "send QUICKSCAN\nrec new1\nputat 1\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "add ret=0 err=0", "send ret=0 err=0 str=\"ON\"",
          "send ret=0 err=0 str=\"ON\"", "putat ret=0 err=0", "close ret=0 err=0"},
         "new1      rec2      "},
        {"QUICKSCAN=OFF whose flush fails keeps caching (text)",
         Driver::ascii,
         "",
         kDecl + "open 0x12\nrec rec1\nadd\nrec rec2\nadd\nfault write 1\nsend QUICKSCAN=OFF\n"
                 "rec new1\nputat 1\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "add ret=0 err=0", "send ret=0 err=0 str=\"ON\"",
          "putat ret=0 err=0", "close ret=0 err=0"},
         "new1\r\nrec2\r\n"},
        {"an uncached write whose seek fails writes nothing and says so",
         Driver::dos,
         "AAAAAAAAAABBBBBBBBBB",
         kDecl + "open 0x42\nfault seek 1\nrec XXXX\nputat 11\nfaults\nputat 11\nclose\n",
         {"open ret=0 err=0", "putat ret=0 err=5 (OS failure)", "faults fired=1",
          "putat ret=0 err=0", "close ret=0 err=0"},
         "AAAAAAAAAAXXXX      "},
        {"a cached put whose seek fails does not land behind the appended record",
         Driver::dos,
         "AAAAAAAAAABBBBBBBBBB",
         kDecl + "open 0x12\nrec CCCC\nadd\nfault seek 1\nrec XXXX\nputat 1\nfaults\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "putat ret=0 err=5 (OS failure)", "faults fired=1",
          "close ret=0 err=0"},
         "AAAAAAAAAABBBBBBBBBBCCCC      "},
        {"a Next whose seek fails is read again by the next Next",
         Driver::dos,
         "AAAAAAAAAABBBBBBBBBBCCCCCCCCCC",
         kDecl + "open 0x42\nsetfirst\nnext\nfault seek 2\nnext\nnext\nnext\nnext\n",
         {"open ret=0 err=0", "setfirst ret=0 err=0", "next ret=0 err=0 rec=\"AAAAAAAAAA\"",
          "next ret=0 err=5 (OS failure)", "next ret=0 err=0 rec=\"BBBBBBBBBB\"",
          "next ret=0 err=0 rec=\"CCCCCCCCCC\"",
          "next ret=0 err=33 (end of file)"},
         "AAAAAAAAAABBBBBBBBBBCCCCCCCCCC"},
        {"a Next whose read fails is read again by the next Next (text)",
         Driver::ascii,
         "A\r\nB\r\nC\r\n",
         kDecl + "open 0x42\nsetfirst\nnext\nfault read 1\nnext\nnext\nnext\nnext\n",
         {"open ret=0 err=0", "setfirst ret=0 err=0", "next ret=0 err=0 rec=\"A         \"",
          "next ret=0 err=5 (OS failure)", "next ret=0 err=0 rec=\"B         \"",
          "next ret=0 err=0 rec=\"C         \"",
          "next ret=0 err=33 (end of file)"},
         "A\r\nB\r\nC\r\n"},
        {"a failed read while passing over a long line fails the Next",
         Driver::ascii,
         "LONGLINE-0123456789\r\nB\r\n",
         kDecl + "open 0x42\nsetfirst\nfault read 2\nnext\nnext\nnext\nnext\n",
         {"open ret=0 err=0", "setfirst ret=0 err=0",
          "next ret=0 err=5 (OS failure)", "next ret=0 err=0 rec=\"LONGLINE-0\"",
          "next ret=0 err=0 rec=\"B         \"",
          "next ret=0 err=33 (end of file)"},
         "LONGLINE-0123456789\r\nB\r\n"},
        {"the OEM attribute set after open converts writes too",
         Driver::dos,
         "\x84"
         "b        ",
         kDecl + "open 0x12\nsetproperty 29464 0 1\ngetat 1\nput\nclose\n",
         {"open ret=0 err=0", "setproperty ret=0 err=0", "getat ret=0 err=0 rec=\"\\xE4b        \"",
          "put ret=0 err=0", "close ret=0 err=0"},
         "\x84"
         "b        "},
        {"the OEM attribute set after open converts writes too (text)",
         Driver::ascii,
         "\x84"
         "b\r\n",
         kDecl + "open 0x12\nsetproperty 29464 0 1\ngetat 1\nput\nclose\n",
         {"open ret=0 err=0", "setproperty ret=0 err=0", "getat ret=0 err=0 rec=\"\\xE4b        \"",
          "put ret=0 err=0", "close ret=0 err=0"},
         "\x84"
         "b\r\n"},
        {"an empty line rewritten without caching cuts nothing",
         Driver::ascii,
         "a\r\n\r\nc\r\n",
         kDecl + "open 0x42\ngetat 4\nput\nclose\n",
         {"open ret=0 err=0", "getat ret=0 err=0 rec=\"          \"", "put ret=0 err=0",
          "close ret=0 err=0"},
         "a\r\n\r\nc\r\n"},
        {"an append whose Ctrl-Z check cannot read fails and checks again",
         Driver::ascii,
         "a\r\n\x1a",
         kDecl + "open 0x42\nfault read 1\nrec b\nadd\nadd\nsetfirst\nnext\nnext\nnext\n",
         {"open ret=0 err=0", "add ret=0 err=5 (OS failure)", "add ret=0 err=0",
          "setfirst ret=0 err=0", "next ret=0 err=0 rec=\"a         \"",
          "next ret=0 err=0 rec=\"b         \"",
          "next ret=0 err=33 (end of file)"},
         "a\r\nb\r\n"},
        {"a second Open writes the first one's window before it closes it",
         Driver::dos,
         "",
         kDecl + "open 0x12\nrec rec1\nadd\nopen 0x12\nrec rec2\nadd\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "open ret=0 err=0", "add ret=0 err=0",
          "close ret=0 err=0"},
         "rec1      rec2      "},
        // The block stays open with its window, for the next close to
        // write out the record it acknowledged.
        {"a second Open whose closing flush fails keeps the block for the next close",
         Driver::ascii,
         "",
         kDecl + "open 0x12\nrec rec1\nadd\nfault write 1\nopen 0x12\nfaults\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "open ret=0 err=5 (OS failure)", "faults fired=1",
          "close ret=0 err=0"},
         "rec1\r\n"},
        {"a second Open whose closing flush fails keeps the block (binary)",
         Driver::dos,
         "",
         kDecl + "open 0x12\nrec rec1\nadd\nfault write 1\nopen 0x12\nrec rec2\nadd\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "open ret=0 err=5 (OS failure)", "add ret=0 err=0",
          "close ret=0 err=0"},
         "rec1      rec2      "},
        // Nothing of the line reached the file: its Ctrl-Z stays.
        {"a failed append keeps a trailing Ctrl-Z it did not reach",
         Driver::ascii,
         "abc\r\n\x1a",
         kDecl + "open 0x42\nrec new\nfault write 1\nadd\nfaults\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=5 (OS failure)", "faults fired=1",
          "close ret=0 err=0"},
         "abc\r\n\x1a"},
        {"an append that put a byte over the Ctrl-Z takes it back",
         Driver::ascii,
         "abc\r\n\x1a",
         kDecl + "open 0x42\nrec new\nfault shortwrite 1 1\nadd\nfaults\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=5 (OS failure)", "faults fired=1",
          "close ret=0 err=0"},
         "abc\r\n"},
        {"a failed append leaves no record current (text)",
         Driver::ascii,
         "one\r\ntwo\r\n",
         kDecl + "open 0x42\ngetat 6\nfault shortwrite 1 2\nrec three\nadd\npointer\nclose\n",
         {"open ret=0 err=0", "getat ret=0 err=0 rec=\"two       \"",
          "add ret=0 err=5 (OS failure)", "pointer ret=0 err=0", "close ret=0 err=0"},
         "one\r\ntwo\r\n"},
        {"a failed append leaves no record current (binary)",
         Driver::dos,
         "AAAAAAAAAABBBBBBBBBB",
         kDecl + "open 0x42\ngetat 11\nfault shortwrite 1 4\nrec CCCC\nadd\npointer\nclose\n",
         {"open ret=0 err=0", "getat ret=0 err=0 rec=\"BBBBBBBBBB\"",
          "add ret=0 err=5 (OS failure)", "pointer ret=0 err=0", "close ret=0 err=0"},
         "AAAAAAAAAABBBBBBBBBB"},
        {"a record put past the end reads back at once (cached)",
         Driver::dos,
         "0123456789",
         kDecl + "open 0x12\nrec NEWREC\nputat 11\ngetat 11\nrecords\nsetat 11\natend\nbytes\n"
                 "setfirst\nnext\nnext\nnext\nclose\n",
         {"open ret=0 err=0", "putat ret=0 err=0", "getat ret=0 err=0 rec=\"NEWREC    \"",
          "records ret=2 err=0", "setat ret=0 err=0", "atend ret=0 err=0", "bytes ret=20 err=0",
          "setfirst ret=0 err=0", "next ret=0 err=0 rec=\"0123456789\"",
          "next ret=0 err=0 rec=\"NEWREC    \"",
          "next ret=0 err=33 (end of file)", "close ret=0 err=0"},
         "0123456789NEWREC    "},
        {"a record put past the end reads back at once (uncached, not shared)",
         Driver::dos,
         "0123456789",
         kDecl + "open 0x02\nrec NEWREC\nputat 21\ngetat 21\nrecords\nbytes\nclose\n",
         {"open ret=0 err=0", "putat ret=0 err=0", "getat ret=0 err=0 rec=\"NEWREC    \"",
          "records ret=3 err=0", "bytes ret=30 err=0", "close ret=0 err=0"},
         std::string("0123456789") + std::string(10, '\0') + "NEWREC    "},
        {"a put past the end that fails half way is cut back (binary)",
         Driver::dos,
         "rec00     rec01     ",
         kDecl + "open 0x42\nfault shortwrite 1 4\nrec PUTAT-NEW\nputat 21\nrec ADDED-REC\nadd\n"
                 "fault shortwrite 1 4\nrec GAP\nputat 41\nrecords\nclose\n",
         {"open ret=0 err=0", "putat ret=0 err=5 (OS failure)", "add ret=0 err=0",
          "putat ret=0 err=5 (OS failure)", "records ret=3 err=0", "close ret=0 err=0"},
         "rec00     rec01     ADDED-REC "},
        {"a put past the end that fails half way is cut back (cached binary)",
         Driver::dos,
         "rec00     rec01     ",
         kDecl + "open 0x12\nsend FILEBUFFERS=0\nfault shortwrite 1 4\nrec PUTAT-NEW\n"
                 "putat 21\nrec ADDED-REC\nadd\nclose\n",
         {"open ret=0 err=0", "send ret=0 err=0 str=\"1024\"", "putat ret=0 err=0",
          "add ret=0 err=5 (OS failure)", "close ret=0 err=0"},
         "rec00     rec01     PUTAT-NEW "},
        {"a put past the end that fails half way is cut back (text)",
         Driver::ascii,
         "xy\r\nab\r\n",
         kDecl + "open 0x42\nfault shortwrite 1 2\nrec new\nputat 9\nrec add\nadd\nsetfirst\n"
                 "next\nnext\nnext\nnext\nclose\n",
         {"open ret=0 err=0", "putat ret=0 err=5 (OS failure)", "add ret=0 err=0",
          "setfirst ret=0 err=0", "next ret=0 err=0 rec=\"xy        \"",
          "next ret=0 err=0 rec=\"ab        \"", "next ret=0 err=0 rec=\"add       \"",
          "next ret=0 err=33 (end of file)", "close ret=0 err=0"},
         "xy\r\nab\r\nadd\r\n"},
        {"Previous after a failed size query leaves the positions for the retry",
         Driver::dos,
         "rec00     rec01     rec02     ",
         kDecl + "open 0x42\nsetfirst\nfault seek 1\nprevious\nfaults\nprevious\nprevious\n",
         {"open ret=0 err=0", "setfirst ret=0 err=0",
          "previous ret=0 err=5 (OS failure)", "faults fired=1",
          "previous ret=0 err=0 rec=\"rec02     \"", "previous ret=0 err=0 rec=\"rec01     \""},
         "rec00     rec01     rec02     "},
        {"Previous whose read fails reads the same record on the retry",
         Driver::dos,
         "rec00     rec01     rec02     ",
         kDecl + "open 0x42\nsetfirst\nfault read 1\nprevious\nprevious\nprevious\n",
         {"open ret=0 err=0", "setfirst ret=0 err=0",
          "previous ret=0 err=5 (OS failure)",
          "previous ret=0 err=0 rec=\"rec02     \"", "previous ret=0 err=0 rec=\"rec01     \""},
         "rec00     rec01     rec02     "},
        {"a window smaller than a line with its terminator still rewrites in place",
         Driver::ascii,
         "\r\n\r\n",
         "decl file=$D/f fields=18:1 driver=/FILEBUFFERS=0\nopen 0x12\nputat 3\ngetat 3\n"
         "send FILEBUFFERS=0\nputat 1\nclose\n",
         {"open ret=0 err=0", "putat ret=0 err=0", "getat ret=0 err=0 rec=\" \"",
          "send ret=0 err=0 str=\"3\"", "putat ret=0 err=0", "close ret=0 err=0"},
         "\r\n\r\n"},
        {"a window smaller than a line with its terminator still rewrites in place (uncached)",
         Driver::ascii,
         "a\r\nb\r\n",
         "decl file=$D/f fields=18:1 driver=/FILEBUFFERS=0\nopen 0x42\nrec c\nputat 4\n"
         "setfirst\nnext\nnext\nclose\n",
         {"open ret=0 err=0", "putat ret=0 err=0", "setfirst ret=0 err=0",
          "next ret=0 err=0 rec=\"a\"", "next ret=0 err=0 rec=\"c\"", "close ret=0 err=0"},
         "a\r\nc\r\n"},
        {"an option whose memory cannot be had keeps the old value and answers 8",
         Driver::ascii,
         "",
         "decl file=$D/f fields=18:10 driver=/ENDOFRECORD=1,10\nopen 0x12\nfault alloc 1\n"
         "send ENDOFRECORD=2,13,10\nfaults\nsend ENDOFRECORD\nfault alloc 1\n"
         "send FILEBUFFERS=8\nsend FILEBUFFERS\nrec x\nadd\nclose\n",
         {"open ret=0 err=0", "send ret=0 err=8 str=\"\\x0A\"", "faults fired=1",
          "send ret=0 err=0 str=\"\\x0A\"", "send ret=0 err=8 str=\"1024\"",
          "send ret=0 err=0 str=\"1024\"", "add ret=0 err=0", "close ret=0 err=0"},
         "x\n"},
        {"a write-only open appends lines with Ctrl-Z as data",
         Driver::ascii,
         "first\r\n",
         kDecl + "open 0x41\nsend CTRLZISEOF=OFF\nrec second\nadd\nclose\nopen 0x11\n"
                 "send CTRLZISEOF=OFF\nrec third\nadd\nclose\n",
         {"open ret=0 err=0", "send ret=0 err=0 str=\"ON\"", "add ret=0 err=0", "close ret=0 err=0",
          "open ret=0 err=0", "send ret=0 err=0 str=\"ON\"", "add ret=0 err=0",
          "close ret=0 err=0"},
         "first\r\nsecond\r\nthird\r\n"},
        {"a write-out cut short leaves no torn tail for the next open to build on (binary)",
         Driver::dos,
         "",
         kDecl + "open 0x12\nrec AAAAAAAAAA\nadd\nrec BBBBBBBBBB\nadd\nfault shortwrite 1 15\n"
                 "close\nopen 0x12\nrec CCCCCCCCCC\nadd\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "add ret=0 err=0",
          "close ret=0 err=5 (OS failure)", "open ret=0 err=0", "add ret=0 err=0",
          "close ret=0 err=0"},
         "CCCCCCCCCC"},
        {"a write-out cut short leaves no torn tail for the next open to build on (text)",
         Driver::ascii,
         "",
         kDecl + "open 0x12\nrec AAAAAAAAAA\nadd\nrec BBBBBBBBBB\nadd\nfault shortwrite 1 5\n"
                 "close\nopen 0x12\nrec CCCCCCCCCC\nadd\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "add ret=0 err=0",
          "close ret=0 err=5 (OS failure)", "open ret=0 err=0", "add ret=0 err=0",
          "close ret=0 err=0"},
         "AAAAAAAAAA\r\nCCCCCCCCCC\r\n"},
        {"a write-out that fails twice leaves the window as acknowledged", Driver::ascii, "",
         nearlyFullWindow() + "fault write 1\nfault shortwrite 2 0\nrec " + std::string(109, 'P') +
             "\nadd\nrec r6\nadd\nclose\nfaults\nopen 0x12\nrec r7\nadd\nclose\n",
         nearlyFullAnswers({"add ret=0 err=5 (OS failure)", "add ret=0 err=0",
                            "close ret=0 err=5 (OS failure)", "faults fired=2", "open ret=0 err=0",
                            "add ret=0 err=0", "close ret=0 err=0"}),
         std::string(81, 'L') + "\r\nr7\r\n"},
        {"a refused line leaves nothing of itself in the window", Driver::ascii, "",
         nearlyFullWindow() + "fault write 1\nrec " + std::string(109, 'P') +
             "\nadd\nrec r6\nadd\nclose\n",
         nearlyFullAnswers(
             {"add ret=0 err=5 (OS failure)", "add ret=0 err=0", "close ret=0 err=0"}),
         [] {
             // The twelve 81-byte lines, each with its CRLF, then r6. The refused 109-byte line
             // leaves no byte behind, while the window it could not write out still reaches the
             // file by close, which answers 0.
             std::string lines;
             for (int i = 0; i < 12; ++i) lines += std::string(81, 'L') + "\r\n";
             return lines + "r6\r\n";
         }()},
        {"a commit or an OS close that fails is reported (binary)",
         Driver::dos,
         "",
         kDecl + "open 0x12\nrec one\nadd\nfault commit 1\nflush\nrec two\nadd\nfault close 1\n"
                 "close\nfaults\nopen 0x12\nrecords\nclose\n",
         {"open ret=0 err=0", "add ret=0 err=0", "flush ret=0 err=5 (OS failure)",
          "add ret=0 err=0", "close ret=0 err=5 (OS failure)", "faults fired=2", "open ret=0 err=0",
          "records ret=2 err=0", "close ret=0 err=0"},
         "one       two       "},
        {"a size query that fails at open fails the open and holds nothing (text)",
         Driver::ascii,
         "x\r\n",
         kDecl + "fault size 1\nopen 0x42\nopen 0x42\nsetfirst\nnext\nclose\n",
         {"open ret=0 err=5 (OS failure)", "open ret=0 err=0", "setfirst ret=0 err=0",
          "next ret=0 err=0 rec=\"x         \"", "close ret=0 err=0"},
         "x\r\n"},
        {"a binary cut keeps the current-record bit",
         Driver::dos,
         "0123456789abcdefghijKLMNO",
         kDecl + "open 0x12\ngetat 11\nputatlength 21 0\npointer\nclose\n",
         {"open ret=0 err=0", "getat ret=0 err=0 rec=\"abcdefghij\"", "putatlength ret=0 err=0",
          "pointer ret=21 err=0", "close ret=0 err=0"},
         "0123456789abcdefghij"},
        {"a text cut keeps the current-record bit, its offset the position",
         Driver::ascii,
         "one\r\ntwo\r\n",
         "decl file=$D/f fields=18:8\nopen 0x42\ngetat 6\npointer\naddlength 0\npointer\n"
         "putatlength 6 0\npointer\nclose\n",
         {"open ret=0 err=0", "getat ret=0 err=0 rec=\"two     \"", "pointer ret=6 err=0",
          "addlength ret=0 err=0", "pointer ret=11 err=0", "putatlength ret=0 err=0",
          "pointer ret=6 err=0", "close ret=0 err=0"},
         "one\r\n"},
        {"options, locks and end tests before Open hold nothing afterwards",
         Driver::ascii,
         "x\r\n",
         kDecl + "send FILEBUFFERS=64\nsend QUICKSCAN=ON\nsend ENDOFRECORD=1,10\nlock\natend\n"
                 "open 0x12\nsend FILEBUFFERS=64\nclose\nsend FILEBUFFERS=8\n",
         {"send ret=0 err=0 str=\"0\"", "send ret=0 err=0 str=\"OFF\"", "send ret=0 err=0 str=\"\"",
          "lock ret=0 err=6 (file not open)", "atend ret=1 err=0", "open ret=0 err=0",
          "send ret=0 err=0 str=\"1024\"", "close ret=0 err=0", "send ret=0 err=0 str=\"0\""},
         "x\r\n"},
    };
}

// Adds nothing to x9test::TextDriverTest. The tests rely on its scratch folder `dir`, `resetHost`
// and `call`.
class FaultCases : public x9test::TextDriverTest {};

// Runs every script case inside one test body. SCOPED_TRACE names the case in any failure message,
// since a failing EXPECT does not stop the loop.
TEST_F(FaultCases, EachKnownFaultIsAnsweredAndCostsNoData) {
    for (const ScriptCase& c : scriptCases()) {
        SCOPED_TRACE(c.name);
        // Runs before each case, because all cases share one test body and one file path.
        resetHost();
        // Every script names its file $D/f, so the bytes to check live at dir.file("f").
        const std::string path = dir.file("f");
        // Replaces whatever the previous case left with this case's starting bytes, which may be
        // none.
        x9test::writeFile(path, c.before);
        std::vector<std::string> answers = c.driver == Driver::dos
                                               ? x9test::runScript(c.script, dir)
                                               : x9test::runAsciiScript(c.script, dir);
        // A whole-vector comparison, so the answer count is checked along with each answer's text.
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(x9test::readFile(path), c.after);
        // Several scripts, such as the Next and Previous cases, end without a close. Even then,
        // once the runner returns, no descriptor of the file may remain open.
        EXPECT_EQ(x9test::descriptorsOf(path), 0) << "a descriptor of the file is still open";
    }
}

// An allocation that fails while the block is made or the file is opened
// fails that operation with 8: an open that answers 0 has applied every
// option of the driver string, and the file is never written with settings
// the application did not ask for. Each allocation of the open fails in turn.
TEST_F(FaultCases, AnOpenThatAnswers0HasAppliedEveryOption) {
    // One open whose allocations fail one at a time. The driver string in `decl` carries the
    // options the open must apply.
    struct Case {
        const char* name;
        Driver driver;
        std::string decl;
        // Queries sent after the fault is switched off. Their expected answers in `answers` show
        // whether each option from the driver string took effect.
        std::vector<std::string> queries;  // sent after the open, with their answers
        std::vector<std::string> answers;
        // The text case's ENDOFRECORD=1,10 makes the terminator a single LF, hence "line\n". The
        // binary case pads "line" to the 16-byte record.
        std::string after;  // the file after one add, when the open answered 0
    };
    // The expected values differ from the defaults seen in the other cases: "1024" for
    // FILEBUFFERS, "ON" for QUICKSCAN and "\x0A" for ENDOFRECORD in the text driver's own case. An
    // open that dropped an option would therefore answer with the default and fail.
    const Case cases[] = {
        {"text",
         Driver::ascii,
         "decl file=$D/f fields=18:16 driver=/ENDOFRECORD=1,10/TAB=1/FILEBUFFERS=4\n",
         {"send ENDOFRECORD", "send TAB", "send FILEBUFFERS"},
         {"send ret=0 err=0 str=\"\\x0A\"", "send ret=0 err=0 str=\"1\"",
          "send ret=0 err=0 str=\"2048\""},
         "line\n"},
        {"binary",
         Driver::dos,
         "decl file=$D/f fields=18:16 driver=/FILEBUFFERS=4/QUICKSCAN=OFF\n",
         {"send FILEBUFFERS", "send QUICKSCAN"},
         {"send ret=0 err=0 str=\"2048\"", "send ret=0 err=0 str=\"OFF\""},
         "line            "},
    };
    // For each case, n names the allocation to fail: 1 fails the open's first allocation, 2 its
    // second, and so on.
    for (const Case& c : cases) {
        bool fired = true;
        // Stops at the first n at which the fault no longer fired, meaning the open made fewer
        // than n allocations, or at the cap of 100.
        for (int n = 1; fired && n < 100; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(n));
            const std::string path = dir.file("f");
            x9test::writeFile(path, "");
            // Arms the n-th allocation failure, opens, reports how many faults fired, then
            // disarms, so the queries, the add and the close run with a working heap.
            std::string script =
                c.decl + "fault alloc " + std::to_string(n) + "\nopen 0x12\nfaults\nfault off\n";
            for (const auto& query : c.queries) script += query + "\n";
            script += "rec line\nadd\nclose\n";
            std::vector<std::string> answers = c.driver == Driver::dos
                                                   ? x9test::runScript(script, dir)
                                                   : x9test::runAsciiScript(script, dir);
            // Two answers are needed, because answers[0] is the open and answers[1] is the faults
            // report.
            ASSERT_GE(answers.size(), 2u);
            // Decides whether another round follows. Once the n-th allocation is never reached,
            // every allocation of the open has been failed in turn.
            fired = answers[1] == "faults fired=1";
            // An open that met the failure must answer 8 and leave the file empty. The queries and
            // the add that follow run against a declaration that is not open, so they are not
            // judged.
            if (answers[0] == "open ret=0 err=8") {
                EXPECT_EQ(x9test::readFile(path), "") << "written after a failed open";
                continue;
            }
            // Any open answer other than 8 or 0 fails the case outright.
            ASSERT_EQ(answers[0], "open ret=0 err=0");
            // The query answers follow the open answer and the faults line, so they start at index
            // 2, one per query.
            std::vector<std::string> queried(answers.begin() + 2,
                                             answers.begin() + 2 + long(c.queries.size()));
            EXPECT_EQ(queried, c.answers);
            EXPECT_EQ(x9test::readFile(path), c.after);
        }
        // Still firing when the cap ended the loop means the open took 99 or more allocations
        // without the test ever seeing its end.
        EXPECT_FALSE(fired) << "the open never ran out of allocations to fail";
    }
}

// Drives the binary plug-in's Lock through refused OS lock tries and checks that it waits between
// tries and that a large time limit still succeeds.
TEST_F(FaultCases, LockWaitsBetweenTriesAndItsTimeLimitDoesNotOverflow) {
    // Switches the clock to manual before the lock calls. The Hrt$clock readings taken around Lock
    // then show whether it waited between tries.
    x9host::useManualClock(true);
    const std::string path = dir.file("locked");
    x9test::writeFile(path, "x");
    Declaration decl(x9host::textFieldParams(path, 10));
    ASSERT_EQ(x9host::callDriver(x9test::dosPlugin(), decl, Open, {0x42}).err, 0);
    x9host::OsFaults held;
    // The first three OS lock tries are refused, so Lock answers 0 only if it tries a fourth time
    // or more.
    held.failingLocks = 3;
    x9host::setOsFaults(held);
    auto clockBefore = Hrt$clock();
    EXPECT_EQ(x9host::callDriver(x9test::dosPlugin(), decl, Lock).err, 0);
    // A clock that has not moved means the tries ran back to back.
    EXPECT_GT(Hrt$clock(), clockBefore) << "Lock tried again without waiting";
    EXPECT_EQ(x9host::callDriver(x9test::dosPlugin(), decl, Unlock).err, 0);
    // 100 x 30,000,000 seconds does not fit 32 bits.
    held.failingLocks = 5;
    // Five refused tries, then a success. The timed lock must keep retrying under the 30,000,000
    // limit and answer 0.
    x9host::setOsFaults(held);
    EXPECT_EQ(x9host::callDriver(x9test::dosPlugin(), decl, LockWithTimeout, {30000000}).err, 0);
    EXPECT_EQ(x9host::callDriver(x9test::dosPlugin(), decl, Unlock).err, 0);
    // Releases the declaration without a Close, as the other edge tests do after their last call.
    x9host::releaseDeclaration(x9test::dosPlugin(), decl);
}

// Passing over a long line, and checking a rewrite of it, read the file a
// window at a time; they used to reload the window for every byte.
TEST_F(FaultCases, LongLinesCostReadsInProportionToTheirWindows) {
    // A 200000-byte first line. With windows of at least 512 bytes, passing over it takes about
    // 200000 / 512 = 390 windows.
    constexpr uint32_t kLine = 200000;
    const std::string path = dir.file("long.txt");
    x9test::writeFile(path, std::string(kLine, 'x') + "\r\nnext\r\n");
    // 0x12 is the mode the script cases call cached and 0x42 the uncached one. Both must stay
    // within the same bounds.
    for (intptr_t mode : {0x12, 0x42}) {
        SCOPED_TRACE("open mode " + std::to_string(mode));
        Declaration decl(x9host::textFieldParams(path, 10));
        ASSERT_EQ(call(decl, Open, {mode}).err, 0);
        call(decl, SetFirst);
        // Resets the counts just before the call, so only that call's OS reads and seeks are
        // counted.
        x9host::resetOsCallCounts();
        // The first Next delivers the first 10 bytes of the long line, then has to pass over the
        // remaining 199990 bytes to reach its CRLF.
        ASSERT_EQ(call(decl, Next).err, 0);
        // Windows of at least 512 bytes, and a few reads besides.
        EXPECT_LE(x9host::osCallCounts().reads, kLine / 512 + 4);
        EXPECT_LE(x9host::osCallCounts().seeks, kLine / 512 + 8);
        // The second Next has to deliver "next". That proves the first one left the read position
        // behind the long line's terminator, not inside the line.
        ASSERT_EQ(call(decl, Next).err, 0);
        EXPECT_EQ(decl.recordText(), "next      ");
        x9host::resetOsCallCounts();
        EXPECT_EQ(call(decl, PutAt, {1}).err, kLineLengthDiffers);
        EXPECT_LE(x9host::osCallCounts().reads, kLine / 512 + 4);
        x9host::releaseDeclaration(x9test::asciiPlugin(), decl);
    }
}

// Positions and sizes are 32-bit. Sparse files stand for the large ones.
class FourGibEdge : public x9test::TextDriverTest {
  protected:
    // Reuses the name "large" on every call. writeFile empties the file, then truncate extends it
    // to `size` without writing data. An empty path means truncate failed, and the tests skip on
    // that.
    std::string sparseFile(uint64_t size) {
        const std::string path = dir.file("large");
        x9test::writeFile(path, "");
        if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return {};
        return path;
    }
    // Answers 0 when stat fails. Every size the tests expect is far larger than 0, so a failed
    // stat shows as a mismatch rather than passing.
    static uint64_t sizeOf(const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }
};

// Opens files that end just short of 4 GiB: one append fits, and a second append or a put near the
// edge must fail with 5 and leave the file as it was.
TEST_F(FourGibEdge, AWriteThatWouldPassTheEdgeFailsAndWritesNothing) {
    constexpr uint64_t kEdge = uint64_t{1} << 32;
    struct Case {
        const char* name;
        const x9host::Plugin& (*plugin)();
        uint64_t size;
        intptr_t mode;
        // In bytes, 2^32 - 16 = 4294967280 is a multiple of 10, so the binary file ends on the
        // record grid. One 10-byte record brings it to 2^32 - 6, and a second would cross the
        // edge. In text, CRLF ends the last line and "ab\r\n" follows: 2 + 4 = 6 bytes, leaving 2.
        uint64_t grownBy;  // what the one append that fits adds
    };
    // The binary files end on the record grid; the text files' last line
    // (of NUL bytes) has no terminator, so the append ends it first.
    const Case cases[] = {
        {"binary, cached", x9test::dosPlugin, kEdge - 16, 0x12, 10},
        {"binary, uncached", x9test::dosPlugin, kEdge - 16, 0x42, 10},
        {"text, cached", x9test::asciiPlugin, kEdge - 8, 0x12, 6},
        {"text, uncached", x9test::asciiPlugin, kEdge - 8, 0x42, 6},
    };
    // Position 4 GiB - 2: two bytes are left, too few for any record.
    const auto kNearTheEdge = static_cast<intptr_t>(uint32_t{0xFFFFFFFE});
    // Each case recreates the same file at its own size, so no case sees another's append.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = sparseFile(c.size);
        // GTEST_SKIP leaves the whole test body, so the remaining cases are skipped as well.
        if (path.empty()) GTEST_SKIP() << "no sparse files here";
        Declaration decl(x9host::textFieldParams(path, 10));
        ASSERT_EQ(x9host::callDriver(c.plugin(), decl, Open, {c.mode}).err, 0);
        decl.setRecord("ab");
        EXPECT_EQ(x9host::callDriver(c.plugin(), decl, Add).err, 0);
        // The second append would pass the edge, so it must answer 5.
        EXPECT_EQ(x9host::callDriver(c.plugin(), decl, Add).err, 5);
        // A put near the edge must also answer 5, since too few bytes remain for any record.
        EXPECT_EQ(x9host::callDriver(c.plugin(), decl, PutAt, {kNearTheEdge}).err, 5);
        EXPECT_EQ(x9host::callDriver(c.plugin(), decl, Close).err, 0);
        x9host::releaseDeclaration(c.plugin(), decl);
        // Growth of exactly grownBy shows that the refused add and put wrote nothing, and that
        // close wrote out no partial record.
        EXPECT_EQ(sizeOf(path), c.size + c.grownBy);
    }
}

// A record that ends at byte 4 GiB - 1 leaves Next no position to go on
// from: the read answers 5, and so does every Next after it, instead of
// wrapping to position 0, where Next answers success with no record for
// ever. A write that would end there is refused.
TEST_F(FourGibEdge, NextAtTheEdgeAnswersAnErrorInsteadOfWrapping) {
    // Exercises both plug-ins in both open modes at the 4 GiB edge, on a file two records long
    // that ends at 4 GiB - 1.
    constexpr uint64_t kEdge = uint64_t{1} << 32;
    // The file's last byte sits at offset 2^32 - 2, so it ends at 4 GiB - 1.
    const std::string path = sparseFile(kEdge - 1);
    if (path.empty()) GTEST_SKIP() << "no sparse files here";
    {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(::fseeko(file, static_cast<off_t>(kEdge - 11), SEEK_SET), 0);
        // The 10 bytes cover offsets 2^32 - 11 to 2^32 - 2: "0123\r\n", then "xy\r\n", which ends
        // at the file's last byte.
        ASSERT_EQ(std::fwrite("0123\r\nxy\r\n", 1, 10, file), 10u);
        std::fclose(file);
    }
    // 0xFFFFFFF6 = 2^32 - 10. Positions count from 1, so this names offset 2^32 - 11, where "0123"
    // starts.
    const auto kLastTen = static_cast<intptr_t>(uint32_t{0xFFFFFFF6});
    for (const x9host::Plugin& (*plugin)() : {x9test::dosPlugin, x9test::asciiPlugin}) {
        for (intptr_t mode : {0x12, 0x42}) {
            const bool binary = plugin == x9test::dosPlugin;
            SCOPED_TRACE(std::string(binary ? "binary" : "text") + ", mode " +
                         std::to_string(mode));
            // Records of 6 bytes. In binary the first record is "0123\r\n" with its CR LF as data;
            // in text it is "0123" padded to "0123  ".
            Declaration decl(x9host::textFieldParams(path, 6));
            ASSERT_EQ(x9host::callDriver(plugin(), decl, Open, {mode}).err, 0);
            ASSERT_EQ(x9host::callDriver(plugin(), decl, SetAt, {kLastTen}).err, 0);
            EXPECT_EQ(x9host::callDriver(plugin(), decl, Next).err, 0);
            EXPECT_EQ(decl.recordText(), binary ? "0123\r\n" : "0123  ");
            // The read of the record that ends at the edge fails with 5. A second Next fails the
            // same way, showing the position did not wrap.
            EXPECT_EQ(x9host::callDriver(plugin(), decl, Next).err, 5);
            EXPECT_EQ(x9host::callDriver(plugin(), decl, Next).err, 5);
            // 0xFFFFFFFC = kLastTen + 6, the position of "xy". The failed Nexts left the next
            // position on the record they did not deliver. Unary plus hands EXPECT_EQ a plain
            // value instead of the field itself.
            EXPECT_EQ(+decl.block()->nextPosition, uint32_t{0xFFFFFFFC});
            decl.setRecord("ab");
            // A put at the "xy" position would end at the edge, so it is refused with 5.
            EXPECT_EQ(x9host::callDriver(plugin(), decl, PutAt, {kLastTen + 6}).err, 5);
            EXPECT_EQ(x9host::callDriver(plugin(), decl, Close).err, 0);
            x9host::releaseDeclaration(plugin(), decl);
        }
    }
    // Every case in both modes left the file at its original size, kEdge - 1 bytes.
    EXPECT_EQ(sizeOf(path), kEdge - 1);
}

// A file of 2^32 + 5 bytes cannot be addressed with 32-bit positions, so both plug-ins must refuse
// to open it with 5.
TEST_F(FourGibEdge, AFileAlreadyPastTheEdgeDoesNotOpen) {
    const std::string path = sparseFile((uint64_t{1} << 32) + 5);
    if (path.empty()) GTEST_SKIP() << "no sparse files here";
    for (const x9host::Plugin& (*plugin)() : {x9test::dosPlugin, x9test::asciiPlugin}) {
        Declaration decl(x9host::textFieldParams(path, 10));
        EXPECT_EQ(x9host::callDriver(plugin(), decl, Open, {0x12}).err, 5);
        // The declaration is released even though its open failed.
        x9host::releaseDeclaration(plugin(), decl);
    }
}

// A real full disk: a small tmpfs, where the machine lets the test mount one.
// Appends run until the disk refuses one; the file then holds whole records
// only, each one acknowledged, in order, with nothing of the refused one, and
// once space is free again the next append lands right behind them.
class RealFullDisk : public x9test::TextDriverTest {
  protected:
    // Mounting a tmpfs needs privileges many machines withhold. Without them the test skips, and
    // mounted_ stays false.
    void SetUp() override {
        TextDriverTest::SetUp();
        mountPoint_ = dir.file("small");
        std::filesystem::create_directory(mountPoint_);
        // A 64 KiB tmpfs, small enough that a few hundred 100-byte records fill it.
        if (::mount("x9small", mountPoint_.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "no small tmpfs: mounting one is not allowed here ("
                         << std::strerror(errno) << ")";
        mounted_ = true;
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, so the flag keeps it from unmounting what was
        // never mounted. MNT_DETACH detaches the mount even if it is still in use.
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
        TextDriverTest::TearDown();
    }
    // Gives each record distinct contents, so records out of order or mixed up show. For example,
    // i = 3 with length 100 gives "rec3-" followed by 95 'd'. resize also cuts the text if it is
    // longer than the length.
    static std::string recordText(int i, uint32_t length) {
        std::string text = "rec" + std::to_string(i) + "-";
        text.resize(length, static_cast<char>('a' + i % 26));
        return text;
    }
    std::string mountPoint_;
    bool mounted_ = false;
};

TEST_F(RealFullDisk, AFullDiskLeavesWholeAcknowledgedRecordsOnly) {
    struct Case {
        const char* name;
        const x9host::Plugin& (*plugin)();
        intptr_t mode;
        uint32_t recordLength;
        const char* terminator;
    };
    // Text records of 98 bytes plus CRLF take 100 bytes, the same stride as the binary records.
    const Case cases[] = {
        {"binary, cached", x9test::dosPlugin, 0x12, 100, ""},
        {"binary, uncached", x9test::dosPlugin, 0x42, 100, ""},
        {"text, cached", x9test::asciiPlugin, 0x12, 98, "\r\n"},
        {"text, uncached", x9test::asciiPlugin, 0x42, 98, "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string filler = mountPoint_ + "/filler";
        const std::string path = mountPoint_ + "/f";
        // Rewritten for each case. It takes 16 KiB of the disk, which removing it frees again
        // later.
        x9test::writeFile(filler, std::string(16 * 1024, 'F'));
        x9test::writeFile(path, "");
        // 100 in every case. The on-disk checks split the file into slots of this size.
        const uint32_t stride = c.recordLength + static_cast<uint32_t>(std::strlen(c.terminator));
        int acknowledged = 0;
        {
            Declaration decl(x9host::textFieldParams(path, static_cast<int>(c.recordLength)));
            ASSERT_EQ(x9host::callDriver(c.plugin(), decl, Open, {c.mode}).err, 0);
            int32_t refused = 0;
            // 2000 records of 100 bytes is 200000 bytes, far more than 64 KiB, so the disk must
            // refuse an add. The loop stops at the first nonzero answer.
            for (int i = 0; i < 2000 && refused == 0; ++i) {
                decl.setRecord(recordText(i, c.recordLength));
                refused = x9host::callDriver(c.plugin(), decl, Add).err;
                if (refused == 0) ++acknowledged;
            }
            // A full disk has to answer 5 and not some other error.
            EXPECT_EQ(refused, 5) << "the disk never filled";
            const int32_t closed = x9host::callDriver(c.plugin(), decl, Close).err;
            x9host::releaseDeclaration(c.plugin(), decl);
            const std::string bytes = x9test::readFile(path);
            // A size that is not a multiple of the stride means part of a record reached the disk.
            ASSERT_EQ(bytes.size() % stride, 0u) << "a torn tail";
            const auto whole = static_cast<int>(bytes.size() / stride);
            // More whole records than acknowledged would mean the refused record was written.
            EXPECT_LE(whole, acknowledged);
            // A close that failed may not have written the window, so every acknowledged record
            // must be present only when close answered 0.
            if (closed == 0) {
                EXPECT_EQ(whole, acknowledged) << "an acknowledged record is lost";
            }
            // The records must match in order: record i holds recordText(i) followed by the
            // terminator.
            for (int i = 0; i < whole; ++i)
                ASSERT_EQ(bytes.substr(i * stride, stride),
                          recordText(i, c.recordLength) + c.terminator)
                    << "record " << i;
            // From here on, only the records actually on disk count.
            acknowledged = whole;
        }
        // Freeing 16 KiB leaves room for the next append.
        std::filesystem::remove(filler);
        Declaration decl(x9host::textFieldParams(path, static_cast<int>(c.recordLength)));
        ASSERT_EQ(x9host::callDriver(c.plugin(), decl, Open, {c.mode}).err, 0);
        decl.setRecord(recordText(9999, c.recordLength));
        EXPECT_EQ(x9host::callDriver(c.plugin(), decl, Add).err, 0);
        EXPECT_EQ(x9host::callDriver(c.plugin(), decl, Close).err, 0);
        x9host::releaseDeclaration(c.plugin(), decl);
        const std::string bytes = x9test::readFile(path);
        // Exactly one more stride: the new record lands right behind the whole records, with no
        // gap and no overwrite.
        EXPECT_EQ(bytes.size(), (acknowledged + 1) * std::size_t{stride});
        EXPECT_EQ(bytes.substr(bytes.size() - stride),
                  recordText(9999, c.recordLength) + c.terminator);
        // Removes the file so the next case starts from an empty file, with the filler rewritten.
        std::filesystem::remove(path);
    }
}

}  // namespace
