// vrxload's parts without a process: the command line, the model filled as
// the window fills them, the log shown as the window shows it, and the
// progress line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "app/transfer_rate.h"
#include "cli/board/console_front.h"
#include "cli/output/console_output.h"
#include "cli/plan/cli_options.h"
#include "cli/plan/slot_model.h"

namespace vrx::cli {
namespace {

// The list holds no program name: the first word, --port=COM2, is read as an option. Options may
// stand between the commands without changing their order, and --slot splits N=PATH,ADDRESS into
// three fields.
TEST(CliOptions, CommandsRunInTheOrderGivenWithTheirArguments) {
    const auto parsed = ParseCommandLine(
        {"--port=COM2", "primary", "flash", "--erase", "script", "boot.scr", "--yes", "flash",
         "terminal", "--slot", "3=images/rootfs.ubt,0x80800000", "--untick", "4", "--quiet"});
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    const CliOptions& o = *parsed.options;
    ASSERT_EQ(o.commands.size(), 5u);
    EXPECT_EQ(o.commands[0].kind, CommandKind::Primary);
    EXPECT_EQ(o.commands[1].kind, CommandKind::Flash);
    EXPECT_TRUE(o.commands[1].erase);
    EXPECT_EQ(o.commands[2].kind, CommandKind::Script);
    EXPECT_EQ(o.commands[2].file, "boot.scr");
    // --erase is attached only to the flash just before it; the later flash has no --erase.
    EXPECT_FALSE(o.commands[3].erase) << "--erase belongs to one flash only";
    EXPECT_EQ(o.commands[4].kind, CommandKind::Terminal);
    EXPECT_EQ(o.port, "COM2");
    EXPECT_TRUE(o.yes);
    EXPECT_TRUE(o.quiet);
    ASSERT_EQ(o.slotFiles.size(), 1u);
    EXPECT_EQ(o.slotFiles[0].slot, 3);
    EXPECT_EQ(o.slotFiles[0].path, "images/rootfs.ubt");
    EXPECT_EQ(o.slotFiles[0].address, QString("0x80800000"));
    EXPECT_EQ(o.untick, std::vector<int>{4});
}

// When no address follows the path, the address is absent, not empty. That leaves the slot's own
// address in place.
TEST(CliOptions, SlotWithoutAddressKeepsTheSlotsAddress) {
    const auto parsed = ParseCommandLine({"--slot", "0=/tmp/p.bin", "validate"});
    ASSERT_TRUE(parsed.options);
    EXPECT_FALSE(parsed.options->slotFiles[0].address.has_value());
}

TEST(CliOptions, MalformedValuesAreRefusedNeverReadAsZero) {
    struct Case {
        std::vector<const char*> args;
        const char* says;
    };
    // Each case must be refused, and says is a part of the error text that must appear in it.
    const Case cases[] = {
        {{"--slot", "0=primary.bin,0xZZ"}, "'0xZZ' is no address"},
        {{"--slot", "0=primary.bin,banana"}, "'banana' is no address"},
        {{"--slot", "0=primary.bin,"}, "'' is no address"},
        {{"--slot", "1=second.bin,0x123456789"}, "is no address"},
        {{"--slot", "1=second.bin,4294967296"}, "is no address"},
        {{"--slot", "1=second.bin,-4"}, "is no address"},
        {{"--slot", "x=second.bin"}, "unknown slot"},
        {{"--untick", "seven"}, "unknown slot"},
        {{"--wait", "10s"}, "--wait wants whole seconds"},
        {{"--port", "COM9"}, "COM1 to COM8"},
        {{"--port", "com"}, "COM1 to COM8"},
        {{"--log", ""}, "--log wants a file"},
        {{"--log", "rx.log"}, "give terminal"},
    };
    for (const Case& c : cases) {
        QStringList args;
        for (const char* a : c.args) args << a;
        // "validate" is appended so that every line has a command and only the bad value can make
        // it fail.
        args << "validate";
        const auto parsed = ParseCommandLine(args);
        EXPECT_FALSE(parsed.options.has_value()) << args.join(' ').toStdString();
        EXPECT_TRUE(parsed.error.contains(QLatin1String(c.says)))
            << args.join(' ').toStdString() << ": " << parsed.error.toStdString();
    }
    // 0x, 0h and &h prefixes in either case are accepted, and so are decimals up to 4294967295.
    // The address is kept as written, not normalised. The refused cases above go one past this:
    // nine hex digits, and 4294967296.
    for (const char* address : {"0x0", "0h1F", "&h80000004", "&HFF", "4096", "4294967295"}) {
        const auto parsed = ParseCommandLine({"--slot", QString("2=u.ubt,") + address, "urk"});
        ASSERT_TRUE(parsed.options) << address << ": " << parsed.error.toStdString();
        EXPECT_EQ(parsed.options->slotFiles[0].address, QString(address));
    }
}

// The parsed line in one text, so that a table row can say all it expects:
// the commands in order, then every option that was given.
QString Summary(const CliOptions& o) {
    // Builds the commands in the order given, then the options in a fixed order of its own. So
    // "--trace t.txt --wait=7" reads as "wait=7 | trace=t.txt", and "--quiet --yes" as "yes |
    // quiet".
    QStringList parts;
    for (const Command& c : o.commands) {
        parts << CommandName(c.kind);
        if (c.erase) parts.last() += " --erase";
        if (c.kind == CommandKind::Script) parts.last() += " " + c.file;
    }
    // Two or more ports show as a rack; a single one shows as port=.
    if (o.ports.size() > 1)
        parts << "rack=" + o.ports.join(',');
    else if (!o.port.isEmpty())
        parts << "port=" + o.port;
    if (!o.racks.isEmpty()) parts << "rack file=" + o.racks.join(',');
    if (o.ini) parts << "ini=" + *o.ini;
    for (const SlotOption& s : o.slotFiles)
        parts << QString("slot %1=%2").arg(s.slot).arg(s.path) +
                     (s.address ? "," + *s.address : "");
    for (int slot : o.untick) parts << QString("untick %1").arg(slot);
    if (o.waitSeconds) parts << QString("wait=%1").arg(*o.waitSeconds);
    if (!o.trace.isEmpty()) parts << "trace=" + o.trace;
    if (!o.log.isEmpty()) parts << "log=" + o.log;
    if (!o.failedRack.isEmpty()) parts << "failed rack=" + o.failedRack;
    // The flags are appended in this fixed order whatever order they were given in.
    for (const auto& [set, name] :
         {std::pair{o.yes, "yes"}, std::pair{o.quiet, "quiet"}, std::pair{o.json, "json"},
          std::pair{o.help, "help"}, std::pair{o.version, "version"}})
        if (set) parts << name;
    return parts.join(" | ");
}

// Every way of writing a line, accepted or refused, with all it comes to: the
// parsed line, or the whole diagnostic.
TEST(CliOptions, EachFormOfTheLineComesToOneReading) {
    struct Case {
        QStringList args;
        const char* reading;  // Summary() when accepted, else "error: " and the text
    };
    // Points pinned here: " com2: " is trimmed to "com2:". "COM1" and "com1" count as the same
    // port given twice. In "--port flash --erase primary" the port takes "flash", so --erase
    // follows primary and is refused. "-hw" fails because w needs a value. "--help load" still
    // reports the unknown command.
    const Case cases[] = {
        // Values glued with "=" or in the next word, options before, between
        // and after the commands.
        {{"primary", "--port", "COM3"}, "primary | port=COM3"},
        {{"--port=/dev/ttyUSB0", "validate"}, "validate | port=/dev/ttyUSB0"},
        {{"--port", " com2: ", "validate"}, "validate | port=com2:"},
        {{"--slot=0=p.bin,0x10", "primary", "--untick=1"},
         "primary | slot 0=p.bin,0x10 | untick 1"},
        {{"validate", "--ini=x.ini", "--trace", "t.txt", "--wait=7"},
         "validate | ini=x.ini | wait=7 | trace=t.txt"},
        {{"terminal", "--log", "rx.log", "--quiet", "--yes"},
         "terminal | log=rx.log | yes | quiet"},
        // A value is the next word, whatever it looks like.
        {{"--port", "--yes", "validate"}, "validate | port=--yes"},
        {{"--trace", "-h", "validate"}, "validate | trace=-h"},
        // Repeated options: slots and unticks add up, the others keep the last.
        {{"--slot", "2=u.ubt", "--slot", "3=r.ubt", "--untick", "4", "--untick", "5", "urk"},
         "urk | slot 2=u.ubt | slot 3=r.ubt | untick 4 | untick 5"},
        {{"--wait", "3", "--wait", "4", "validate"}, "validate | wait=4"},
        // --port again is another board of a rack, each board once.
        {{"--port", "COM1", "-p", "/dev/ttyUSB0", "--json", "primary"},
         "primary | rack=COM1,/dev/ttyUSB0 | json"},
        {{"--rack", "boards.txt", "flash"}, "flash | rack file=boards.txt"},
        {{"--rack", "a.txt", "--rack=b.txt", "flash"}, "flash | rack file=a.txt,b.txt"},
        {{"--port", "COM1", "--port", "com1", "validate"}, "error: --port com1 is given twice"},
        {{"--port", "a", "--port", "b", "terminal"},
         "error: terminal talks to one board; give one --port"},
        {{"--rack", "r", "--trace", "t", "primary"},
         "error: --trace records one board; give one --port"},
        {{"--rack", "", "primary"}, "error: --rack wants a file"},
        // --failed-rack serves one board or a rack, not a run that loads none.
        {{"--rack", "r", "--failed-rack", "again.txt", "flash"},
         "flash | rack file=r | failed rack=again.txt"},
        {{"--failed-rack=f", "primary"}, "primary | failed rack=f"},
        {{"--failed-rack", "", "primary"}, "error: --failed-rack wants a file"},
        {{"--failed-rack", "f", "terminal"},
         "error: --failed-rack names the boards a loading run failed; terminal loads none"},
        {{"--failed-rack", "f", "ports"},
         "error: --failed-rack names the boards a loading run failed; ports loads none"},
        // --erase belongs to the flash right before it, also after "--".
        {{"flash", "--erase", "flash"}, "flash --erase | flash"},
        {{"--", "flash", "--erase", "start"}, "flash --erase | start"},
        // A word that looks like an option is one; after "--" every word is a
        // command word or a script's file.
        {{"--yes", "--", "script", "--quiet"}, "script --quiet | yes"},
        {{"--", "script", "-x.scr", "ports"}, "script -x.scr | ports"},
        {{"script", "--", "--quiet", "ports"}, "script --quiet | ports"},
        {{"script", "--quiet", "x.scr"}, "script x.scr | quiet"},
        {{"script", "-", "ports"}, "script - | ports"},
        {{"-h"}, "help"},
        // The one-letter forms, apart, glued and together with -h.
        {{"-p", "/dev/ttyUSB0", "-w", "5", "primary"}, "primary | port=/dev/ttyUSB0 | wait=5"},
        {{"-pCOM2", "-w7", "validate"}, "validate | port=COM2 | wait=7"},
        {{"-hp", "COM3"}, "port=COM3 | help"},
        {{"--help", "--version"}, "help | version"},
        {{"--log", "rx.log", "--help"}, "log=rx.log | help"},

        {{"--speed=9600", "primary"}, "error: --speed takes no value"},
        {{"primary", "--speed"}, "error: unknown option --speed"},
        {{"-q", "primary"}, "error: unknown option -q"},
        {{"-hq"}, "error: unknown option -hq"},
        {{"-h=1"}, "error: unknown option -h=1"},
        {{"primary", "-p"}, "error: -p wants a value"},
        {{"-hw"}, "error: -w wants a value"},
        {{"--yes=1", "primary"}, "error: --yes takes no value"},
        {{"flash", "--erase=1"}, "error: --erase takes no value"},
        {{"--help=no"}, "error: --help takes no value"},
        {{"primary", "flash", "--yes", "--erase"},
         "error: --erase belongs right after the flash command"},
        {{"--port", "flash", "--erase", "primary"},
         "error: --erase belongs right after the flash command"},
        {{"script", "flash", "--erase"}, "error: --erase belongs right after the flash command"},
        {{"validate", "--slot"}, "error: --slot wants a value"},
        {{"validate", "--untick"}, "error: --untick wants a value"},
        {{"--ini", "", "validate"}, "error: --ini wants a file"},
        {{"--trace=", "validate"}, "error: --trace wants a file"},
        {{"--port", " ", "validate"}, "error: --port wants a device or COMn"},
        {{"--port", "COM0", "validate"}, "error: --port: the port names are COM1 to COM8: COM0"},
        {{"--wait", "0", "--wait", "5", "validate"},
         "error: --wait wants whole seconds, 1 to 86400: 0"},
        {{"--slot", "3=", "urk"}, "error: --slot 3 names no file"},
        {{"--slot", "1=a,b.bin", "validate"},
         "error: --slot 1: 'b.bin' is no address (0x and up to 8 hex digits, or a decimal number)"},
        {{"--slot", "x.bin", "urk"}, "error: --slot wants N=PATH[,ADDRESS]: x.bin"},
        {{"--untick", "7", "urk"}, "error: unknown slot '7' (slots are 0 to 6)"},
        {{"--", "--yes"}, "error: unknown command '--yes'"},
        {{"--", "primary", "--erase"}, "error: unknown command '--erase'"},
        {{"primary", "script"}, "error: script wants a FILE"},
        {{"--help", "load"}, "error: unknown command 'load'"},
        {{"--yes", "--quiet"}, "error: no command given"},
        {{"--log", "rx.log", "primary"},
         "error: --log records what the target sends in the terminal command; give terminal"},
    };
    // A refused line reads as "error: " plus the whole text, so a changed diagnostic fails its row
    // just as a changed parse does.
    for (const Case& c : cases) {
        const auto parsed = ParseCommandLine(c.args);
        const QString reading =
            parsed.options ? Summary(*parsed.options) : "error: " + parsed.error;
        EXPECT_EQ(reading.toStdString(), c.reading) << c.args.join(' ').toStdString();
    }
}

// CommandsWantIniSlots tells whether the commands read a slot that no --slot fills. The cases show
// primary reading slot 0, flash reading slots 5 and 6, and urk reading slot 4. ports, terminal,
// start and script read none.
TEST(CliOptions, AMissingIniFileMattersOnlyForSlotsNoSlotOptionFills) {
    struct Case {
        std::vector<const char*> args;
        bool wantsIni;
    };
    const Case cases[] = {
        {{"ports"}, false},
        {{"terminal"}, false},
        {{"start"}, false},
        {{"script", "boot.scr"}, false},
        {{"--slot", "0=p.bin", "primary"}, false},
        {{"primary"}, true},
        {{"--slot", "1=s.bin", "primary"}, true},
        {{"--slot", "5=f.bin", "--slot", "6=fl_burn.bin", "flash"}, false},
        {{"--slot", "5=f.bin", "flash"}, true},
        {{"--slot", "4=k.ubt", "urk"}, false},
        {{"urk"}, true},
        {{"--slot", "0=p.bin", "primary", "validate"}, false},
        {{"validate"}, true},
        {{"--slot", "0=p.bin", "primary", "flash"}, true},
    };
    for (const Case& c : cases) {
        QStringList args;
        for (const char* a : c.args) args << a;
        const auto parsed = ParseCommandLine(args);
        ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
        // Each case must parse first, so a refusal shows up as the parse error, not as a wrong
        // answer.
        EXPECT_EQ(CommandsWantIniSlots(*parsed.options), c.wantsIni)
            << args.join(' ').toStdString();
    }
}

TEST(CliOptions, HelpAndVersionNeedNoCommand) {
    // --help and --version alone still give options with their flag set. --quiet alone is refused
    // because no command is given.
    EXPECT_TRUE(ParseCommandLine({"--help"}).options->help);
    EXPECT_TRUE(ParseCommandLine({"--version"}).options->version);
    EXPECT_FALSE(ParseCommandLine({"--quiet"}).options.has_value());
}

TEST(CliOptions, ComPortNamesAndDevicePaths) {
    // Matching ignores case and a trailing colon, and only 1 to 8 count. COM0, COM9 and device
    // paths give nullopt.
    EXPECT_EQ(ComPortNumber("COM1"), 1);
    EXPECT_EQ(ComPortNumber("com8:"), 8);
    EXPECT_EQ(ComPortNumber("COM9"), std::nullopt);
    EXPECT_EQ(ComPortNumber("COM0"), std::nullopt);
    EXPECT_EQ(ComPortNumber("/dev/ttyUSB0"), std::nullopt);
}

// Each test gets a fresh SlotModel and its own temporary folder, which is removed when the test
// ends.
class SlotModelTest : public ::testing::Test {
  protected:
    // Creates the parent folders first, so names such as "images/kernel.bin" can be written.
    // ASSERT_TRUE in this void helper leaves only the helper, not the test.
    void write(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir dir;
    SlotModel model;
};

// The address each slot shows before anything is loaded, indexed by slot; none of the slots starts
// ticked.
TEST_F(SlotModelTest, StartsWithTheWindowsInitialAddresses) {
    const char* expected[] = {"0x0",        "0x80000000", "0x80000000", "0x80000000",
                              "0x80000000", "0x00000000", "0x0"};
    for (int i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(model.slot(i).address, expected[i]) << "slot " << i;
        EXPECT_FALSE(model.slot(i).ticked);
    }
}

// The ini's backslash path is resolved against the given folder. 70000 bytes show as 0x11170, and
// KERNEL, PRIMARY and FL_BURN fill slots 4, 0 and 6.
TEST_F(SlotModelTest, IniValuesResolveAgainstTheGivenFolder) {
    write("images/kernel.bin", QByteArray(70000, 'k'));
    write("empty.bin", {});
    write("vrx.ini",
          "[IMGFILES]\nKERNEL=images\\kernel.bin\n"
          "[BINFILES]\nPRIMARY=missing.bin,0x10\nFL_BURN=empty.bin,0x20\n");
    bool primaryFile = true;
    model.primaryFileChanged = [&](bool has) { primaryFile = has; };
    model.loadIni(dir.filePath("vrx.ini"), dir.path());

    const Slot& kernel = model.slot(4);
    EXPECT_TRUE(kernel.ticked);
    EXPECT_EQ(kernel.path, dir.filePath("images/kernel.bin"));
    EXPECT_EQ(kernel.name, "kernel.bin");
    EXPECT_EQ(kernel.size, "0x11170");
    EXPECT_EQ(kernel.address, "0x00000000") << "no address: 0, normalised to 8 digits";

    // A missing file keeps its name behind "CAN'T FIND: " and leaves the path empty.
    EXPECT_EQ(model.slot(0).name, "CAN'T FIND: missing.bin");
    EXPECT_EQ(model.slot(0).address, "0x0000");
    EXPECT_TRUE(model.slot(0).path.isEmpty());
    // primaryFileChanged reports false here, turning off the primary load.
    EXPECT_FALSE(primaryFile) << "slot 0 without a file disables the primary load";
    EXPECT_EQ(model.slot(6).name, "CAN'T FIND: empty.bin") << "an empty file counts as missing";
    EXPECT_EQ(model.slot(6).address, "0x80000004");
    EXPECT_EQ(model.slot(1).address, "0x80000000") << "a slot without a value is left alone";
}

TEST_F(SlotModelTest, ChosenFileKeepsTheAddressUntilOneIsTyped) {
    write("p.bin", QByteArray(4096, 'p'));
    bool primaryFile = false;
    model.primaryFileChanged = [&](bool has) { primaryFile = has; };
    // Choosing a 4096-byte file ticks the slot, shows its size as 0x1000 and leaves the slot's
    // address as it was.
    ASSERT_TRUE(model.browse(0, dir.filePath("p.bin")));
    EXPECT_TRUE(primaryFile);
    EXPECT_EQ(model.slot(0).size, "0x1000");
    EXPECT_EQ(model.slot(0).address, "0x0");
    EXPECT_TRUE(model.slot(0).ticked);
    // A typed decimal is normalised to hex: "4096" becomes "0x1000".
    model.typeAddress(0, "4096");
    EXPECT_EQ(model.slot(0).address, "0x1000");
    // Text that is not a number gives "0x0" in slot 2, not the 0x80000000 it held before.
    model.typeAddress(2, "0x12G4");
    EXPECT_EQ(model.slot(2).address, "0x0");
    // browse returns false both for a missing file and for a folder.
    EXPECT_FALSE(model.browse(1, dir.filePath("none.bin")));
    EXPECT_FALSE(model.browse(1, dir.path())) << "a folder is no file";
}

TEST_F(SlotModelTest, ASlotWithoutFileCannotBeTicked) {
    // Ticking is ignored when the slot has no file.
    model.setTicked(3, true);
    EXPECT_FALSE(model.slot(3).ticked);
}

TEST(ConsoleOutputText, LogShowsAsTheWindowShowsIt) {
    // CRLF becomes LF. Control characters are shown as symbols from U+2400 upward, so 0 becomes
    // U+2400 and 2 becomes U+2402, while DEL becomes U+2421. Tab and é stay as they are.
    EXPECT_EQ(ShownLogText("a\r\nb"), "a\nb");
    EXPECT_EQ(ShownLogText(QString(QChar(0)) + "x\t" + QChar(2) + QChar(0x7F)),
              QString(QChar(0x2400)) + "x\t" + QChar(0x2402) + QChar(0x2421));
    EXPECT_EQ(ShownLogText(QString(QChar(0xE9))), QString(QChar(0xE9)));
}

// The terminal's bytes bypass the log's symbols; standard error still knows
// whether they left the screen line unfinished.
TEST(ConsoleOutputText, PassedThroughBytesAreWrittenAsTheyCame) {
    // Temporary files stand in for stdout and stderr so the bytes can be read back afterwards.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    {
        // The inner scope destroys the console before the files are read, so all it wrote has
        // reached them.
        ConsoleOutput console(out, err, true, true, true);
        // sizeof minus one drops the string's terminating NUL but keeps the embedded one, giving
        // 13 bytes.
        static const char kBytes[] = "\x1b[1m\xc3\xa4\x00\a\r\n=> ";
        console.passThrough(QByteArray(kBytes, sizeof kBytes - 1));
        console.diagnostic("terminal failed");
    }
    auto contents = [](std::FILE* f) {
        std::rewind(f);
        QByteArray bytes;
        char buffer[256];
        // fread returns 0 at the end of the file, which ends the loop.
        while (const size_t n = std::fread(buffer, 1, sizeof buffer, f))
            bytes.append(buffer, qsizetype(n));
        std::fclose(f);
        return bytes;
    };
    // The escape sequence, the UTF-8 bytes, the NUL and BEL all arrive unchanged. Nothing in them
    // is turned into the log's symbols.
    EXPECT_EQ(contents(out), QByteArray("\x1b[1m\xc3\xa4\x00\a\r\n=> ", 13));
    // The passed-through bytes end with "=> " and no line end, so the diagnostic opens with a
    // newline of its own.
    EXPECT_EQ(contents(err), QByteArray("\nvrxload: terminal failed\n"))
        << "after an unfinished line the diagnostic starts a line of its own";
}

// The first bytes of a transfer fill the system's buffers at once: the rate
// shown is what the line carries at most, and the time left follows from it.
TEST(TransferRateText, NeverShowsMoreThanTheLineCarries) {
    struct Case {
        qint64 sent;
        double seconds;
        double lineRate;
        QString shown;
    };
    // 32768 bytes in all. In the first row 4096 bytes in 0.01 s measure 400 KiB/s, capped at the
    // 10240 B/s line, and 28672 bytes left at that rate take 2.8 s, shown 0:03. In the third row
    // 8192 bytes in 2 s is 4096 B/s, under the line, and 24576 bytes left take 6 s.
    const Case cases[] = {
        {4096, 0.01, 10240, "  10.0 KiB/s  0:03 left"},  // the buffers took 4 KiB at once
        {4096, 0.01, 0, "  400.0 KiB/s  0:00 left"},     // no line rate given: as measured
        {8192, 2.0, 10240, "  4.0 KiB/s  0:06 left"},    // slower than the line: as measured
    };
    for (const Case& c : cases)
        EXPECT_EQ(RateAndTimeLeft(c.sent, 32768, c.seconds, c.lineRate), c.shown) << c.sent;
}

TEST(ConsoleOutputText, ProgressLineCountsRateAndTimeLeft) {
    // With no time elapsed yet, neither rate nor time left is shown.
    EXPECT_EQ(ProgressLine(0, 1000, 0.0), "[........................]  0/1000 bytes  0%");
    // 25% fills 6 of the 24 bar cells.
    EXPECT_EQ(ProgressLine(8192, 32768, 2.0),
              "[######..................]  8192/32768 bytes  25%  4.0 KiB/s  0:06 left");
    // Rates under one KiB/s are shown in plain bytes per second.
    EXPECT_EQ(ProgressLine(100, 100, 1.0),
              "[########################]  100/100 bytes  100%  100 B/s  0:00 left");
    // The first bytes fill the system's buffers at once: the rate shown is
    // still the line's at most.
    EXPECT_EQ(ProgressLine(8192, 32768, 0.1),
              "[######..................]  8192/32768 bytes  25%  11.3 KiB/s  0:02 left");
}

}  // namespace
}  // namespace vrx::cli
