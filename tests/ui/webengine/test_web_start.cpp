#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include "orv/config/app_config.h"
#include "orv/ui/common/my_web_engine_page.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/shell/web_network_settle.h"

namespace {

// Reaches the page's navigation and window hooks.
class ProbePage : public MyWebEnginePage {
public:
    using MyWebEnginePage::acceptNavigationRequest;
    using MyWebEnginePage::createWindow;
};

// The files this process holds open.
QStringList openFiles() {
    QStringList files;
    QDirIterator it(QStringLiteral("/proc/self/fd"));
    while (it.hasNext()) files << QFileInfo(it.next()).symLinkTarget();
    return files;
}

}  // namespace

TEST(WebStartTest, DefaultProfileLivesUnderTheDataFolder) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    // What an earlier start left in the engine's own folder: its shader
    // cache goes before the engine starts (it made the engine's start-up
    // rebuild of the network side fall while the login page loaded); the
    // rest stays.
    const QString engine = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/QtWebEngine/Default";
    ASSERT_TRUE(engine.startsWith(data.path() + "/")) << engine.toStdString();
    ASSERT_EQ(AppInit::engineShaderCacheFolder(), engine + "/GPUCache");
    ASSERT_TRUE(QDir().mkpath(engine + "/GPUCache"));
    for (const QString& name : {engine + "/GPUCache/f_000001", engine + "/Cookies"}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier start");
    }
    app_config_t config(data.path().toStdString(), data.path().toStdString());
    AppInit::initWebEngine(config);
    // (The engine may make a new, empty cache there as it starts.)
    EXPECT_FALSE(QFileInfo::exists(engine + "/GPUCache/f_000001"));
    EXPECT_TRUE(QFileInfo::exists(engine + "/Cookies"));
    const QString folder = data.path() + "/orvdesk/webview";
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    EXPECT_EQ(profile->cachePath(), folder + "/cache");
    EXPECT_EQ(profile->persistentStoragePath(), folder + "/persistent");
    EXPECT_EQ(profile->downloadPath(), folder + "/download");
    EXPECT_EQ(profile->httpCacheType(), QWebEngineProfile::NoCache);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"));
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--single-process"));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));

    // The engine builds the profile's network side anew once it has emptied
    // the cache; the start-up waits for that, and the side in use then is
    // the one with the profile's folders (its cookie database is open).
    WebNetworkSettle* settle = AppInit::instance()->webNetwork();
    EXPECT_FALSE(settle->settled());
    QEventLoop loop;
    QObject::connect(settle, &WebNetworkSettle::settledNow, &loop, &QEventLoop::quit);
    QTimer::singleShot(WebNetworkSettle::timings().bound + 30000, &loop, &QEventLoop::quit);
    if (!settle->settled()) loop.exec();
    ASSERT_TRUE(settle->settled());
    // On a machine loaded to several times its cores the engine may rebuild
    // its network side only after the settle's bound (the start-up then goes
    // on without it): the cookie database is waited for as long as the
    // settle still listens for a late rebuild.
    const QString cookies = folder + "/persistent/Cookies";
    QElapsedTimer waited;
    waited.start();
    while (!settle->rebuildSeen() && !openFiles().contains(cookies) &&
           waited.elapsed() < WebNetworkSettle::timings().bound * 4) {
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
    }
    EXPECT_TRUE(openFiles().contains(cookies)) << openFiles().join(' ').toStdString();
}

// Clicked links never navigate the embedded page; links of other schemes are
// not handed to the desktop either. Other navigations go ahead.
TEST(WebStartTest, PageRefusesClickedLinksAndSharesOneChildPage) {
    // The engine starts as the program starts it.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    app_config_t config(data.path().toStdString(), data.path().toStdString());
    AppInit::setWebEngineEnvironment(config);
    ProbePage page;
    for (const char* url : {"file:///etc/passwd", "smb://server/share", "myapp://run"})
        EXPECT_FALSE(page.acceptNavigationRequest(QUrl(url), QWebEnginePage::NavigationTypeLinkClicked, true)) << url;
    EXPECT_TRUE(page.acceptNavigationRequest(QUrl("about:blank"), QWebEnginePage::NavigationTypeTyped, true));
    EXPECT_TRUE(page.acceptNavigationRequest(QUrl("about:blank"), QWebEnginePage::NavigationTypeReload, true));
    QWebEnginePage* child = page.createWindow(QWebEnginePage::WebBrowserTab);
    ASSERT_TRUE(child);
    EXPECT_EQ(page.createWindow(QWebEnginePage::WebDialog), child);
    EXPECT_TRUE(qobject_cast<MyWebEnginePage*>(child));
    EXPECT_EQ(child->parent(), &page);
}
