// The network line: the telnet framing, port URLs, and the line against a
// serial port server fixture that records what it is asked and plays kind or
// hostile.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <functional>

#include "link/loader_state.h"
#include "port/network_line.h"
#include "port/port_line.h"
#include "port/port_url.h"
#include "port/telnet_codec.h"
#include "tests/core_application.h"
#include "tests/link_virtual_clock.h"
#include "tests/telnet_server_fixture.h"

namespace vrx::test {
namespace {

using telnet::Event;

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

TEST(TelnetCodecTest, DecodesDataCommandsAndBrokenInputInEveryCut) {
    constexpr int IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253;
    struct Case {
        const char* name;
        QByteArray in;
        QByteArray data;
        int events;
        int malformed;
    };
    const Case cases[] = {
        {"plain data", "hello", "hello", 0, 0},
        {"doubled IAC is one data byte", bytes({'a', IAC, IAC, 'b'}), bytes({'a', 255, 'b'}), 0, 0},
        {"negotiation", bytes({'a', IAC, WILL, 44, 'b'}), "ab", 1, 0},
        {"subnegotiation with a doubled IAC", bytes({IAC, SB, 44, 101, IAC, IAC, IAC, SE, 'x'}),
         "x", 1, 0},
        {"NOP and go-ahead carry nothing", bytes({'a', IAC, 241, IAC, 249, 'b'}), "ab", 0, 0},
        {"unknown command after IAC", bytes({'a', IAC, 7, 'b'}), "ab", 0, 1},
        {"SE outside a subnegotiation", bytes({'a', IAC, SE, 'b'}), "ab", 0, 1},
        {"subnegotiation cut by a command", bytes({IAC, SB, 44, 1, IAC, DO, 3, 'z'}), "z", 1, 1},
        {"overlong subnegotiation",
         bytes({IAC, SB, 44}) + QByteArray(100, 'q') + bytes({IAC, SE, 'k'}), "k", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and cut into single bytes as a network may deliver it.
        for (const bool cut : {false, true}) {
            telnet::Decoder decoder;
            QByteArray data;
            std::vector<Event> events;
            if (cut) {
                for (const char b : c.in) decoder.feed(QByteArray(1, b), data, events);
            } else {
                decoder.feed(c.in, data, events);
            }
            EXPECT_EQ(data, c.data);
            EXPECT_EQ(int(events.size()), c.events);
            EXPECT_EQ(decoder.malformed(), c.malformed);
        }
    }
}

TEST(TelnetCodecTest, EncodingDoublesIacInDataAndSubnegotiations) {
    EXPECT_EQ(telnet::EscapeData(bytes({1, 255, 2, 255})), bytes({1, 255, 255, 2, 255, 255}));
    EXPECT_EQ(telnet::Subnegotiation(44, bytes({1, 0, 0, 0xff, 0})),
              bytes({255, 250, 44, 1, 0, 0, 255, 255, 0, 255, 240}));
    telnet::Decoder decoder;
    QByteArray data;
    std::vector<Event> events;
    decoder.feed(telnet::Subnegotiation(44, bytes({1, 0, 0, 0xff, 0})), data, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, bytes({1, 0, 0, 0xff, 0}));
}

TEST(PortUrlTest, AcceptsTheTwoFormsOnly) {
    struct Case {
        const char* text;
        bool valid;
        PortUrl::Kind kind;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"rfc2217://lab-host:4001", true, PortUrl::Kind::Rfc2217, "lab-host", 4001},
        {"socket://10.0.0.7:3001", true, PortUrl::Kind::Socket, "10.0.0.7", 3001},
        {"RFC2217://[::1]:65535", true, PortUrl::Kind::Rfc2217, "::1", 65535},
        {"rfc2217://host", false, {}, "", 0},
        {"rfc2217://host:0", false, {}, "", 0},
        {"rfc2217://host:65536", false, {}, "", 0},
        {"telnet://host:23", false, {}, "", 0},
        {"rfc2217://:4001", false, {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(IsPortUrl(c.text));
        const auto url = ParsePortUrl(c.text);
        ASSERT_EQ(url.has_value(), c.valid);
        if (!url) continue;
        EXPECT_EQ(url->kind, c.kind);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
    }
    EXPECT_FALSE(IsPortUrl("/dev/ttyUSB0"));
}

class NetworkLineTest : public ::testing::Test {
  protected:
    NetworkLineTest() {
        ensureCoreApplication();
        loaderState() = LoaderState{};
    }
    ~NetworkLineTest() override { loaderState() = LoaderState{}; }

    // Turns the event loop until `done`, with a safety net for a broken build.
    static bool turnUntil(const std::function<bool()>& done) {
        QElapsedTimer net;
        net.start();
        while (!done() && net.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return done();
    }

    // The open error of `line` opening `device`, or "" when it opened.
    static QString openError(SerialLine& line, const QString& device) {
        try {
            line.open(device, "115200,N,8,1");
        } catch (const SerialError& e) {
            return QString::fromLocal8Bit(e.what());
        }
        return QString();
    }

    // A kind server and a line on a virtual clock, so the far line's time
    // passes only when a test moves it.
    struct KindServerOnVirtualTime {
        TelnetServer server{TelnetServer::Play::Kind};
        VirtualClock clock;
        NetworkLine line{clock};
        KindServerOnVirtualTime() { line.setOpenLimit(std::chrono::hours(1)); }
    };
};

using Command = TelnetServer::Command;

TEST_F(NetworkLineTest, OpeningAsksForTheLocalPortsSettingsAndPurges) {
    TelnetServer server(TelnetServer::Play::Kind);
    NetworkLine line;
    line.open(server.url(), "115200,E,7,2");
    ASSERT_TRUE(line.isOpen());
    line.setFlowControl(FlowControl::XonXoff);
    line.setDtr(false);
    line.setDtr(true);
    line.setFlowControl(FlowControl::None);
    ASSERT_TRUE(turnUntil([&] { return server.commands.size() >= 12; }));
    // XON/XOFF is the line's own: the server's flow control stays off, in
    // terminal mode too.
    const std::vector<Command> expected = {
        {1, bytes({0, 1, 0xc2, 0})},  // speed 115200
        {2, bytes({7})},              // data bits
        {3, bytes({3})},              // even parity
        {4, bytes({2})},              // two stop bits
        {5, bytes({1})},              // no flow control out
        {5, bytes({14})},             // nor in
        {5, bytes({8})},              // DTR on
        {10, bytes({0x1e})},          // line state: errors and break
        {11, bytes({0xf0})},          // modem state
        {12, bytes({1})},             // purge what the server holds from the device
        {5, bytes({9})},              // the DTR pulse
        {5, bytes({8})},
    };
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(server.commands, expected);
    EXPECT_NEAR(line.lineRate(), 115200.0 / 11, 1e-6);
}

TEST_F(NetworkLineTest, DataCrossesUnchangedBothWaysAndNotificationsAreNotData) {
    const QByteArray all = [] {
        QByteArray b;
        for (int i = 0; i < 256; ++i) b.append(char(i));
        return b + bytes({255, 255, 250, 240});
    }();
    TelnetServer server(TelnetServer::Play::Kind);
    NetworkLine line;
    line.open(server.url(), "115200,N,8,1");
    line.write(all);
    ASSERT_TRUE(turnUntil([&] { return server.data.size() >= all.size(); }));
    EXPECT_EQ(server.data.toHex(' '), all.toHex(' '));

    server.sendData(all.left(100));
    server.sendRaw(telnet::Subnegotiation(telnet::kComPortOption, bytes({106, 0x10})));
    server.sendRaw(telnet::Subnegotiation(telnet::kComPortOption, bytes({107, 0xb0})));
    server.sendData(all.mid(100));
    ASSERT_TRUE(turnUntil([&] { return line.bytesWaiting() >= all.size(); }));
    EXPECT_EQ(line.read(0).toHex(' '), all.toHex(' '));
    EXPECT_EQ(line.lineState(), 0x10);
    EXPECT_EQ(line.modemState(), 0xb0);
}

TEST_F(NetworkLineTest, RawSocketCarriesBytesAsTheyAreAndSaysOnceThatItHasNoDtr) {
    TelnetServer server(TelnetServer::Play::Silent);
    NetworkLine line;
    QStringList notices;
    QObject::connect(&line, &SerialLine::notice, [&](const QString& t) { notices << t; });
    line.open(server.url("socket"), "115200,N,8,1");
    line.write(bytes({255, 255, 'x'}));
    line.setDtr(false);
    line.setDtr(true);
    line.setDtr(false);
    ASSERT_TRUE(turnUntil([&] { return server.data.size() >= 2; }));
    EXPECT_EQ(server.data, bytes({255, 'x'})) << "the fixture reads telnet: IAC IAC is one 0xFF";
    EXPECT_TRUE(server.commands.empty());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains("carries no DTR")) << notices[0].toStdString();
}

TEST_F(NetworkLineTest, HostileServersEndTheOpeningWithAClearError) {
    struct Case {
        TelnetServer::Play play;
        const char* says;
    };
    const Case cases[] = {
        {TelnetServer::Play::Refusing, "does not take serial port control (RFC 2217)"},
        {TelnetServer::Play::Silent, "(no answer)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        TelnetServer server(c.play);
        VirtualClock clock;
        NetworkLine line(clock);
        line.setOpenLimit(std::chrono::seconds(3));
        const QString error = openError(line, server.url());
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
        EXPECT_TRUE(error.contains("socket://127.0.0.1:" + QString::number(server.port())))
            << "points to the raw form: " << error.toStdString();
        EXPECT_FALSE(line.isOpen());
    }
}

// A server that sets the port to something other than asked, turns the
// client away with a reason, or closes at once: the port cannot be opened,
// and the error says what the server did.
TEST_F(NetworkLineTest, AServerThatDoesNotSetWhatWasAskedIsAPortThatCannotOpen) {
    struct Case {
        const char* name;
        TelnetServer::Play play;
        std::map<std::uint8_t, QByteArray> answers;
        QString says;
    };
    const Case cases[] = {
        {"speed",
         TelnetServer::Play::Kind,
         {{1, QByteArray::fromHex("00002580")}},
         "set speed 9600 (asked 115200)"},
        {"framing",
         TelnetServer::Play::Kind,
         {{2, "\x07"}, {3, "\x03"}, {4, "\x02"}},
         "set data size 7 (asked 8), parity even (asked none), stop size 2 (asked 1)"},
        {"turned away",
         TelnetServer::Play::Turning,
         {},
         "the server closed the connection, saying \"Port already in use\""},
        {"closing at once", TelnetServer::Play::Closing, {}, "the server closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetServer server(c.play);
        server.otherAnswers = c.answers;
        VirtualClock clock;
        NetworkLine line(clock);
        // Ended by the server, never by the bound.
        line.setOpenLimit(std::chrono::hours(1));
        const QString error = openError(line, server.url());
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
        EXPECT_FALSE(line.isOpen());
    }
}

TEST_F(NetworkLineTest, NothingListeningIsAPortThatCannotOpenWithAHint) {
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    PortLine line;
    for (const char* scheme : {"rfc2217", "socket"}) {
        const QString url = QString("%1://127.0.0.1:%2").arg(scheme).arg(port);
        const QString error = openError(line, url);
        EXPECT_TRUE(error.startsWith("cannot open " + url + ": ")) << error.toStdString();
        EXPECT_TRUE(error.contains(
            QString("Nothing answers on port %1 of 127.0.0.1: is ser2net running there?")
                .arg(port)))
            << error.toStdString();
    }
    EXPECT_TRUE(openError(line, "rfc2217://host-without-port").contains("not a port address"));
}

TEST_F(NetworkLineTest, MalformedCommandsAndAFloodLeaveDataFlowingAndMemoryFlat) {
    TelnetServer server(TelnetServer::Play::Kind);
    NetworkLine line;
    line.open(server.url(), "115200,N,8,1");
    server.sendRaw(bytes({'a', 255, 7, 'b', 255, 240, 'c'}));
    ASSERT_TRUE(turnUntil([&] { return line.bytesWaiting() >= 3; }));
    EXPECT_EQ(line.read(0), "abc");
    EXPECT_EQ(line.malformedFromServer(), 2);

    // Requests for options the line does not take, over and over: each is
    // declined once, so a server that repeats them cannot grow our output.
    const size_t before = server.negotiations.size();
    QByteArray requests;
    for (int round = 0; round < 20; ++round) {
        for (int option = 100; option < 200; ++option) {
            requests += telnet::Negotiation(telnet::kDo, std::uint8_t(option));
            requests += telnet::Negotiation(telnet::kWill, std::uint8_t(option));
        }
    }
    server.sendRaw(requests + "z");
    ASSERT_TRUE(turnUntil([&] { return line.bytesWaiting() >= 1; }));
    EXPECT_EQ(line.read(0), "z");
    ASSERT_TRUE(turnUntil([&] { return server.negotiations.size() >= before + 200; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(server.negotiations.size(), before + 200) << "one WONT and one DONT per option";

    const QByteArray chunk(65536, 'f');
    for (int i = 0; i < 40; ++i) server.sendData(chunk);  // far beyond the read-ahead
    turnUntil([&] { return line.bytesWaiting() >= kReadAhead; });
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_LE(line.bytesWaiting(), kReadAhead) << "held to the read-ahead";
    EXPECT_TRUE(line.isOpen());
}

// A connection that closes under an open line is the device going away. One
// that the server closes at once after a raw TCP opening (which has no
// negotiation a server could refuse a client in) is the server turning the
// client away: the loss's cause and the error say its words and, for a port
// in use, ser2net's way to take it over. A close the process sees only after
// it was stopped (Ctrl-Z) is still at once: the stop is not the connection's.
TEST_F(NetworkLineTest, AServerThatGoesAwayIsTheDeviceGoingAwayUnlessAtOnce) {
    const QString oneClient =
        "ser2net serves a port to one client at a time: end the other client's connection, "
        "or give the port ser2net's kickolduser option, so that a new client takes the port over";
    const QString inUse =
        "the server closed the connection at once, saying \"Port already in use\"\n" + oneClient;
    struct Case {
        const char* name;
        TelnetServer::Play play;
        std::chrono::seconds openFor;     // before the server closes
        std::chrono::seconds stoppedFor;  // the process, before it sees the close
        QString error;                    // of a write after the loss
        bool refused;                     // the error is the loss's cause
    };
    const Case cases[] = {
        {"went away later", TelnetServer::Play::Kind, std::chrono::seconds(5),
         std::chrono::seconds(0), "the device went away (the connection closed)", false},
        {"turned away", TelnetServer::Play::Turning, std::chrono::seconds(0),
         std::chrono::seconds(0), inUse, true},
        {"turned away, seen after a stop", TelnetServer::Play::Turning, std::chrono::seconds(0),
         std::chrono::seconds(10), inUse, true},
        {"closed silently", TelnetServer::Play::Closing, std::chrono::seconds(0),
         std::chrono::seconds(0),
         "the server closed the connection at once; another client may hold the port\n" + oneClient,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetServer server(c.play);
        VirtualClock clock;
        NetworkLine line(clock);
        bool lost = false;
        QObject::connect(&line, &SerialLine::lineLost, [&] { lost = true; });
        ASSERT_EQ(openError(line, server.url("socket")), "");
        clock.advance(c.openFor);
        clock.stopFor(c.stoppedFor);
        if (c.play == TelnetServer::Play::Kind) {
            ASSERT_TRUE(turnUntil([&] { return server.connected(); }));
            server.dropClient();
        }
        ASSERT_TRUE(turnUntil([&] { return lost; }));
        EXPECT_FALSE(line.isOpen());
        try {
            line.write("x");
            ADD_FAILURE() << "a write after the loss must fail";
        } catch (const SerialError& e) {
            EXPECT_EQ(QString(e.what()), c.error);
        }
        EXPECT_EQ(line.lossCause(), c.refused ? c.error : QString());
    }
}

// ser2net turns a second client of an rfc2217:// port away during the
// opening: the error says why, and how ser2net lets a new client in. Nothing
// goes to standard error meanwhile (Qt warns of writes to a closed socket).
TEST_F(NetworkLineTest, AServerThatTurnsTheClientAwaySaysWhyWithoutAQtWarning) {
    struct Case {
        TelnetServer::Play play;
        QString error;
    };
    const Case cases[] = {
        {TelnetServer::Play::Turning,
         "the server closed the connection, saying \"Port already in use\"\nser2net serves a "
         "port to one client at a time"},
        {TelnetServer::Play::Closing, "the server closed the connection"},
    };
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
    for (const Case& c : cases) {
        TelnetServer server(c.play);
        NetworkLine line;
        const QString error = openError(line, server.url());
        EXPECT_TRUE(error.startsWith("cannot open " + server.url() + ": " + c.error))
            << error.toStdString();
    }
    qInstallMessageHandler(before);
    EXPECT_EQ(warnings, QStringList{});
}

// The connection closing with bytes the far line had not carried yet: they
// went with it, and the line still says how many once it is gone.
TEST_F(NetworkLineTest, BytesTheFarLineHadNotCarriedAreCountedAtTheLoss) {
    KindServerOnVirtualTime fixture;
    auto& [server, clock, line] = fixture;
    ASSERT_EQ(openError(line, server.url("socket")), "");
    bool lost = false;
    QObject::connect(&line, &SerialLine::lineLost, [&] { lost = true; });
    line.write(QByteArray(1000, 'x'));
    ASSERT_TRUE(turnUntil([&] { return server.data.size() >= kNetworkInFlight; }));
    server.dropClient();
    ASSERT_TRUE(turnUntil([&] { return lost; }));
    EXPECT_GE(line.unsentBytes(), 999) << "the far line had carried none of them";
    line.close();
    EXPECT_GE(line.unsentBytes(), 999) << "still known after the close";
    ASSERT_EQ(openError(line, server.url("socket")), "");
    EXPECT_EQ(line.unsentBytes(), 0) << "a new opening starts afresh";
}

// The far line carries 11,520 bytes a second: the network taking bytes at
// once does not make room, only the far line's time does. The network gets
// no more than kNetworkInFlight bytes ahead of the far line; the rest waits
// in the line's queue and goes as the far line makes room.
TEST_F(NetworkLineTest, TheFarLinesRateIsThePace) {
    KindServerOnVirtualTime fixture;
    auto& [server, clock, line] = fixture;
    ASSERT_EQ(openError(line, server.url("socket")), "");
    const qint64 room = line.writeRoom();
    EXPECT_EQ(room, kWriteHighWater);
    line.write(QByteArray(room, 'x'));
    ASSERT_TRUE(turnUntil([&] { return server.data.size() >= kNetworkInFlight; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(server.data.size(), kNetworkInFlight) << "the rest waits for the far line";
    EXPECT_EQ(line.writeRoom(), 0) << "the far line has carried none of it";
    EXPECT_GE(line.unsentBytes(), room - 1);
    // The far line's time, in steps: each hands the network what it made room for.
    ASSERT_TRUE(turnUntil([&] {
        clock.advance(std::chrono::milliseconds(10));
        return server.data.size() >= room;
    }));
    EXPECT_EQ(server.data, QByteArray(room, 'x'));
    clock.advance(std::chrono::milliseconds(room * 1000 / 11520 + 1));
    EXPECT_EQ(line.unsentBytes(), 0);
    EXPECT_EQ(line.writeRoom(), kWriteHighWater);
}

}  // namespace
}  // namespace vrx::test
