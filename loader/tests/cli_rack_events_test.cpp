// What a rack tells about itself, in process: the JSON lines a harness reads
// (schema, pacing, the outcome's fields), the lines and table a person reads,
// the boards a rack file names, and the order of exit statuses.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>

#include "cli/output/console_output.h"
#include "cli/plan/rack_boards.h"
#include "cli/rack/failed_rack.h"
#include "cli/rack/json_events.h"
#include "cli/rack/rack_display.h"
#include "tests/link_virtual_clock.h"

namespace vrx::cli {
namespace {

using namespace std::chrono_literals;

// What a writer handed on, read back as its lines.
class Written {
  public:
    std::function<void(const QByteArray&)> sink() {
        return [this](const QByteArray& bytes) { bytes_ += bytes; };
    }
    QStringList lines() const { return QString::fromUtf8(bytes_).split('\n', Qt::SkipEmptyParts); }

  private:
    QByteArray bytes_;
};

QJsonObject parsed(const QString& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_TRUE(doc.isObject()) << line.toStdString();
    return doc.object();
}

const Command kPrimary{CommandKind::Primary, false, {}};

TEST(JsonEvents, EveryLineIsOneObjectWithTheSchemaAndTheBoardsPort) {
    Written out;
    test::VirtualClock clock;
    JsonEvents events(out.sink(), clock);
    events.runStarted({kPrimary, {CommandKind::Flash, true, {}}}, {"/dev/ttyUSB0", "socket://h:1"});
    events.opened(1);
    events.stepBegun(1, kPrimary);
    events.stepEnded(1, kPrimary, {Outcome::TimedOut, "no boot ID within 5 s \"x\""});
    events.finished(1, {{Outcome::TimedOut, "no boot ID within 5 s \"x\""}, 1, 5.5, 42, {}});
    events.finished(0, {{}, 0, 2.0, 4096, {}});
    events.runEnded(1);

    const QStringList lines = out.lines();
    ASSERT_EQ(lines.size(), 7);
    for (const QString& line : lines) EXPECT_EQ(parsed(line)["schema"].toInt(), kJsonSchema);
    const QJsonObject start = parsed(lines[0]);
    EXPECT_EQ(start["event"], "start");
    EXPECT_EQ(start["commands"].toVariant().toStringList(), QStringList({"primary", "flash"}));
    EXPECT_EQ(start["boards"].toVariant().toStringList(),
              QStringList({"/dev/ttyUSB0", "socket://h:1"}));
    EXPECT_FALSE(start["version"].toString().isEmpty());
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(parsed(lines[i])["port"], "socket://h:1") << lines[i].toStdString();
        EXPECT_EQ(parsed(lines[i])["board"], 2);
    }
    EXPECT_EQ(parsed(lines[1])["event"], "opened");
    EXPECT_EQ(parsed(lines[2])["event"], "step-begun");
    EXPECT_EQ(parsed(lines[2])["step"], "primary");
    const QJsonObject failed = parsed(lines[4]);
    EXPECT_EQ(failed["event"], "outcome");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["kind"], "timed-out");
    EXPECT_EQ(failed["cause"], "no boot ID within 5 s \"x\"");
    EXPECT_EQ(failed["exit"], 1);
    EXPECT_EQ(failed["bytes"], 42);
    const QJsonObject done = parsed(lines[5]);
    EXPECT_EQ(done["ok"], true);
    EXPECT_EQ(done["kind"], "done");
    EXPECT_EQ(done["port"], "/dev/ttyUSB0");
    const QJsonObject end = parsed(lines[6]);
    EXPECT_EQ(end["event"], "end");
    EXPECT_EQ(end["exit"], 1);
}

// Progress about once a second: a transfer's first and last counts always,
// between them one a second whatever the link reports.
TEST(JsonEvents, ProgressComesAboutOnceASecondWithEachTransfersEnds) {
    Written out;
    test::VirtualClock clock;
    JsonEvents events(out.sink(), clock);
    events.runStarted({kPrimary}, {"p"});
    struct Step {
        std::chrono::milliseconds after;
        qint64 sent, total;
    };
    const Step steps[] = {{0ms, 100, 1000},   {300ms, 200, 1000}, {300ms, 300, 1000},
                          {400ms, 400, 1000}, {100ms, 500, 1000}, {100ms, 1000, 1000},
                          {0ms, 1000, 1000},  {0ms, 50, 5000},    {200ms, 60, 5000}};
    for (const Step& s : steps) {
        clock.advance(s.after);
        events.progress(0, s.sent, s.total, {});
    }
    QStringList shown;
    for (const QString& line : out.lines().mid(1))
        shown << QString("%1/%2")
                     .arg(parsed(line)["bytes"].toInteger())
                     .arg(parsed(line)["total"].toInteger());
    EXPECT_EQ(shown, QStringList({"100/1000", "400/1000", "1000/1000", "50/5000"}));
}

// A failed board's outcome names where it failed, and each transfer's
// progress the step and the image it sends; a long wait says what it waits
// for and its bound.
TEST(JsonEvents, OutcomeAndProgressNameTheStepTheSlotAndTheFile) {
    Written out;
    test::VirtualClock clock;
    JsonEvents events(out.sink(), clock);
    const Command urk{CommandKind::Urk, false, {}};
    events.runStarted({urk}, {"p"});
    events.waiting(0, {"boot ID", 10s, "cycle power"});
    events.waiting(0, {});
    const BoardPlace rootFs{"urk", "ROOTFS", "/srv/img/rootfs.ubt"};
    events.progress(0, 10, 100, rootFs);
    events.finished(0, {{Outcome::DeviceGone, "3935 bytes did not go out"}, 1, 4.0, 60789, rootFs});
    const QStringList lines = out.lines();
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    const QJsonObject wait = parsed(lines[1]);
    EXPECT_EQ(wait["event"], "waiting");
    EXPECT_EQ(wait["for"], "boot ID");
    EXPECT_EQ(wait["bound"].toDouble(), 10.0);
    for (const QString& line : lines.mid(2)) {
        const QJsonObject o = parsed(line);
        EXPECT_EQ(o["step"], "urk") << line.toStdString();
        EXPECT_EQ(o["slot"], "ROOTFS") << line.toStdString();
        EXPECT_EQ(o["file"], "/srv/img/rootfs.ubt") << line.toStdString();
    }
    EXPECT_EQ(parsed(lines[3])["cause"], "3935 bytes did not go out");
}

TEST(RackExitStatus, TheWorstOutcomeOfTheBoardsIsTheRunsStatus) {
    const struct {
        int a, b, worst;
    } cases[] = {{0, 0, 0}, {0, 2, 2}, {2, 3, 3}, {3, 1, 1}, {1, 2, 1}, {0, 3, 3}, {1, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(WorseExitStatus(c.a, c.b), c.worst) << c.a << " " << c.b;
        EXPECT_EQ(WorseExitStatus(c.b, c.a), c.worst) << c.b << " " << c.a;
    }
}

// The boards a rack file names, and what makes one refused: each row is a
// file's text and the boards it comes to ("port ini slots unticks"), or the error.
TEST(RackBoards, EachFileComesToItsBoardsOrItsError) {
    CliOptions base =
        *ParseCommandLine({"--ini", "all.ini", "--slot", "0=p.bin", "primary"}).options;
    base.racks = {"rack.txt"};
    struct Case {
        QString text;
        QString boards;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0\n# a comment\n\n  COM2  # board two\n",
         "/dev/ttyUSB0 all.ini 0 | COM2 all.ini 0"},
        {"socket://h:4001 --ini /srv/b.ini --slot 1=s.bin --untick=3\n",
         "socket://h:4001 /srv/b.ini 0,1 3"},
        {"\"/dev/serial/by-id/usb #2\" # a \"#\" in quotes is the port's\n",
         "/dev/serial/by-id/usb #2 all.ini 0"},
        {"\"/dev/serial/by-id/usb a\" --slot=5=f.bin,0x40000\n",
         "/dev/serial/by-id/usb a all.ini 0,5"},
        {"COM1\ncom1\n", "error: rack.txt line 2: the port com1 is given twice"},
        {"p --wait 3\n",
         "error: rack.txt line 1: only --ini, --slot and --untick go with a board, not --wait"},
        {"p flash\n", "error: rack.txt line 1: a board takes no command of its own"},
        {"p --slot 9=x\n", "error: rack.txt line 1: unknown slot"},
        {"# nothing\n", "error: rack.txt names no board"},
        {"p \"unclosed\n", "error: rack.txt line 1: a \" is not closed"},
        {"\"/dev/ttyUSB0 --slot 0=p.bin\n", "error: rack.txt line 1: a \" is not closed"},
        {"p --ini\n", "error: rack.txt line 1: --ini wants a value"},
        {"p --slot 0=p.bin --untick\n", "error: rack.txt line 1: --untick wants a value"},
    };
    for (const Case& c : cases) {
        const RackBoards rack = BoardsOf(base, c.text, "rack.txt");
        QStringList boards;
        for (const CliOptions& b : rack.boards) {
            QStringList filled, unticks;
            for (const SlotOption& s : b.slotFiles) filled << QString::number(s.slot);
            for (int u : b.untick) unticks << QString::number(u);
            boards << QStringList({b.port, b.ini.value_or(""), filled.join(','), unticks.join(',')})
                          .join(' ')
                          .trimmed();
        }
        const QString got = rack.error.isEmpty() ? boards.join(" | ") : "error: " + rack.error;
        EXPECT_TRUE(got.startsWith(c.boards))
            << c.text.toStdString() << " -> " << got.toStdString();
    }
}

TEST(RackBoards, PortsOfTheCommandLineComeFirstAndNoPortTwice) {
    CliOptions base = *ParseCommandLine({"--port", "a", "--port", "b", "primary"}).options;
    RackBoards rack = BoardsOf(base, "c\n", "r");
    ASSERT_EQ(rack.boards.size(), 3u);
    EXPECT_EQ(rack.boards[0].port, "a");
    // A bare name on a line is the device below /dev, as --port takes it.
    EXPECT_EQ(rack.boards[2].port, "/dev/c");
    EXPECT_EQ(rack.boards[2].ports, QStringList{"/dev/c"});
    EXPECT_EQ(BoardsOf(base, "b\n", "r").error, "r line 1: the port /dev/b is given twice");
    EXPECT_EQ(BoardsOf(base, "/dev/a\n", "r").error, "r line 1: the port /dev/a is given twice");
    // Every rack file's boards, in the order of the files; a port once.
    rack = BoardsOf(base, {{"c\n", "one"}, {"d\n", "two"}});
    ASSERT_EQ(rack.boards.size(), 4u);
    EXPECT_EQ(rack.boards[3].port, "/dev/d");
    EXPECT_EQ(BoardsOf(base, {{"c\n", "one"}, {"c\n", "two"}}).error,
              "two line 1: the port /dev/c is given twice");
}

// A rack line's relative paths (its port, --ini and --slot files) are in the
// rack file's folder and "~" is the home folder; the command line's own
// paths, and ports that are no path, stay as given. Each row: a line, and the
// board it comes to ("port | ini | slot paths"), D standing for the rack
// file's folder and H for the home folder.
TEST(RackBoards, ALinesRelativePathsAreInTheRackFilesFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile(dir.filePath("board")).open(QIODevice::WriteOnly);
    const CliOptions base =
        *ParseCommandLine({"--ini", "all.ini", "--slot", "0=p.bin", "primary"}).options;
    struct Case {
        QString line;
        QString board;
    };
    const Case cases[] = {
        {"../b2 --ini sub/l.ini --slot 1=img/s.bin,0x40",
         "D/../b2 | D/sub/l.ini | p.bin D/img/s.bin"},
        {"./b3 --slot=5=\"flash images/f.bin\"", "D/b3 | all.ini | p.bin D/flash images/f.bin"},
        {"board", "D/board | all.ini | p.bin"},
        {"ttyUSB3 --ini ./l.ini", "/dev/ttyUSB3 | D/l.ini | p.bin"},
        {"~/b4 --ini ~/l.ini --slot 2=~/u.bin", "H/b4 | H/l.ini | p.bin H/u.bin"},
        {"/dev/ttyUSB0 --ini /etc/l.ini --slot 2=/srv/u.bin",
         "/dev/ttyUSB0 | /etc/l.ini | p.bin /srv/u.bin"},
        {"COM2 --slot 2=u.bin", "COM2 | all.ini | p.bin D/u.bin"},
        {"socket://h:4001 --slot 2=u.bin", "socket://h:4001 | all.ini | p.bin D/u.bin"},
        {"rfc2217://h:4002", "rfc2217://h:4002 | all.ini | p.bin"},
    };
    const QString folder = QDir(dir.path()).canonicalPath();
    for (const Case& c : cases) {
        const RackBoards rack = BoardsOf(base, c.line + '\n', folder + "/rack.txt");
        ASSERT_EQ(rack.boards.size(), 1u)
            << c.line.toStdString() << ": " << rack.error.toStdString();
        const CliOptions& b = rack.boards[0];
        QStringList files;
        for (const SlotOption& s : b.slotFiles) files << s.path;
        const QString got = b.port + " | " + b.ini.value_or("") + " | " + files.join(' ');
        QString want = c.board;
        want.replace("D/..", QFileInfo(folder).path()).replace("D/", folder + '/');
        want.replace("H/", QDir::homePath() + '/');
        EXPECT_EQ(got, want) << c.line.toStdString();
    }
    // A --port board opens its port as given; only its line, for a rack
    // file written of it, has the path from the current folder.
    const CliOptions ports =
        *ParseCommandLine({"--port", "rel/tty", "--port", "COM4", "primary"}).options;
    const RackBoards rack = BoardsOf(ports);
    ASSERT_EQ(rack.boards.size(), 2u);
    EXPECT_EQ(rack.boards[0].port, "rel/tty");
    EXPECT_EQ(rack.lines[0], QStringList{QDir::currentPath() + "/rel/tty"});
    EXPECT_EQ(rack.lines[1], QStringList{"COM4"});
}

// A board's words written as a rack line are read back as the same words,
// whatever blanks, quotes and "#" they hold, with a comment after them.
TEST(RackLine, TheReaderReadsBackTheWordsItWrote) {
    const CliOptions base = *ParseCommandLine({"primary"}).options;
    const QStringList cases[] = {
        {"/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb a b", "--ini", "/srv/my bench.ini"},
        {"/dev/x\"y", "--slot", "0=/img/\"quoted\" name.bin,0x10"},
        {"/dev/\"start", "--slot", "1=/img/end\"", "--untick", "3"},
        {"/dev/tab\there", "--ini", "/a #1/l.ini", "--slot", "5=/b/#.bin"},
        {"/dev/\"\"two", "--slot", "2=/c/\"\"\"three\" \"\" ,x.bin,0x0"},
        {"socket://h:4001", "--slot", "6=/d/ spaced /f.bin"},
    };
    for (const QStringList& words : cases) {
        const QString line = RackLine(words);
        const RackBoards rack = BoardsOf(base, line + "  # timed-out: \"x\" # y\n", "/r/rack.txt");
        ASSERT_EQ(rack.lines.size(), 1u) << line.toStdString() << ": " << rack.error.toStdString();
        EXPECT_EQ(rack.lines[0], words) << line.toStdString();
        EXPECT_EQ(rack.boards[0].port, words[0]);
    }
}

// The failed rack: the comment that names the run, then a line for each
// board that did not end done with its outcome on one line; read back, it
// names just those boards. A run without a failure leaves the comment alone,
// which names no board.
TEST(FailedRack, NamesEachBoardThatDidNotEndDoneAsARackReadsIt) {
    const std::vector<QStringList> lines = {
        {"/dev/ttyUSB0"}, {"/dev/ttyUSB1", "--slot", "0=/img/a b.bin"}, {"COM3"}, {"/dev/ttyUSB2"}};
    std::vector<BoardResult> results(4);
    results[1].outcome = {Outcome::PortUnavailable, "cannot open /dev/ttyUSB1\nheld by minicom"};
    results[1].place = {"primary", {}, {}};
    results[2].outcome = {Outcome::Refused, {}};
    results[3].outcome = {Outcome::Cancelled, "SIGTERM"};
    const QString text = FailedRackText({"vrxload", "--rack", "my rack.txt", "primary"},
                                        "2026-01-02 03:04:05 UTC", lines, results);
    EXPECT_EQ(text,
              "# The boards that did not end done in the run of: vrxload --rack \"my rack.txt\" "
              "primary (started 2026-01-02 03:04:05 UTC)\n"
              "/dev/ttyUSB1 --slot \"0=/img/a b.bin\"  # port-unavailable (primary): cannot open "
              "/dev/ttyUSB1; held by minicom\n"
              "COM3  # refused\n"
              "/dev/ttyUSB2  # cancelled: SIGTERM\n");
    const RackBoards again = BoardsOf(*ParseCommandLine({"primary"}).options, text, "f");
    EXPECT_EQ(again.lines, std::vector<QStringList>(lines.begin() + 1, lines.end()));

    const QString none =
        FailedRackText({"vrxload", "validate"}, "t", lines, std::vector<BoardResult>(4));
    EXPECT_EQ(none, "# No board failed in the run of: vrxload validate (started t)\n");
    EXPECT_EQ(BoardsOf(*ParseCommandLine({"primary"}).options, none, "f").error,
              "f names no board");
}

// In a log, a board's transfer shows each tenth or each 10 s, not each count.
TEST(RackDisplay, ALogShowsATransferEachTenthOrEachTenSeconds) {
    Written err;
    test::VirtualClock clock;
    RackDisplay display(err.sink(), false, clock);
    display.runStarted({kPrimary}, {"a", "b"});
    display.stepBegun(0, kPrimary);
    for (qint64 sent = 10; sent <= 1000; sent += 10) display.progress(0, sent, 1000, {});
    display.progress(1, 1, 1000, {});
    clock.advance(9s);
    display.progress(1, 2, 1000, {});
    clock.advance(1s);
    display.progress(1, 3, 1000, {});
    display.boardLine(1, "vrxload: primary failed: x");
    const QStringList lines = err.lines();
    EXPECT_EQ(lines.filter(QRegularExpression("^1 a  \\[")).size(), 11)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression("^2 b  \\[")).size(), 2)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("2 b: vrxload: primary failed: x"));
    for (const QString& line : lines) EXPECT_FALSE(line.contains('\033'));
}

// What a terminal shows of what was written to it: enough of one to follow
// the display's moves (CR, LF, cursor up, erase to the end of the line or of
// the screen).
QStringList screenOf(const QString& written) {
    QStringList rows{QString()};
    qsizetype row = 0, column = 0;
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QChar c = written[i];
        if (c == '\033') {
            qsizetype end = i + 2;
            while (end < written.size() && !written[end].isLetter()) ++end;
            const int n = written.mid(i + 2, end - i - 2).toInt();
            const QChar command = written[end];
            if (command == 'A') row = std::max<qsizetype>(0, row - n);
            if (command == 'K' || command == 'J') rows[row].truncate(column);
            if (command == 'J') rows.resize(row + 1);
            i = end;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == rows.size()) rows << QString();
            column = 0;
        } else {
            rows[row] =
                rows[row].leftJustified(column, ' ').left(column) + c + rows[row].mid(column + 1);
            ++column;
        }
    }
    if (rows.last().isEmpty()) rows.removeLast();
    return rows;
}

// On a terminal each board keeps one line, below what the boards said.
TEST(RackDisplay, ATerminalKeepsOneLinePerBoardBelowTheMessages) {
    Written err;
    test::VirtualClock clock;
    RackDisplay display(err.sink(), true, clock);
    display.runStarted({kPrimary}, {"a", "b"});
    display.stepBegun(0, kPrimary);
    display.opened(1);
    display.boardLine(1, "BOX: one");
    clock.advance(1s);
    display.progress(0, 500, 1000, {});
    display.boardLine(0, "BOX: two");
    display.progress(0, 600, 1000, {});  // sooner than a redraw is due
    display.finished(1, {{Outcome::TimedOut, "no boot ID within 3 s"}, 1, 3.0, 0, {}});
    const QStringList screen = screenOf(err.lines().join('\n') + '\n');
    ASSERT_EQ(screen.size(), 4) << screen.join('|').toStdString();
    EXPECT_EQ(screen[0], "2 b: BOX: one");
    EXPECT_EQ(screen[1], "1 a: BOX: two");
    EXPECT_TRUE(screen[2].startsWith("1 a  [############............]  500/1000 bytes  50%"))
        << screen[2].toStdString();
    EXPECT_EQ(screen[3], "2 b  timed-out: no boot ID within 3 s");
}

// A failed board's row says the step it failed in and, inside an image's
// transfer, the image's slot and file name.
TEST(RackDisplay, TheTableNamesEachBoardItsOutcomeTimeAndBytes) {
    const QString table = RackTable(
        {"/dev/pts/3", "rfc2217://127.0.0.1:4001", "/dev/pts/4"},
        {{{}, 0, 2.04, 23020, {}},
         {{Outcome::TimedOut, "no boot ID within 3 s"}, 1, 3.0, 0, {"primary", {}, {}}},
         {{Outcome::DeviceGone, "3935 bytes did not go out"},
          1,
          4.0,
          60789,
          {"urk", "ROOTFS", "/srv/img/rootfs.ubt"}}});
    const QStringList lines = table.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("board  port")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QRegularExpression("^ +1  /dev/pts/3 +2\\.0 s +23020  done$")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QRegularExpression(
        "^ +2  rfc2217://127.0.0.1:4001 +3\\.0 s +0  timed-out \\(primary\\): no boot ID within "
        "3 s$")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(
        "60789  device-gone (urk, ROOTFS rootfs.ubt): 3935 bytes did not go out"))
        << lines[3].toStdString();
}

// A board that waits for its boot ID shows the wait's seconds and bound on
// its line as they go by; once it has waited a moment it says, once, what to
// do about it. A board whose boot ID comes at once says nothing of it.
TEST(RackDisplay, ASilentBoardShowsItsWaitWithItsBoundAndWhatToDo) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "log");
        Written err;
        test::VirtualClock clock;
        RackDisplay display(err.sink(), terminal, clock);
        display.runStarted({kPrimary}, {"a", "b"});
        const BoardWait bootId{"boot ID", 10s, "cycle power"};
        display.waiting(0, bootId);
        display.waiting(1, bootId);
        display.waiting(1, {});  // its boot ID came at once
        for (int second = 0; second < 4; ++second) {
            clock.advance(1s);
            if (second == 0) display.progress(1, 10, 100, {"primary", "PRIMARY", "/x/primary.bin"});
            display.tick();
        }
        const QStringList lines = err.lines();
        const QString all = lines.join('\n');
        EXPECT_EQ(lines.filter("1 a: no boot ID yet: cycle power").size(), 1) << all.toStdString();
        EXPECT_FALSE(all.contains("2 b: no boot ID")) << all.toStdString();
        if (terminal) {
            const QStringList screen = screenOf(all + '\n');
            ASSERT_EQ(screen.size(), 3) << screen.join('|').toStdString();
            EXPECT_EQ(screen[0], "1 a: no boot ID yet: cycle power");
            EXPECT_EQ(screen[1], "1 a  waiting for boot ID 4/10 s");
            EXPECT_TRUE(screen[2].startsWith("2 b  primary, PRIMARY primary.bin  [##"))
                << screen[2].toStdString();
        } else {
            EXPECT_EQ(lines.filter(QRegularExpression("^1 a  waiting for boot ID \\d+/10 s$")).size(),
                      1)
                << all.toStdString();
            for (const QString& line : lines) EXPECT_FALSE(line.contains('\033'));
        }
    }
}

// A board of a rack writes its messages as lines into the display.
TEST(ConsoleOutputLines, ARackBoardHandsOnWholeLinesAndTheLastPartAtTheEnd) {
    QStringList taken;
    {
        ConsoleOutput out([&taken](const QString& line) { taken << line; });
        out.diagnostic("one");
        out.result("tw");
        EXPECT_EQ(taken, QStringList{"vrxload: one"});
        out.result("o\nthree");
    }
    EXPECT_EQ(taken, QStringList({"vrxload: one", "two", "three"}));
}

}  // namespace
}  // namespace vrx::cli
