// The telnet framing a serial port server speaks (RFC 854, with the serial
// port control option of RFC 2217 on top): data bytes with IAC (0xFF)
// doubled, option negotiation (IAC WILL/WONT/DO/DONT option) and
// subnegotiation (IAC SB option ... IAC SE).
//
// The decoder takes whatever a peer sends, a well-behaved server or not: an
// unknown command after IAC, a subnegotiation that never ends or an IAC out of
// place is counted as malformed and skipped, never grows a buffer beyond
// kMaxSubnegotiation bytes and never turns protocol bytes into data.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace vrx::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
// The first command byte; everything from here to kIac is a command.
inline constexpr std::uint8_t kFirstCommand = kSe;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// The longest subnegotiation kept; the serial port control's are a few bytes.
inline constexpr qsizetype kMaxSubnegotiation = 64;

// Data bytes as they go on the wire: IAC doubled.
QByteArray EscapeData(const QByteArray& data);
// IAC `verb` `option`.
QByteArray Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB `option` `payload` IAC SE, with IAC in the payload doubled.
QByteArray Subnegotiation(std::uint8_t option, const QByteArray& payload);

struct Event {
    enum class Kind { Negotiation, Subnegotiation };
    Kind kind = Kind::Negotiation;
    std::uint8_t verb = 0;  // kWill, kWont, kDo, kDont; kSb for a subnegotiation
    std::uint8_t option = 0;
    QByteArray payload;  // a subnegotiation's bytes after the option, IAC undoubled
};

class Decoder {
  public:
    // Decodes `bytes`: data goes to the end of `data`, everything else to `events`.
    void feed(const QByteArray& bytes, QByteArray& data, std::vector<Event>& events);
    // Protocol errors skipped so far.
    int malformed() const { return malformed_; }

  private:
    enum class State { Data, Iac, Verb, SbOption, Sb, SbIac };
    void command(std::uint8_t byte);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    Event sb_;
    bool sbOverflow_ = false;
    int malformed_ = 0;
};

}  // namespace vrx::telnet
