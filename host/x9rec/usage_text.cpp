/*
 * Builds the console's help text: a fixed block covering the command line, the script language,
 * open modes and exit statuses, followed by the operation names from kDrvOpNames in lower case,
 * wrapped near 78 columns. UsageText reads kDrvOpNames in its own order and keeps no state between
 * calls.
 */
#include "x9rec/usage_text.h"

#include <cctype>

#include "abi/drv_op.h"

namespace x9rec {

namespace {

// Printed as is, so each doubled backslash reaches the reader as a single one: \\x2c shows as
// \x2c, and \\n in the printf example shows as \n. The text ends on the heading "Operations:", so
// the list that UsageText appends sits directly under it.
constexpr const char* kUsage =
    "Usage: x9rec PLUGIN [SCRIPT]\n"
    "       x9rec -h | --help | --version\n"
    "Loads a driver plug-in and runs a script of file operations against it (the\n"
    "SCRIPT file, else standard input), printing one result line per operation:\n"
    "  NAME ret=RESULT err=ERROR [(error name)] [str=\"TEXT\"] [rec=\"RECORD\"]\n"
    "(a read that read nothing prints norec and why in place of rec=; a failed\n"
    "read prints no record)\n"
    "PLUGIN is a path, or DOS (binary records) / ASCII (text lines), in any case,\n"
    "for the plug-ins beside the console.\n"
    "\n"
    "Script lines (blank lines and lines starting with # are skipped):\n"
    "  decl file=PATH fields=FIELDS [driver=TEXT] [owner=TEXT] [attr=N]\n"
    "                    declare the file; FIELDS is TYPE:SIZE[@OFFSET],... (18 text,\n"
    "                    4 a 32-bit number, 22 a group); attr=N adds declaration\n"
    "                    attributes: 0x02 details restricted, 0x04 create allowed\n"
    "                    (create needs it: attr=4), 0x10 one instance per thread,\n"
    "                    0x20 OEM; default 0. A value with blanks goes in double\n"
    "                    quotes: file=\"my data.txt\"\n"
    "  rec TEXT          fill the record buffer with TEXT, blank-padded; TEXT takes\n"
    "                    the escapes the output prints (\\xHH any byte, \\\\, \\\"), and\n"
    "                    may not be longer than the record\n"
    "  field N VALUE     set field N of the decl (counted from 1), leaving the rest\n"
    "                    of the record: a number field (type 4, 1 to 4 bytes) takes\n"
    "                    a number, decimal, 0x hex or negative, stored least\n"
    "                    significant byte first (300: \\x2c\\x01\\x00\\x00);\n"
    "                    a text field (18) takes a text as rec does, blank-padded\n"
    "  fields            show the record buffer field by field (after a read, the\n"
    "                    record read): fields 1=300 2=\"Bolt  \"; a number field\n"
    "                    as a signed number, any other as quoted bytes\n"
    "  OPERATION ARGS    any operation by name, numbers (decimal or 0x hex) first,\n"
    "                    then its text: open 0x12, getat 11, send FILEBUFFERS=8;\n"
    "                    positions (getat, putat, setat, ...) count bytes from 1,\n"
    "                    not records: with 16-byte records the second is at 17\n"
    "  raw CODE ARGS...  call any operation code\n"
    "  scan              next until it fails: scan n=RECORDS err=ERROR\n"
    "  state             cur=POSITION of the current record (what pointer answers:\n"
    "                    counted from 1, 0 while none is current), next=POSITION\n"
    "                    where next reads, last transfer, size, driver flags\n"
    "  fault KIND N [BYTES] | fault off\n"
    "                    fail the N-th host call of KIND once (write, shortwrite,\n"
    "                    read, seek, truncate, lock, alloc, open, create, close,\n"
    "                    size, commit, unlock, delete, rename)\n"
    "  faults            faults fired=K since the script started\n"
    "\n"
    "Every position the console prints or takes counts bytes from 1.\n"
    "\n"
    "A record write on a file opened for reading (open 0x40) answers err=5 (the\n"
    "file is open for reading only: ...).\n"
    "\n"
    "Tracing: with Profile=1 in the [KWDOS] or [KWASCII] section of the file that\n"
    "X9_WININI names, every operation adds a line to the section's TraceFile\n"
    "(default DOS.LOG or ASCII.LOG in the current folder).\n"
    "\n"
    "create and open: create makes an empty file (or empties one) and leaves it\n"
    "closed; open it before reading or adding records. An operation on a file\n"
    "that is not open answers (the file is not open: open it first). A create\n"
    "on a decl without attr=4 answers err=54 (create not allowed: the decl needs\n"
    "attr=4) and the script exits with status 3.\n"
    "\n"
    "Open modes (the number after open): access in bits 0-1 (0 read, 1 write,\n"
    "2 read and write) plus sharing in bits 4-6 (0x10 deny all, 0x20 deny write,\n"
    "0x30 deny read, 0x40 deny none): 0x12 read and write for this script alone\n"
    "(cached), 0x42 read and write shared with others (no cache), 0x40 read only.\n"
    "\n"
    "ASCII reads one line per record. Lines end in CR LF unless the driver string\n"
    "or send sets ENDOFRECORD=n,c1,...,cn: ENDOFRECORD=1,10 for LF alone. Writes\n"
    "cut trailing blanks and add the line end. Other options: CTRLZISEOF=ON|OFF,\n"
    "CLIP=ON|OFF, TAB=n, and for both plug-ins FILEBUFFERS=n and QUICKSCAN=ON|OFF.\n"
    "\n"
    "A first session (a text file with Unix line ends):\n"
    "  printf 'one\\ntwo\\n' > /tmp/t.txt\n"
    "  x9rec ascii <<'END'\n"
    "  decl file=/tmp/t.txt fields=18:8 driver=/ENDOFRECORD=1,10\n"
    "  open 0x12\n"
    "  setfirst\n"
    "  next\n"
    "  next\n"
    "  next\n"
    "  rec three\n"
    "  add\n"
    "  close\n"
    "  END\n"
    "prints open, setfirst, the records \"one\" and \"two\", err=33 (end of file),\n"
    "then add and close, and /tmp/t.txt ends in a third line, three.\n"
    "\n"
    "Exit status: 0 the script ran to its end, 1 the plug-in or script could not\n"
    "be loaded, 2 a line could not be parsed (named on standard error), 3 the script\n"
    "ran to its end but an operation was refused for what its decl lacks (a create\n"
    "without attr=4).\n"
    "\n"
    "Operations:\n";

}  // namespace

// Appends the operation names after kUsage and returns the whole text. If kDrvOpNames is empty,
// the result still ends in a line holding a single blank.
std::string UsageText() {
    std::string text = kUsage;
    // Holds the pending output line. It starts with one blank and each name adds a blank before
    // itself, so every listed line is indented by two blanks: a first name OPEN gives "  open".
    std::string line = " ";
    for (const auto& op : kDrvOpNames) {
        std::string name(op.name);
        // The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain
        // char may hold as negative values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Flushes before adding when the name and its blank would go past 78 characters. A
        // 70-character line and a 9-letter name give 80, so the line is written and the name
        // starts a new one; a line that lands at exactly 78 is kept.
        if (line.size() + name.size() + 1 > 78) {
            text += line;
            text += '\n';
            // Resets to the single leading blank rather than clearing, so continuation lines keep
            // the same indent.
            line.assign(1, ' ');
        }
        line += ' ';
        line += name;
    }
    // Writes the last, partly filled line after the loop; without this the final names would be
    // lost.
    text += line;
    text += '\n';
    return text;
}

}  // namespace x9rec
