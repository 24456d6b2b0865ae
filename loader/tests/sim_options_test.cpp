// vrx-board-sim's command line: texts with escapes, fault steps and their
// answers, and what the options do to a board.
#include "sim/sim_options.h"

#include "tests/sim_test_support.h"

namespace {

using vrx::sim::kAckNak;
using vrx::sim::kAckZeroTrailer;
using vrx::sim::Mode;
using vrx::sim::parseSimOptions;
using vrx::sim::SimOptions;
using vrx::sim::Step;
using vrx::sim::unescapeOption;

// Prepends the program name as the first argument, as a real command line has it. A failed parse
// is recorded with the parser's message, and a default SimOptions is returned, so the calling test
// fails on its checks instead of dereferencing an empty optional.
SimOptions parse(const QStringList& args) {
    const auto result = parseSimOptions(QStringList{"vrx-board-sim"} + args);
    EXPECT_TRUE(result.options.has_value()) << result.message.toStdString();
    return result.options.value_or(SimOptions{});
}

TEST(SimOptionsTest, EscapesInTexts) {
    // The escapes covered are \r, \n, \e (0x1b), a doubled backslash, and \x followed by exactly
    // two hex digits in either case. An escape that is incomplete or not hex is copied through
    // unchanged rather than rejected.
    const std::pair<const char*, QByteArray> cases[] = {
        {"plain", "plain"},
        {"a\\r\\nb", "a\r\nb"},
        {"\\x02\\x00\\xfF", QByteArray("\x02\x00\xff", 3)},
        {"\\\\x41", "\\x41"},
        {"\\e[0m", "\x1b[0m"},
        {"end\\", "end\\"},  // a lone backslash at the end stays
        {"\\xZ1", "\\xZ1"},  // not hex: kept as written
        {"\\x4", "\\x4"},    // one digit only: kept as written
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(unescapeOption(text), bytes) << text;
    }
}

TEST(SimOptionsTest, FaultsFromTheirOptions) {
    // --refuse gives one Accept fault per command letter, each answering "E". A --fault value is
    // written as step=answer, or step:letter=answer to limit it to one command. The names nak and
    // zero-trailer stand for the wire constants, and --silent-at sets an empty answer.
    const SimOptions o =
        parse({"--refuse", "uk", "--fault", "ready=r", "--fault", "done:p=T", "--fault",
               "data-ack=nak", "--fault", "header-ack=zero-trailer", "--silent-at", "flash-wake"});
    struct Want {
        Step step;
        char command;
        QByteArray answer;
    };
    // The expected faults appear in the same order as their options on the command line.
    const Want wanted[] = {
        {Step::Accept, 'u', "E"},    {Step::Accept, 'k', "E"},
        {Step::BootReady, 0, "r"},   {Step::Done, 'p', "T"},
        {Step::DataAck, 0, kAckNak}, {Step::HeaderAck, 0, kAckZeroTrailer},
        {Step::FlashWake, 0, ""},
    };
    // Asserting the count first keeps the loop below from indexing past the parsed faults.
    ASSERT_EQ(o.faults.size(), std::size(wanted));
    for (size_t i = 0; i < std::size(wanted); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o.faults[i].step, wanted[i].step);
        EXPECT_EQ(o.faults[i].command, wanted[i].command);
        EXPECT_EQ(o.faults[i].answer, wanted[i].answer);
    }
}

TEST(SimOptionsTest, SlowAnswerFromItsOption) {
    EXPECT_FALSE(parse({}).slow);
    // The value reads step=fastBytes,intervalMs, so here 8 bytes go out at once and the rest
    // follow at 2000 ms intervals.
    const SimOptions o = parse({"--slow-at", "version-info=8,2000"});
    ASSERT_TRUE(o.slow);
    EXPECT_EQ(o.slow->step, Step::VersionInfo);
    EXPECT_EQ(o.slow->fastBytes, 8);
    EXPECT_EQ(o.slow->intervalMs, 2000);
    // The rejected values are: no numbers, no interval, a zero interval, and an unknown step.
    for (const char* bad : {"version-info", "version-info=8", "version-info=8,0", "nowhere=1,1"}) {
        SCOPED_TRACE(bad);
        const auto result = parseSimOptions({"vrx-board-sim", "--slow-at", bad});
        EXPECT_FALSE(result.options);
        EXPECT_FALSE(result.message.isEmpty());
    }
}

TEST(SimOptionsTest, RewriteFromItsOption) {
    EXPECT_FALSE(parse({}).rewrite);
    // The file comes last and keeps its commas.
    const SimOptions o = parse({"--rewrite-at", "second-boot-id=16384,/tmp/a,b.bin"});
    ASSERT_TRUE(o.rewrite);
    EXPECT_EQ(o.rewrite->step, Step::SecondBootId);
    EXPECT_EQ(o.rewrite->size, 16384);
    EXPECT_EQ(o.rewrite->path, "/tmp/a,b.bin");
    EXPECT_EQ(parse({"--rewrite-at", "boot-id=0,x"}).rewrite->size, 0) << "an emptied file";
    // Each rejected value is refused with a message. The cases are: a missing size or path, an
    // empty path, a negative or non-numeric size, and an unknown or empty step name.
    for (const char* bad : {"boot-id", "boot-id=10", "boot-id=10,", "boot-id=-1,x",
                            "boot-id=ten,x", "nowhere=10,x", "=10,x"}) {
        SCOPED_TRACE(bad);
        const auto result = parseSimOptions({"vrx-board-sim", "--rewrite-at", bad});
        EXPECT_FALSE(result.options);
        EXPECT_FALSE(result.message.isEmpty());
    }
}

TEST(SimOptionsTest, DefaultsAndTerminalOptions) {
    const SimOptions d = parse({});
    EXPECT_EQ(d.mode, Mode::Auto);
    EXPECT_TRUE(d.resetOnOpen);
    EXPECT_EQ(d.terminal.prompt, "=> ");
    EXPECT_EQ(d.secondary.prompt, "login: ");
    EXPECT_FALSE(d.xoffForever);
    EXPECT_TRUE(parse({"--xoff-forever"}).xoffForever);

    // An empty --version-text is accepted as a value in its own right and is not taken as a
    // missing argument.
    const SimOptions o =
        parse({"--mode", "terminal", "--prompt", "# ", "--answer", "ls=a b\\r\\n", "--split",
               "--split-at", "3", "--no-echo", "--version-text", "", "--no-reset-on-open",
               "--reset-delay", "0", "--erase-delay", "2500"});
    EXPECT_EQ(o.mode, Mode::Terminal);
    // One set of terminal options configures both the terminal and the secondary prompt
    // configurations.
    for (const auto* t : {&o.terminal, &o.secondary}) {
        EXPECT_EQ(t->prompt, "# ");
        EXPECT_EQ(t->answers.at("ls"), "a b\r\n");
        EXPECT_TRUE(t->splitAnswers);
        EXPECT_EQ(t->splitAt, 3);
        EXPECT_FALSE(t->echo);
    }
    EXPECT_EQ(o.versionText, "") << "an empty version text gives the 9-byte frame";
    EXPECT_FALSE(o.resetOnOpen);
    EXPECT_EQ(o.resetDelayMs, 0);
    EXPECT_EQ(o.eraseDelayMs, 2500);
}

TEST(SimOptionsTest, AppliedOptionsShapeTheBoard) {
    vrx::test::ensureCoreApplication();
    vrx::test::VirtualClock clock;
    vrx::MemoryLinePair pair;
    pair.loaderEnd->open("/dev/sim", "115200,N,8,1");
    vrx::sim::Board board(*pair.boardEnd, Mode::Boot, clock);
    // The applied options override the Boot mode given to the constructor.
    vrx::sim::applySimOptions(
        parse({"--mode", "terminal", "--banner", "hi\\r\\n", "--prompt", "$ "}), board);
    board.powerCycle();
    // Six bytes are the banner "hi\r\n" (4) plus the prompt "$ " (2).
    ASSERT_TRUE(simtest::pumpUntil(clock, [&] { return pair.loaderEnd->bytesWaiting() >= 6; }));
    EXPECT_EQ(pair.loaderEnd->read(0), "hi\r\n$ ");
    EXPECT_EQ(board.mode(), Mode::Terminal);
}

}  // namespace
