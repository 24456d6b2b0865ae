// Terminal mode of Link against the in-memory line: the display rules for
// received text, the receive timer and the awaited script text, typing, Alt+B,
// the terminal button and the debug send buttons.
#include "link/received_text.h"
#include "tests/link_fake_front.h"
#include "tests/link_test_peer.h"

namespace vrx::test {
namespace {

using TerminalTest = LinkFixture;

TEST_F(TerminalTest, ShowReceivedAppliesTheBackspaceLineFeedAndReturnRules) {
    struct Case {
        QString logBefore;
        QString chunk;
        QString logAfter;
    };
    const QString bs(QChar(8));
    const Case cases[] = {
        {"", "ab\r\nc", "ab\r\nc"},
        {"", "abc" + bs + "d", "abd"},
        {"xy", bs + "z", "xz"},       // a leading backspace eats the log's last char
        {"xy", bs + bs + "z", "xz"},  // further leading ones select the same char
        {"", bs + "z", "z"},          // empty log: nothing to select
        {"log", "\n\n\n", "log"},     // only line feeds: nothing added
        {"", "a\rb\r", "a\r\nb\r\n"},
        {"", "\r\r", "\r\n\r\n"},
        {"", "ab" + bs + bs + "c", "c"},
        {"q", "a" + bs + bs + "c", "c"},  // second backspace becomes leading
        {"", "\r\n", "\r\n"},
    };
    for (const auto& c : cases) {
        front.log = c.logBefore;
        QString text = c.chunk;
        peer(*link).ShowReceived(text);
        EXPECT_EQ(front.log, c.logAfter) << c.chunk.toStdString();
    }
}

// The awaited text is matched inside one chunk only, while the log takes every chunk: "log" and
// "in:" together never clear "login:", and the log ends as "log" + "in:" + "\r\nboard login: ",
// which reads "login:\r\nboard login: ".
TEST_F(TerminalTest, ReceiveTimerShowsTheChunkAndClearsTheAwaitedText) {
    peer(*link).OpenPort();
    loaderState().sWaitFor = "login:";
    loaderEnd().inject("log");
    peer(*link).timCommReceive_Timer();
    loaderEnd().inject("in:");
    peer(*link).timCommReceive_Timer();
    EXPECT_EQ(loaderState().sWaitFor, "login:") << "split across two chunks: not seen";
    loaderEnd().inject("\r\nboard login: ");
    peer(*link).timCommReceive_Timer();
    EXPECT_EQ(loaderState().sWaitFor, "");
    EXPECT_EQ(front.log, "login:\r\nboard login: ");

    // Matching is case-sensitive, so "login" in a chunk leaves "Login" awaited.
    loaderState().sWaitFor = "Login";
    loaderEnd().inject("login");
    peer(*link).timCommReceive_Timer();
    EXPECT_EQ(loaderState().sWaitFor, "Login") << "exact case";
}

// The board's bytes show as UTF-8 where they are UTF-8 and as Latin-1 where
// not, however the line cuts them into pieces: every cut of every case shows
// the same text, and no byte is lost.
TEST(ReceivedTextTest, ShowsUtf8AsItsCharactersAndOtherBytesAsLatin1InEveryCut) {
    // Each case pairs raw line bytes with the text they must show once every byte has been
    // decoded.
    struct Case {
        const char* name;
        QByteArray bytes;
        QString shown;
    };
    const Case cases[] = {
        {"ASCII", "ok\r\n", "ok\r\n"},
        {"UTF-8", "Gr\u00fc\u00dfe", QString::fromUtf8("Gr\u00fc\u00dfe")},
        {"three and four bytes", "\u20ac \U0001F600", QString::fromUtf8("\u20ac \U0001F600")},
        {"Latin-1", "Gr\xFC\xDF\x65", QString::fromLatin1("Gr\xFC\xDF\x65")},
        {"a lead byte without its rest", "\xC3x", QString::fromLatin1("\xC3x")},
        {"overlong and surrogate forms", "\xC0\x80\xED\xA0\x80",
         QString::fromLatin1("\xC0\x80\xED\xA0\x80")},
        {"a stray continuation byte", "a\x80\x62", QString::fromLatin1("a\x80\x62")},
    };
    // Every case is decoded again for each cut position from 0 to the full size, both ends
    // included. Cut 0 and the full size each leave one empty half.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (qsizetype cut = 0; cut <= c.bytes.size(); ++cut) {
            // Each cut gets a new decoder, so bytes held back in one cut cannot leak into the
            // next.
            ReceivedText decoder;
            QString shown = decoder.decode(c.bytes.left(cut));
            shown += decoder.decode(c.bytes.mid(cut));
            // The trailing "\n" is one more chunk after the bytes. Each cut must end with the
            // whole expected text plus that newline, so a lead byte held at a cut still comes out,
            // as its UTF-8 character or as Latin-1.
            shown += decoder.decode("\n");
            EXPECT_EQ(shown, c.shown + "\n") << "cut at " << cut;
        }
    }
    // An incomplete three-byte lead, E2 82, gives no text yet. reset() drops it, so a later "x"
    // comes out alone.
    ReceivedText decoder;
    EXPECT_EQ(decoder.decode("\xE2\x82"), "") << "held back until its rest comes";
    decoder.reset();
    EXPECT_EQ(decoder.decode("x"), "x") << "a new port forgets it";
}

// The two bytes of one UTF-8 character land in different timer ticks: C3 in the first and BC in
// the second. The log still shows that character once.
TEST_F(TerminalTest, ReceiveTimerShowsTheBoardsUtf8) {
    peer(*link).OpenPort();
    loaderEnd().inject("Gr\xC3");
    peer(*link).timCommReceive_Timer();
    loaderEnd().inject("\xBC\xC3\x9F\x65\r\n");
    peer(*link).timCommReceive_Timer();
    EXPECT_EQ(front.log, QString::fromUtf8("Gr\u00fc\u00dfe\r\n"));
}

// A tick with nothing waiting adds nothing to the log. After ClosePort, an injected byte stays
// unread.
TEST_F(TerminalTest, ReceiveTimerWithNothingWaitingDoesNothing) {
    peer(*link).OpenPort();
    peer(*link).timCommReceive_Timer();
    EXPECT_EQ(front.log, "");
    link->ClosePort();
    loaderEnd().inject("x");
    peer(*link).timCommReceive_Timer();
    EXPECT_EQ(front.log, "") << "a closed port is not read";
}

// KeyPress returns 0 in every case shown. Only terminal mode sends the key, and key 13 goes out as
// "\r".
TEST_F(TerminalTest, TypingSendsTheKeyOnlyInTerminalModeEvenInDebugMode) {
    EXPECT_EQ(link->txtStatus_KeyPress('a'), 0) << "closed port";
    peer(*link).OpenPort();
    EXPECT_EQ(link->txtStatus_KeyPress('b'), 0) << "programmed mode";
    EXPECT_EQ(boardReceived(), QByteArray());

    // The board gets "c\r" with debug mode on, so debug mode does not stop typing.
    bool on = true;
    peer(*link).SetTerminalMode(on);
    loaderState().bDebug = true;
    EXPECT_EQ(link->txtStatus_KeyPress('c'), 0);
    EXPECT_EQ(link->txtStatus_KeyPress(13), 0);
    EXPECT_EQ(boardReceived(), QByteArray("c\r"));
    EXPECT_EQ(front.log, "\r\n--- Enabling terminal mode ---\r\n") << "typed keys are not logged";
}

// A key the failing line would not take is not worth a box, but it is the
// outcome vrxload's terminal ends with.
TEST_F(TerminalTest, AKeyThatDidNotGoOutIsKeptAsTheFailure) {
    // Neither failed key raises a box. The failure is kept on the link as a PortFailure outcome,
    // with a cause naming the key that did not go out.
    peer(*link).OpenPort();
    bool on = true;
    peer(*link).SetTerminalMode(on);
    EXPECT_FALSE(link->keyFailure());
    loaderEnd().setWriteFails(true);
    EXPECT_EQ(link->txtStatus_KeyPress('x'), 0);
    EXPECT_EQ(link->txtStatus_KeyPress('y'), 0);
    ASSERT_TRUE(link->keyFailure());
    EXPECT_EQ(link->keyFailure()->kind, Outcome::PortFailure);
    EXPECT_TRUE(link->keyFailure()->cause.startsWith("a typed key did not go out: "));
    EXPECT_TRUE(front.boxes.boxes.empty());
}

// Plain B and Alt+C leave DTR alone. Alt+B changes DTR twice on the board end, one pulse.
TEST_F(TerminalTest, AltBPulsesDtrAndOtherKeysDoNothing) {
    int changes = 0;
    QObject::connect(&boardEnd(), &MemoryLine::dtrChanged, [&] { ++changes; });
    peer(*link).OpenPort();
    link->txtStatus_KeyDown(kKeyCodeB, 0);
    link->txtStatus_KeyDown('C', kShiftAlt);
    EXPECT_EQ(changes, 0);
    link->txtStatus_KeyDown(kKeyCodeB, kShiftAlt);
    EXPECT_EQ(changes, 2);
}

// The first click opens the port and switches terminal mode on, and the button caption offers to
// disable it.
TEST_F(TerminalTest, TerminalButtonOpensThePortAndTogglesTheMode) {
    link->cmdTerminal_Click();
    EXPECT_TRUE(loaderState().bTerminalMode);
    EXPECT_TRUE(loaderEnd().isOpen());
    EXPECT_EQ(front.terminalCaption, "Disable Terminal mode");

    // The 7 bytes of "pending" are injected before terminal mode is switched off. They are still
    // waiting after mode is switched on again, the port was opened only once, and the next tick
    // shows them.
    loaderEnd().inject("pending");
    link->cmdTerminal_Click();
    EXPECT_FALSE(loaderState().bTerminalMode);
    EXPECT_TRUE(loaderEnd().isOpen()) << "switching off keeps the port open";
    link->cmdTerminal_Click();
    EXPECT_EQ(loaderEnd().bytesWaiting(), 7) << "nothing discarded while the port stayed open";
    EXPECT_EQ(loaderEnd().openCount(), 1);
    peer(*link).timCommReceive_Timer();
    EXPECT_TRUE(front.log.endsWith("pending"));
}

// A refused device leaves the mode, the applied terminal state and the receive timer all off. It
// raises one error box naming COM1, and the caption still offers to enable terminal mode.
TEST_F(TerminalTest, TerminalButtonOnAMissingDeviceReportsAndStaysInProgrammedMode) {
    loaderEnd().setRefusedDevices({"/dev/ttyFAKE1"});
    link->cmdTerminal_Click();
    EXPECT_FALSE(loaderState().bTerminalMode);
    EXPECT_FALSE(peer(*link).terminalModeApplied());
    EXPECT_FALSE(peer(*link).timCommReceive().isActive());
    EXPECT_FALSE(loaderEnd().isOpen());
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_TRUE(front.boxes.boxes[0].text.startsWith(
        "Error communicating with COM1\r\nor other I/O problem\r\nError: "));
    EXPECT_EQ(front.boxes.boxes[0].title, "Error");
    EXPECT_EQ(front.terminalCaption, "Enable Terminal mode");
}

// cmdOutput_Click writes its text without switching debug on. cmdOut_Click writes "4" and switches
// debug on. All three writes reach the board in order as "4R4x".
TEST_F(TerminalTest, DebugSendWritesTheTextWhateverTheMode) {
    peer(*link).OpenPort();
    link->cmdOutput_Click("4R");
    EXPECT_FALSE(loaderState().bDebug);
    link->cmdOut_Click("4");
    EXPECT_TRUE(loaderState().bDebug) << "the waiting dialog's button switches debug mode on";
    link->cmdOutput_Click("x");
    EXPECT_EQ(boardReceived(), QByteArray("4R4x"));
}

// The error names the port from the front's selection, 3 giving COM3, and carries the closed-port
// write error.
TEST_F(TerminalTest, DebugSendOnAClosedPortShowsTheErrorForTheSelectedPort) {
    front.port = 3;  // never opened yet: the message names the selected port
    link->cmdOutput_Click("4R");
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_EQ(front.boxes.boxes[0].title, "Error");
    EXPECT_EQ(
        front.boxes.boxes[0].text,
        "Error communicating with COM3\r\nor other I/O problem\r\nError: write on a closed port");
}

// In terminal mode, Start Secondary logs a switch to programmed mode, sends the single byte "d",
// then logs terminal mode enabled again, and the mode ends on.
TEST_F(TerminalTest, StartSecondaryInTerminalModeSendsDAndReturnsToTerminalMode) {
    link->cmdTerminal_Click();
    front.log.clear();
    link->cmdStartSecondary_Click();
    EXPECT_EQ(boardReceived(), QByteArray("d"));
    EXPECT_TRUE(loaderState().bTerminalMode);
    EXPECT_EQ(lines(front.log),
              "\n--- Switching to programmed mode ---\n"
              "\n-- Starting Secondary Executable --\n"
              "\n--- Enabling terminal mode ---\n");
}

// On a closed port, Start Secondary logs only its start line and shows the closed-port write error
// in one box. It leaves terminal mode off and the port closed.
TEST_F(TerminalTest, StartSecondaryOnAClosedPortReportsAndStartsNoTerminal) {
    link->cmdStartSecondary_Click();
    ASSERT_EQ(front.boxes.boxes.size(), 1u);
    EXPECT_EQ(front.boxes.boxes[0].text,
              "Error communicating with COM1\r\nor other I/O problem\r\n"
              "Error: write on a closed port");
    EXPECT_FALSE(loaderState().bTerminalMode);
    EXPECT_FALSE(loaderEnd().isOpen());
    EXPECT_EQ(lines(front.log), "\n-- Starting Secondary Executable --\n");
}

}  // namespace
}  // namespace vrx::test
