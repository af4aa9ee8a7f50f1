/*
 * Picks the way out for a request from the host's text and address bits alone, with no name
 * lookup; the host test matters only while the system's proxy settings are not in use.
 */
#include "orv/ui/web/page_route.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>

namespace page_route {

bool keptOffProxy(const QString& host) {
    QString name = host.toLower();
    // QHostAddress parses IPv6 without brackets, so "[::1]" is cut to "::1" first.
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) name = name.mid(1, name.size() - 2);
    QHostAddress address;
    if (!address.setAddress(name)) {
        if (name.isEmpty()) return false;
        if (!name.contains(QLatin1Char('.'))) return true;
        // "localhost." is "localhost"; "host." is a name with a dot.
        if (name.endsWith(QLatin1Char('.'))) name.chop(1);
        return name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"));
    }
    if (address.isLoopback()) return true;
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4) return (ip4 & 0xffff0000u) == 0xa9fe0000u;  // 169.254.0.0/16
    const Q_IPV6ADDR ip6 = address.toIPv6Address();
    // Only the top two bits of the second byte count: 0xbf & 0xc0 is 0x80 and matches, 0xc0 does
    // not.
    return ip6[0] == 0xfe && (ip6[1] & 0xc0) == 0x80;  // fe80::/10
}

QNetworkProxy proxyFor(const QUrl& url) {
    if (QNetworkProxyFactory::usesSystemConfiguration()) return QNetworkProxy(QNetworkProxy::DefaultProxy);
    if (keptOffProxy(url.host())) return QNetworkProxy(QNetworkProxy::NoProxy);
    return QNetworkProxy::applicationProxy();
}

}  // namespace page_route
