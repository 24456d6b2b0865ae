// vrxload's console pieces that need an event loop or a file: the --wait
// option, the failing step, how standard error lines start, and the ports
// listing. The deadline itself is the link's (link_wait_deadline_test).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "cli/board/console_front.h"
#include "cli/board/port_listing.h"
#include "cli/output/line_trace.h"
#include "cli/output/progress_log.h"
#include "cli/plan/cli_options.h"
#include "link/loader_state.h"
#include "port/port_map.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"
#include "tests/temp_stream.h"

namespace vrx::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each command line is either accepted, giving the expected --wait value (nothing when the option
// is absent), or refused with an error that names --wait first. The value may come as the next
// word or after '='. Zero, a negative number, a fraction, a word and 86401 are all refused, and so
// is --wait as the last word, where it has no value.
TEST(CliWaitOption, ParsesWholeSecondsAndRefusesTheRest) {
    struct Case {
        QStringList args;
        bool accepted;               // false: a usage error about --wait
        std::optional<int> seconds;  // when accepted: the bound, nothing for none
    };
    const Case cases[] = {
        {{"--wait", "30", "primary"}, true, 30},
        {{"--wait=5", "primary"}, true, 5},
        {{"primary"}, true, std::nullopt},
        {{"--wait", "0", "primary"}, false, std::nullopt},
        {{"--wait", "-3", "primary"}, false, std::nullopt},
        {{"--wait", "1.5", "primary"}, false, std::nullopt},
        {{"--wait", "soon", "primary"}, false, std::nullopt},
        {{"--wait", "86401", "primary"}, false, std::nullopt},
        {{"primary", "--wait"}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The joined arguments label any failure, so a failing row can be told apart from the
        // others.
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ParsedCommandLine parsed = ParseCommandLine(c.args);
        if (c.accepted) {
            // An accepted row that fails to parse stops the whole test and prints the parser's
            // error.
            ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
            EXPECT_EQ(parsed.options->waitSeconds, c.seconds);
        } else {
            EXPECT_FALSE(parsed.options);
            EXPECT_TRUE(parsed.error.startsWith("--wait")) << parsed.error.toStdString();
        }
    }
}

// A run that no one watches must end by itself: without --wait it gets a
// bound when standard input is no terminal; on a terminal it waits, saying
// once what for and how to stop it.
TEST(CliWaitOption, AnUnwatchedRunIsBoundedAndAWatchedOneToldHowToStop) {
    // terminal stands for whether standard input is a terminal; bound is the expected result of
    // WaitBoundSeconds; note says whether UnboundedWaitNote returns any text.
    struct Case {
        QStringList args;
        bool terminal;
        std::optional<int> bound;
        bool note;
    };
    // An explicit --wait wins whether or not input is a terminal. Without it, a run off a terminal
    // gets kUnattendedWaitSeconds, and a run on a terminal gets no bound. The note does not follow
    // from the terminal alone: "validate" and "ports" get none, while "validate start" and
    // "primary" do.
    const Case cases[] = {
        {{"primary"}, false, kUnattendedWaitSeconds, false},
        {{"primary"}, true, std::nullopt, true},
        {{"--wait", "5", "primary"}, false, 5, false},
        {{"--wait", "500", "primary"}, false, 500, false},
        {{"--wait", "5", "script", "x.scr"}, true, 5, false},
        {{"validate"}, true, std::nullopt, false},
        {{"ports"}, true, std::nullopt, false},
        {{"validate", "start"}, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString() + (c.terminal ? " on a terminal" : ""));
        const ParsedCommandLine parsed = ParseCommandLine(c.args);
        ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
        EXPECT_EQ(WaitBoundSeconds(*parsed.options, c.terminal), c.bound);
        const QString note = UnboundedWaitNote(*parsed.options, c.terminal);
        // The note is compared by whether it is empty, so its wording is free except for the
        // Ctrl-C check below.
        EXPECT_EQ(!note.isEmpty(), c.note) << note.toStdString();
        if (c.note) {
            EXPECT_TRUE(note.contains("Ctrl-C")) << note.toStdString();
        }
    }
}

TEST(CliWaitOption, HelpGivesTheUnwatchedBoundAndNoOtherDefault) {
    const QString help = UsageText();
    // The help text states the unwatched bound through the same constant, so changing the constant
    // needs no change to the help.
    EXPECT_TRUE(help.contains(QString("bounded to %1 s").arg(kUnattendedWaitSeconds)))
        << help.toStdString();
    EXPECT_FALSE(help.contains("(default 10 s)"));
}

using File = test::TempStream;
using test::StreamContents;

// Only when both streams are the screen does the notice begin with a newline. The unfinished log
// line "Waiting for BootID .. " is still open there, and the notice must not run on from it.
// Diagnostics carry the "vrxload: " prefix; notices do not.
TEST(ConsoleOutputLines, StandardErrorStartsALineOfItsOwnOnASharedScreen) {
    struct Case {
        const char* name;
        bool outIsTerminal;
        bool errIsTerminal;
        const char* err;
    };
    const Case cases[] = {
        {"both on the screen", true, true, "\nCycle power\nvrxload: x\n"},
        {"log to a file", false, true, "Cycle power\nvrxload: x\n"},
        {"notices to a file", true, false, "Cycle power\nvrxload: x\n"},
    };
    for (const Case& c : cases) {
        File out(std::tmpfile(), &std::fclose);
        File err(std::tmpfile(), &std::fclose);
        ConsoleOutput console(out.get(), err.get(), false, c.outIsTerminal, c.errIsTerminal);
        console.log("Waiting for BootID .. ", 0);
        console.notice("Cycle power");
        console.diagnostic("x");
        EXPECT_EQ(StreamContents(err.get()), c.err) << c.name;
        // Standard output keeps the unfinished text exactly as it was logged; no newline is added
        // to it.
        EXPECT_EQ(StreamContents(out.get()), "Waiting for BootID .. ") << c.name;
    }
}

TEST(ConsoleOutputLines, ATakenBackCharacterIsBlankedInAFileToo) {
    for (const bool terminal : {false, true}) {
        File out(std::tmpfile(), &std::fclose);
        File err(std::tmpfile(), &std::fclose);
        ConsoleOutput console(out.get(), err.get(), false, terminal, false);
        console.log("abc", 0);
        // The second argument 1 takes back one character: it is written as backspace, space,
        // backspace before the X, in a file as well as on the screen.
        console.log("X", 1);
        EXPECT_EQ(StreamContents(out.get()), "abc\b \bX") << (terminal ? "screen" : "file");
    }
}

// In a log a line comes at each tenth of the transfer and after 10 quiet
// seconds, never at the end (the log says "done" then).
TEST(ProgressLogLines, EveryTenthAndEveryTenSecondsOfATransfer) {
    using std::chrono::seconds;
    struct Report {
        qint64 sent;
        int atSecond;
        bool line;
    };
    // The total is 1000, so a tenth is 100 bytes. The 100 at second 3 crosses the first tenth. The
    // 160 at second 14 crosses none, but it comes 11 quiet seconds after the last line. The 350
    // crosses two tenths yet gives one line. The 1000 at the end gives none. The 10 after 1000
    // restarts the count, so 120 crosses its first tenth again.
    const Report reports[] = {
        {0, 0, false},
        {50, 1, false},
        {99, 2, false},
        {100, 3, true},
        {150, 4, false},
        {160, 14, true},
        {170, 15, false},
        {350, 16, true},
        {360, 17, false},
        {999, 18, true},
        {1000, 19, false},
        // Fewer bytes than before: the next transfer, counted from its own start.
        {10, 20, false},
        {120, 21, true},
    };
    ProgressLog log;
    const Clock::TimePoint start{};
    for (const Report& r : reports) {
        SCOPED_TRACE(r.sent);
        // Each report's time is the fixed start plus atSecond, so the ten-second rule runs on
        // these numbers and not on real time.
        const auto line = log.report(r.sent, 1000, r.atSecond, start + seconds(r.atSecond));
        EXPECT_EQ(line.has_value(), r.line);
        if (line) {
            EXPECT_TRUE(line->startsWith(QString("%1/1000 bytes").arg(r.sent)));
        }
    }
}

TEST(ConsoleOutputText, ProgressInALogIsALineOfItsOwnAndNoBar) {
    File out(std::tmpfile(), &std::fclose);
    File err(std::tmpfile(), &std::fclose);
    {
        // All three flags false: both streams are files. The console is destroyed at the end of
        // the block, before the files are read.
        ConsoleOutput console(out.get(), err.get(), false, false, false);
        console.log("Sending code .. ", 0);
        for (qint64 sent = 0; sent <= 1000; sent += 250) console.progress(sent, 1000);
        console.endProgress();
        console.log("done!\r\n", 0);
    }
    const QString logged = QString::fromUtf8(StreamContents(err.get()));
    EXPECT_FALSE(logged.contains("[#")) << logged.toStdString();
    // Reports at 0, 250, 500, 750 and 1000 give three lines: 250, 500 and 750 each cross a tenth,
    // 0 crosses none, and the end gives none.
    EXPECT_EQ(logged.count("vrxload: "), 3) << logged.toStdString();
    EXPECT_TRUE(logged.startsWith("vrxload: 250/1000 bytes  25%")) << logged.toStdString();
    // The "\r\n" of the log text is written as a single "\n" in the file.
    EXPECT_EQ(StreamContents(out.get()), QByteArray("Sending code .. done!\n"));
}

// The ten quiet seconds and the rate count on the clock the console is given.
TEST(ConsoleOutputText, ProgressCountsOnTheClockTheConsoleIsGiven) {
    using namespace std::chrono_literals;
    File out(std::tmpfile(), &std::fclose);
    File err(std::tmpfile(), &std::fclose);
    test::VirtualClock clock;
    {
        ConsoleOutput console(out.get(), err.get(), false, false, false, clock);
        console.progress(0, 100000);
        clock.advance(10s);
        // 1024 of 100000 bytes is under a tenth, so only the ten virtual seconds produce the line.
        // The rate is 1024 / 10 = 102.4, shown as 102 B/s. The remaining 98976 bytes at that rate
        // take about 966.6 s, shown as 16:07.
        console.progress(1024, 100000);
    }
    const QString logged = QString::fromUtf8(StreamContents(err.get()));
    EXPECT_EQ(logged.count("vrxload: "), 1) << logged.toStdString();
    EXPECT_TRUE(logged.startsWith("vrxload: 1024/100000 bytes  1%  102 B/s  16:07 left"))
        << logged.toStdString();
}

// Standard output and error in one file (2>&1): an error line never lands in
// the middle of an output line.
TEST(ConsoleOutputText, ALogSharedWithStandardErrorKeepsItsLinesWhole) {
    File both(std::tmpfile(), &std::fclose);
    {
        // One file serves as both streams, as with 2>&1.
        ConsoleOutput console(both.get(), both.get(), false, false, false);
        console.log("Waiting for BootID .. ", 0);
        console.notice("COM1 is /dev/ttyS0, a built-in serial port");
        console.log("got it\r\n", 0);
    }
    // The notice begins its own line after the open log text and has no "vrxload: " prefix. The
    // later "\r\n" becomes "\n".
    EXPECT_EQ(StreamContents(both.get()),
              QByteArray("Waiting for BootID .. \nCOM1 is /dev/ttyS0, a built-in serial port\n"
                         "got it\n"));
}

TEST(CliOptionsHelp, ShortHAsksForHelp) {
    const auto parsed = ParseCommandLine({"-h"});
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.options->help);
    // After "--", -h is taken as a command word, which the parser refuses.
    EXPECT_FALSE(ParseCommandLine({"--", "-h"}).options) << "after -- it is a command word";
}

TEST(PortListingText, EveryComPortThenEveryDeviceWithWhatIdentifiesIt) {
    // Only COM1 and COM3 are configured. The listing still shows COM1 to COM8, with "(none)" for
    // every unset one and "([PORTS])" after each mapped device.
    const PortMap map({{1, "/dev/ttyUSB1"}, {3, "/dev/ttyACM0"}}, {});
    const std::vector<SerialDeviceInfo> devices = {
        {"/dev/ttyUSB1", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0",
         "FT232R USB UART", "FTDI", "A1234567", "0403:6001"},
        {"/dev/ttyS0", "", "", "", "", ""},
    };
    // The second argument appears in parentheses in the listing's first line. A device whose other
    // fields are empty is listed by its path alone.
    const QString text = PortListing(map, "[PORTS] in /x/loader.ini", devices);
    EXPECT_EQ(text,
              "Ports ([PORTS] in /x/loader.ini):\n"
              "  COM1:  /dev/ttyUSB1  ([PORTS])\n"
              "  COM2:  (none)\n"
              "  COM3:  /dev/ttyACM0  ([PORTS])\n"
              "  COM4:  (none)\n"
              "  COM5:  (none)\n"
              "  COM6:  (none)\n"
              "  COM7:  (none)\n"
              "  COM8:  (none)\n"
              "\n"
              "Serial devices present:\n"
              "  /dev/ttyUSB1\n"
              "    by-id         /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1234567-if00-port0\n"
              "    description   FT232R USB UART\n"
              "    manufacturer  FTDI\n"
              "    serial        A1234567\n"
              "    VID:PID       0403:6001\n"
              "  /dev/ttyS0\n");
    // With no devices, the device section says "(none)" rather than ending empty.
    EXPECT_TRUE(
        PortListing(PortMap({}, {}), "x", {}).endsWith("Serial devices present:\n  (none)\n"));
}

TEST(PortListingText, PortsIsACommand) {
    const auto parsed = ParseCommandLine({"ports"});
    ASSERT_TRUE(parsed.options) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options->commands.at(0).kind, CommandKind::Ports);
}

TEST(LineTraceText, TimeDirectionHexAndAsciiSixteenBytesALine) {
    struct Case {
        const char* name;
        qint64 ms;
        TraceDirection direction;
        QByteArray bytes;
        QString lines;
    };
    // Each byte takes three columns and a line holds 16 bytes. Three bytes leave 13 missing bytes,
    // padded as 39 spaces so the ASCII column lines up.
    const QString pad(3 * 13, ' ');
    // Times are milliseconds, shown as seconds with three decimals, right-aligned in ten columns.
    // Bytes outside printable ASCII show as dots in the text column. Seventeen bytes make two
    // lines with the same time, and no bytes make no text at all.
    const Case cases[] = {
        {"boot handshake", 12345, TraceDirection::Sent, "AU3",
         "    12.345 TX  41 55 33" + pad + "  |AU3|\n"},
        {"control bytes show as dots", 7, TraceDirection::Received, QByteArray("5\r\n\0\xff", 5),
         "     0.007 RX  35 0d 0a 00 ff" + QString(3 * 11, ' ') + "  |5....|\n"},
        {"seventeen bytes take two lines", 1000, TraceDirection::Sent, "0123456789abcdefg",
         "     1.000 TX  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
         "     1.000 TX  67" +
             QString(3 * 15, ' ') + "  |g|\n"},
        {"nothing", 0, TraceDirection::Received, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TraceLines(c.ms, c.direction, c.bytes), c.lines) << c.name;
}

TEST(LineTraceText, TimesCountFromTheStartOfTheTrace) {
    const File file(std::tmpfile(), &std::fclose);
    const auto sink = OutputSink::forStream(file.get(), steadyClock());
    qint64 now = 5000000;
    // The trace reads the time from the lambda. The first entry, at 5000000, shows as 0.000 and
    // sets the start, so the byte entry 1500 later shows as 1.500. A note is marked "--" instead
    // of TX or RX.
    LineTrace trace(*sink, [&now] { return now; });
    trace.note("open /dev/ttyUSB0 115200,N,8,1");
    now += 1500;
    trace.bytes(TraceDirection::Received, "5");
    EXPECT_EQ(test::StreamContents(file.get()),
              "     0.000 -- open /dev/ttyUSB0 115200,N,8,1\n"
              "     1.500 RX  35" +
                  QByteArray(3 * 15, ' ') + "  |5|\n");
}

}  // namespace
}  // namespace vrx::cli
