/*
 * Builds outgoing telnet frames and decodes incoming bytes with a byte-by-byte state machine whose
 * state persists across feed() calls, so a command split between two reads still decodes. Data
 * bytes go to the caller's buffer, negotiations and finished subnegotiations become events, and
 * protocol errors only raise the malformed count.
 */
#include "port/telnet_codec.h"

namespace vrx::telnet {

QByteArray EscapeData(const QByteArray& data) {
    // Data without IAC comes back as is; otherwise the reserve is exact, one extra byte per IAC.
    if (!data.contains(char(kIac))) return data;
    QByteArray out;
    out.reserve(data.size() + data.count(char(kIac)));
    for (const char c : data) {
        out.append(c);
        if (std::uint8_t(c) == kIac) out.append(c);
    }
    return out;
}

QByteArray Negotiation(std::uint8_t verb, std::uint8_t option) {
    const char bytes[] = {char(kIac), char(verb), char(option)};
    return QByteArray(bytes, sizeof bytes);
}

QByteArray Subnegotiation(std::uint8_t option, const QByteArray& payload) {
    const char start[] = {char(kIac), char(kSb), char(option)};
    const char end[] = {char(kIac), char(kSe)};
    return QByteArray(start, sizeof start) + EscapeData(payload) + QByteArray(end, sizeof end);
}

void Decoder::feed(const QByteArray& bytes, QByteArray& data, std::vector<Event>& events) {
    for (const char c : bytes) {
        const auto byte = std::uint8_t(c);
        switch (state_) {
            case State::Data:
                if (byte == kIac)
                    state_ = State::Iac;
                else
                    data.append(c);
                break;
            case State::Iac:
                state_ = State::Data;
                // A doubled IAC (FF FF) yields one 0xFF data byte.
                if (byte == kIac) {
                    data.append(c);
                } else if (byte == kSb) {
                    state_ = State::SbOption;
                } else if (byte >= kWill && byte <= kDont) {
                    verb_ = byte;
                    state_ = State::Verb;
                } else {
                    command(byte);
                }
                break;
            case State::Verb:
                events.push_back({Event::Kind::Negotiation, verb_, byte, {}});
                state_ = State::Data;
                break;
            case State::SbOption:
                sb_ = {Event::Kind::Subnegotiation, kSb, byte, {}};
                sbOverflow_ = false;
                state_ = State::Sb;
                break;
            case State::Sb:
                if (byte == kIac) {
                    state_ = State::SbIac;
                } else if (sb_.payload.size() < kMaxSubnegotiation) {
                    sb_.payload.append(c);
                } else {
                    sbOverflow_ = true;
                }
                break;
            case State::SbIac:
                if (byte == kIac) {
                    if (sb_.payload.size() < kMaxSubnegotiation)
                        sb_.payload.append(c);
                    else
                        sbOverflow_ = true;
                    state_ = State::Sb;
                } else if (byte == kSe) {
                    // An overflowed subnegotiation is discarded whole and counts as one malformed.
                    if (sbOverflow_)
                        ++malformed_;
                    else
                        events.push_back(std::move(sb_));
                    sb_ = {};
                    state_ = State::Data;
                } else {
                    // IAC and a command inside a subnegotiation: the
                    // subnegotiation was cut short; the command stands.
                    ++malformed_;
                    sb_ = {};
                    // The command byte is fed again in state Iac, so it is handled as after a
                    // plain IAC; for IAC SB 44 1 IAC WILL 3, one malformed is counted, then WILL 3
                    // becomes an event.
                    state_ = State::Iac;
                    const char again = c;
                    feed(QByteArray(1, again), data, events);
                }
                break;
        }
    }
}

// NOP, data mark, break, go ahead and the like carry nothing for a serial
// line; anything below them is no command at all.
void Decoder::command(std::uint8_t byte) {
    // Bytes below kFirstCommand are no command, and SE outside a subnegotiation is out of place;
    // any other command is ignored silently.
    if (byte < kFirstCommand || byte == kSe) ++malformed_;
}

}  // namespace vrx::telnet
