// Qt-side start-up of the program and the application-wide key filter.
//
// AppInit::start (run once by the program entry, after the QApplication
// exists) installs the key filter, the translators, the meta-types of
// queued signals, the proxy and the embedded browser's settings.
//
// The key filter turns keys into signals, once per key press (at its first
// delivery, however many objects the event then propagates to, and whatever
// modal loop the signals' receivers run before it does):
//   Escape                       keyPressed("esc"), consumed
//   Alt + Enter (keypad)/Return  keyPressed("alt+enter"), consumed
//   Enter (keypad) without Alt   keyPressed("enter") and keyPressedEx(first
//                                receiver, key, modifiers), not consumed
// Escape is left alone (no signal, not consumed) while a pop-up (menu, combo
// list) is open or while the active modal window is a message box, device
// information dialog, view-type dialog or file dialog, so that those close
// with Escape as usual. Return without Alt is never touched.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QKeyEvent;
class QTranslator;
class WebNetworkSettle;
class app_config_t;
struct proxy_config_t;

// Call first in main, before the QApplication exists: on a Wayland session
// with no platform chosen (QT_QPA_PLATFORM unset or empty), choose xcb, since
// the program's windows place themselves with move(), which Wayland ignores.
void preferXcbOnWayland();

class AppInit : public QObject {
    Q_OBJECT
public:
    static AppInit* instance();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The steps of start(), each usable alone.
    // Loads and installs the three translators (a file that does not load is
    // installed all the same); answers the files that loaded.
    QStringList installTranslators();
    const QList<QTranslator*>& translators() const { return translators_; }
    static void registerMetaTypes();
    static void applyProxy(const proxy_config_t& proxy);
    // Remote debugging only when the settings give a port; "--single-process"
    // engine flags; the default profile's folders under the data folder's
    // "webview" with no HTTP cache.
    static void initWebEngine(const app_config_t& config);
    // Whether the profile's network side has settled since initWebEngine or
    // the last clearing of its HTTP cache (the login page waits for it).
    WebNetworkSettle* webNetwork();
    // Where the engine keeps its shader cache (removed by initWebEngine
    // before the engine starts).
    static QString engineShaderCacheFolder();
    // The environment part of initWebEngine (remote debugging and engine
    // flags), which must happen before the engine starts.
    static void setWebEngineEnvironment(const app_config_t& config);

    // The class names of the modal windows that handle Escape themselves.
    static const QStringList& escapeWindowClasses();

    // Whether a key event sent to `receiver` ends in an embedded browser
    // view: the receiver is a part of one, or a window whose keyboard focus
    // is in one. The browser takes keypad Enter as Return by itself.
    static bool keyReachesWebView(const QObject* receiver);

signals:
    void keyPressed(const QString& key);
    void keyPressedEx(QObject* receiver, int key, Qt::KeyboardModifiers modifiers);
    void mainWndMoved();

public slots:
    void start();

private:
    AppInit() = default;

    // Identity of one key press across the objects it is delivered to.
    struct KeyPress {
        const QKeyEvent* event;
        int key;
        int modifiers;
        ulong timestamp;
        bool autoRepeat;
        quint32 scanCode;
        bool operator==(const KeyPress& o) const {
            return event == o.event && key == o.key && modifiers == o.modifiers && timestamp == o.timestamp &&
                   autoRepeat == o.autoRepeat && scanCode == o.scanCode;
        }
    };
    static KeyPress pressOf(const QKeyEvent* event);
    void remember(const KeyPress& press);
    // Runs `act` at the press's first delivery only.
    void actOnce(const QKeyEvent* event, const std::function<void()>& act);
    static bool escapeBelongsToWindow();

    QList<KeyPress> pressesInFlight_;
    WebNetworkSettle* webNetwork_ = nullptr;
    QList<QTranslator*> translators_;
};
