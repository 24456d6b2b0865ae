// Port names that are network addresses rather than device paths, as the
// serial library of the common flashing tools spells them:
//   rfc2217://HOST:PORT  telnet with the serial port control option (ser2net's
//                        "telnet(rfc2217)" accepter): speed, framing, DTR
//   socket://HOST:PORT   raw TCP: the bytes and nothing else
// HOST may be a name, an IPv4 address or an IPv6 address in brackets.
#pragma once

#include <QString>
#include <optional>

namespace vrx {

struct PortUrl {
    enum class Kind { Rfc2217, Socket };
    Kind kind = Kind::Rfc2217;
    QString host;
    quint16 port = 0;
};

// Whether `name` is meant as a network port (it has a scheme), well formed or not.
bool IsPortUrl(const QString& name);

// The parts of a network port name, or nullopt when it is not one of the two
// forms above (an unknown scheme, no port, a port out of range).
std::optional<PortUrl> ParsePortUrl(const QString& name);

}  // namespace vrx
