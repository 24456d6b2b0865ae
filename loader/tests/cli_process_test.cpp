// vrxload as a process against vrx-board-sim on a pseudo-terminal: the status
// log on standard output equals the window's log for the same run, boxes and
// diagnostics on standard error, and the exit status of every outcome.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <csignal>
#include <memory>
#include <vector>

#include "app/ini_location.h"
#include "cli/board/counting_port_line.h"
#include "port/port_error_hint.h"
#include "port/qserialport_line.h"
#include "tests/core_application.h"
#include "tests/link_pty.h"
#include "tests/link_sequence_fixture.h"
#include "tests/vrxload_process.h"

namespace vrx::test {
namespace {

// Bound for one vrxload run in milliseconds (30 s). Every run passes it to finishVrxload, and it
// is also the poll timeout while waiting for the first trace bytes on a FIFO, so the slow and
// large transfers below must end well inside it.
constexpr int kRunLimitMs = 30000;
// The script line counter's limit (a 16-bit signed number).
constexpr int kMaxScriptLinesForTest = 32767;

// The waiting dialog's instruction text as vrxload prints it.
const QString kWaitText =
    "Cycle power off/on on the VRX5520 demo board, \n"
    "Make sure that service jumper is installed\n"
    "\n"
    "Waiting for Boot_ID from VRX5520....\n";

// Fixture for every test here. Each test gets its own temporary folder holding five images and
// loader.ini. Once startSim runs, the simulated board is in `sim` and its device path in `pty`.
// `shown` holds the standard output already read by readUntil, and `simLog` gathers the board's
// standard error. Tests that split one run's output between readUntil and finish compare `shown +
// run.out`.
class VrxloadTest : public ::testing::Test {
  protected:
    // QProcess needs a core application; it is made once for the suite, before any test body runs.
    static void SetUpTestSuite() { vrx::test::ensureCoreApplication(); }

    // The images differ in size so each can be told apart by its size in the validate table.
    // secondary.bin's 1000 bytes show as 0x3E8 and uboot.ubt's 700 bytes show as 0x2BC.
    VrxloadTest() {
        // Relative names: they must resolve against the INI file's folder.
        writeFile("primary.bin", pattern(300, 1));
        writeFile("secondary.bin", pattern(1000, 2));
        writeFile("uboot.ubt", pattern(700, 3));
        writeFile("flash.bin", pattern(100, 4));
        writeFile("fl_burn.bin", "fl_burn (test)\n" + pattern(200, 5));
        writeFile("loader.ini",
                  "[BINFILES]\n"
                  "PRIMARY=primary.bin,0x0\n"
                  "SECONDARY=secondary.bin,0x80000004\n"
                  "FLASH=flash.bin,0x00040000\n"
                  "FL_BURN=fl_burn.bin,0x0\n"
                  "[IMGFILES]\n"
                  "UBOOT=uboot.ubt,0x80100000\n");
    }

    // Ends the simulated board however the test left it, so no board process outlives its test.
    // Loader processes are local QProcess objects and are killed by their destructors when they go
    // out of scope.
    ~VrxloadTest() override { endProcess(sim); }

    // Names are taken relative to the fixture's folder. ASSERT_TRUE here returns only from
    // writeFile, not from the calling test: a failed open is recorded as a failure and the test
    // carries on without the file.
    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The INI path that base() runs pass with --ini. The images it names are in this same folder
    // and are written with relative names.
    QString ini() const { return dir.filePath("loader.ini"); }

    // Starts the simulated board; its first output line is the device path.
    void startSim(const QStringList& args = {}) { pty = startSimOn(sim, args); }

    // Every board the fixture starts gets --verbose ahead of the test's own arguments. The tests
    // then read the board's standard error for lines such as "device opened", "slow: 8 bytes" or
    // "terminal: line".
    static QString startSimOn(QProcess& process, const QStringList& args) {
        return vrx::test::startSimOn(process, QStringList{"--verbose"} + args);
    }

    // Port and INI options that most runs share. startSim must run first; otherwise `pty` is empty
    // and --port gets an empty value.
    QStringList base() const { return {"--port", pty, "--ini", ini()}; }

    void start(QProcess& p, const QStringList& args) { startVrxload(p, args); }

    ProcessRun finish(QProcess& p) { return finishVrxload(p, kRunLimitMs); }

    // Runs one vrxload with its standard input closed before any waiting. A command that reads
    // input, such as terminal, therefore sees the end of input at once and never blocks on the
    // test. The result carries the exit code and both output streams.
    ProcessRun vrxload(const QStringList& args) {
        QProcess p;
        start(p, args);
        p.closeWriteChannel();
        return finish(p);
    }

    // Standard output read so far (kept in `shown`) once it holds `text`.
    QString readUntil(QProcess& p, const QString& text) { return readStdoutUntil(p, text, shown); }

    // The simulator's log so far (its standard error), once it holds `text`
    // `count` times or the safety net ran out.
    QString simLogWith(const QString& text, int count = 1) {
        // Polls the board in 100 ms steps for at most 10 s. simLog keeps growing across calls
        // until a test clears it, so `count` counts every occurrence since the last clear, not
        // only new ones. On time-out the log so far is returned, and the caller's contains() check
        // fails with that log in its message.
        QElapsedTimer clock;
        clock.start();
        while (simLog.count(text) < count && clock.elapsed() < 10000) {
            sim.waitForReadyRead(100);
            simLog += QString::fromLocal8Bit(sim.readAllStandardError());
        }
        return simLog;
    }

    // Does nothing when no board runs, so loops can call it before each startSim. Otherwise it
    // ends the board and keeps the rest of its standard error in simLog, where checks made after
    // the board ended can still find it.
    void stopSim() {
        if (sim.state() == QProcess::NotRunning) return;
        endProcess(sim);
        simLog += QString::fromLocal8Bit(sim.readAllStandardError());
    }

    // Removed together with the fixture, so every file a run writes inside it through --trace or
    // --log goes with it.
    QTemporaryDir dir;
    QProcess sim;
    QString pty;
    // Filled by readUntil. Loops that reuse the fixture for several runs clear it, so one case's
    // output never counts for the next.
    QString shown;
    QString simLog;
};

// The whole standard output must equal the window's logs for primary followed by secondary.
// Standard error must hold exactly the port line and the instruction text, so an extra line on
// either stream fails.
TEST_F(VrxloadTest, PrimaryAndSecondaryLogEqualsTheWindowLog) {
    startSim();
    const ProcessRun run = vrxload(base() << "primary");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, kPrimaryLog + kSecondaryLog);
    EXPECT_EQ(run.err, "vrxload: using " + pty + " (from --port)\n" + kWaitText)
        << "the device, then the instruction text, once, and nothing else";
}

// --untick 1 leaves the secondary out, so the load ends after the primary. The trace tags each
// direction with RX or TX followed by hex bytes, which the steps below match.
TEST_F(VrxloadTest, TraceRecordsEveryByteBothWaysInOrder) {
    startSim();
    const QString trace = dir.filePath("line.trace");
    const ProcessRun run = vrxload(base() << "--trace" << trace << "--untick"
                                          << "1"
                                          << "primary");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read as Latin-1 so that every byte of the trace maps to one character. Besides the steps, at
    // least 300 / 16 = 18 TX lines (integer division) must be present.
    const QString text = QString::fromLatin1(file.readAll());
    // The boot handshake in the order it happened: boot ID, "A", "5", "U" "3", "R".
    // "U" and "3" go out together or one after the other, as the device takes them.
    const QStringList steps = {"-- open " + pty, "RX  35 ", "TX  41 ", "RX  35 ",
                               "TX  55 ",        "33 ",     "RX  52 ", "-- close"};
    // Each search starts where the previous match ended, so the steps must appear in this order.
    // The two "RX  35 " steps need two separate occurrences: the first before "TX  41 " and the
    // second after it.
    qsizetype at = 0;
    for (const QString& step : steps) {
        const qsizetype found = text.indexOf(step, at);
        ASSERT_GE(found, 0) << "missing after offset " << at << ": " << step.toStdString() << "\n"
                            << text.left(2000).toStdString();
        at = found + step.size();
    }
    // The primary executable goes out whole: 300 bytes, 16 to a trace line.
    EXPECT_GE(text.count(" TX "), 300 / 16) << text.left(2000).toStdString();
}

// ports reads only the INI file and the devices present, so it needs neither a board nor --port.
// COM1 still comes first, from the devices present, and the [PORTS] entry is listed as COM2.
TEST_F(VrxloadTest, PortsListsTheMappingWithoutOpeningAPort) {
    writeFile("ports.ini", "[PORTS]\nCOM2=/dev/ttyUSB7\n");
    const ProcessRun run = vrxload({"--ini", dir.filePath("ports.ini"), "ports"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith("Ports ([PORTS] in " + dir.filePath("ports.ini") +
                                   ", the others from the devices present):\n  COM1:  "))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\n  COM2:  /dev/ttyUSB7  ([PORTS])\n")) << run.out.toStdString();
    // If /dev/ttyUSB7 also showed up as COM3, the list would name one device twice.
    EXPECT_FALSE(run.out.contains("/dev/ttyUSB7  ([PORTS])\n  COM3:  /dev/ttyUSB7"))
        << "the device an entry names is not mapped twice";
    EXPECT_TRUE(run.out.contains("\nSerial devices present:\n")) << run.out.toStdString();
}

// With --quiet a good load writes nothing on either stream. The refused run puts slots 3 and 2 at
// the same start, 0x80000004, both with uboot.ubt. validate refuses them with exit 2, and the box
// text still reaches standard error.
TEST_F(VrxloadTest, QuietKeepsOnlyTheBoxes) {
    startSim();
    const ProcessRun ok = vrxload(base() << "--quiet"
                                         << "primary");
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ok.err, "");
    const ProcessRun refused = vrxload(base() << "--quiet"
                                              << "--slot"
                                              << "3=" + dir.filePath("uboot.ubt") + ",0x80000004"
                                              << "--slot"
                                              << "2=" + dir.filePath("uboot.ubt") + ",0x80000004"
                                              << "validate");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.startsWith("Address overlap or too large: "))
        << refused.err.toStdString();
}

// One invocation runs primary, urk and start in turn over the port that primary opened. urk sends
// the UBoot image once the primary loader has taken the secondary, and the expected log ends with
// the terminal mode line after start.
TEST_F(VrxloadTest, UrkAndStartUseThePortPrimaryLeftOpen) {
    startSim();
    const ProcessRun run = vrxload(base() << "primary"
                                          << "urk"
                                          << "start");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, kPrimaryLog + kSecondaryLog +
                           "-- Sending command .. u ..done!\n"
                           "Sending startaddress .. done!\n"
                           "Sending size .. done!\n"
                           "Wait for acceptance from primary boot .. o ..OK!\n"
                           "Sending code .. done!\n"
                           "Expect final 't' .. t .. found, \n"
                           "---- UBoot image loaded. ---\n"
                           "\n"
                           "\n-- Starting Secondary Executable --\n" +
                           kTerminalLine);
    // The board's standard error is read only after it has ended. The check therefore sees
    // everything it logged, including the 'd' that vrxload sent before its own exit.
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    const QString simLog = QString::fromLocal8Bit(sim.readAllStandardError());
    EXPECT_TRUE(simLog.contains("primary loader: 'd', starting the secondary executable"))
        << "\"d\" went out before the program ended: " << simLog.toStdString();
}

// Both runs use the same board. Because --erase comes first in the loop, the single "flash erased"
// line in the board's log can only belong to that run. Only the header line differs between the
// two expected logs.
TEST_F(VrxloadTest, FlashLogWithAndWithoutErase) {
    startSim();
    const QString stx(QChar(0x2402));  // STX as the window shows it
    for (const bool erase : {true, false}) {
        SCOPED_TRACE(erase ? "flash --erase" : "flash");
        QStringList args = base() << "flash";
        if (erase) args << "--erase";
        const ProcessRun run = vrxload(args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, kPrimaryLog +
                               "Sending 'F' .. done!\n"
                               "Expect 'F' .. F .. found!\n"
                               "Sending 'S' .. done!\n"
                               "Sending VERSION REQUEST .. done!\n"
                               "Reading VERSION INFORMATION frame .. " +
                               stx + ">VRX5520 fl_burn (simulated) 1.0< done!\n" +
                               "Sending NAND FLASH HEADER frame .. " +
                               (erase ? "(ERASING FLASH) .. " : "") +
                               "get ACK .. done!\n"
                               "Sending NAND FLASH DATA frame .. get ACK .. done!\n"
                               "Sending END-OF-DATA frame .. get ACK .. done!\n"
                               "Sending NAND FLASH COMPLETE.. get ACK .. done!\n");
    }
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(
        QString::fromLocal8Bit(sim.readAllStandardError()).count("flash loader: flash erased"), 1)
        << "only the --erase run asked for the erase";
}

// Both cases are refused while the slots are checked: exit 2, the box on standard error, and no
// BootID wait on standard output. The first case puts the 1000-byte secondary at 0x80000000, over
// the 4 bytes the UBoot marker holds there. The second puts the UBoot image at 0x84000000, above
// the 0x83FFFFF0 bound that the box names.
TEST_F(VrxloadTest, RefusedAddressEndsBeforeThePortOpens) {
    startSim();
    struct Case {
        const char* name;
        QStringList args;
        QString box;
    };
    const Case cases[] = {
        {"overlapping the mark",
         {"--slot", "1=" + dir.filePath("secondary.bin") + ",0x80000000", "primary"},
         "Address overlap or too large: Address range for the UBoot marker (0x80000000)\n"
         "overlaps the address range for Secondary Executable\n"},
        {"outside the SDRAM window",
         {"--slot", "2=" + dir.filePath("uboot.ubt") + ",0x84000000", "validate"},
         "Invalid address: Check the Start address for the UBoot image\n"
         "It must be between 0x80000004 and 0x83FFFFF0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRun run = vrxload(base() + c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.box)) << run.err.toStdString();
        EXPECT_FALSE(run.out.contains("Waiting for BootID")) << run.out.toStdString();
    }
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    // One read after the board ended covers both cases: neither run may have opened the device.
    EXPECT_FALSE(QString::fromLocal8Bit(sim.readAllStandardError()).contains("device opened"))
        << "the port was never opened";
}

// The table names each row and ends with the verdict, whichever way it goes.
TEST_F(VrxloadTest, ValidatePrintsTheAddressTableWithNamesAndAVerdict) {
    // validate only checks addresses, so a port path that does not exist is no error here. Rows
    // are sorted by start, shown as the address less 0x80000000: SECONDARY at 0x80000004 becomes
    // 0x00000004, and UBOOT at 0x80100000 becomes 0x00100000. Marker rows and the maximum-address
    // row have no size.
    const ProcessRun run = vrxload({"--port", "/nonexistent/tty", "--ini", ini(), "validate"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out,
              "index  start       size        name\n"
              "5      0x00000000  0x4         UBoot marker (0x80000000)\n"
              "1      0x00000004  0x3E8       Secondary Executable\n"
              "2      0x00100000  0x2BC       UBoot image\n"
              "6      0x02000000              UBoot marker (0x82000000)\n"
              "7      0x04000000              maximum address\n"
              "addresses valid\n");

    // 0x90000000 lies outside the window. The exit status is nonzero, the reason goes to standard
    // error, and standard output still ends with the verdict line.
    const ProcessRun refused =
        vrxload({"--port", "/nonexistent/tty", "--ini", ini(), "--slot",
                 "2=" + dir.filePath("uboot.ubt") + ",0x90000000", "validate"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("Check the Start address for the UBoot image"))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.out.endsWith("addresses refused (the reasons are on standard error)\n"))
        << refused.out.toStdString();
}

// The copy of the program in the temporary folder makes that folder "beside the program".
// XDG_CONFIG_HOME points the user's folder into a second temporary folder, so the real user
// settings never take part.
TEST_F(VrxloadTest, DefaultIniIsTheWindowsBesideTheProgramThenTheUsersOne) {
    const QString program = dir.filePath("vrxload");
    ASSERT_TRUE(QFile::copy(VRXLOAD_PROGRAM, program));
    // The copy gets the original's permissions so that it can be started.
    QFile::setPermissions(program, QFile::permissions(VRXLOAD_PROGRAM));
    QTemporaryDir configHome;
    const QString userFolder = configHome.path() + "/vrx5520-loader";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configHome.path());
    auto runProgram = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        // With the root folder as working directory, nothing is found relative to the temporary
        // folder by way of the current directory; only the two INI locations can supply settings.
        p.setWorkingDirectory(QDir::rootPath());
        p.start(program, args);
        return finish(p);
    };

    // With neither INI file present the run still succeeds with the initial slots. Standard error
    // names both places looked in and the example file to copy.
    ProcessRun run = runProgram({"validate"});
    EXPECT_EQ(run.exitCode, 0) << "the run goes on with the initial slots";
    EXPECT_EQ(run.err,
              "No file: No INI File found. Expect " + dir.filePath("VRX5520_Loader.INI") + " or " +
                  userFolder +
                  "/VRX5520_Loader.INI\nDefault values are NOT set!\nTo begin, copy the example " +
                  ExamplesFolder(dir.path()) + "/VRX5520_Loader.INI into " + userFolder +
                  "/ and edit it.\n");
    // ports, and a validate given its slot by --slot, both run without the missing-INI message.
    for (const QStringList& args :
         {QStringList{"ports"},
          QStringList{"--slot", "0=" + dir.filePath("primary.bin"), "validate"}}) {
        run = runProgram(args);
        EXPECT_EQ(run.exitCode, 0) << args.join(' ').toStdString();
        EXPECT_FALSE(run.err.contains("No INI File"))
            << args.join(' ').toStdString() << ": " << run.err.toStdString();
    }

    // In the user's folder, relative names resolve against that folder.
    ASSERT_TRUE(QDir().mkpath(userFolder + "/images"));
    ASSERT_TRUE(QFile::copy(dir.filePath("uboot.ubt"), userFolder + "/images/u.ubt"));
    {
        QFile userIni(userFolder + "/VRX5520_Loader.INI");
        ASSERT_TRUE(userIni.open(QIODevice::WriteOnly));
        userIni.write("[IMGFILES]\nUBOOT=images/u.ubt,0x80200000\n");
    }
    // The user's INI file puts UBOOT at 0x80200000, so its row shows 0x00200000. The size 0x2BC,
    // uboot.ubt's 700 bytes, shows that the relative name images/u.ubt was found.
    run = runProgram({"validate"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.contains("2      0x00200000  0x2BC       UBoot image\n"))
        << run.out.toStdString();

    // With both files present, the copy of loader.ini beside the program decides, and UBOOT is
    // back at 0x00100000.
    ASSERT_TRUE(QFile::copy(ini(), dir.filePath("VRX5520_Loader.INI")));
    run = runProgram({"validate"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.contains("2      0x00100000  0x2BC       UBoot image\n"))
        << "the INI file beside the program comes first: " << run.out.toStdString();
}

// Neither text is read as an address. The run stops as a usage error, exit 2, before validate
// prints anything.
TEST_F(VrxloadTest, ABadSlotAddressIsAUsageError) {
    for (const char* address : {"0xZZ", "banana"}) {
        const ProcessRun run =
            vrxload({"--ini", ini(), "--slot", "0=" + dir.filePath("primary.bin") + "," + address,
                     "validate"});
        EXPECT_EQ(run.exitCode, 2) << address;
        EXPECT_TRUE(run.err.contains("is no address")) << run.err.toStdString();
        EXPECT_EQ(run.out, "") << "nothing ran";
    }
}

// The board stays silent where its boot ID is due, so vrxload goes on waiting. The instruction
// text goes to standard error, so standard error is read until the wait has begun, and only then
// is SIGINT sent. validate follows primary in the same run and must never print.
TEST_F(VrxloadTest, SigintCancelsTheBootIdWait) {
    startSim({"--silent-at", "boot-id"});
    QProcess p;
    start(p, base() << "primary"
                    << "validate");
    QElapsedTimer clock;
    clock.start();
    QByteArray err;
    while (!err.contains("Waiting for Boot_ID") && clock.elapsed() < 10000) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("Waiting for Boot_ID")) << err.toStdString();
    ::kill(pid_t(p.processId()), SIGINT);
    // The interrupted wait gives exit 1 and a standard output that ends with the cancel line.
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Waiting for BootID .. cancelled!\n" + kCancelLine)
        << "the cancel path; validate no longer runs";
}

// Every case is a usage error: exit 2, nothing on standard output, and standard error beginning
// with the message, possibly followed by more text. The last two cases show that urk and start
// refuse on their own, with no --port given.
TEST_F(VrxloadTest, BadUsageExitsWith2) {
    struct Case {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{}, "vrxload: no command given"},
        {{"load"}, "vrxload: unknown command 'load'"},
        {{"--speed", "9600", "primary"}, "vrxload: unknown option --speed"},
        {{"--erase", "flash"}, "vrxload: --erase belongs right after the flash command"},
        {{"--slot", "7=x.bin", "primary"}, "vrxload: unknown slot '7'"},
        {{"--slot", "primary.bin", "primary"}, "vrxload: --slot wants N=PATH[,ADDRESS]"},
        {{"--untick", "-1", "primary"}, "vrxload: unknown slot '-1'"},
        {{"primary", "--port"}, "vrxload: --port wants a value"},
        {{"script"}, "vrxload: script wants a FILE"},
        {{"--ini", "/nonexistent/vrx.ini", "validate"},
         "vrxload: cannot read the INI file /nonexistent/vrx.ini (no such file)"},
        {{"--ini", ini(), "--slot", "1=/nonexistent/x.bin", "validate"},
         "vrxload: --slot 1: cannot read /nonexistent/x.bin (no such file)"},
        {{"--ini", ini(), "--slot", "1=" + dir.path(), "validate"},
         "vrxload: --slot 1: cannot read " + dir.path() + " (a folder, not a file)"},
        {{"--ini", ini(), "script", "/nonexistent/boot.scr"},
         "vrxload: script: cannot read /nonexistent/boot.scr (no such file)"},
        {{"--ini", ini(), "urk"}, "vrxload: urk: no primary loader is ready"},
        {{"--ini", ini(), "start"}, "vrxload: start: no secondary executable is loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessRun run = vrxload(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith(c.message)) << run.err.toStdString();
        EXPECT_EQ(run.out, "");
    }
}

// The VRX_VERSION_* values are string literals that join with the adjacent dots, so the expected
// line follows the build's version settings.
TEST_F(VrxloadTest, VersionIsTheProjectVersion) {
    const ProcessRun run = vrxload({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "vrxload " VRX_VERSION_MAJOR "." VRX_VERSION_MINOR "." VRX_VERSION_PATCH "\n");
    EXPECT_EQ(run.err, "");
}

// A port that will not open is told once, by the summary line, and the hint
// that goes with the failure comes with it: no box and no "Error:" line
// repeat it.
TEST_F(VrxloadTest, UnopenablePortExitsWith3AndIsToldOnce) {
    // ports.ini maps COM5 to a device that does not exist. The case passes "com5" in lower case,
    // and its summary names the mapped device.
    writeFile("ports.ini",
              "[BINFILES]\nPRIMARY=primary.bin,0x0\nFLASH=flash.bin,0x00040000\n"
              "FL_BURN=fl_burn.bin,0x0\n[PORTS]\nCOM5=/nonexistent/ttyS5\n");
    struct Case {
        const char* name;
        QStringList args;
        const char* summary;  // the last line, up to the system's reason
    };
    const Case cases[] = {
        {"device path",
         {"--port", "/nonexistent/ttyUSB0", "--ini", ini(), "primary"},
         "vrxload: primary failed: cannot open /nonexistent/ttyUSB0: "},
        {"COMn mapped in [PORTS]",
         {"--port", "com5", "--ini", dir.filePath("ports.ini"), "flash"},
         "vrxload: flash failed: cannot open /nonexistent/ttyS5: "},
        {"terminal",
         {"--port", "/nonexistent/ttyUSB0", "--ini", ini(), "terminal"},
         "vrxload: terminal failed: cannot open /nonexistent/ttyUSB0: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRun run = vrxload(c.args);
        EXPECT_EQ(run.exitCode, 3);
        // The text after "cannot open PATH: " comes from the system, so only the start of the line
        // is compared. Counting "cannot open /nonexistent/" shows that no earlier line repeated
        // it.
        EXPECT_TRUE(lastLine(run.err).startsWith(c.summary)) << run.err.toStdString();
        EXPECT_EQ(run.err.count("cannot open /nonexistent/"), 1) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("Error")) << run.err.toStdString();
    }

    // Held by another program (this test): the lock file and its process are
    // named once, in the summary.
    PtyMaster board;
    // The test process itself holds the pseudo-terminal open, so vrxload meets a busy port. The
    // message must name this process's id, and holder closes only after the run has ended.
    QSerialPortLine holder;
    holder.open(board.slavePath(), "115200,n,8,1");
    // The checks below need a lock file to exist for the open port; they look for that path
    // exactly once in the summary.
    const QString lock = SerialLockFile(board.slavePath());
    ASSERT_FALSE(lock.isEmpty()) << "no lock file for the open port";
    const ProcessRun run = vrxload({"--port", board.slavePath(), "--ini", ini(), "primary"});
    holder.close();
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.err.startsWith("vrxload: primary failed: cannot open " + board.slavePath()))
        << run.err.toStdString();
    EXPECT_EQ(run.err.count(lock), 1) << run.err.toStdString();
    EXPECT_EQ(run.err.count(QString("held by process %1").arg(::getpid())), 1)
        << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Error")) << run.err.toStdString();
}

// Names as the system gives them: an INI file, the image it names, a script
// and a trace whose names hold byte 0xff (no UTF-8) are found and written.
// The shell makes the byte, as a user's would.
TEST_F(VrxloadTest, FileNamesThatAreNoUtf8AreUsable) {
    // Names are built as raw bytes from the folder's encoded path. Files are made with fopen and
    // removed with unlink, so no name conversion takes part anywhere.
    const QByteArray folder = QFile::encodeName(dir.path());
    const auto raw = [&](const char* name) { return folder + "/" + name; };
    // QTemporaryDir cannot see these names; they go by hand.
    struct Cleanup {
        std::vector<QByteArray> files;
        // Runs whenever the test body is left, on success or on an ASSERT's early return, so the
        // byte-named files go on every way out.
        ~Cleanup() {
            for (const QByteArray& file : files) ::unlink(file.constData());
        }
    } cleanup{{raw("l\xff.ini"), raw("p\xff.bin"), raw("s\xff.scr"), raw("t\xff.trace"),
               raw("u\xff.trace")}};
    // ASSERT_NE inside the lambda returns only from the lambda: a failed open is recorded and the
    // file is not written.
    const auto writeRaw = [](const QByteArray& name, const QByteArray& bytes) {
        FILE* file = std::fopen(name.constData(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
        std::fclose(file);
    };
    writeRaw(raw("l\xff.ini"), "[BINFILES]\nPRIMARY=p\xff.bin,0x0\n");
    writeRaw(raw("p\xff.bin"), pattern(300, 1));
    writeRaw(raw("s\xff.scr"), "<=> \r\n>help/n\r\n<commands:\r\n");
    // The shell sets f to the byte with octal code 377 (0xff), then exec replaces the shell with
    // vrxload. $0 is the program and $1 the port; both are passed as separate arguments, so
    // neither needs quoting inside the command text.
    const auto run = [&](const QString& line, const QString& port) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start("/bin/sh", {"-c", "f=$(printf '\\377'); exec \"$0\" --port \"$1\" " + line,
                            VRXLOAD_PROGRAM, port});
        EXPECT_TRUE(p.waitForStarted(5000));
        p.closeWriteChannel();
        return finish(p);
    };

    startSim();
    const ProcessRun load = run("--ini \"l$f.ini\" --trace \"t$f.trace\" primary", pty);
    EXPECT_EQ(load.exitCode, 0) << load.err.toStdString();
    EXPECT_TRUE(load.out.contains("Sending code .. done!")) << load.out.toStdString();
    QFile trace;
    // QFile takes the stdio handle opened with the raw name, and AutoCloseHandle makes QFile close
    // it.
    ASSERT_TRUE(trace.open(std::fopen(raw("t\xff.trace").constData(), "rb"), QIODevice::ReadOnly,
                           QFileDevice::AutoCloseHandle));
    EXPECT_TRUE(trace.readAll().contains(" TX ")) << "the trace is in the file named";

    // A second board, in terminal mode, answers the script. It is ended right after the run.
    QProcess terminalSim;
    const QString terminalPty = startSimOn(terminalSim, {"--mode", "terminal"});
    const ProcessRun script =
        run("--ini \"l$f.ini\" --trace \"u$f.trace\" script \"s$f.scr\"", terminalPty);
    terminalSim.terminate();
    terminalSim.waitForFinished(5000);
    EXPECT_EQ(script.exitCode, 0) << script.err.toStdString();
    EXPECT_TRUE(script.out.contains("commands: help, version")) << script.out.toStdString();
}

// The answers to a script's last lines come after its last send: they are
// shown until the line falls quiet, as at the end of terminal's input.
TEST_F(VrxloadTest, AScriptShowsTheAnswersToItsLastLines) {
    // The script ends on a send, not a wait, yet both answers must still appear on standard
    // output. --wait 5 bounds the script's waits.
    startSim({"--mode", "terminal"});
    writeFile("last.scr", "<=> \r\n>help/n\r\n>version/n\r\n");
    const ProcessRun run = vrxload(base() << "--wait"
                                          << "5"
                                          << "script" << dir.filePath("last.scr"));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("commands: help, version")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("VRX5520 simulated board 1.0")) << run.out.toStdString();
}

// From a pipe, 0x1D is a byte like any other: it goes out, and so does what
// follows it (Ctrl-] quits only when a person types it on a terminal).
TEST_F(VrxloadTest, PipedInputSendsCtrlRightBracketAsData) {
    // The prompt is awaited first because the board listens only once it shows. The bytes come
    // from a pipe, so 0x1D passes as data. The board's echo is split between what readUntil kept
    // and the rest of the output.
    startSim({"--mode", "terminal"});
    QProcess p;
    start(p, base() << "terminal");
    ASSERT_TRUE(readUntil(p, "=> ").contains("=> "));
    p.write(
        "ab\x1d"
        "cd\r");
    p.closeWriteChannel();
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE((shown + run.out)
                    .contains("ab\x1d"
                              "cd"))
        << "the board echoes every byte";
}

// The simulated terminal resets when the port opens; like a user, the tests
// type once its prompt shows.
TEST_F(VrxloadTest, TerminalSendsStandardInputAndDrainsAfterItsEnd) {
    // Closing the write channel ends the input right after "help\r". The echo and the answer
    // arrive after that, and the run must still show them before it exits with 0.
    startSim({"--mode", "terminal"});
    QProcess p;
    start(p, base() << "terminal");
    ASSERT_TRUE(readUntil(p, "=> ").contains("=> "));
    p.write("help\r");
    p.closeWriteChannel();
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(shown.startsWith(kTerminalLine)) << shown.toStdString();
    EXPECT_TRUE((shown + run.out).contains("help\r\ncommands: help, version\r\n"))
        << "echo and answer after the end of input, as the board sent them";
}

// The terminal is a byte pipe: what the board sends reaches standard output
// and the --log file byte for byte, and typed bytes reach the board as typed.
// The board is the test itself, on the other side of a pseudo-terminal.
TEST_F(VrxloadTest, TerminalPassesEveryByteUnchangedBothWays) {
    // The test plays the board on the master side of a pseudo-terminal, so every byte in either
    // direction can be compared exactly.
    PtyMaster board;
    const QString log = dir.filePath("received.log");
    // Colour, BEL, UTF-8, a lone CR, NUL, backspace, DEL, a C1 byte and the
    // quit key itself (from the board it is just a byte).
    static const char kFromBoard[] =
        "\x1b[31mred\x1b[0m\x07 \xc3\xa4\rover\x00\x08x\x7f\x9b\x1d end\r\n";
    // The length is sizeof less one, dropping the closing NUL; the NUL inside the text is kept
    // instead of cutting the array short.
    const QByteArray fromBoard(kFromBoard, sizeof kFromBoard - 1);
    // XON/XOFF stay out: terminal mode's flow control takes them.
    static const char kTyped[] = "ls\r\x03\x1b[A\xc3\xa4\x00\x08\x7f\n\xff";
    // Built the same way as fromBoard: the closing NUL is left out and the inner NUL is kept.
    const QByteArray typed(kTyped, sizeof kTyped - 1);
    QProcess p;
    start(p, {"--port", board.slavePath(), "--ini", ini(), "--log", log, "terminal"});
    p.write(typed);
    p.waitForBytesWritten(5000);
    QByteArray atBoard;
    QElapsedTimer clock;
    clock.start();
    // Reads at the board until as many bytes have come as were typed, or 10 s have passed.
    // Comparing hex dumps shows a dropped or changed byte in the failure message.
    while (atBoard.size() < typed.size() && clock.elapsed() < 10000)
        atBoard += board.readAvailable(100);
    EXPECT_EQ(atBoard.toHex(' '), typed.toHex(' '));

    board.write(fromBoard);
    QByteArray out;
    clock.restart();
    // Standard output is read until it ends with the board's bytes, since the terminal mode line
    // comes before them.
    while (!out.endsWith(fromBoard) && clock.elapsed() < 10000) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    p.closeWriteChannel();
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Only the mode switch is status log; the rest is the board's bytes.
    EXPECT_EQ((out + run.out.toUtf8()).toHex(' '), (kTerminalLine.toUtf8() + fromBoard).toHex(' '));
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    // The --log file holds the board's bytes only, without the mode line.
    EXPECT_EQ(logFile.readAll().toHex(' '), fromBoard.toHex(' '));
    // After the input has ended, nothing more reaches the board within 200 ms.
    EXPECT_EQ(board.readAvailable(200), QByteArray()) << "Ctrl-] went out";
}

// Every case names a nonexistent port, and every case is refused before any port would open. Cases
// whose lastLine is empty check only the exit status.
TEST_F(VrxloadTest, ALogOverAnInputOrTheTraceIsRefusedAndAFailedLogFailsTheRun) {
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        QString lastLine;
    };
    const QString trace = dir.filePath("t.trace");
    const Case cases[] = {
        {"the INI file",
         {"--log", ini(), "terminal"},
         2,
         "vrxload: --log " + ini() + " is the INI file"},
        {"a slot image",
         {"--log", dir.filePath("primary.bin"), "terminal"},
         2,
         "vrxload: --log " + dir.filePath("primary.bin") + " is the image of slot 0 (PRIMARY)"},
        {"the trace",
         {"--trace", trace, "--log", trace, "terminal"},
         2,
         "vrxload: --log " + trace + " is the --trace file"},
        {"no terminal", {"--log", dir.filePath("x.log"), "validate"}, 2, ""},
        {"a folder", {"--log", dir.path(), "terminal"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRun run =
            vrxload(QStringList{"--port", "/nonexistent/tty", "--ini", ini()} + c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        if (!c.lastLine.isEmpty()) {
            EXPECT_EQ(lastLine(run.err), c.lastLine);
        }
    }
    // After the refusals, the INI file still has content and primary.bin still holds its 300
    // bytes.
    EXPECT_TRUE(QFileInfo(ini()).size() > 0 && QFileInfo(dir.filePath("primary.bin")).size() == 300)
        << "a refused log overwrote an input";

    // /dev/full takes the open and refuses every write: a warning at once,
    // and the run fails at its end although the session itself went well.
    PtyMaster board;
    QProcess p;
    start(p, {"--port", board.slavePath(), "--ini", ini(), "--log", "/dev/full", "terminal"});
    // The typed byte, and waiting for it to reach the board, make sure the session is up before
    // the board sends anything.
    p.write("x");
    p.waitForBytesWritten(5000);
    QElapsedTimer clock;
    clock.start();
    QByteArray atBoard;
    while (atBoard.isEmpty() && clock.elapsed() < 10000) atBoard += board.readAvailable(100);
    // The board's text is what vrxload then tries to write to the log, and that write brings the
    // warning.
    board.write("hello\r\n");
    QByteArray err;
    clock.restart();
    // The warning must come while the session still runs, so standard error is read before the
    // input ends.
    while (!err.contains("cannot write the log file") && clock.elapsed() < 10000) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    EXPECT_TRUE(err.contains("vrxload: warning: cannot write the log file /dev/full"))
        << err.toStdString();
    p.closeWriteChannel();
    const ProcessRun run = finish(p);
    // The session itself ended normally, yet the failed log makes the exit status 1, and the last
    // line names the log.
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(lastLine(run.err).startsWith("vrxload: the log could not be written: "))
        << run.err.toStdString();
}

// The comment line counts as well: the script's six lines, "; comment" included, make the count of
// 6. On standard output each prompt, command and answer ends with a line feed.
TEST_F(VrxloadTest, ScriptSendsAndWaitsInTerminalMode) {
    startSim({"--mode", "terminal"});
    writeFile("demo.scr", "; comment\r\n<=> \r\n>help/n\r\n<commands:\r\n>version/n\r\n<1.0\r\n");
    const ProcessRun run = vrxload(base() << "script" << dir.filePath("demo.scr"));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(kTerminalLine)) << run.out.toStdString();
    EXPECT_TRUE(
        run.out.contains("=> help\ncommands: help, version\n=> version\n"
                         "VRX5520 simulated board 1.0\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("vrxload: 6 script lines executed.\n")) << run.err.toStdString();
}

// The second line waits for text the board never sends, so the signal lands inside that wait. Two
// lines count as executed. The third, the help send, never reaches the board, as the board's log
// below shows.
TEST_F(VrxloadTest, SigintEndsAScriptWait) {
    startSim({"--mode", "terminal"});
    writeFile("wait.scr", "<=> \r\n<never sent\r\n>help/n\r\n");
    QProcess p;
    start(p, base() << "script" << dir.filePath("wait.scr"));
    ASSERT_TRUE(readUntil(p, "=> ").contains("=> "));
    ::kill(pid_t(p.processId()), SIGINT);
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("vrxload: 2 script lines executed.")) << run.err.toStdString();
    EXPECT_EQ(lastLine(run.err), "vrxload: script failed: interrupted (Ctrl-C)")
        << "the cause, not the board's last words";
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_FALSE(QString::fromLocal8Bit(sim.readAllStandardError()).contains("help"))
        << "the line after the cancelled wait never ran";
}

// --yes answers the cancel question, so SIGINT cancels without any input. A 2,000,000-byte image
// as slot 0, with the secondary left out, keeps "Sending code" going long enough for the signal to
// arrive inside it.
TEST_F(VrxloadTest, SigintDuringATransferAsksAndYesCancels) {
    startSim();
    // Big enough that the transfer is still running when the signal comes.
    writeFile("big.bin", pattern(2'000'000, 6));
    QProcess p;
    start(p, base() << "--yes"
                    << "--slot"
                    << "0=" + dir.filePath("big.bin") << "--untick"
                    << "1"
                    << "primary");
    ASSERT_TRUE(readUntil(p, "Sending code .. ").contains("Sending code .. "));
    ::kill(pid_t(p.processId()), SIGINT);
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 1);
    // The status log stops right after "Sending code .. " with the cancel line. Standard error
    // ends with the question text and then the summary.
    EXPECT_TRUE((shown + run.out).endsWith("Sending code .. " + kCancelLine))
        << (shown + run.out).toStdString();
    EXPECT_TRUE(
        run.err.endsWith("VRX5520_Loader: If you cancel now, you have to restart all over!\n"
                         "Are you sure?\n"
                         "vrxload: primary failed: interrupted (Ctrl-C)\n"))
        << "the last line names the command and the cause:\n"
        << run.err.toStdString();
}

// The flash loader sends its version frame slowly; a stop in the middle of it
// (Ctrl-C, SIGTERM, --wait running out) ends the run on the cancel path, and
// the header frame, with its full-erase flag, never reaches the board.
TEST_F(VrxloadTest, AStopInsideASlowVersionFrameNeverSendsTheEraseHeader) {
    struct Case {
        const char* name;
        int signal;  // 0: --wait 3 runs out
        QString cause;
    };
    const Case cases[] = {
        {"Ctrl-C", SIGINT, "interrupted (Ctrl-C)"},
        {"SIGTERM", SIGTERM, "terminated (SIGTERM)"},
        {"--wait 3", 0, "no version information frame within 3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh board and clears what earlier cases gathered, since simLogWith
        // counts over the whole of simLog.
        simLog.clear();
        shown.clear();
        // STX, a length of 200, the code and two bytes at once, then one byte every 2 s.
        startSim({"--version-text", QString(191, 'v'), "--slow-at", "version-info=8,2000"});
        QProcess p;
        QStringList args = base();
        // With no signal, --wait 3 ends the frame wait: at one byte every 2 s, the rest of a
        // 200-byte frame cannot arrive within 3 s.
        if (c.signal == 0)
            args << "--wait"
                 << "3";
        start(p, args << "flash"
                      << "--erase");
        ASSERT_TRUE(readUntil(p, "Reading VERSION INFORMATION frame .. ")
                        .contains("Reading VERSION INFORMATION frame .. "));
        // The board logs its first 8 bytes before it slows down. Waiting for that line puts the
        // stop inside the frame, not before it.
        ASSERT_TRUE(simLogWith("slow: 8 bytes").contains("slow: 8 bytes"));
        if (c.signal != 0) ::kill(pid_t(p.processId()), c.signal);
        const ProcessRun run = finish(p);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.endsWith("vrxload: flash failed: " + c.cause + "\n"))
            << run.err.toStdString();
        // "< done!" would follow the version text, so its absence shows that the frame never
        // completed.
        EXPECT_FALSE((shown + run.out).contains("< done!")) << (shown + run.out).toStdString();
        EXPECT_TRUE((shown + run.out).endsWith(kCancelLine)) << (shown + run.out).toStdString();
        // The board is ended before its log is checked, so nothing it logs later is missed.
        stopSim();
        EXPECT_FALSE(simLog.contains("NAND FLASH HEADER")) << simLog.toStdString();
        EXPECT_FALSE(simLog.contains("erasing")) << simLog.toStdString();
    }
}

// Ctrl-C during a transfer answered No on the terminal: the transfer goes on
// as if nothing happened, the board gets the whole image, the run succeeds
// and the next command runs. The
// terminal is a pseudo-terminal that script(1) gives the run. script starts
// the command through a shell; "exec" makes vrxload that shell, since a
// non-interactive dash would otherwise wait in the same process group, die of
// the Ctrl-C itself, and hand script a status of 130 for a run that went on.
TEST_F(VrxloadTest, SigintAnsweredNoLetsTheRunGoOn) {
    // A 60,000-byte slot 0, with the secondary left out, keeps "Sending code" running long enough
    // for the key to arrive inside it.
    startSim();
    writeFile("mid.bin", pattern(60000, 7));
    const QString command = QStringList{"exec",     VRXLOAD_PROGRAM,
                                        "--port",   pty,
                                        "--ini",    ini(),
                                        "--slot",   "0=" + dir.filePath("mid.bin"),
                                        "--untick", "1",
                                        "primary",  "validate"}
                                .join(' ');
    QProcess p;
    p.setWorkingDirectory(QDir::rootPath());
    // script -q keeps script's own messages out, -f flushes output at once so readUntil sees the
    // text, -e returns the command's exit status, and -c gives the command; /dev/null takes the
    // typescript.
    p.start("script", {"-qfec", command, "/dev/null"});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(readUntil(p, "Sending code .. ").contains("Sending code .. "));
    // On the pseudo-terminal, the interrupt key makes the line discipline send SIGINT to the
    // foreground process, vrxload. The run then asks, and the test waits for "[y/N] ".
    p.write("\x03");  // the terminal's interrupt key
    ASSERT_TRUE(readUntil(p, "[y/N] ").contains("[y/N] "));
    // "n" and Enter answer No: the transfer continues, validate runs after primary, and the exit
    // status is 0.
    p.write("n\r");
    const ProcessRun run = finish(p);
    const QString all = shown + run.out;
    EXPECT_EQ(run.exitCode, 0) << all.toStdString();
    EXPECT_TRUE(all.contains("index  start")) << "validate did not run";
    EXPECT_FALSE(all.contains("failed")) << all.toStdString();
    // The signal comes while the paced transfer waits for room: the piece
    // that wait was for must still go out, so the board counts every byte.
    const QString complete = "IRAM code complete (60000 bytes)";
    EXPECT_TRUE(simLogWith(complete).contains(complete)) << simLog.toStdString();
}

// A rack: eight boards at the line rate, one vrxload per port, all at once.
TEST_F(VrxloadTest, EightBoardsLoadInParallelAtTheLineRate) {
    // The two appended entries land in [IMGFILES], the last section of loader.ini, so urk on each
    // port also sends rootfs.ubt and kernel.bin. All eight loaders start before any is waited for,
    // so they run at once.
    writeFile("rootfs.ubt", pattern(1500, 6));
    writeFile("kernel.bin", pattern(1200, 7));
    QFile file(ini());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("ROOTFS=rootfs.ubt,0x80800000\nKERNEL=kernel.bin,0x83000000\n");
    file.close();
    constexpr int kBoards = 8;
    std::array<QProcess, kBoards> boards;
    std::array<QProcess, kBoards> loaders;
    for (int i = 0; i < kBoards; ++i) {
        const QString device = startSimOn(boards[size_t(i)], {});
        ASSERT_FALSE(device.isEmpty());
        start(loaders[size_t(i)], {"--port", device, "--ini", ini(), "--yes", "primary", "urk"});
    }
    for (int i = 0; i < kBoards; ++i) {
        const ProcessRun run = finish(loaders[size_t(i)]);
        EXPECT_EQ(run.exitCode, 0) << "board " << i << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("---- Kernel image loaded. ---")) << "board " << i;
    }
    // The boards end only after every loader has finished, so no loader loses its board midway.
    for (QProcess& board : boards) endProcess(board);
}

}  // namespace
}  // namespace vrx::test

namespace vrx::test {
namespace {

// Every command against the board's failure knobs, once with the device path
// and once with a COM name mapped to it: the exit status and the summary come
// from how the sequence ended.
TEST_F(VrxloadTest, EveryCommandEndsWithTheExitStatusAndSummaryOfItsOutcome) {
    // never.scr waits for text no board sends. long.scr waits for 100,000 'x' characters, which
    // the summary shortens to its first 40 followed by "...".
    writeFile("never.scr", "<never\r\n");
    writeFile("long.scr", "<" + QByteArray(100000, 'x') + "/n\r\n");
    struct Case {
        const char* name;
        QStringList simArgs;  // "vanish": the device is gone before the run
        QStringList args;
        int exitCode;
        QString summary;  // the last line on stderr; %DEV% is the device
        bool prefixOnly = false;
    };
    const Case cases[] = {
        {"no boot ID",
         {"--silent-at", "boot-id"},
         {"--wait", "1", "primary"},
         1,
         "vrxload: primary failed: no boot ID within 1 s"},
        {"no R",
         {"--silent-at", "ready"},
         {"--wait", "1", "primary"},
         1,
         "vrxload: primary failed: no answer 'R' within 1 s"},
        {"wrong R",
         {"--fault", "ready=x"},
         {"primary"},
         1,
         "vrxload: primary failed: expected 'R', got 'x'"},
        {"p refused",
         {"--refuse", "p"},
         {"primary"},
         1,
         "vrxload: primary failed: the primary loader refused the Secondary Executable ('E')"},
        {"no t for u",
         {"--silent-at", "done:u"},
         {"--wait", "1", "primary", "urk"},
         1,
         "vrxload: urk failed: no answer 't' within 1 s"},
        {"u refused",
         {"--refuse", "u"},
         {"primary", "urk"},
         1,
         "vrxload: urk failed: the primary loader refused the UBoot image ('E')"},
        {"no F",
         {"--silent-at", "flash-wake"},
         {"--wait", "1", "flash"},
         1,
         "vrxload: flash failed: no answer 'F' within 1 s"},
        {"no version",
         {"--silent-at", "version-info"},
         {"--wait", "1", "flash"},
         1,
         "vrxload: flash failed: no version information frame within 1 s"},
        {"no header ack",
         {"--silent-at", "header-ack"},
         {"--wait", "1", "flash"},
         1,
         "vrxload: flash failed: no acknowledgement within 1 s"},
        {"version frame too long",
         {"--info-frame", "too-long"},
         {"flash"},
         1,
         "vrxload: flash failed: invalid information frame length ",
         true},
        {"header NAK",
         {"--fault", "header-ack=nak"},
         {"flash"},
         1,
         "vrxload: flash failed: the acknowledgement was not the expected one"},
        {"script wait",
         {"--mode", "terminal"},
         {"--wait", "1", "script", dir.filePath("never.scr")},
         1,
         "vrxload: script failed: line 1: \"never\" did not come from %DEV% within 1 s"},
        {"script wait for a long text, shortened",
         {"--mode", "terminal"},
         {"--wait", "1", "script", dir.filePath("long.scr")},
         1,
         "vrxload: script failed: line 1: \"" + QString(40, 'x') +
             "...\" did not come from %DEV% within 1 s"},
        {"primary, start", {}, {"primary", "start"}, 0, ""},
        {"terminal, device gone", {"vanish"}, {"terminal"}, 3, "vrxload: terminal failed: ", true},
        {"flash, device gone", {"vanish"}, {"flash"}, 3, "vrxload: flash failed: ", true},
        {"address refused",
         {},
         {"--slot", "2=" + dir.filePath("uboot.ubt") + ",0x84000000", "validate"},
         2,
         "vrxload: validate failed: an address was refused"},
    };
    // The INI text is read once so that each case can write com.ini as loader.ini plus a [PORTS]
    // entry mapping COM5 to that case's device.
    QFile iniFile(ini());
    ASSERT_TRUE(iniFile.open(QIODevice::ReadOnly));
    const QByteArray iniText = iniFile.readAll();
    for (const Case& c : cases) {
        // Each case runs twice, by device path and by COM5, with a fresh board each time; the
        // summary must not depend on how the port was named.
        for (const bool com : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (com ? " (COM5)" : " (device path)"));
            stopSim();
            const bool vanish = c.simArgs == QStringList{"vanish"};
            startSim(vanish ? QStringList{} : c.simArgs);
            if (vanish) {
                stopSim();
                // A closed pseudo-terminal's number goes to the next one opened,
                // maybe by a test running beside this one, whose program holds
                // it: a path nobody can reuse stands for the vanished device.
                pty = dir.filePath("vanished-device");
            }
            writeFile("com.ini", iniText + "[PORTS]\nCOM5=" + pty.toLocal8Bit() + "\n");
            const QStringList where =
                com ? QStringList{"--port", "COM5", "--ini", dir.filePath("com.ini")} : base();
            const ProcessRun run = vrxload(where + c.args);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
            QString summary = c.summary;
            // %DEV% becomes the device path even in the COM5 run, so the summary names the device,
            // not the COM name.
            summary.replace("%DEV%", pty);
            // A successful case has no summary to compare; it only must not report a failure.
            if (c.exitCode == 0) {
                EXPECT_FALSE(run.err.contains("failed")) << run.err.toStdString();
            } else if (c.prefixOnly) {
                EXPECT_TRUE(lastLine(run.err).startsWith(summary)) << run.err.toStdString();
            } else {
                EXPECT_EQ(lastLine(run.err), summary) << run.err.toStdString();
            }
        }
    }
}

// Closing the port dropped what the port still held: a script's last long
// send reached the board cut, and the run said success.
TEST_F(VrxloadTest, AScriptsLastSendGoesOutBeforeTheRunEnds) {
    // --no-echo keeps the board from echoing, so only its log shows what arrived. The single send
    // of 20,000 'a' bytes is the script's last line.
    startSim({"--mode", "terminal", "--no-echo"});
    writeFile("tail.scr", ">" + QByteArray(20000, 'a') + "/n\r\n");
    const ProcessRun run = vrxload(base() << "--quiet"
                                          << "script" << dir.filePath("tail.scr"));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(simLogWith("terminal: line \"aaaa").contains("terminal: line \"aaaa"))
        << "the line's CR never reached the board:\n"
        << simLog.toStdString();
}

TEST_F(VrxloadTest, PipedTerminalInputGoesOutWhole) {
    startSim({"--mode", "terminal", "--no-echo"});
    QByteArray input;
    constexpr int kLines = 200;
    // Each line is "line N", 90 'x' and a CR: 97 bytes for N below 10, 98 for N from 10 to 99, and
    // 99 for N from 100 to 199. That is 19,690 bytes in all, written at once and followed by the
    // end of input.
    for (int i = 0; i < kLines; ++i)
        input += "line " + QByteArray::number(i) + QByteArray(90, 'x') + "\r";
    QProcess p;
    start(p, base() << "--quiet"
                    << "terminal");
    // The board listens once its prompt shows.
    ASSERT_TRUE(readUntil(p, "=> ").contains("=> "));
    p.write(input);
    p.closeWriteChannel();
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The board's log must record all 200 lines. simLogWith waits until it counts that many or 10
    // s have passed.
    EXPECT_EQ(simLogWith("terminal: line \"line ", kLines).count("terminal: line \"line "), kLines)
        << "input lost at the end of the session";
}

// A target that holds XOFF for good: --wait bounds the wait for room, and the
// script fails naming it.
TEST_F(VrxloadTest, AHeldXoffEndsAScriptAtTheBound) {
    startSim({"--mode", "terminal", "--no-echo", "--xoff-forever", "--line-time", "50"});
    QByteArray script = "<=> \r\n";
    // After the prompt wait come 400 sends of 40 letters each, cycling from a to z. Each send has
    // to wait for room that never comes, so --wait 2 ends the run.
    for (int i = 0; i < 400; ++i) script += ">" + QByteArray(40, char('a' + i % 26)) + "/n\r\n";
    writeFile("sends.scr", script);
    const ProcessRun run = vrxload(base() << "--wait"
                                          << "2"
                                          << "script" << dir.filePath("sends.scr"));
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QString last = lastLine(run.err);
    EXPECT_TRUE(last.startsWith("vrxload: script failed: ")) << last.toStdString();
    // The last line must name the port and the 2 s bound in its stall text.
    EXPECT_TRUE(saysStalledWithCount(last, pty + " took no more bytes within 2 s"))
        << last.toStdString();
}

// The same target under piped terminal input: the session ends at the bound,
// failing, instead of waiting for room for ever.
TEST_F(VrxloadTest, AHeldXoffEndsPipedTerminalInputAtTheBound) {
    startSim({"--mode", "terminal", "--no-echo", "--xoff-forever", "--line-time", "50"});
    QProcess p;
    start(p, base() << "--wait"
                    << "2"
                    << "terminal");
    ASSERT_TRUE(readUntil(p, "=> ").contains("=> "));
    QByteArray input;
    // The same 400 lines of 40 letters, here as piped input after the prompt, ending with the end
    // of input.
    for (int i = 0; i < 400; ++i) input += QByteArray(40, char('a' + i % 26)) + "\r";
    p.write(input);
    p.closeWriteChannel();
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QString last = lastLine(run.err);
    // Either ending passes: the stall message, or a count of input bytes that did not go out. Both
    // must begin with the terminal failure.
    EXPECT_TRUE((last.startsWith("vrxload: terminal failed: ") &&
                 saysStalledWithCount(last, pty + " took no more bytes within 2 s")) ||
                (last.startsWith("vrxload: terminal failed: ") &&
                 last.endsWith(" bytes of the input did not go out")))
        << last.toStdString();
}

// A device that goes away ends any wait at once, with no --wait, and says so.
TEST_F(VrxloadTest, AVanishedDeviceEndsTheWaitSayingSo) {
    writeFile("wait.scr", "<=> \r\n<never sent\r\n");
    struct Case {
        const char* name;
        QStringList args;
    };
    const Case cases[] = {
        {"script", {"script", dir.filePath("wait.scr")}},
        {"terminal", {"terminal"}},
    };
    // Each case has its own board, killed once the prompt has shown, with no --wait given. The run
    // must end with exit 1 and say that the device went away.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopSim();
        startSim({"--mode", "terminal"});
        shown.clear();
        QProcess p;
        start(p, base() << c.args);
        ASSERT_TRUE(readUntil(p, "=> ").contains("=> "));
        // kill rather than terminate, so the board ends at once.
        sim.kill();
        sim.waitForFinished(5000);
        const ProcessRun run = finish(p);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(lastLine(run.err),
                  "vrxload: " + QString(c.name) + " failed: the device went away")
            << run.err.toStdString();
    }
}

TEST_F(VrxloadTest, BadImagesAreRefusedBeforeThePortOpens) {
    writeFile("typo.ini",
              "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n"
              "[IMGFILES]\nUBOOT=uboot.ubt,0x80100000\nKERNEL=kernal.bin,0x80800000\n");
    // empty.bin has zero bytes.
    writeFile("empty.bin", "");
    {
        QFile huge(dir.filePath("huge.bin"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // 3LL << 30 is 3,221,225,472 bytes, the number the summary quotes.
        ASSERT_TRUE(huge.resize(3LL << 30)) << "a sparse 3 GiB file";
    }
    const QString fifo = dir.filePath("fifo.bin");
    // A FIFO named as PRIMARY must be turned away without being read, since a plain open of a FIFO
    // for reading waits for a writer.
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    writeFile("fifo.ini", "[BINFILES]\nPRIMARY=fifo.bin,0x0\n");
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        QString summary;
    };
    const Case cases[] = {
        {"missing kernel",
         {"--ini", dir.filePath("typo.ini"), "primary", "urk"},
         2,
         "vrxload: slot 4 (KERNEL): cannot find " + dir.filePath("kernal.bin") +
             ", named in the INI file (--untick 4 leaves the slot out)"},
        {"3 GiB image",
         {"--ini", ini(), "--slot", "0=" + dir.filePath("huge.bin"), "primary"},
         2,
         "vrxload: slot 0 (PRIMARY): " + dir.filePath("huge.bin") +
             ": 3221225472 bytes do not fit the transfer's 32-bit size"},
        {"empty image",
         {"--ini", ini(), "--slot", "2=" + dir.filePath("empty.bin"), "primary", "urk"},
         2,
         "vrxload: slot 2 (UBOOT): " + dir.filePath("empty.bin") + ": the file is empty"},
        {"FIFO in the INI file",
         {"--ini", dir.filePath("fifo.ini"), "primary"},
         2,
         "vrxload: slot 0 (PRIMARY): cannot find " + fifo +
             ", named in the INI file (--untick 0 leaves the slot out)"},
        {"device as a slot",
         {"--ini", ini(), "--slot", "0=/dev/zero", "primary"},
         2,
         "vrxload: --slot 0: cannot read /dev/zero (not a regular file)"},
        // flash sends its two slots whether they are ticked or not.
        {"flash without a flash image",
         {"--ini", dir.filePath("typo.ini"), "flash"},
         2,
         "vrxload: slot 5 (FLASH): no image (--slot 5=PATH)"},
        {"flash with fl_burn unticked and no flash image",
         {"--ini", dir.filePath("typo.ini"), "--untick", "5", "--untick", "6", "--slot",
          "6=" + dir.filePath("fl_burn.bin"), "flash"},
         2,
         "vrxload: slot 5 (FLASH): no image (--slot 5=PATH)"},
        // The earlier command's transfer is never started for a run that
        // cannot finish.
        {"urk after a primary load without the secondary",
         {"--ini", ini(), "--untick", "1", "primary", "urk"},
         2,
         "vrxload: urk: no primary loader is ready; run primary with the secondary "
         "executable first, in the same invocation"},
    };
    startSim();
    // Every case ends with exit 2 before any port opens, and the whole last line of standard error
    // is compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRun run = vrxload(QStringList{"--port", pty} + c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_EQ(lastLine(run.err), c.summary) << run.err.toStdString();
    }
    // Left out, the missing kernel needs nothing; a FIFO never blocks a look.
    const ProcessRun unticked = vrxload(
        {"--port", pty, "--ini", dir.filePath("typo.ini"), "--untick", "4", "primary", "urk"});
    // typo.ini's only problem is the KERNEL entry, so leaving slot 4 out lets primary and urk
    // complete. validate over the FIFO INI only looks at the file and exits with 0.
    EXPECT_EQ(unticked.exitCode, 0) << unticked.err.toStdString();
    const ProcessRun looked = vrxload({"--ini", dir.filePath("fifo.ini"), "validate"});
    EXPECT_EQ(looked.exitCode, 0) << looked.err.toStdString();
    stopSim();
    // Across every run above the board logged one open, so each refused case ended before opening
    // the port.
    EXPECT_EQ(simLog.count("device opened"), 1) << "only the unticked run opened the port";
}

TEST_F(VrxloadTest, TraceFailuresAndTracesOverInputs) {
    startSim();
    const QByteArray primaryBefore = pattern(300, 1);
    struct Case {
        const char* name;
        QString trace;
        int exitCode;
        QString summary;
    };
    // /dev/full fails while being written and gives exit 1 at the end. Naming the slot's image or
    // the INI file is refused up front with exit 2.
    const Case cases[] = {
        {"unwritable", "/dev/full", 1, "vrxload: the trace could not be written: "},
        {"the slot's image", dir.filePath("primary.bin"), 2,
         "vrxload: --trace " + dir.filePath("primary.bin") + " is the image of slot 0 (PRIMARY)"},
        {"the INI file", ini(), 2, "vrxload: --trace " + ini() + " is the INI file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRun run = vrxload(base() << "--trace" << c.trace << "primary");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(lastLine(run.err).startsWith(c.summary)) << run.err.toStdString();
    }
    // A second run to /dev/full checks that the warning appears during the run, not only in the
    // summary.
    const ProcessRun full = vrxload(base() << "--trace"
                                           << "/dev/full"
                                           << "primary");
    EXPECT_TRUE(full.err.contains("vrxload: warning: cannot write the trace file /dev/full: "))
        << "said at once, not only at the end";
    QFile image(dir.filePath("primary.bin"));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    // The refused traces left both input files as they were.
    EXPECT_TRUE(image.readAll() == primaryBefore) << "the image was overwritten";
    QFile iniFile(ini());
    ASSERT_TRUE(iniFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(iniFile.readAll().startsWith("[BINFILES]")) << "the INI file was overwritten";
}

// "--trace FIFO" read by "head -c 64": the reader quits early. That is the
// trace's failure, not standard output's: the load goes to its end, the
// warning comes at once and the run fails at its end.
TEST_F(VrxloadTest, ATraceWhoseReaderQuitsFailsTheRunAtItsEnd) {
    // A trace of more than a pipe's buffer.
    writeFile("primary.bin", pattern(20000, 1));
    startSim();
    // Overwrites the fixture's 300-byte primary.bin with 20,000 bytes, so there is more trace to
    // write after the reader quits.
    const QString fifo = dir.filePath("trace.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The read end is opened first, without blocking, so the FIFO already has a reader when
    // vrxload opens it for writing, and vrxload does not refuse it as a FIFO nobody reads.
    const int reader =
        ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    QProcess p;
    start(p, base() << "--trace" << fifo << "primary");
    pollfd ready{reader, POLLIN, 0};
    // Waits until the first trace bytes arrive, reads at most 64 of them and then closes the read
    // end, so later writes to the FIFO fail.
    ASSERT_EQ(::poll(&ready, 1, kRunLimitMs), 1) << "nothing came into the trace";
    char some[64];
    ASSERT_GT(::read(reader, some, sizeof some), 0);
    ::close(reader);
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    // The load still reaches "Sending code .. done!" after the reader has quit.
    EXPECT_TRUE(run.out.contains("Sending code .. done!"))
        << "the load stopped: " << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("vrxload: warning: cannot write the trace file " + fifo))
        << run.err.toStdString();
    EXPECT_TRUE(lastLine(run.err).startsWith("vrxload: the trace could not be written: "))
        << run.err.toStdString();
    // The failure belongs to the trace; nothing may claim that standard output was closed.
    EXPECT_FALSE(run.err.contains("standard output was closed")) << run.err.toStdString();
}

// A trace that would truncate the script before it is read, or write itself
// into the line, is refused before anything opens, under any name; a FIFO
// that nobody reads is refused at once instead of hanging the run.
TEST_F(VrxloadTest, ATraceOverTheScriptOrThePortOrANobodysFifoIsRefusedAtOnce) {
    // The test holds the port's pseudo-terminal itself, so any byte put on the line can be seen at
    // the end.
    PtyMaster board;
    const QByteArray script = "; comment\r\n>help/n\r\n";
    writeFile("boot.scr", script);
    const QString scriptLink = dir.filePath("script-link");
    const QString portLink = dir.filePath("usb-FTDI_FT232R_A1-if00-port0");
    QFile::link(dir.filePath("boot.scr"), scriptLink);
    // QFile::link makes symbolic links here, so each case reaches the script or the port under a
    // second name that must be resolved before comparing.
    QFile::link(board.slavePath(), portLink);
    const QString fifo = dir.filePath("trace.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* name;
        QStringList options;
        QString lastLine;
    };
    const Case cases[] = {
        {"the script through a link",
         {"--port", board.slavePath(), "--trace", scriptLink},
         "vrxload: --trace " + scriptLink + " is the script (" + dir.filePath("boot.scr") + ")"},
        {"the port through a link",
         {"--port", board.slavePath(), "--trace", portLink},
         "vrxload: --trace " + portLink + " is the port's device (" + board.slavePath() + ")"},
        {"the port's link, the port itself",
         {"--port", portLink, "--trace", board.slavePath()},
         "vrxload: --trace " + board.slavePath() + " is the port's device (" + portLink + ")"},
        {"a FIFO nobody reads",
         {"--port", board.slavePath(), "--trace", fifo},
         "vrxload: cannot write the trace file " + fifo + ": it is a FIFO that no program reads"},
    };
    // Every case is refused before anything opens: exit 2, empty standard output, and a last line
    // naming the file the trace would have hit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessRun run =
            vrxload(c.options + QStringList{"--ini", ini(), "script", dir.filePath("boot.scr")});
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_EQ(lastLine(run.err), c.lastLine);
        EXPECT_EQ(run.out, "") << "nothing ran";
    }
    // No case put a byte on the line.
    EXPECT_EQ(board.readAvailable(200), QByteArray()) << "the line got bytes";
    QFile kept(dir.filePath("boot.scr"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), script) << "the script was overwritten";
}

TEST_F(VrxloadTest, AScriptCutByItsLineCounterFails) {
    startSim({"--mode", "terminal"});
    QByteArray script;
    for (int i = 0; i < kMaxScriptLinesForTest; ++i) script += "#\r\n";
    script += ">reboot/n\r\n";
    writeFile("long.scr", script);
    const ProcessRun run = vrxload(base() << "script" << dir.filePath("long.scr"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("vrxload: 32767 script lines executed.")) << run.err.toStdString();
    EXPECT_EQ(lastLine(run.err),
              "vrxload: script failed: the script has more than 32767 lines; it stopped before "
              "line 32768");
}

// Every way out takes the cancel path: the port closes (the board sees it)
// and the run fails naming the signal.
TEST_F(VrxloadTest, SignalsEndTheTerminalOnTheCancelPath) {
    // Each signal gets a fresh board and a cleared log, so the "device closed" line found belongs
    // to this case.
    struct Case {
        int signal;
        const char* cause;
    };
    const Case cases[] = {
        {SIGTERM, "terminated (SIGTERM)"},
        {SIGHUP, "hung up (SIGHUP)"},
        {SIGQUIT, "quit (SIGQUIT)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        stopSim();
        simLog.clear();
        startSim({"--mode", "terminal"});
        shown.clear();
        QProcess p;
        start(p, base() << "terminal");
        ASSERT_TRUE(readUntil(p, "=> ").contains("=> "));
        // The lock file path is taken while the session runs. When it is empty, the lock check
        // below is skipped and only the close seen by the board is checked.
        const QString lockFile = cli::PortLockFile(pty);
        ::kill(pid_t(p.processId()), c.signal);
        const ProcessRun run = finish(p);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_EQ(lastLine(run.err), "vrxload: terminal failed: " + QString(c.cause))
            << run.err.toStdString();
        // The board logs "device closed", which shows that the port was closed on the cancel path.
        EXPECT_TRUE(simLogWith("device closed").contains("device closed"));
        if (!lockFile.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(lockFile)) << "the lock file stayed";
        }
    }
}

// SIGTERM during a transfer takes the cancel path without the question, and
// without showing a question nobody is asked.
TEST_F(VrxloadTest, ASigtermDuringATransferShowsNoQuestion) {
    // Without --yes, SIGTERM must end the transfer at once: no question text, exit 1, and a
    // summary naming SIGTERM.
    startSim();
    writeFile("mid.bin", pattern(60000, 7));
    QProcess p;
    start(p, base() << "--slot"
                    << "0=" + dir.filePath("mid.bin") << "--untick"
                    << "1"
                    << "primary");
    ASSERT_TRUE(readUntil(p, "Sending code .. ").contains("Sending code .. "));
    ::kill(pid_t(p.processId()), SIGTERM);
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_EQ(lastLine(run.err), "vrxload: primary failed: terminated (SIGTERM)");
    EXPECT_FALSE(run.err.contains("Are you sure?")) << run.err.toStdString();
}

// Two signals at once (both pending while the process was stopped): the second
// ends the program from its handler with 128 + its number, and still leaves
// no lock file behind.
TEST_F(VrxloadTest, ASecondSignalEndsTheProgramAtOnce) {
    startSim({"--mode", "terminal"});
    QProcess p;
    start(p, base() << "terminal");
    ASSERT_TRUE(readUntil(p, "=> ").contains("=> "));
    const QString lockFile = cli::PortLockFile(pty);
    // SIGSTOP holds the process so that SIGHUP and SIGTERM are both pending when SIGCONT resumes
    // it. Either may be handled first, so 128 + 1 = 129 and 128 + 15 = 143 both pass on Linux.
    const auto pid = pid_t(p.processId());
    ::kill(pid, SIGSTOP);
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    const ProcessRun run = finish(p);
    EXPECT_TRUE(run.exitCode == 128 + SIGHUP || run.exitCode == 128 + SIGTERM)
        << run.exitCode << "\n"
        << run.err.toStdString();
    // The lock file check runs only when PortLockFile gave a path.
    if (!lockFile.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(lockFile)) << "the lock file stayed";
    }
}

// The user's terminal comes back as it was, whether one signal ends the
// session on the cancel path or a second one ends the program from its handler.
TEST_F(VrxloadTest, EverySignalPathRestoresTheUsersTerminal) {
    // Each case opens a new pseudo-terminal and starts a fresh board, so the settings compared
    // come from this case alone.
    struct Case {
        std::vector<int> sent;
        const char* why;
    };
    const Case cases[] = {
        {{SIGTERM}, "one signal: the cancel path"},
        {{SIGHUP, SIGTERM}, "a second signal: the handler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        stopSim();
        simLog.clear();
        startSim({"--mode", "terminal"});
        shown.clear();
        // The user's terminal: a pseudo-terminal in its default (cooked) state.
        int master = -1;
        int user = -1;
        // openpty's terminal starts in its default cooked state, which the ICANON check confirms
        // before vrxload touches it.
        ASSERT_EQ(::openpty(&master, &user, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(user, &before), 0);
        ASSERT_NE(before.c_lflag & ICANON, 0u);

        QProcess p;
        // vrxload's standard input is the user side of that terminal, opened by its name. The test
        // keeps its own descriptor so it can read the settings during and after the run.
        p.setStandardInputFile(QString::fromLocal8Bit(::ttyname(user)));
        start(p, base() << "terminal");
        ASSERT_TRUE(readUntil(p, "=> ").contains("=> "));
        termios during{};
        ASSERT_EQ(::tcgetattr(user, &during), 0);
        // While the session runs, canonical input, echo and signal keys must all be off on the
        // user's terminal.
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the session left it cooked";

        const auto pid = pid_t(p.processId());
        // For two signals the process is stopped first, so both are pending at once, as in the
        // previous test.
        if (c.sent.size() > 1) ::kill(pid, SIGSTOP);
        for (int signal : c.sent) ::kill(pid, signal);
        if (c.sent.size() > 1) ::kill(pid, SIGCONT);
        const ProcessRun run = finish(p);
        EXPECT_NE(run.exitCode, 0) << run.err.toStdString();

        termios after{};
        ASSERT_EQ(::tcgetattr(user, &after), 0);
        // The local, input and output flags must match their values from before vrxload started.
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        ::close(user);
        ::close(master);
    }
}

// "vrxload ... >&-": the closed standard output is said at the start and
// fails the run at its end; its number is no descriptor the run opens (the
// trace file, an event pipe), so no text lands anywhere else.
TEST_F(VrxloadTest, AStandardOutputClosedByTheCallerIsSaidAtTheStart) {
    // Both cases validate p.bin as slot 0 with standard output closed. One uses the plain log, the
    // other --json, and the first stderr line differs between them.
    writeFile("p.bin", pattern(300, 1));
    const struct {
        const char* options;
        const char* firstWords;
    } cases[] = {
        {"", "vrxload: warning: cannot write standard output: Bad file descriptor"},
        {"--json",
         "vrxload: warning: standard output is closed: the JSON events cannot be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const QString trace = dir.filePath("closed.trace");
        // Each case starts without an old trace, so the check sees only this run's file.
        QFile::remove(trace);
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // The shell closes descriptor 1 with >&- before exec, so vrxload starts with no standard
        // output. A file opened later can take the lowest free number, 1, which is why the trace
        // is checked for the log text.
        p.start(
            "/bin/sh",
            {"-c",
             QString("exec \"$0\" %1 --trace \"$1\" --slot 0=p.bin validate >&-").arg(c.options),
             VRXLOAD_PROGRAM, trace});
        ASSERT_TRUE(p.waitForStarted(5000));
        p.closeWriteChannel();
        const ProcessRun run = finish(p);
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(c.firstWords)) << run.err.toStdString();
        QFile written(trace);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_FALSE(written.readAll().contains("addresses valid"))
            << "the log went into the trace";
    }
}

TEST_F(VrxloadTest, AClosedStandardOutputEndsTheTerminal) {
    startSim({"--mode", "terminal"});
    // "vrxload terminal | head -c 1": the reader goes away after one byte.
    QProcess p;
    p.setWorkingDirectory(QDir::rootPath());
    const QString command =
        QStringList{VRXLOAD_PROGRAM, "--port", pty, "--ini", ini(), "terminal"}.join(' ');
    // bash is needed for PIPESTATUS, whose first entry is vrxload's status rather than head's.
    // head reads one byte, exits and closes the pipe.
    p.start("bash", {"-c", command + " | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"});
    ASSERT_TRUE(p.waitForStarted(5000));
    const ProcessRun run = finish(p);
    EXPECT_EQ(run.exitCode, 1) << "killed by SIGPIPE, or went on into a closed pipe\n"
                               << run.err.toStdString();
    // The run must end with exit 1 and a last line naming the closed standard output.
    EXPECT_EQ(lastLine(run.err), "vrxload: terminal failed: standard output was closed");
}

}  // namespace
}  // namespace vrx::test
