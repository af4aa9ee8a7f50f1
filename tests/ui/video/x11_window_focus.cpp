// Windows that only inform (toasts, the exit hint, the clip player's overlay, the timeline's drag tip) under a window manager on
// a real X server: keys typed through the X server while one of them is up
// keep reaching the line edit the user types in, and a pop-up open beside
// it stays open when one appears. Keys and clicks are the X server's own
// (XTEST), so they go where the window manager put the focus.
#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <functional>
#include <memory>

#include "data_test_env.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/video/event/event_float_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/video/playback/time_line_parts.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/tips/full_screen_toolbar.h"
#include "screen_grab.h"
#include "x11_window_manager.h"

using data_test::wait_until;
using wm_test::XInput;

namespace {

// Where a key press goes: into a widget of `home`'s window, or of another
// window (the first such is named).
class KeyWatch : public QObject {
public:
    explicit KeyWatch(QWidget* home) : home_(home) { qApp->installEventFilter(this); }
    ~KeyWatch() override { qApp->removeEventFilter(this); }
    bool arrived() const { return home_keys_ > 0 || !strayed_.isEmpty(); }
    QString strayed() const { return strayed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
            QWidget* w = static_cast<QWidget*>(watched)->window();
            if (w == home_)
                ++home_keys_;
            else if (strayed_.isEmpty())
                strayed_ = QString::fromLatin1(w->metaObject()->className());
        }
        return false;
    }

private:
    QWidget* home_;
    int home_keys_ = 0;
    QString strayed_;
};

// Counts the events of one type that a widget receives.
struct EventCount : QObject {
    EventCount(QObject* target, QEvent::Type type) : type_(type) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) ++count;
        return false;
    }
    int count = 0;

private:
    QEvent::Type type_;
};

class InformingWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QString("xcb"), QGuiApplication::platformName());
        ASSERT_TRUE(x_.ready()) << "the X server has no XTEST extension";
        ASSERT_TRUE(wm_.start()) << "openbox (scripts/setup-deps.sh installs it)";

        page_.reset(new QWidget);
        page_->setWindowTitle(QStringLiteral("typing"));
        auto* layout = new QVBoxLayout(page_.get());
        edit_ = new QLineEdit(page_.get());
        date_ = new QDateEdit(QDate(2026, 12, 15), page_.get());
        date_->setCalendarPopup(true);
        layout->addWidget(edit_);
        layout->addWidget(date_);
        page_->setGeometry(200, 150, 700, 450);
        // The informing windows come later, to a window manager that is running.
        ASSERT_TRUE(wm_test::show_managed(x_, page_.get())) << "the page never came up under openbox";
        // Focus as a user gives it: a click into the line edit, handled
        // to its end (a press still on its way would close the pop-ups).
        EventCount releases(edit_, QEvent::MouseButtonRelease);
        x_.click(edit_->mapToGlobal(edit_->rect().center()));
        ASSERT_TRUE(wait_until([&] { return page_->isActiveWindow() && edit_->hasFocus() && releases.count > 0; }, 20000))
            << "the line edit never took the focus";
    }
    void TearDown() override {
        EscTip::hideTip();
        page_.reset();
        wm_.stop();
    }

    // Waits until `window` is shown and the window manager has taken it in.
    void waitManaged(QWidget* window) {
        ASSERT_TRUE(wait_until([&] { return screen_test::exposed(window) && x_.managed(window->winId()); }, 20000))
            << window->metaObject()->className() << " never came up";
    }

    // Taps the key of `keysym` and waits until a widget has it; fails
    // unless that widget is in `home`'s window.
    void tapInto(QWidget* home, xcb_keysym_t keysym) {
        const xcb_keycode_t code = x_.keycode(keysym);
        ASSERT_NE(0, code) << keysym;
        KeyWatch watch(home);
        x_.tap(code);
        ASSERT_TRUE(wait_until([&] { return watch.arrived(); }, 20000)) << "the key " << keysym << " never arrived";
        ASSERT_EQ(QString(), watch.strayed()) << "the key " << keysym << " went to another window";
    }
    // Types `text` (lower-case letters and digits), one key at a time.
    void type(const QString& text) {
        for (const QChar ch : text) {
            const QString before = edit_->text();
            tapInto(page_.get(), ch.unicode());
            if (HasFatalFailure()) return;
            ASSERT_TRUE(wait_until([&] { return edit_->text() == before + ch; }, 20000)) << edit_->text().toStdString();
        }
    }

    XInput x_;
    wm_test::Openbox wm_;
    std::unique_ptr<QWidget> page_;
    QLineEdit* edit_ = nullptr;
    QDateEdit* date_ = nullptr;
    orv_api api_;
    data_config_t cache_{&api_};
    VideoDataManager hub_{&cache_};
};

// Each informing window, made and shown over the page; the test ends it.
struct Informer {
    const char* name;
    std::function<QWidget*(QWidget* page, VideoDataManager* hub)> show;
};

const Informer kInformers[] = {
    {"toast over its parent",
     [](QWidget* page, VideoDataManager*) -> QWidget* {
         return ToastWidget::showToast(page, QStringLiteral("视频播放完毕，正在加载下一个视频"), 600000, true);
     }},
    {"toast on the main window",
     [](QWidget* page, VideoDataManager*) -> QWidget* {
         return ToastWidget::showToast(page, QStringLiteral("当前截图已保存至：/tmp/x.jpg"), 600000, false);
     }},
    {"exit hint",
     [](QWidget* page, VideoDataManager*) -> QWidget* {
         EscTip::showTip(page, 600000);
         return EscTip::current();
     }},
    {"clip player overlay",
     [](QWidget* page, VideoDataManager*) -> QWidget* {
         auto* overlay = new EventFloatWidget(nullptr);
         overlay->setGeometry(QRect(page->mapToGlobal(QPoint(40, 120)), QSize(600, 300)));
         overlay->setTitle(QStringLiteral("2026/12/15 10:00:00 移动侦测"));
         overlay->show();
         return overlay;
     }},
    {"drag time tip",
     [](QWidget* page, VideoDataManager*) -> QWidget* {
         auto* tip = new TimeFlowTip(page);
         tip->setText(QStringLiteral("10:00:00"));
         tip->move(page->mapToGlobal(QPoint(100, 200)));
         tip->show();
         return tip;
     }},
};

TEST_F(InformingWindows, KeysGoOnReachingTheLineEdit) {
    QString typed;
    for (const Informer& informer : kInformers) {
        SCOPED_TRACE(informer.name);
        QPointer<QWidget> window = informer.show(page_.get(), &hub_);
        ASSERT_TRUE(window);
        waitManaged(window);
        // Several keys: the window manager hands the focus round a little
        // after it took the window in.
        const QString word = QStringLiteral("camera55");
        type(word);
        if (HasFatalFailure()) return;
        typed += word;
        delete window;
    }
    EXPECT_EQ(typed, edit_->text());
}

TEST_F(InformingWindows, AnOpenPopupStaysOpen) {
    QMenu menu(page_.get());
    for (const char* text : {"第一", "第二", "第三", "第四"}) menu.addAction(QString::fromUtf8(text));
    const struct {
        const char* name;
        std::function<void()> open;
    } popups[] = {
        {"menu", [&] { menu.popup(edit_->mapToGlobal(QPoint(0, edit_->height()))); }},
        {"date picker", [&] { x_.click(date_->mapToGlobal(QPoint(date_->width() - 6, date_->height() / 2))); }},
    };
    const xcb_keysym_t kDown = 0xff54, kEscape = 0xff1b;
    for (const auto& popup : popups) {
        SCOPED_TRACE(popup.name);
        popup.open();
        ASSERT_TRUE(wait_until(
            [&] {
                QWidget* open = QApplication::activePopupWidget();
                return open && screen_test::exposed(open);
            },
            20000))
            << "the pop-up never opened";
        QPointer<QWidget> open = QApplication::activePopupWidget();
        QPointer<QWidget> toast =
            ToastWidget::showToast(page_.get(), QStringLiteral("视频播放完毕，正在加载下一个视频"), 600000, true);
        waitManaged(toast);
        // The user goes on in the pop-up (it moves through its items or
        // days); the window manager hands the focus round meanwhile.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(open && open->isVisible()) << "the pop-up closed when the toast appeared";
            tapInto(open, kDown);
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(open && open->isVisible()) << "the pop-up closed when the toast appeared";
        tapInto(open, kEscape);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(wait_until([&] { return !open || !open->isVisible(); }, 20000));
        delete toast;
    }
}

}  // namespace
