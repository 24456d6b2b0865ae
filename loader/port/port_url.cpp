/*
 * IsPortUrl only looks for "://", so a malformed address still counts as a network name.
 * ParsePortUrl accepts only the two full forms, case-insensitive in the scheme.
 */
#include "port/port_url.h"

#include <QRegularExpression>

namespace vrx {

bool IsPortUrl(const QString& name) {
    return name.trimmed().contains(QLatin1String("://"));
}

std::optional<PortUrl> ParsePortUrl(const QString& name) {
    static const QRegularExpression form(
        R"(^(rfc2217|socket)://(\[[0-9A-Fa-f:.]+\]|[^:/\[\]\s]+):(\d{1,5})/?$)",
        QRegularExpression::CaseInsensitiveOption);
    const auto match = form.match(name.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const int port = match.captured(3).toInt();
    // The pattern lets 0 and 65536..99999 through; this range check turns them away.
    if (port < 1 || port > 65535) return std::nullopt;
    PortUrl url;
    url.kind = match.captured(1).toLower() == QLatin1String("socket") ? PortUrl::Kind::Socket
                                                                      : PortUrl::Kind::Rfc2217;
    url.host = match.captured(2);
    // Brackets are stripped, so "[::1]" gives the host "::1".
    if (url.host.startsWith('[')) url.host = url.host.mid(1, url.host.size() - 2);
    url.port = quint16(port);
    return url;
}

}  // namespace vrx
