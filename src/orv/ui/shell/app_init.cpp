#include "orv/ui/shell/app_init.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMutex>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdint>
#include <string>

#include "orv/config/app_config.h"
#include "orv/net/orv_data.h"
#include "orv/ui/resources/orv_resources.h"
#include "orv/ui/shell/web_network_settle.h"
#include "orv/utils/app_utils.h"

namespace {

const char* const kTranslationFiles[] = {":/language/qt_zh_CN.qm", ":/language/widgets.qm",
                                         ":/language/qtwebengine.qm"};

// Presses remembered at once: a press plus the synthetic ones its handlers
// send while it is still being delivered.
constexpr int kMaxPressesInFlight = 8;

}  // namespace

void preferXcbOnWayland() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

AppInit* AppInit::instance() {
    static QMutex mutex;
    static std::atomic<AppInit*> single{nullptr};
    AppInit* current = single.load(std::memory_order_acquire);
    if (!current) {
        QMutexLocker lock(&mutex);
        current = single.load(std::memory_order_relaxed);
        if (!current) {
            current = new AppInit();
            single.store(current, std::memory_order_release);
        }
    }
    return current;
}

void AppInit::start() {
    initUiResources();
    qApp->installEventFilter(this);
    installTranslators();
    registerMetaTypes();
    app_config_t* config = app_config_t::instance();
    applyProxy(config->proxy);
    initWebEngine(*config);
}

QStringList AppInit::installTranslators() {
    QStringList loaded;
    for (const char* file : kTranslationFiles) {
        auto* translator = new QTranslator();
        if (translator->load(QString::fromLatin1(file))) loaded << QString::fromLatin1(file);
        QCoreApplication::installTranslator(translator);
        translators_.append(translator);
    }
    return loaded;
}

void AppInit::registerMetaTypes() {
    orv_register_meta_types();
    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<Qt::KeyboardModifiers>("Qt::KeyboardModifiers");
    qRegisterMetaType<QSystemTrayIcon::ActivationReason>("QSystemTrayIcon::ActivationReason");
    qRegisterMetaType<QMenu*>("QMenu*");
}

void AppInit::applyProxy(const proxy_config_t& proxy) {
    // The web engine takes this proxy for its pages as it builds its network
    // side, except for the hosts it keeps off every proxy; the program's own
    // requests about a page go the same way (see page_route.h).
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    if (!proxy.is_valid()) return;
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(proxy.host), quint16(proxy.port)));
}

void AppInit::setWebEngineEnvironment(const app_config_t& config) {
    const int port = config.web.remote_debugging_port;
    if (port > 0 && port <= 65535)
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray::number(port));
    else
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--single-process");
}

QString AppInit::engineShaderCacheFolder() {
    // The engine's own profile folder, where its GPU thread keeps its shader
    // cache whatever paths the profile is given later.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/QtWebEngine/Default/GPUCache");
}

WebNetworkSettle* AppInit::webNetwork() {
    if (!webNetwork_) webNetwork_ = new WebNetworkSettle(this);
    return webNetwork_;
}

void AppInit::initWebEngine(const app_config_t& config) {
    setWebEngineEnvironment(config);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // The no-cache type below makes the engine empty all of the profile's
    // caches, its shader cache among them, and rebuild the profile's network
    // side once that is done. A shader cache left by an earlier start takes
    // long to empty; removed here (it would be emptied anyway), the rebuild
    // comes as soon as on a first start.
    QDir(engineShaderCacheFolder()).removeRecursively();
    const QString folder = QString::fromStdString(get_app_data_dir(false)) + QStringLiteral("/webview");
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    // Nothing may touch the network before the rebuild that the cache type
    // below brings: what did would be lost with the old network side (see
    // WebNetworkSettle). Its watch starts first, so that its first probe is
    // bound to the network side that the engine makes for the clearing,
    // whenever the clearing ends.
    if (profile->httpCacheType() != QWebEngineProfile::NoCache) instance()->webNetwork()->start(profile);
    // The cache type goes first: each change of the cache type or of a folder
    // rebuilds the profile's network side, and the folders set while the
    // engine empties the cache that the type change drops are taken up in
    // one rebuild. Set the other way round, two network sides open the same
    // cookie database at once ("database is locked").
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    profile->setCachePath(folder + QStringLiteral("/cache"));
    profile->setPersistentStoragePath(folder + QStringLiteral("/persistent"));
    profile->setDownloadPath(folder + QStringLiteral("/download"));
}

const QStringList& AppInit::escapeWindowClasses() {
    static const QStringList names = {QStringLiteral("MessageBox"), QStringLiteral("DeviceInfoWidget"),
                                      QStringLiteral("CreateViewTypeWidget"), QStringLiteral("QFileDialog")};
    return names;
}

bool AppInit::escapeBelongsToWindow() {
    if (QApplication::activePopupWidget()) return true;
    const QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return false;
    for (const QString& name : escapeWindowClasses()) {
        if (modal->inherits(name.toLatin1().constData())) return true;
    }
    return false;
}

bool AppInit::keyReachesWebView(const QObject* receiver) {
    const QObject* target = receiver;
    if (auto* window = qobject_cast<const QWindow*>(receiver)) target = window->focusObject();
    // The view hands the keyboard to a widget of the engine's inside it;
    // a key sent to the view itself goes nowhere in the page.
    auto* widget = qobject_cast<const QWidget*>(target);
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (qobject_cast<QWebEngineView*>(w)) return true;
    return false;
}

AppInit::KeyPress AppInit::pressOf(const QKeyEvent* event) {
    return KeyPress{event,
                    event->key(),
                    int(event->modifiers()),
                    event->timestamp(),
                    event->isAutoRepeat(),
                    event->nativeScanCode()};
}

void AppInit::remember(const KeyPress& press) {
    if (pressesInFlight_.size() >= kMaxPressesInFlight) pressesInFlight_.removeFirst();
    pressesInFlight_.append(press);
}

void AppInit::actOnce(const QKeyEvent* event, const std::function<void()>& act) {
    const KeyPress press = pressOf(event);
    if (pressesInFlight_.contains(press)) return;
    remember(press);
    act();
    // A receiver may have run a modal loop (a dialog's exec) before the press
    // goes on to its other objects; the key went up meanwhile, and the press
    // was forgotten with the rest. It is still on its way: its next object
    // must not take it for a new press.
    if (!pressesInFlight_.contains(press)) remember(press);
}

bool AppInit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        // A key went up: the next press is a new one even when Qt builds it
        // at the same address.
        if (event->spontaneous()) pressesInFlight_.clear();
        return QObject::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);

    auto* key = static_cast<QKeyEvent*>(event);
    const int code = key->key();
    const bool alt = key->modifiers().testFlag(Qt::AltModifier);
    if (code == Qt::Key_Escape) {
        if (escapeBelongsToWindow()) return false;
        actOnce(key, [this] { emit keyPressed(QStringLiteral("esc")); });
        return true;
    }
    if (alt && (code == Qt::Key_Enter || code == Qt::Key_Return)) {
        actOnce(key, [this] { emit keyPressed(QStringLiteral("alt+enter")); });
        return true;
    }
    if (!alt && code == Qt::Key_Enter) {
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        actOnce(key, [&] {
            emit keyPressed(QStringLiteral("enter"));
            emit keyPressedEx(watched, code, modifiers);
        });
        return false;
    }
    return QObject::eventFilter(watched, event);
}
