/*
 * Exercises the application's start-up helpers through what can be seen from outside: signals,
 * environment variables, translated texts, the application proxy and a local socket. The key tests
 * share a window whose field has the focus; spies on the AppInit singleton record what the filter
 * announces, while a counter on the field records what the filter lets through. The other tests
 * set up an input, call one helper and compare the result, often from a table of cases. Much of
 * the state touched belongs to the whole process, so tests set it before the call and put it back
 * or clear it afterwards.
 */
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "orv/config/app_config.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/shell/broadcast_msg_helper.h"
#include "data_test_env.h"
#include "ui_test_util.h"

namespace {

// Counts the key presses that reach a widget.
class KeyCounter : public QObject {
public:
    int presses = 0;
    QList<int> keys;  // only these count; empty: every key
    // Returning false keeps the counter passive: the widget still gets the key, so counting does
    // not change what is being tested.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && (keys.isEmpty() || keys.contains(static_cast<QKeyEvent*>(e)->key())))
            ++presses;
        return false;
    }
};

// A window with a text field that has the focus, under the application key
// filter.
class KeyFilterFixture : public testing::Test {
protected:
    void SetUp() override {
        AppInit::registerMetaTypes();
        // Filters on the application run before filters on the receiving object. So editKeys
        // counts only the presses that AppInit let pass, which is what the fieldSees column
        // checks.
        qApp->installEventFilter(AppInit::instance());
        auto* layout = new QVBoxLayout(&window);
        edit = new QLineEdit(&window);
        layout->addWidget(edit);
        edit->installEventFilter(&editKeys);
        window.show();
        // Keys sent to the window are passed on to its focus widget, so the window is made active
        // and the field focused before a test sends the first key.
        QApplication::setActiveWindow(&window);
        edit->setFocus();
        // A widget has a window handle only once its native window exists, hence the check after
        // show(). The tests send keys straight to this handle.
        ASSERT_TRUE(window.windowHandle());
        ASSERT_EQ(window.focusWidget(), edit);
    }
    // AppInit's instance is not owned by the fixture and would go on filtering the keys of later
    // tests in this process.
    void TearDown() override { qApp->removeEventFilter(AppInit::instance()); }

    QWidget window;
    QLineEdit* edit = nullptr;
    // Declared after the window and so destroyed before it; Qt drops a destroyed filter object
    // from the field's filter list by itself.
    KeyCounter editKeys;
};

// Collects the first argument of each recorded emission in order, so one comparison checks the
// number, the content and the sequence of signals.
QStringList names(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& args : spy) out << args.at(0).toString();
    return out;
}

}  // namespace

// Each key gives its signal once per press, whether it comes through the
// window (window, then field, then the field's parents) or straight to the
// field, and only Escape and Alt+Enter are kept from the widgets.
TEST_F(KeyFilterFixture, OneSignalPerKeyPressAndWhatTheFieldSees) {
    // signalsExpected lists the keyPressed texts for one click. Qt tells the keypad's Key_Enter
    // from the main Key_Return: the first gives "enter", the second alone gives nothing, and with
    // Alt both give "alt+enter".
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList signalsExpected;
        bool fieldSees;
    } cases[] = {
        {"escape", Qt::Key_Escape, Qt::NoModifier, {"esc"}, false},
        {"alt+return", Qt::Key_Return, Qt::AltModifier, {"alt+enter"}, false},
        {"alt+keypad enter", Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, {"alt+enter"}, false},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, {"enter"}, true},
        {"return", Qt::Key_Return, Qt::NoModifier, {}, true},
        {"letter", Qt::Key_A, Qt::NoModifier, {}, true},
    };
    // The two routes differ in how many objects the filter sees the same press for. Through the
    // window it meets the window handle first and the field later, so a filter that announced
    // every sighting would give two signals there.
    for (bool throughWindow : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (throughWindow ? " through the window" : " to the field"));
            // New spies for each case start at zero; editKeys lives as long as the fixture and has
            // to be reset by hand.
            QSignalSpy keys(AppInit::instance(), &AppInit::keyPressed);
            QSignalSpy keysEx(AppInit::instance(), &AppInit::keyPressedEx);
            editKeys.presses = 0;
            editKeys.keys = {c.key};  // not the Alt key that the click presses first
            if (throughWindow)
                QTest::keyClick(window.windowHandle(), c.key, c.modifiers);
            else
                QTest::keyClick(edit, c.key, c.modifiers);
            EXPECT_EQ(names(keys), c.signalsExpected);
            EXPECT_EQ(editKeys.presses, c.fieldSees ? 1 : 0);
            if (c.signalsExpected == QStringList{"enter"}) {
                ASSERT_EQ(keysEx.count(), 1);
                // keyPressedEx names the object at which the press was first seen: the window
                // handle when the key came through the window, the field when it was sent there
                // directly.
                QObject* first = throughWindow ? static_cast<QObject*>(window.windowHandle()) : edit;
                EXPECT_EQ(keysEx.at(0).at(0).value<QObject*>(), first);
                EXPECT_EQ(keysEx.at(0).at(1).toInt(), int(Qt::Key_Enter));
                EXPECT_EQ(keysEx.at(0).at(2).value<Qt::KeyboardModifiers>(), c.modifiers);
            } else {
                EXPECT_EQ(keysEx.count(), 0);
            }
        }
    }
    editKeys.keys.clear();
    // Two presses in a row are two presses.
    QSignalSpy keys(AppInit::instance(), &AppInit::keyPressed);
    // Each click is a press and a release, so the second Escape is a new press and must not be
    // taken for a repeated sighting of the first.
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(keys.count(), 2);
}

// A receiver that answers the keypad Enter by sending Return to the first
// receiver (as the login dialog does) gets one "enter", and the Return it
// sends reaches the field.
TEST_F(KeyFilterFixture, ForwardedReturnDuringTheDeliveryIsNotASecondEnter) {
    QSignalSpy keys(AppInit::instance(), &AppInit::keyPressed);
    int forwarded = 0;
    // The lambda holds references to locals and the connection has no context object to end it, so
    // it must be disconnected before the test returns.
    const QMetaObject::Connection link = QObject::connect(
        AppInit::instance(), &AppInit::keyPressedEx, [&](QObject* receiver, int key, Qt::KeyboardModifiers modifiers) {
            if (key != Qt::Key_Enter) return;
            ++forwarded;
            // sendEvent delivers at once and does not take ownership, so an event on the stack is
            // enough. The Return therefore runs through the filter while the keypad Enter is still
            // being delivered, which is the nesting under test.
            QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, modifiers, QString(), false, 1);
            QCoreApplication::sendEvent(receiver, &ret);
        });
    QTest::keyClick(window.windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    QObject::disconnect(link);
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(names(keys), QStringList{"enter"});
    // The counter's key list is empty in this test, so both keys count: 1 for the Enter and 1 for
    // the Return.
    EXPECT_EQ(editKeys.presses, 2) << "the keypad Enter and the forwarded Return";
}

// A receiver that answers "enter" with a modal loop (as the demo page's OK
// does): the key goes up inside the loop, and the press, which goes on to
// the field only after the loop, is still the same press: one "enter", one
// loop, and the field still has the key.
TEST_F(KeyFilterFixture, KeyGoingUpInAReceiversModalLoopIsNoSecondPress) {
    QSignalSpy keys(AppInit::instance(), &AppInit::keyPressed);
    int loops = 0;
    const QMetaObject::Connection link =
        QObject::connect(AppInit::instance(), &AppInit::keyPressed, [&](const QString& key) {
            if (key != QLatin1String("enter")) return;
            ++loops;
            QDialog dialog(&window);
            // Arranged before exec(), because exec() does not return until the dialog is finished,
            // and it is this callback that finishes it.
            ui_test::whenModal([](QWidget* modal) {
                QTest::keyRelease(modal, Qt::Key_Enter, Qt::KeypadModifier);
                static_cast<QDialog*>(modal)->done(0);
            });
            dialog.exec();
        });
    // A press without its release: the release comes from the callback, inside the modal loop. A
    // keyClick here would send a second one after the loop.
    QTest::keyPress(window.windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    QObject::disconnect(link);
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(names(keys), QStringList{"enter"});
    EXPECT_EQ(editKeys.presses, 1);
}

// Escape belongs to pop-ups and to the modal windows that close with it;
// elsewhere it is the application's "esc".
TEST_F(KeyFilterFixture, EscapeRule) {
    // List equality compares order as well as content, so a class added, removed or moved in the
    // list shows up here.
    EXPECT_EQ(AppInit::escapeWindowClasses(),
              (QStringList{"MessageBox", "DeviceInfoWidget", "CreateViewTypeWidget", "QFileDialog"}));

    // A plain modal dialog: the filter takes Escape; the dialog stays open.
    {
        QSignalSpy keys(AppInit::instance(), &AppInit::keyPressed);
        QDialog dialog(&window);
        bool stillOpen = false;
        ui_test::whenModal([&](QWidget* modal) {
            QTest::keyClick(modal, Qt::Key_Escape);
            stillOpen = modal->isVisible();
            // Escape's usual effect on a dialog is reject(), which makes exec() return 0, and
            // accept() gives 1. The 7 can only come from this call, so it proves that Escape did
            // not end the dialog.
            static_cast<QDialog*>(modal)->done(7);
        });
        EXPECT_EQ(dialog.exec(), 7);
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(names(keys), QStringList{"esc"});
    }
    // Qt's file dialog: Escape closes it, nobody hears "esc".
    {
        QSignalSpy keys(AppInit::instance(), &AppInit::keyPressed);
        QFileDialog dialog(&window);
        // A native dialog would not be made of Qt widgets, so there would be nothing to send the
        // key to.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        ui_test::whenModal([&](QWidget* modal) {
            // Keys go to the child with the focus, as they would for a user, and to the dialog
            // itself when no child has it.
            QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
            QTest::keyClick(target, Qt::Key_Escape);
        });
        // The guard accepts where Escape rejects, so the two endings give different results. A
        // single-shot timer is inactive once it has fired, which makes isActive() a second proof.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &dialog, &QDialog::accept);  // never hang
        guard.start(5000);
        EXPECT_EQ(dialog.exec(), int(QDialog::Rejected));
        EXPECT_TRUE(guard.isActive()) << "closed by Escape, not by the guard";
        EXPECT_EQ(keys.count(), 0);
    }
    // An open menu: Escape closes it, nobody hears "esc".
    {
        QSignalSpy keys(AppInit::instance(), &AppInit::keyPressed);
        QMenu menu(&window);
        menu.addAction(QStringLiteral("一"));
        menu.popup(window.mapToGlobal(QPoint(10, 10)));
        // popup() returns at once, unlike exec(), so the test waits until the menu is the active
        // pop-up before it sends the key.
        ASSERT_TRUE(data_test::wait_until([&]() { return QApplication::activePopupWidget() == &menu; }));
        QTest::keyClick(&menu, Qt::Key_Escape);
        EXPECT_FALSE(menu.isVisible());
        EXPECT_EQ(keys.count(), 0);
    }
}

TEST(PlatformChoiceTest, XcbOnlyForWaylandSessionsWithoutAChoice) {
    // qgetenv gives an empty value for an unset variable too, so whether each one was set is kept
    // separately and decides between putting it back and unsetting it at the end.
    const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM");
    const bool hadPlatform = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
    const bool hadWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    // A platform already named wins: "offscreen" stays "offscreen" under "wayland-0". With neither
    // variable set, nothing is written and the platform stays unset.
    struct Case {
        const char* platform;  // null: unset
        const char* wayland;   // null: unset
        const char* expected;  // null: unset
    } cases[] = {
        {nullptr, "wayland-0", "xcb"},
        {"", "wayland-0", "xcb"},
        {"wayland", "wayland-0", "wayland"},
        {"offscreen", "wayland-0", "offscreen"},
        {nullptr, nullptr, nullptr},
        {nullptr, "", nullptr},
        {"xcb", nullptr, "xcb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.platform ? c.platform : "(unset)") << " / "
                                        << (c.wayland ? c.wayland : "(unset)"));
        if (c.platform)
            qputenv("QT_QPA_PLATFORM", c.platform);
        else
            qunsetenv("QT_QPA_PLATFORM");
        if (c.wayland)
            qputenv("WAYLAND_DISPLAY", c.wayland);
        else
            qunsetenv("WAYLAND_DISPLAY");
        preferXcbOnWayland();
        if (c.expected) {
            EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(c.expected));
        } else {
            // Asks whether the variable exists, since its value alone could not tell unset from
            // empty.
            EXPECT_FALSE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
        }
    }
    if (hadPlatform)
        qputenv("QT_QPA_PLATFORM", savedPlatform);
    else
        qunsetenv("QT_QPA_PLATFORM");
    if (hadWayland)
        qputenv("WAYLAND_DISPLAY", savedWayland);
    else
        qunsetenv("WAYLAND_DISPLAY");
}

TEST(AppInitTest, TranslatorsLoadAndTranslate) {
    // The returned list names the files that were loaded, and the comparison fixes their order as
    // well.
    const QStringList loaded = AppInit::instance()->installTranslators();
    EXPECT_EQ(loaded,
              (QStringList{":/language/qt_zh_CN.qm", ":/language/widgets.qm", ":/language/qtwebengine.qm"}));
    // The web engine's context menu reads Chinese too.
    EXPECT_EQ(QCoreApplication::translate("RenderViewContextMenuQt", "Back"), QStringLiteral("后退"));
    EXPECT_EQ(QCoreApplication::translate("RenderViewContextMenuQt", "Paste and match style"),
              QStringLiteral("粘贴并匹配格式"));
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Select All"), QStringLiteral("全选"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    // Installed translators apply to the whole application. Once they are removed, translate()
    // falls back to the source text, which the next check uses to show that none is left.
    for (QTranslator* t : AppInit::instance()->translators()) QCoreApplication::removeTranslator(t);
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Select All"), QStringLiteral("Select All"));
}

TEST(AppInitTest, MetaTypesForQueuedSignals) {
    AppInit::registerMetaTypes();
    // Queued connections look argument types up by the name written in the signal, so the names
    // themselves must be registered.
    for (const char* name : {"std::string", "int64_t", "uint64_t", "Qt::KeyboardModifiers"})
        EXPECT_NE(QMetaType::type(name), int(QMetaType::UnknownType)) << name;
    // The typedef's name must lead to the same id as the C++ type, or a queued argument would be
    // treated as a different type.
    EXPECT_EQ(QMetaType::type("uint64_t"), qMetaTypeId<uint64_t>());
    EXPECT_EQ(QMetaType::type("int64_t"), qMetaTypeId<int64_t>());
}

TEST(AppInitTest, ProxyOnlyWhenValid) {
    // The port cases mark both ends of the accepted range: 1 and 65534 are applied, 0 and 65535
    // are not.
    struct Case {
        const char* host;
        int port;
        bool applied;
    } cases[] = {
        {"127.0.0.1", 8080, true},     {"proxy.local", 1, true},  {"proxy.local", 65534, true},
        {"proxy.local", 65535, false}, {"proxy.local", 0, false}, {"", 8080, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.host << ":" << c.port);
        // Without this reset a refused case would see the proxy of the case before it: port 65535
        // comes right after 65534, which is applied to the same host.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        proxy_config_t proxy;
        proxy.host = c.host;
        proxy.port = c.port;
        AppInit::applyProxy(proxy);
        const QNetworkProxy now = QNetworkProxy::applicationProxy();
        if (c.applied) {
            EXPECT_EQ(now.type(), QNetworkProxy::HttpProxy);
            EXPECT_EQ(now.hostName(), QString::fromLatin1(c.host));
            EXPECT_EQ(now.port(), c.port);
        } else {
            EXPECT_EQ(now.type(), QNetworkProxy::NoProxy);
        }
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

// The debugging port opens only when the settings give one; a test web host
// no longer opens it.
TEST(AppInitTest, RemoteDebuggingOnlyFromTheSettings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The port may be a number or a string: "9300" is read as 9300. A value already in the
    // environment does not count as a setting, so the preset "9223" without a "web" section ends
    // up unset.
    struct Case {
        const char* json;  // the "web" section of config.json, or empty
        const char* webHost;
        const char* preset;  // QTWEBENGINE_REMOTE_DEBUGGING before, or null
        int port;
        const char* expected;  // null: unset
    } cases[] = {
        {"", "https://test.example.com", nullptr, 0, nullptr},
        {"", "https://latest.example.com", "9223", 0, nullptr},
        {R"("web": {"remote_debugging_port": 0},)", "https://test.example.com", nullptr, 0, nullptr},
        {R"("web": {"remote_debugging_port": 9223},)", "https://console.example.com", nullptr, 9223, "9223"},
        {R"("web": {"remote_debugging_port": "9300"},)", "https://console.example.com", nullptr, 9300, "9300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        {
            // The inner block closes the stream, so the file is completely written before the
            // configuration is loaded from it.
            std::ofstream out((dir.path() + "/config.json").toStdString());
            // Each "web" fragment brings its own trailing comma, so the text is valid JSON with or
            // without one.
            out << "{" << c.json << R"("orv": {"web_env": "online"}, "environments": {"online": {"web_host": ")"
                << c.webHost << "\"}}}";
        }
        app_config_t config(dir.path().toStdString(), dir.path().toStdString());
        config.load_program_config();
        EXPECT_EQ(config.platform.web_host, c.webHost);
        EXPECT_EQ(config.web.remote_debugging_port, c.port);
        if (c.preset)
            qputenv("QTWEBENGINE_REMOTE_DEBUGGING", c.preset);
        else
            qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        AppInit::setWebEngineEnvironment(config);
        if (c.expected)
            EXPECT_EQ(qgetenv("QTWEBENGINE_REMOTE_DEBUGGING"), QByteArray(c.expected));
        else
            EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"));
        // The flags are the same in every case, whether or not a debugging port is given.
        EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--single-process"));
    }
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

// The server's name is built from XDG_RUNTIME_DIR, so a temporary directory for each test keeps
// its socket apart from that of a running program and of the other tests.
class BroadcastFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved); }

    // Connects, sends `text`, and waits until the program hangs up.
    static bool send(const QByteArray& text) {
        // False means that no connection came within 3 s or that the other side did not hang up
        // within 5 s. Callers check their spies right after it returns, so they rely on the
        // message having been handled by the time of the hang-up.
        QLocalSocket socket;
        socket.connectToServer(BroadcastMsgHelper::serverName());
        if (!socket.waitForConnected(3000)) return false;
        socket.write(text);
        socket.flush();
        return data_test::wait_until([&]() { return socket.state() == QLocalSocket::UnconnectedState; }, 5000);
    }

    QTemporaryDir runtime;
    QByteArray saved;
};

TEST_F(BroadcastFixture, InstallerExitMessageReachesEveryHelper) {
    EXPECT_EQ(BroadcastMsgHelper::serverName(), runtime.path() + "/orvdesk.Setup.Exit");
    EXPECT_FALSE(BroadcastMsgHelper::isListening());
    // Both helpers share one listening socket. It opens with the first and must stay open until
    // the last is gone, which the isListening() checks follow step by step.
    auto* login = new BroadcastMsgHelper();
    auto* main = new BroadcastMsgHelper();
    ASSERT_TRUE(BroadcastMsgHelper::isListening());
    QSignalSpy loginExit(login, &BroadcastMsgHelper::exit);
    QSignalSpy mainExit(main, &BroadcastMsgHelper::exit);

    ASSERT_TRUE(send("orvdesk.Setup.Other"));
    ASSERT_TRUE(send("x"));
    EXPECT_EQ(loginExit.count() + mainExit.count(), 0);
    login->handleMessage(QByteArray());
    EXPECT_EQ(loginExit.count(), 0);

    // The login dialog closes (and drops its helper) when told to exit.
    QObject::connect(login, &BroadcastMsgHelper::exit, [&login]() {
        // The helper is still emitting its signal here, so it must not be deleted on the spot;
        // deleteLater() puts that off. The other helper must still get its exit although this one
        // is on its way out.
        login->deleteLater();
        login = nullptr;
    });
    ASSERT_TRUE(send("orvdesk.Setup.Exit"));
    EXPECT_EQ(mainExit.count(), 1);
    EXPECT_TRUE(login == nullptr);
    // Carries out the postponed deletion now, so the next check really runs with one helper left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(BroadcastMsgHelper::isListening()) << "the main window's helper still listens";
    delete main;
    EXPECT_FALSE(BroadcastMsgHelper::isListening());
    // The socket's file must go with the last helper.
    EXPECT_FALSE(QFile::exists(BroadcastMsgHelper::serverName()));
}

TEST_F(BroadcastFixture, StaleSocketFileIsReplaced) {
    {
        // Puts an ordinary file where the socket belongs, as if an earlier run had left something
        // there. The block closes it before the helper starts to listen.
        std::ofstream stale(BroadcastMsgHelper::serverName().toStdString());
        stale << "left over";
    }
    BroadcastMsgHelper helper;
    EXPECT_TRUE(BroadcastMsgHelper::isListening());
    QSignalSpy exit(&helper, &BroadcastMsgHelper::exit);
    // The line break at the end must not keep the message from being recognised.
    ASSERT_TRUE(send("orvdesk.Setup.Exit\n"));
    EXPECT_EQ(exit.count(), 1);
}
