// Line operations of Link against the in-memory line: port rules, line modes
// and their error path, sends and waits, the log, the response time-out, the
// progress display, the cancel button and the DTR pulse.

#include <QFile>
#include <QTemporaryDir>

#include "link/link_error.h"
#include "link/link_protocol.h"
#include "link/wait_deadline.h"
#include "tests/link_fake_front.h"
#include "tests/link_test_peer.h"

namespace vrx::test {
namespace {

// A line whose flow-control change fails while it is open, as a driver that
// refuses the setting would.
class FlowFailingLine : public MemoryLine {
  public:
    // Throws only while the line is open and failFlow is set; on a closed line the setting still
    // reaches MemoryLine and is recorded there.
    void setFlowControl(FlowControl flow) override {
        if (isOpen() && failFlow) throw SerialError("flow control refused");
        MemoryLine::setFlowControl(flow);
    }
    // Starts true, so every flow-control change on an open line fails in TerminalModeErrorTest.
    bool failFlow = true;
};

using LineTest = LinkFixture;

// Port number 3 selects /dev/ttyFAKE3. The noise injected before opening must be gone afterwards
// (bytesWaiting 0), which shows the opening purges earlier input.
TEST_F(LineTest, OpenPortOpensTheSelectedDeviceAndDiscardsEarlierInput) {
    front.port = 3;
    loaderEnd().inject("noise before opening");
    peer(*link).OpenPort();
    EXPECT_TRUE(loaderEnd().isOpen());
    EXPECT_EQ(loaderEnd().device(), "/dev/ttyFAKE3");
    EXPECT_EQ(loaderEnd().settings(), "115200,N,8,1");
    EXPECT_EQ(loaderEnd().bytesWaiting(), 0);
    EXPECT_EQ(front.portState, "Open...");
    EXPECT_FALSE(front.isEnabled(Control::ComPort));
    EXPECT_EQ(peer(*link).commPort(), 3);

    // Already open: nothing changes, not even the port number.
    front.port = 5;
    // "kept" is 4 bytes. bytesWaiting 4 after the second OpenPort shows that an already open port
    // is neither reopened nor purged, and port 5 is ignored.
    loaderEnd().inject("kept");
    peer(*link).OpenPort();
    EXPECT_EQ(loaderEnd().openCount(), 1);
    EXPECT_EQ(loaderEnd().device(), "/dev/ttyFAKE3");
    EXPECT_EQ(loaderEnd().bytesWaiting(), 4);
    EXPECT_EQ(peer(*link).commPort(), 3);
}

// On a closed port ClosePort sets no control state at all: enabled.count is 0, not merely false.
TEST_F(LineTest, ClosePortClosesOnlyAnOpenPort) {
    link->ClosePort();
    EXPECT_FALSE(front.enabled.count(Control::ComPort)) << "a closed port stays as it is";
    peer(*link).OpenPort();
    link->ClosePort();
    EXPECT_FALSE(loaderEnd().isOpen());
    EXPECT_EQ(front.portState, "Closed...");
    EXPECT_TRUE(front.isEnabled(Control::ComPort));
}

// The line refuses this device, so OpenPort throws SerialError to the caller and the port state
// reads "Closed...".
TEST_F(LineTest, OpenPortFailureReachesTheCaller) {
    loaderEnd().setRefusedDevices({"/dev/ttyFAKE1"});
    EXPECT_THROW(peer(*link).OpenPort(), SerialError);
    EXPECT_EQ(front.portState, "Closed...");
}

// The mode goes through a named bool because SetTerminalMode takes it by reference; the error path
// writes back through it.
TEST_F(LineTest, SetTerminalModeSwitchesBothWays) {
    peer(*link).OpenPort();
    bool on = true;
    peer(*link).SetTerminalMode(on);
    EXPECT_TRUE(loaderState().bTerminalMode);
    EXPECT_EQ(front.terminalCaption, "Disable Terminal mode");
    EXPECT_EQ(loaderEnd().flowControl(), FlowControl::XonXoff);
    EXPECT_TRUE(peer(*link).timCommReceive().isActive());
    // In terminal mode, received bytes are polled by this timer every 200 ms.
    EXPECT_EQ(peer(*link).timCommReceive().interval(), 200);
    EXPECT_TRUE(front.isEnabled(Control::ExecScript));
    EXPECT_EQ(lines(front.log), "\n--- Enabling terminal mode ---\n");

    bool off = false;
    peer(*link).SetTerminalMode(off);
    EXPECT_FALSE(loaderState().bTerminalMode);
    EXPECT_EQ(front.terminalCaption, "Enable Terminal mode");
    EXPECT_EQ(loaderEnd().flowControl(), FlowControl::None);
    EXPECT_FALSE(peer(*link).timCommReceive().isActive());
    EXPECT_FALSE(front.isEnabled(Control::ExecScript));
    EXPECT_EQ(lines(front.log),
              "\n--- Enabling terminal mode ---\n\n--- Switching to programmed mode ---\n");
    // Each SetTerminalMode call moves the focus once, so two calls give 2.
    EXPECT_EQ(front.focusCount, 2);
    EXPECT_TRUE(loaderEnd().isOpen()) << "the mode does not touch the port";
}

// Asking for the mode already applied does not log, does not move the flow control back to None,
// and only moves the focus once.
TEST_F(LineTest, SetTerminalModeToTheAppliedModeOnlyMovesTheFocus) {
    loaderEnd().setFlowControl(FlowControl::XonXoff);  // would be reset by a real switch
    bool off = false;
    peer(*link).SetTerminalMode(off);
    EXPECT_EQ(front.log, "");
    EXPECT_EQ(front.focusCount, 1);
    EXPECT_EQ(loaderEnd().flowControl(), FlowControl::XonXoff);
}

// Builds the Link on a FlowFailingLine, so turning terminal mode on throws inside the switch.
class TerminalModeErrorTest : public ::testing::Test {
  protected:
    TerminalModeErrorTest() {
        ensureCoreApplication();
        resetLoaderState();
        connectLines(line, board);
        board.open("board", kLineSettings);
        link = std::make_unique<Link>(line, front);
    }
    // The Link is destroyed before the shared loader state is reset, so that state is cleared only
    // after the Link that used it is gone.
    ~TerminalModeErrorTest() override {
        link.reset();
        resetLoaderState();
    }
    FakeFront front;
    FlowFailingLine line;
    MemoryLine board;
    std::unique_ptr<Link> link;
};

// Port 2 appears as COM2 in the message. The three CRLF-joined parts are the fixed text and the
// thrown error's words, and the same text is kept in sMsg.
TEST_F(TerminalModeErrorTest, ErrorShowsTheMessageClosesThePortAndFallsBackToProgrammedMode) {
    front.port = 2;
    peer(*link).OpenPort();
    // A reference into the shared loader state, so the test checks the very flag the error path
    // writes false into.
    bool& mode = loaderState().bTerminalMode;
    mode = true;
    peer(*link).SetTerminalMode(mode);

    EXPECT_FALSE(mode) << "the error path writes false back";
    EXPECT_FALSE(peer(*link).terminalModeApplied());
    EXPECT_FALSE(line.isOpen());
    EXPECT_EQ(front.portState, "Closed...");
    EXPECT_FALSE(peer(*link).timCommReceive().isActive());
    EXPECT_EQ(front.terminalCaption, "Enable Terminal mode");
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    const auto& box = front.boxes.boxes[0];
    EXPECT_EQ(box.icon, MessageIcon::Exclamation);
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(
        box.text,
        "Error communicating with COM2\r\nor other I/O problem\r\nError: flow control refused");
    EXPECT_EQ(loaderState().sMsg, box.text);
    EXPECT_EQ(lines(front.log),
              "\n--- Enabling terminal mode ---\n"
              "\n--- closing port ---\n"
              "\n--- Switching to programmed mode ---\n");
}

// With bDebug set, the SerialError leaves SetTerminalMode and no message box is shown.
TEST_F(TerminalModeErrorTest, ErrorPropagatesInDebugMode) {
    peer(*link).OpenPort();
    loaderState().bDebug = true;
    bool on = true;
    EXPECT_THROW(peer(*link).SetTerminalMode(on), SerialError);
    EXPECT_TRUE(front.boxes.boxes.empty());
}

// sendField("0x1234") puts four bytes on the line, least significant first: 34 12 00 00. With the
// 3 raw bytes before them the board gets 7 bytes. In debug mode neither call sends anything.
TEST_F(LineTest, SendTextPutsBytesUnchangedAndNothingInDebugMode) {
    peer(*link).OpenPort();
    peer(*link).SendText(QByteArray("A\x00\xff", 3));
    peer(*link).sendField("0x1234");
    EXPECT_EQ(boardReceived(), QByteArray("A\x00\xff\x34\x12\x00\x00", 7));
    loaderState().bDebug = true;
    peer(*link).SendText("U3");
    peer(*link).sendField("0x1234");
    EXPECT_EQ(boardReceived(), QByteArray());
}

// A send on a port never opened throws SerialError rather than being dropped quietly.
TEST_F(LineTest, SendTextOnAClosedPortIsAnError) {
    EXPECT_THROW(peer(*link).SendText("A"), SerialError);
}

// An empty field is no number, so sendField throws LinkError before anything reaches the board.
TEST_F(LineTest, SendFieldOfANonNumberIsAnError) {
    peer(*link).OpenPort();
    EXPECT_THROW(peer(*link).sendField(""), LinkError);
    EXPECT_EQ(boardReceived(), QByteArray());
}

// Each byte comes back as the character of the same code, so NUL gives QChar(0) and 0xE9 gives
// QChar(0xE9). Three reads empty the buffer.
TEST_F(LineTest, ReadCharTakesBufferedBytesOneAtATime) {
    peer(*link).OpenPort();
    loaderEnd().inject(QByteArray("5\x00\xe9", 3));
    EXPECT_EQ(peer(*link).ReadChar(), "5");
    EXPECT_EQ(peer(*link).ReadChar(), QString(QChar(0)));
    EXPECT_EQ(peer(*link).ReadChar(), QString(QChar(0xE9)));
    EXPECT_EQ(loaderEnd().bytesWaiting(), 0);
}

// Nothing is buffered when ReadChar starts. It waits on the link's clock until the board writes
// "R" 30 ms later.
TEST_F(LineTest, ReadCharWakesOnBytesThatArriveLater) {
    peer(*link).OpenPort();
    clock.callAfter(std::chrono::milliseconds(30), [&] { boardEnd().write("R"); });
    EXPECT_EQ(peer(*link).ReadChar(), "R");
}

// A pending cancel makes ReadChar return QChar(0) without taking the buffered "5", so bytesWaiting
// stays 1.
TEST_F(LineTest, ReadCharReturnsCodeZeroOnCancelWithoutReading) {
    peer(*link).OpenPort();
    loaderEnd().inject("5");
    link->stopSequence(Outcome::Cancelled, kCancelledByUser);
    EXPECT_EQ(peer(*link).ReadChar(), QString(QChar(0)));
    EXPECT_EQ(loaderEnd().bytesWaiting(), 1);

    link->clearStopCause();
    // Takes the buffered "5", so the next ReadChar finds nothing and has to wait, and the cancel
    // then comes during that wait.
    peer(*link).ReadChar();
    clock.callAfter(std::chrono::milliseconds(30),
                    [this] { link->stopSequence(Outcome::Cancelled, kCancelledByUser); });
    EXPECT_EQ(peer(*link).ReadChar(), QString(QChar(0))) << "a cancel raised while waiting";
}

// Losing the line during a wait throws SerialError, shows the port closed and enables the port
// selector again.
TEST_F(LineTest, ReadCharOnALostLineIsAnErrorInsteadOfAnEndlessWait) {
    peer(*link).OpenPort();
    clock.callAfter(std::chrono::milliseconds(30), [&] { boardEnd().simulateLoss(); });
    EXPECT_THROW(peer(*link).ReadChar(), SerialError);
    EXPECT_EQ(front.portState, "Closed...");
    EXPECT_TRUE(front.isEnabled(Control::ComPort));
}

// The comparison is exact and case-sensitive: "r" does not match "R". What came is logged before
// the verdict, and sRxChar keeps it either way.
TEST_F(LineTest, ExpectCharLogsWhatArrivedAndComparesExactly) {
    struct Case {
        QByteArray received;
        const char* expected;
        bool result;
        QString log;
    };
    const Case cases[] = {
        {"5", "5", true, "5"},
        {"r", "R", false, "rinvalid character received! Cancelling.\n"},
        {QByteArray(1, '\x02'), "\x02", true, QString(QChar(2))},
        {"t", "T", false, "tinvalid character received! Cancelling.\n"},
    };
    peer(*link).OpenPort();
    for (const auto& c : cases) {
        front.log.clear();
        loaderEnd().inject(c.received);
        EXPECT_EQ(peer(*link).ExpectChar(c.expected), c.result) << c.expected;
        EXPECT_EQ(lines(front.log), c.log) << c.expected;
        EXPECT_EQ(loaderState().sRxChar, QString::fromLatin1(c.received));
    }
    // A NUL the target did send is logged as it came.
    front.log.clear();
    loaderEnd().inject(QByteArray(1, '\0'));
    EXPECT_FALSE(peer(*link).ExpectChar("5"));
    EXPECT_EQ(lines(front.log), QString(QChar(0)) + "invalid character received! Cancelling.\n");

    front.log.clear();
    // Under a cancel no byte is read. sRxChar is QChar(0), but only the failure message is logged.
    link->stopSequence(Outcome::Cancelled, kCancelledByUser);
    EXPECT_FALSE(peer(*link).ExpectChar("5"));
    EXPECT_EQ(loaderState().sRxChar, QString(QChar(0))) << "no byte came";
    EXPECT_EQ(lines(front.log), "invalid character received! Cancelling.\n")
        << "the character that stands for no byte is not logged";
}

// Only the two-character mark "/n" becomes CRLF. A lone slash and a backslash-n pass through
// unchanged, and empty input logs nothing.
TEST_F(LineTest, LogStatusTurnsTheLineMarkIntoCrLf) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/n/nb", "a\r\n\r\nb"}, {"abc", "abc"}, {"/n--- x ---/n", "\r\n--- x ---\r\n"},
        {"a/b\\n", "a/b\\n"},     {"", ""},
    };
    for (const auto& [in, out] : cases) {
        front.log.clear();
        peer(*link).LogStatus(in);
        EXPECT_EQ(front.log, out) << in;
    }
}

// The time-out is 5000 ms normally and 10000 ms in debug mode; arming false stops the timer.
TEST_F(LineTest, ResponseTimeoutIntervalsAreFiveAndTenSeconds) {
    link->SetResponseTimeout(true);
    EXPECT_TRUE(peer(*link).timTimeOut().isActive());
    EXPECT_EQ(peer(*link).timTimeOut().interval(), 5000);
    link->SetResponseTimeout(false);
    EXPECT_FALSE(peer(*link).timTimeOut().isActive());
    loaderState().bDebug = true;
    link->SetResponseTimeout(true);
    EXPECT_EQ(peer(*link).timTimeOut().interval(), 10000);
    link->SetResponseTimeout(false);
}

// The seconds in the text follow the interval: 5000 ms gives 5 and 10000 ms gives 10, each after
// two spaces.
TEST_F(LineTest, TimeOutMessageNamesTheIntervalInWholeSeconds) {
    const std::pair<bool, const char*> cases[] = {
        {false, "No valid serial response received within  5 second\r\nAborting operation"},
        {true, "No valid serial response received within  10 second\r\nAborting operation"},
    };
    for (const auto& [debug, text] : cases) {
        front.boxes.boxes.clear();
        loaderState().bDebug = debug;
        // Clears the previous case's cancel, so the bCancel check reflects this tick only.
        link->clearStopCause();
        link->SetResponseTimeout(true);
        peer(*link).timTimeOut_Timer();
        link->SetResponseTimeout(false);
        EXPECT_TRUE(loaderState().bCancel);
        ASSERT_EQ(front.boxes.boxes.size(), 1u);
        EXPECT_EQ(front.boxes.boxes[0].text, text);
        EXPECT_EQ(front.boxes.boxes[0].title, "TimeOut");
        EXPECT_EQ(front.boxes.boxes[0].icon, MessageIcon::Exclamation);
    }
}

// onBox runs while the box counts as open. The three ticks inside it each set bCancel again but
// add no box. Once the box is closed, a new tick shows a second box.
TEST_F(LineTest, TimeOutShowsAtMostOneBoxWhileItIsOpen) {
    int ticksWhileOpen = 0;
    front.boxes.onBox = [&](const ScriptedDialogs::Box&) {
        // The box is "open": further intervals run out meanwhile.
        for (int k = 0; k < 3; ++k) {
            link->clearStopCause();
            peer(*link).timTimeOut_Timer();
            ticksWhileOpen += loaderState().bCancel ? 1 : 0;
        }
    };
    link->SetResponseTimeout(true);
    peer(*link).timTimeOut_Timer();
    link->SetResponseTimeout(false);
    EXPECT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_EQ(ticksWhileOpen, 3) << "each tick still raises the cancel request";

    front.boxes.onBox = nullptr;
    peer(*link).timTimeOut_Timer();
    EXPECT_EQ(front.boxes.boxes.size(), 2u) << "a later time-out shows its box again";
}

// Nothing arrives, so the armed time-out ends ReadChar with QChar(0) after exactly 5 s on the
// virtual clock, showing the TimeOut box once.
TEST_F(LineTest, ArmedTimeOutEndsAWaitForASilentTarget) {
    peer(*link).OpenPort();
    const auto armedAt = clock.now();
    link->SetResponseTimeout(true);
    EXPECT_EQ(peer(*link).ReadChar(), QString(QChar(0)));
    link->SetResponseTimeout(false);
    EXPECT_EQ(clock.now() - armedAt, std::chrono::seconds(5)) << "on the link's clock";
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_EQ(front.boxes.boxes[0].text,
              "No valid serial response received within  5 second\r\nAborting operation");
}

// Stopped (Ctrl-Z) for longer than the response time-out while the target
// had its time to answer: nothing could look at the line meanwhile, so the
// target still has the rest of its 5 s once the process goes on.
TEST_F(LineTest, TheTimeStoppedIsNoPartOfTheResponseTimeOut) {
    using namespace std::chrono_literals;
    // Worked: 1 s passes, the process is stopped for 8 s, then the remaining 4 s of the time-out
    // pass: 1 + 8 + 4 = 13 s between arming and the box.
    peer(*link).OpenPort();
    const auto armedAt = clock.now();
    link->SetResponseTimeout(true);
    clock.callAfter(1s, [this] { clock.stopFor(8s); });
    EXPECT_EQ(peer(*link).ReadChar(), QString(QChar(0)));
    link->SetResponseTimeout(false);
    EXPECT_EQ(clock.now() - armedAt, 13s) << "5 s of the process's own time";
    EXPECT_EQ(front.boxes.boxes.size(), 1u);
}

// 1024 of 8192 is 12.5 percent. With a total of 0 the progress is 0, and the panel still shows
// both counters.
TEST_F(LineTest, SentStatusShowsTheCountersAndPercent) {
    auto& st = loaderState();
    st.lBytesSent = 1024;
    st.lBytesTotal = 8192;
    peer(*link).timSentStatus_Timer();
    EXPECT_EQ(front.statusPanel, "bytes sent 1024 / 8192");
    EXPECT_FLOAT_EQ(front.progress, 12.5f);
    st.lBytesSent = 0;
    st.lBytesTotal = 0;
    peer(*link).timSentStatus_Timer();
    EXPECT_EQ(front.statusPanel, "bytes sent 0 / 0");
    EXPECT_FLOAT_EQ(front.progress, 0.0f);
    // The progress display is refreshed every 250 ms.
    EXPECT_EQ(peer(*link).timSentStatus().interval(), 250);
}

// While busy, cancel only raises bCancel. The port stays open and nothing is logged, so the
// running operation ends itself.
TEST_F(LineTest, CancelWhileBusyOnlyRaisesTheRequest) {
    peer(*link).OpenPort();
    loaderState().bBusy = true;
    link->cmdCancel_Click();
    EXPECT_TRUE(loaderState().bCancel);
    EXPECT_TRUE(loaderEnd().isOpen());
    EXPECT_EQ(front.log, "");
}

// When idle, cancel closes the port, leaves terminal mode and resets the buttons. StartPrimary is
// enabled only when slot 0 holds a file path.
TEST_F(LineTest, CancelWhileIdleClosesThePortAndResetsTheButtons) {
    for (bool slot0HasFile : {false, true}) {
        front.enabled.clear();
        front.log.clear();
        front.slotData[0].path = slot0HasFile ? "/tmp/primary.bin" : "";
        peer(*link).OpenPort();
        bool on = true;
        peer(*link).SetTerminalMode(on);
        front.log.clear();
        link->cmdCancel_Click();
        EXPECT_FALSE(loaderEnd().isOpen());
        EXPECT_EQ(front.isEnabled(Control::StartPrimary), slot0HasFile);
        EXPECT_FALSE(front.isEnabled(Control::URK));
        EXPECT_FALSE(front.isEnabled(Control::StartSecondary));
        // count shows that URK was set explicitly; the isEnabled check above shows it was set to
        // disabled.
        EXPECT_TRUE(front.enabled.count(Control::URK));
        EXPECT_FALSE(loaderState().bTerminalMode);
        EXPECT_EQ(lines(front.log),
                  "\n--- Closing port ---\n\n--- Switching to programmed mode ---\n");
    }
}

// On a closed port the pulse does nothing. On an open one DTR goes low and then high again, ending
// high.
TEST_F(LineTest, PulseDtrDropsAndRaisesDtr) {
    QList<bool> changes;
    QObject::connect(&boardEnd(), &MemoryLine::dtrChanged, [&](bool on) { changes << on; });
    link->PulseDtr();
    EXPECT_TRUE(changes.isEmpty()) << "closed port: nothing";
    peer(*link).OpenPort();
    link->PulseDtr();
    EXPECT_EQ(changes, (QList<bool>{false, true}));
    EXPECT_TRUE(loaderEnd().dtr());
}

// A target that holds XOFF at the close: the drain's bound is the time the
// line's rate needs and its margin, of the process's own time; stopped
// (Ctrl-Z) meanwhile, the bytes still have it once the process goes on.
TEST_F(LineTest, TheTimeStoppedIsNoPartOfTheDrainsRateBound) {
    using namespace std::chrono_literals;
    // setHeld keeps every byte from leaving. kDefaultLineRate bytes take one second at the line's
    // rate, plus the drain's one-second margin, so the bound is 2 s.
    peer(*link).OpenPort();
    loaderEnd().setHeld(true);
    // One second of the line's rate, and the drain's one-second margin.
    loaderEnd().write(QByteArray(qsizetype(kDefaultLineRate), 'x'));
    // Both stop predicates return false and the bound is left unset, so only the drain's own rate
    // bound ends it.
    WaitDeadline waits(clock, {});
    LinkProtocol protocol(loaderEnd(), clock, waits,
                          {[] { return false; }, [] { return false; }, {}});
    // The bytes are still held after the first pass, so both passes drain the same bytes. In the
    // stopped pass, a 10 s stop at 500 ms stretches 2 s to 12 s.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        if (stopped) clock.callAfter(500ms, [this] { clock.stopFor(10s); });
        const auto start = clock.now();
        // drainOutput returns how many bytes did not go out: here all of them.
        EXPECT_EQ(protocol.drainOutput(), qint64(kDefaultLineRate)) << "nothing went out";
        EXPECT_EQ(clock.now() - start, stopped ? 12s : 2s);
    }
}

// Stopped during the pulse: the board is still held low for the pulse's
// whole length of the process's own time once it goes on.
TEST_F(LineTest, TheTimeStoppedIsNoPartOfTheDtrPulse) {
    using namespace std::chrono_literals;
    // The stop begins 50 ms into the pulse. The gap between the two DTR changes is the 10 s stop
    // plus the whole kDtrPulseMs of running time.
    peer(*link).OpenPort();
    std::vector<Clock::TimePoint> changed;
    QObject::connect(&boardEnd(), &MemoryLine::dtrChanged, [&] { changed.push_back(clock.now()); });
    clock.callAfter(50ms, [this] { clock.stopFor(10s); });
    link->PulseDtr();
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[1] - changed[0], 10s + std::chrono::milliseconds(kDtrPulseMs));
}

// Asking a line for room may arm its wake-up (a QSerialPort line starts its
// room timer and keeps the writer waiting until the backlog is low), so a
// transfer asks once per turn of its wait and never again to size or send the
// piece it then writes.
class CountingLine : public MemoryLine {
  public:
    // Counts each request for room so the test can match requests against writes and sleeps.
    qint64 writeRoom() override {
        ++roomAsked;
        return MemoryLine::writeRoom();
    }
    void write(const QByteArray& bytes) override {
        ++writes;
        MemoryLine::write(bytes);
    }
    int roomAsked = 0;
    int writes = 0;
};

// Counts the sleeps of a wait; `onWait`, when set, stands for what comes
// while it sleeps.
class CountingClock : public VirtualClock {
  public:
    // When onWait is set it replaces the sleep, so the virtual clock does not move during that
    // wait.
    void waitForEvents(std::optional<TimePoint> until) override {
        ++sleeps;
        if (onWait) {
            onWait();
            return;
        }
        VirtualClock::waitForEvents(until);
    }
    int sleeps = 0;
    std::function<void()> onWait;
};

// Each turn of a transfer's wait asks for room once and then either writes a piece or sleeps. So
// the room requests must equal writes plus sleeps, for a line with ample room and for one that
// pushes back.
TEST(RoomTest, ACodeTransferAsksForRoomOncePerPieceItSendsOrSleep) {
    using namespace std::chrono_literals;
    ensureCoreApplication();
    struct Case {
        const char* name;
        qint64 capacity;  // 0: the line always has room
    };
    const Case cases[] = {{"ample room", 0}, {"a line that pushes back", 100}};
    QTemporaryDir dir;
    const QString path = dir.filePath("image.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray image(5000, 'x');
    file.write(image);
    file.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture::freshLoaderState();
        CountingLine line;
        MemoryLine board;
        connectLines(line, board);
        board.open("board", kLineSettings);
        line.setCapacity(c.capacity);
        CountingClock clock;
        QByteArray received;
        // The board takes what came a moment later, so a full line waits.
        QObject::connect(&board, &SerialLine::dataArrived,
                         [&] { clock.callAfter(1ms, [&] { received += board.read(0); }); });
        FakeFront front;
        front.slotData[kFlashImageSlot] = {true, path, "0x0", "0x1388"};
        Link link(line, front, clock);
        link.setWaitBound(10s);  // gives the wait a time to move the clock to
        peer(link).OpenPort();
        // Clears the requests made while opening, so only SendCode's requests are counted.
        line.roomAsked = 0;
        bool ok = false;
        peer(link).SendCode(kFlashImageSlot, ok);
        ASSERT_TRUE(ok);
        const int sleeps = clock.sleeps;
        EXPECT_EQ(line.roomAsked, line.writes + sleeps);
        // Lets the board take the rest, with at most 100 one-second waits that skip the counting
        // override.
        for (int turn = 0; turn < 100 && received.size() < image.size(); ++turn)
            clock.VirtualClock::waitForEvents(clock.now() + 1s);
        EXPECT_EQ(received, image);
        if (c.capacity > 0) {
            EXPECT_GT(sleeps, 0) << "the line never pushed back";
            // 5000 bytes through a 100-byte line need at least 50 writes.
            EXPECT_GE(line.writes, image.size() / c.capacity);
        }
    }
    resetLoaderState();
}

// The protocol's wait for room sleeps on its clock until the line takes
// more, a stop comes or the line closes.
TEST(RoomTest, TheWaitForRoomSleepsOnTheClockItIsGiven) {
    // The protocol's wait for room must sleep on the clock it was given, end on a stop, and never
    // wait on a closed line.
    ensureCoreApplication();
    MemoryLinePair pair;
    MemoryLine& line = *pair.loaderEnd;
    line.open("/dev/ttyFAKE1", kLineSettings);
    line.setCapacity(4);
    CountingClock clock;
    bool stop = false;
    WaitDeadline waits(clock, [](WaitDeadline::Kind, const QString&) {});
    LinkProtocol protocol(line, clock, waits, {[&] { return stop; }, [] { return false; }, {}});

    // "full" fills the 4-byte capacity. The board's read during the one sleep frees all 4 bytes,
    // so a 100-byte piece gets 4.
    line.write("full");
    clock.onWait = [&] { pair.boardEnd->read(0); };
    EXPECT_EQ(protocol.roomForPiece(100), 4);
    EXPECT_EQ(clock.sleeps, 1) << "room came while it slept on the clock";

    line.write("full");
    clock.sleeps = 0;
    // stop turns true on the third sleep, so send ends without room and "late" never reaches the
    // board.
    clock.onWait = [&] { stop = clock.sleeps == 3; };
    protocol.send("late");
    EXPECT_EQ(clock.sleeps, 3) << "a stop ends the wait without room";
    EXPECT_EQ(pair.boardEnd->read(0), "full") << "nothing goes out after the stop";

    // On a closed line the send throws SerialError at once, with no sleep.
    line.close();
    stop = false;
    clock.sleeps = 0;
    EXPECT_THROW(protocol.send("x"), SerialError);
    EXPECT_EQ(clock.sleeps, 0) << "a closed line has no room to wait for";
}

}  // namespace
}  // namespace vrx::test
