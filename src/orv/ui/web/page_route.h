// The way an embedded page's requests take to their server, for requests
// the program makes on the page's behalf (its check of the page's server):
// those must go the same way, or a proxy that is slow or down would make
// the page look cut off while its server looks well, or the other way round.
//
// The browser engine takes the application proxy of Qt's network layer (it
// reads it whenever it builds a network side, and notices later changes),
// but never for these hosts: host names without a dot (the engine puts its
// "local names" exemption beside Qt's proxy), "localhost" and names ending
// in ".localhost", loopback addresses and link-local addresses
// (169.254.0.0/16, fe80::/10). Qt's own rules differ: a name without a dot,
// "*.localhost" and link-local addresses go through the proxy there, and
// "localhost.<anything>" goes direct. So the program's requests are given
// their proxy explicitly.
#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QUrl>

namespace page_route {

// Whether the engine sends requests to `host` (a name or an address, IPv6
// with or without brackets) directly although an application proxy is set.
bool keptOffProxy(const QString& host);

// The proxy for a request to `url` that must go the way the page's own
// requests go: none for the hosts above, the application proxy otherwise;
// DefaultProxy (Qt decides) while the system's proxy settings are in use,
// which the engine reads on its own.
QNetworkProxy proxyFor(const QUrl& url);

}  // namespace page_route
