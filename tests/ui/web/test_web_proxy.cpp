// The embedded pages and the program's own check of a page's server go
// through the HTTP proxy of the settings, the same way, against a counting
// proxy on this machine in front of the simulator.
#include <QHostInfo>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/ui/acount/login_dialog.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/web/page_route.h"
#include "orv/ui/web/site_reach.h"
#include "web_test_env.h"

namespace {

// A made-up host name that resolves nowhere: only the proxy knows where it
// is, so a page of it that loads came through the proxy.
const char kProxiedHost[] = "orv-web.test";

// An HTTP proxy on 127.0.0.1 that takes absolute-URI requests for one host
// name to a port on 127.0.0.1, one request at a time per client connection,
// and keeps the request lines it got ("METHOD URL"). Requests for other
// hosts get 502 and go nowhere.
class CountingProxy : public QObject {
public:
    CountingProxy(QString host, quint16 upstreamPort) : host_(std::move(host)), upstreamPort_(upstreamPort) {
        server_.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* client = server_.nextPendingConnection()) serve(client);
        });
    }
    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server_.serverPort(); }
    const QStringList& seen() const { return seen_; }
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& line : seen_)
            if (line.startsWith(prefix)) ++n;
        return n;
    }

private:
    struct Link {
        // A socket tells of its end while it is taken down, as a plain
        // QAbstractSocket by then.
        QPointer<QAbstractSocket> client;
        QPointer<QAbstractSocket> upstream;
        QByteArray pending;     // from the client, not yet taken as a request
        QByteArray answerHead;  // the start of the upstream's answer
        bool busy = false;
    };

    void serve(QTcpSocket* client) {
        auto link = std::make_shared<Link>();
        link->client = client;
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, link]() {
            if (!link->client) return;
            link->pending += link->client->readAll();
            next(link);
        });
        QObject::connect(client, &QTcpSocket::disconnected, this, [link]() {
            if (link->upstream) link->upstream->abort();
            if (link->client) link->client->deleteLater();
        });
    }

    static void answer(const std::shared_ptr<Link>& link, const QByteArray& status) {
        link->client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        link->client->disconnectFromHost();
    }

    void next(const std::shared_ptr<Link>& link) {
        if (link->busy || !link->client) return;
        const int headEnd = link->pending.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        QList<QByteArray> lines = link->pending.left(headEnd).split('\n');
        for (QByteArray& l : lines) l = l.trimmed();
        const QList<QByteArray> first = lines.value(0).split(' ');
        if (first.size() != 3) return answer(link, "400 Bad Request");
        qint64 bodyLength = 0;
        QByteArray headers;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            if (name == "content-length") bodyLength = lines[i].mid(colon + 1).trimmed().toLongLong();
            if (name == "transfer-encoding") return answer(link, "501 Not Implemented");
            if (name == "connection" || name == "proxy-connection" || name == "keep-alive" ||
                name == "proxy-authorization")
                continue;
            headers += lines[i] + "\r\n";
        }
        const qint64 total = headEnd + 4 + bodyLength;
        if (link->pending.size() < total) return;
        const QByteArray body = link->pending.mid(headEnd + 4, int(bodyLength));
        link->pending.remove(0, int(total));
        const QUrl url(QString::fromLatin1(first[1]));
        seen_ << QString::fromLatin1(first[0]) + QLatin1Char(' ') + url.toString();
        if (url.scheme() != QLatin1String("http") || url.host() != host_) return answer(link, "502 Bad Gateway");

        link->busy = true;
        link->answerHead.clear();
        auto* upstream = new QTcpSocket(this);
        upstream->setProxy(QNetworkProxy::NoProxy);
        link->upstream = upstream;
        const QByteArray target = url.path(QUrl::FullyEncoded).toLatin1() +
                                  (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toLatin1() : QByteArray());
        const QByteArray request = first[0] + ' ' + (target.isEmpty() ? QByteArray("/") : target) + ' ' + first[2] +
                                   "\r\n" + headers + "Connection: close\r\n\r\n" + body;
        QObject::connect(upstream, &QTcpSocket::connected, upstream,
                         [upstream, request]() { upstream->write(request); });
        QObject::connect(upstream, &QTcpSocket::readyRead, this, [link, upstream]() {
            const QByteArray data = upstream->readAll();
            if (link->answerHead.size() < 4096) link->answerHead += data.left(4096);
            if (link->client) link->client->write(data);
        });
        QObject::connect(upstream, &QTcpSocket::disconnected, this,
                         [this, link, upstream]() { finish(link, upstream); });
        QObject::connect(upstream, &QAbstractSocket::errorOccurred, this, [this, link, upstream]() {
            if (upstream->state() == QAbstractSocket::UnconnectedState) finish(link, upstream);
        });
        upstream->connectToHost(QHostAddress::LocalHost, upstreamPort_);
    }

    void finish(const std::shared_ptr<Link>& link, QTcpSocket* upstream) {
        if (link->upstream != upstream) return;
        if (upstream->bytesAvailable() > 0 && link->client) link->client->write(upstream->readAll());
        link->upstream = nullptr;
        upstream->deleteLater();
        link->busy = false;
        if (!link->client) return;
        // An answer that ends with its connection (no length) must end the
        // client's connection too; any other keeps it for the next request.
        const int headEnd = link->answerHead.indexOf("\r\n\r\n");
        const QByteArray head = link->answerHead.left(headEnd < 0 ? link->answerHead.size() : headEnd).toLower();
        if (link->answerHead.isEmpty()) return answer(link, "502 Bad Gateway");
        if (head.contains("\nconnection: close")) {
            link->client->disconnectFromHost();
            return;
        }
        next(link);
    }

    QTcpServer server_;
    QString host_;
    quint16 upstreamPort_;
    QStringList seen_;
};

quint16 simPort() { return quint16(data_test::sim().http_port()); }

QString proxiedBase() { return QStringLiteral("http://%1:%2").arg(kProxiedHost).arg(simPort()); }

// What the program's check of the page's server says once it has an answer
// or a failure (no margin: an answer is "cut off" at once).
SiteReach::Verdict checkServer(const QUrl& page) {
    SiteReach reach(nullptr);
    reach.setConfirm(0);
    reach.begin(page);
    gui_test::waitFor(
        [&reach]() { return reach.verdict() == SiteReach::CutOff || reach.verdict() == SiteReach::Unreachable; },
        30000);
    return reach.verdict();
}

class WebProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        data_test::reset_sim();
        // The test holds only where the made-up name resolves nowhere.
        ASSERT_NE(QHostInfo::fromName(QString::fromLatin1(kProxiedHost)).error(), QHostInfo::NoError);
        proxy_.reset(new CountingProxy(QString::fromLatin1(kProxiedHost), simPort()));
        ASSERT_TRUE(proxy_->listen());
        web_test::shortenLoginSteps();
        acount::instance()->clear();
    }

    void TearDown() override {
        if (HasFailure()) {
            if (proxy_) std::fprintf(stderr, "proxy saw:\n  %s\n", qPrintable(proxy_->seen().join("\n  ")));
            web_test::printLog({"[login]", "[web]"});
        }
        dialog_.reset();
        web_test::restoreLoginSteps();
    }

    // The program's start-up as it runs, with the settings' proxy and the
    // platform's web host as given.
    void startProgram(const std::string& webHost, const std::string& cookieDomain) {
        app_config_t* cfg = app_config_t::instance();
        cfg->platform.web_host = webHost;
        cfg->platform.cookie_domain = cookieDomain;
        cfg->proxy.host = "127.0.0.1";
        cfg->proxy.port = proxy_->port();
        AppInit::instance()->start();
    }

    // The login dialog with its console page loaded and shown.
    void openLoginPage() {
        dialog_.reset(new LoginDialog(nullptr, ACOUNT_LOGIN_FIRST));
        dialog_->show();
        const bool shown = gui_test::waitFor(
            [this]() {
                return dialog_->currentPage() == LoginDialog::WebView &&
                       dialog_->webView()->title() == QLatin1String("KavroLumora") &&
                       dialog_->webView()->url().path() == QLatin1String("/console/");
            },
            60000);
        ASSERT_TRUE(shown) << "page " << dialog_->currentPage();
    }

    std::unique_ptr<CountingProxy> proxy_;
    std::unique_ptr<LoginDialog> dialog_;
};

// The platform named by a host name: the login page comes through the
// proxy, and so does the program's check of the page's server.
TEST_F(WebProxyTest, LoginPageAndItsServerCheckGoThroughTheSettingsProxy) {
    startProgram(proxiedBase().toStdString(), kProxiedHost);
    openLoginPage();
    EXPECT_GE(proxy_->count("GET " + proxiedBase() + "/console/"), 1) << proxy_->seen().join('\n').toStdString();
    // The simulator got the page from the proxy, addressed by the made-up name.
    const Json::Value pages = data_test::requests("/console/");
    ASSERT_GE(pages.size(), 1u);

    const int heads = proxy_->count("HEAD " + proxiedBase() + "/favicon.ico");
    EXPECT_EQ(checkServer(LoginDialog::loginUrl()), SiteReach::CutOff);
    EXPECT_GT(proxy_->count("HEAD " + proxiedBase() + "/favicon.ico"), heads)
        << proxy_->seen().join('\n').toStdString();
}

// Hosts the engine never sends through the application proxy: the page goes
// straight to them, and the program's check of the page's server must too,
// or a proxy's answer would stand for the server's (a page that cannot
// reach its server would then be taken for cut off and loaded again and
// again).
TEST_F(WebProxyTest, HostsKeptOffTheProxyAreCheckedTheWayThePageGoes) {
    startProgram(data_test::sim().base_url(), "127.0.0.1");
    // A loopback address, as before: the login page and the check go direct.
    openLoginPage();
    EXPECT_EQ(checkServer(LoginDialog::loginUrl()), SiteReach::CutOff);
    EXPECT_TRUE(proxy_->seen().isEmpty()) << proxy_->seen().join('\n').toStdString();

    struct Case {
        const char* host;
        bool loads;
    } cases[] = {
        // The engine takes names under "localhost" to this machine itself.
        {"orv-web.localhost", true},
        // A name without a dot: the engine asks no proxy for it, and it
        // resolves nowhere, so the page cannot load; nor can the check
        // reach the server (the proxy would have answered it).
        {"orvweb", false},
    };
    for (const Case& c : cases) {
        const QUrl url(QStringLiteral("http://%1:%2/console/").arg(QString::fromLatin1(c.host)).arg(simPort()));
        if (!c.loads) {
            ASSERT_NE(QHostInfo::fromName(url.host()).error(), QHostInfo::NoError) << c.host;
        }
        QWebEnginePage page;
        bool loaded = false, ok = false;
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool result) {
            loaded = true;
            ok = result;
        });
        page.load(url);
        ASSERT_TRUE(gui_test::waitFor([&]() { return loaded; }, 60000)) << c.host;
        EXPECT_EQ(ok, c.loads) << c.host;
        const SiteReach::Verdict verdict = checkServer(url);
        if (!c.loads) {
            EXPECT_EQ(verdict, SiteReach::Unreachable) << c.host;
        }
        EXPECT_TRUE(proxy_->seen().isEmpty()) << c.host << ": " << proxy_->seen().join('\n').toStdString();
    }
}

TEST(PageRouteTest, WhichHostsTheEngineKeepsOffTheProxy) {
    struct Case {
        const char* host;
        bool off;
    } cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"localhost.", true},
        {"orv.localhost", true},
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"::1", true},
        {"[::1]", true},
        {"169.254.10.20", true},
        {"fe80::1", true},
        {"[fe80::1]", true},
        {"febf::1", true},
        {"orvweb", true},
        {"intranet-host", true},
        {"ORVWEB", true},
        {"orv-web.test", false},
        {"orvweb.", false},
        {"localhost.example", false},
        {"notlocalhost.test", false},
        {"[2001:db8::1]", false},
        {"10.0.0.1", false},
        {"169.253.0.1", false},
        {"fec0::1", false},
        {"::ffff:10.0.0.1", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(page_route::keptOffProxy(QString::fromLatin1(c.host)), c.off) << c.host;
}

TEST(PageRouteTest, ProxyForARequestFollowsTheApplicationProxy) {
    const QNetworkProxy before = QNetworkProxy::applicationProxy();
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    const QNetworkProxy settings(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128);
    QNetworkProxy::setApplicationProxy(settings);
    EXPECT_EQ(page_route::proxyFor(QUrl("http://orv-web.test:80/favicon.ico")), settings);
    EXPECT_EQ(page_route::proxyFor(QUrl("http://orv.localhost:80/")).type(), QNetworkProxy::NoProxy);
    EXPECT_EQ(page_route::proxyFor(QUrl("http://[fe80::1]:80/")).type(), QNetworkProxy::NoProxy);
    EXPECT_EQ(page_route::proxyFor(QUrl("http://orvweb:80/")).type(), QNetworkProxy::NoProxy);
    // Qt would take this one past the proxy by itself; the engine does not.
    EXPECT_EQ(page_route::proxyFor(QUrl("http://localhost.example:80/")), settings);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    EXPECT_EQ(page_route::proxyFor(QUrl("http://orv-web.test:80/")).type(), QNetworkProxy::NoProxy);
    // With the system's settings the engine reads them itself; Qt is left
    // to read them too.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    EXPECT_EQ(page_route::proxyFor(QUrl("http://orv-web.test:80/")).type(), QNetworkProxy::DefaultProxy);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(before);
}

}  // namespace
