// vrxload's plan of a run, settled before anything is opened: the images each
// command sends, the files the run writes never being one it reads (or the
// port) under any name, a FIFO that nobody reads refused instead of waited
// for, and file names that are no UTF-8 reaching their files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "cli/output/console_output.h"
#include "cli/output/run_output_files.h"
#include "cli/plan/run_file_clash.h"
#include "cli/plan/run_plan.h"
#include "files/file_name.h"
#include "tests/core_application.h"
#include "tests/link_pty.h"
#include "tests/temp_stream.h"

namespace vrx::cli {
namespace {

using test::TempStream;

// Writes `bytes` to the file whose name is `name`'s bytes, as the system has it.
void writeRaw(const QByteArray& name, const QByteArray& bytes) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

class RunPlanTest : public ::testing::Test {
  protected:
    RunPlanTest() {
        test::ensureCoreApplication();
        write("primary.bin", QByteArray(300, 'p'));
        write("secondary.bin", QByteArray(1000, 's'));
        write("flash.bin", QByteArray(100, 'f'));
        write("fl_burn.bin", QByteArray(200, 'b'));
        write("boot.scr", ">help/n\r\n");
        write("loader.ini",
              "[BINFILES]\nPRIMARY=primary.bin,0x0\nSECONDARY=secondary.bin,0x80000004\n"
              "FLASH=flash.bin,0x00040000\nFL_BURN=fl_burn.bin,0x0\n"
              "[PORTS]\nCOM2=" +
                  board.slavePath().toUtf8() + "\n");
        QDir(dir.path()).mkdir("sub");
        QFile::link(dir.path(), dir.filePath("folder-link"));
    }

    void write(const QString& name, const QByteArray& bytes) {
        writeRaw(QFile::encodeName(dir.filePath(name)), bytes);
    }

    PreparedRun prepare(const QStringList& args) {
        const ParsedCommandLine parsed = ParseCommandLine(args);
        EXPECT_TRUE(parsed.options) << parsed.error.toStdString();
        if (!parsed.options) return {};
        return PrepareRun(*parsed.options, dir.path(), out);
    }

    QString ini() const { return dir.filePath("loader.ini"); }

    test::PtyMaster board;
    QTemporaryDir dir;
    TempStream outStream{std::tmpfile(), &std::fclose};
    TempStream errStream{std::tmpfile(), &std::fclose};
    ConsoleOutput out{outStream.get(), errStream.get(), true, false, false};
};

TEST_F(RunPlanTest, EveryImageACommandSendsIsPlannedWithItsStamp) {
    struct Case {
        const char* name;
        QStringList args;
        std::vector<int> sent;
    };
    const Case cases[] = {
        {"primary with the secondary", {"primary"}, {0, 1}},
        {"primary alone", {"--untick", "1", "primary"}, {0}},
        {"flash sends its slots whatever their ticks",
         {"--untick", "5", "--untick", "6", "flash"},
         {5, 6}},
        {"every command of the line",
         {"primary", "flash", "script", dir.filePath("boot.scr")},
         {0, 1, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreparedRun run =
            prepare(QStringList{"--port", board.slavePath(), "--ini", ini()} + c.args);
        ASSERT_TRUE(run.plan) << run.refusal.toStdString();
        std::vector<int> planned;
        for (const PlannedImage& image : run.plan->images) {
            planned.push_back(image.slot);
            EXPECT_EQ(image.stamp, StampOf(image.path));
            EXPECT_EQ(image.stamp.size, QFileInfo(image.path).size());
        }
        EXPECT_EQ(planned, c.sent);
    }
}

// Every file the run reads, and the port, against --trace, --log and --failed-rack, named as
// the other file is, through a link to it, through a linked folder and with a
// ".." on the way.
TEST_F(RunPlanTest, AWrittenFileThatIsAnotherFileOfTheRunIsRefusedUnderEveryName) {
    struct Target {
        const char* role;
        QString path;
    };
    const Target targets[] = {
        {"the INI file", ini()},
        {"the image of slot 0 (PRIMARY)", dir.filePath("primary.bin")},
        {"the image of slot 6 (FL_BURN)", dir.filePath("fl_burn.bin")},
        {"the script", dir.filePath("boot.scr")},
        {"the port's device", board.slavePath()},
    };
    struct Naming {
        const char* how;
        std::function<QString(const QString&)> name;
    };
    int links = 0;
    const Naming namings[] = {
        {"directly", [](const QString& path) { return path; }},
        {"through a link",
         [&](const QString& path) {
             const QString link = dir.filePath(QString("link%1").arg(++links));
             QFile::link(path, link);
             return link;
         }},
        {"through a relative link",
         [&](const QString& path) {
             const QString link = dir.filePath(QString("sub/rel%1").arg(++links));
             QFile::link(QDir(dir.filePath("sub")).relativeFilePath(path), link);
             return link;
         }},
        {"with '..' on the way",
         [&](const QString& path) { return dir.filePath("sub/..") + path.mid(dir.path().size()); }},
        {"through a linked folder",
         [&](const QString& path) {
             return dir.filePath("folder-link") + path.mid(dir.path().size());
         }},
    };
    const char* const options[] = {"--trace", "--log", "--failed-rack"};
    for (const Target& target : targets) {
        for (const Naming& naming : namings) {
            // A folder in the way of the device's own name means nothing to it.
            const bool inDir = target.path.startsWith(dir.path());
            if (!inDir && QString(naming.how).contains("'..'")) continue;
            if (!inDir && QString(naming.how).contains("folder")) continue;
            for (const char* option : options) {
                SCOPED_TRACE(std::string(target.role) + ", " + naming.how + ", " + option);
                const QString name = naming.name(target.path);
                // A failed rack comes of a run that loads: terminal has none.
                const bool failedRack = QString(option) == "--failed-rack";
                const PreparedRun run =
                    prepare(QStringList{"--port", board.slavePath(), "--ini", ini(), option, name,
                                        "primary", "flash", "script", dir.filePath("boot.scr")} +
                            (failedRack ? QStringList() : QStringList{"terminal"}));
                EXPECT_FALSE(run.plan);
                QString expected = QString(option) + " " + name + " is " + target.role;
                if (name != target.path) expected += " (" + target.path + ")";
                EXPECT_EQ(run.refusal, expected);
            }
        }
    }
}

TEST_F(RunPlanTest, TheTraceAndTheLogAreNeverOneFile) {
    const QString trace = dir.filePath("run.trace");
    const QString dangling = dir.filePath("dangling");
    QFile::link(trace, dangling);
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile::link(fifo, dir.filePath("fifo-link"));
    struct Case {
        const char* name;
        QString trace, log;
        bool refused;
    };
    const Case cases[] = {
        {"one new file", trace, trace, true},
        {"a link to the trace not made yet", trace, dangling, true},
        {"through a linked folder", trace, dir.filePath("folder-link/run.trace"), true},
        {"with '..' on the way", trace, dir.filePath("sub/../run.trace"), true},
        {"one FIFO", fifo, dir.filePath("fifo-link"), true},
        {"two files", trace, dir.filePath("run.log"), false},
        {"/dev/null takes both", "/dev/null", "/dev/null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreparedRun run = prepare(
            {"--port", "COM2", "--ini", ini(), "--trace", c.trace, "--log", c.log, "terminal"});
        if (!c.refused) {
            EXPECT_TRUE(run.plan) << run.refusal.toStdString();
            continue;
        }
        EXPECT_FALSE(run.plan);
        QString expected = "--log " + c.log + " is the --trace file";
        if (c.log != c.trace) expected += " (" + c.trace + ")";
        EXPECT_EQ(run.refusal, expected);
    }
    EXPECT_FALSE(QFileInfo::exists(trace)) << "a plan opens nothing";
}

// The failed rack is no trace or log either, but a device takes them all,
// and it may be the rack file the run reads its boards from.
TEST_F(RunPlanTest, TheFailedRackIsNoTraceOrLog) {
    const QString trace = dir.filePath("run.trace");
    const QString rack = dir.filePath("rack.txt");
    struct Case {
        QStringList args;
        QString refusal;
    };
    const Case cases[] = {
        {{"--trace", trace, "--failed-rack", trace},
         "--failed-rack " + trace + " is the --trace file"},
        {{"--trace", "/dev/null", "--failed-rack", "/dev/null"}, {}},
        {{"--rack", rack, "--failed-rack", rack}, {}},
    };
    for (const Case& c : cases) {
        const PreparedRun run = prepare(QStringList{"--port", "COM2", "--ini", ini()} + c.args +
                                        QStringList{"validate"});
        EXPECT_EQ(run.refusal, c.refusal) << c.args.join(' ').toStdString();
    }
}

// The port COM2 stands for ([PORTS], through a link) is the port whatever
// the trace calls it.
TEST_F(RunPlanTest, ThePortAMappedComNameStandsForIsNoTrace) {
    const QString link = dir.filePath("by-id-adapter");
    QFile::link(board.slavePath(), link);
    write("mapped.ini", "[PORTS]\nCOM3=" + link.toUtf8() + "\n");
    const PreparedRun run = prepare({"--port", "COM3", "--ini", dir.filePath("mapped.ini"),
                                     "--trace", board.slavePath(), "terminal"});
    EXPECT_FALSE(run.plan);
    EXPECT_EQ(run.refusal, "--trace " + board.slavePath() + " is the port's device (" + link + ")");
}

// A bare --port name is a file of that name here when there is one, else the
// device of that name below /dev; the plan names the path either way.
TEST_F(RunPlanTest, ABarePortNameIsTheFileHereElseADevice) {
    write("board", QByteArray());
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const PreparedRun here = prepare({"--port", "board", "--ini", ini(), "terminal"});
    const PreparedRun device = prepare({"--port", "ttyNONE9", "--ini", ini(), "terminal"});
    QDir::setCurrent(before);
    ASSERT_TRUE(here.plan) << here.refusal.toStdString();
    EXPECT_EQ(here.plan->port.device, dir.filePath("board"));
    ASSERT_TRUE(device.plan) << device.refusal.toStdString();
    EXPECT_EQ(device.plan->port.device, "/dev/ttyNONE9");
    EXPECT_EQ(device.plan->port.description(), "using /dev/ttyNONE9 (from --port)");
}

// A network port name that is neither form is a usage error before anything
// opens, given with --port or through [PORTS]; listing ports opens none.
TEST_F(RunPlanTest, AMalformedPortAddressIsRefusedBeforeAnythingOpens) {
    write("url.ini", "[PORTS]\nCOM4=rfc2217://board\n");
    const struct {
        QStringList args;
        QString refusal;
    } cases[] = {
        {{"--port", "rfc2217://board", "--ini", ini(), "terminal"},
         "rfc2217://board is not a port address (rfc2217://HOST:PORT or socket://HOST:PORT)"},
        {{"--port", "socket://board:99999", "--ini", ini(), "primary"},
         "socket://board:99999 is not a port address (rfc2217://HOST:PORT or "
         "socket://HOST:PORT)"},
        {{"--port", "COM4", "--ini", dir.filePath("url.ini"), "terminal"},
         "COM4 (rfc2217://board) is not a port address (rfc2217://HOST:PORT or "
         "socket://HOST:PORT)"},
        {{"--port", "rfc2217://board", "--ini", ini(), "ports"}, ""},
        {{"--port", "rfc2217://board:2000", "--ini", ini(), "terminal"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const PreparedRun run = prepare(c.args);
        EXPECT_EQ(run.refusal, c.refusal);
        EXPECT_EQ(bool(run.plan), c.refusal.isEmpty());
    }
}

TEST(RunOutputFiles, AFifoOpensOnlyWhenSomeoneReadsIt) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("trace.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TempStream err{std::tmpfile(), &std::fclose};
    ConsoleOutput out{err.get(), err.get(), true, false, false};
    {
        const RunOutputFiles files(fifo, {}, out);
        EXPECT_EQ(files.refusal(),
                  "cannot write the trace file " + fifo + ": it is a FIFO that no program reads");
        EXPECT_EQ(files.trace(), nullptr);
    }
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        const RunOutputFiles files(fifo, {}, out);
        EXPECT_EQ(files.refusal(), "");
        ASSERT_NE(files.trace(), nullptr);
        files.trace()->note("open");
        char buffer[256] = {};
        const ssize_t n = ::read(reader, buffer, sizeof buffer - 1);
        EXPECT_GT(n, 0);
        EXPECT_TRUE(QByteArray(buffer).endsWith(" -- open\n")) << buffer;
    }
    ::close(reader);
}

// Names are bytes: every byte value, valid UTF-8 of every length, and the
// forms UTF-8 forbids (overlong, surrogates, cut short) come back as they went.
TEST(FileNames, EveryByteStringComesBackAsItWent) {
    std::vector<QByteArray> names;
    for (int b = 1; b < 256; ++b) names.push_back("a" + QByteArray(1, char(b)) + "z");
    names.push_back("\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80");  // 2, 3 and 4 bytes
    names.push_back("\xc0\x80");                              // overlong NUL
    names.push_back("\xed\xa0\x80\xed\xb0\x80");              // a surrogate pair as bytes
    names.push_back("\xe2\x82");                              // cut short
    names.push_back("\xf4\x90\x80\x80");                      // past U+10FFFF
    names.push_back("\xff\xfe\x80\xbf");
    for (const QByteArray& bytes : names) {
        SCOPED_TRACE(bytes.toHex(' ').toStdString());
        const QString name = DecodeFileName(bytes);
        EXPECT_EQ(EncodeFileName(name).toHex(' '), bytes.toHex(' '));
        const bool valid = QString::fromUtf8(bytes).toUtf8() == bytes;
        EXPECT_EQ(HasRawBytes(name), !valid);
        if (valid) {
            EXPECT_EQ(name, QString::fromUtf8(bytes));
        }
    }
}

// A folder, an INI file, the image it names, a script and a trace whose names
// hold byte 0xff: each reaches its file.
TEST_F(RunPlanTest, NamesThatAreNoUtf8ReachTheirFiles) {
    const QByteArray folder = QFile::encodeName(dir.path()) + "/raw\xff";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    // QTemporaryDir cannot see names Qt cannot decode; they go by hand.
    struct Cleanup {
        QByteArray folder;
        ~Cleanup() {
            for (const char* file : {"/l\xff.ini", "/p\xff.bin", "/s\xff.scr", "/t\xff.trace"})
                ::unlink((folder + file).constData());
            ::rmdir(folder.constData());
        }
    } cleanup{folder};
    writeRaw(folder + "/l\xff.ini", "[BINFILES]\nPRIMARY=p\xff.bin,0x0\n");
    writeRaw(folder + "/p\xff.bin", QByteArray(50, 'p'));
    writeRaw(folder + "/s\xff.scr", ">hello/n\r\n");
    const auto name = [&](const char* file) { return DecodeFileName(folder + "/" + file); };
    const PreparedRun run =
        prepare({"--port", board.slavePath(), "--ini", name("l\xff.ini"), "--trace",
                 name("t\xff.trace"), "primary", "script", name("s\xff.scr")});
    ASSERT_TRUE(run.plan) << run.refusal.toStdString();
    const QString image = run.plan->slotModel.slot(0).path;
    EXPECT_EQ(EncodeFileName(image), folder + "/p\xff.bin");
    EXPECT_EQ(run.plan->slotModel.slot(0).size, "0x32");
    EXPECT_EQ(ReadImage(image).bytes, QByteArray(50, 'p'));

    // The runner opens the script by the name's own bytes.
    QFile script;
    ASSERT_EQ(OpenForReading(script, run.plan->options.commands[1].file), std::nullopt);
    EXPECT_EQ(script.readAll(), ">hello/n\r\n");

    {
        const RunOutputFiles files(run.plan->options.trace, {}, out);
        EXPECT_EQ(files.refusal(), "");
    }
    EXPECT_EQ(::access((folder + "/t\xff.trace").constData(), F_OK), 0);

    const PreparedRun over = prepare({"--port", board.slavePath(), "--ini", name("l\xff.ini"),
                                      "--trace", name("s\xff.scr"), "script", name("s\xff.scr")});
    EXPECT_FALSE(over.plan);
    EXPECT_EQ(over.refusal, "--trace " + name("s\xff.scr") + " is the script");
}

}  // namespace
}  // namespace vrx::cli
