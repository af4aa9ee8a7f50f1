// The split picker's 新增窗口分割 dialog under a window manager (openbox) on
// a real X server, as a user meets it: opened by a click on the picker's "+",
// with the program's key filter on the application. While the dialog is
// open the picker stays above the main window; Escape in the dialog acts as
// 取消 and leaves the picker open; Return and keypad Enter press the button
// drawn as the default (保存并使用) wherever the focus is, 取消 included.
// Keys and clicks are the X server's own (XTEST), so they go where the
// window manager put the focus.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "data_test_env.h"
#include "orv/config/user_config.h"
#include "orv/ui/common/popup_placement.h"
#include "orv/ui/resources/orv_resources.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/view_type_manager.h"
#include "orv/ui/video/view_type_select_widget.h"
#include "screen_grab.h"
#include "x11_window_manager.h"

using data_test::wait_until;
using screen_test::Backdrop;
using wm_test::XInput;

namespace {

constexpr xcb_keysym_t kEscape = 0xff1b, kReturn = 0xff0d, kKeypadEnter = 0xff8d;

// A main window that shows the backdrop's stripes where nothing covers it.
class StripedMain : public QMainWindow {
public:
    StripedMain() {
        setCentralWidget(new Backdrop(QRect()));
        setGeometry(80, 60, 1000, 640);
    }
};

// Runs `step` once, from inside whatever event loop runs when a visible
// 新增窗口分割 dialog is up and the window manager has it (the dialog runs a
// loop of its own).
class WhenDialog : public QObject {
public:
    WhenDialog(XInput& x, std::function<void(CreateViewTypeWidget*)> step) : x_(x), step_(std::move(step)) {
        connect(&poll_, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<CreateViewTypeWidget*>(w);
                if (!dialog || !screen_test::exposed(dialog) || !x_.managed(dialog->winId())) continue;
                poll_.stop();
                step_(dialog);
                done = true;
                return;
            }
        });
        poll_.start(20);
    }
    bool done = false;

private:
    XInput& x_;
    std::function<void(CreateViewTypeWidget*)> step_;
    QTimer poll_;
};

// The splits the picker sends.
struct Changes : QObject {
    explicit Changes(ViewTypeSelectWidget* picker) {
        connect(picker, &ViewTypeSelectWidget::viewTypeChange, this, [this](QString, int, int r, int c) {
            ++count;
            rows = r;
            cols = c;
        });
    }
    int count = 0, rows = 0, cols = 0;
};

class SplitDialog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QString("xcb"), QGuiApplication::platformName());
        ASSERT_TRUE(x_.ready()) << "the X server has no XTEST extension";
        ASSERT_TRUE(wm_.start()) << "openbox (scripts/setup-deps.sh installs it)";
        initUiResources();
        QFile css(QStringLiteral(":/files/stylesheet.css"));
        ASSERT_TRUE(css.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
        // As the program runs: Escape and keypad Enter pass the key filter first.
        qApp->installEventFilter(AppInit::instance());

        user_.user_folder = dir_.path() + "/10001";
        ASSERT_EQ(0, mkdir(user_.user_folder.c_str(), 0700));
        views_.reset(new ViewTypeManager(&user_));
        ASSERT_TRUE(wm_test::show_managed(x_, &main_)) << "the main window never came up";
        // The picker as the live page has it: a child of the page, above the
        // split button near the window's bottom right.
        picker_ = new ViewTypeSelectWidget(main_.centralWidget(), views_.get());
        split_ = new QPushButton(QStringLiteral("分割"), main_.centralWidget());
        split_->setGeometry(main_.centralWidget()->width() - 160, main_.centralWidget()->height() - 50, 100, 32);
        split_->show();
        QObject::connect(split_, &QPushButton::clicked, picker_, [this] {
            picker_->show();
            picker_->setCurrent(QString(), 4, -1);
            placePopup(picker_, split_, PopupSide::Above, 0, Qt::AlignHCenter);
        });
    }
    void TearDown() override {
        qApp->removeEventFilter(AppInit::instance());
        delete picker_;
        qApp->setStyleSheet(QString());
        wm_.stop();
    }

    // Opens the picker as the live page does on a click of its split button,
    // and waits until it has the focus.
    void openPicker() {
        x_.click(x_.onScreen(split_).center());
        ASSERT_TRUE(wait_until(
            [&] { return screen_test::exposed(picker_) && x_.managed(picker_->winId()) && picker_->isActiveWindow(); },
            20000))
            << "the picker never came up with the focus";
    }

    // The picker's "+" clicked as a user clicks it; `inDialog` runs while
    // the dialog is up and must close it. Answers when the dialog is gone
    // and the picker's click has returned.
    void createThroughDialog(const std::function<void(CreateViewTypeWidget*)>& inDialog) {
        QPushButton* plus = picker_->button("btnCreate");
        ASSERT_NE(nullptr, plus);
        ASSERT_TRUE(plus->isVisible());
        bool returned = false;
        QObject::connect(plus, &QPushButton::clicked, picker_, [&] { returned = true; });
        WhenDialog when(x_, inDialog);
        x_.click(x_.onScreen(plus).center());
        ASSERT_TRUE(wait_until([&] { return when.done && returned; }, 30000)) << "the dialog never came up and went";
    }

    // Taps a key through the X server.
    void tap(xcb_keysym_t keysym) {
        const xcb_keycode_t code = x_.keycode(keysym);
        ASSERT_NE(0, code) << keysym;
        x_.tap(code);
    }

    // Fills the dialog's fields with a valid split.
    static void fill(CreateViewTypeWidget* d, const char* name) {
        d->findChild<QLineEdit*>(QStringLiteral("editName"))->setText(QString::fromUtf8(name));
        d->findChild<QLineEdit*>(QStringLiteral("editRow"))->setText(QStringLiteral("2"));
        d->findChild<QLineEdit*>(QStringLiteral("editCol"))->setText(QStringLiteral("3"));
    }

    // Who is above whom in the window manager's stacking order, bottom to top.
    std::string stacking(CreateViewTypeWidget* dialog) {
        std::string out;
        for (WId id : x_.stacking()) {
            std::string name = QString::number(id, 16).toStdString();
            if (id == main_.winId()) name = "main";
            if (id == picker_->winId()) name = "picker";
            if (dialog && dialog->winId() == id) name = "dialog";
            out += (out.empty() ? "" : ", ") + name;
        }
        return out;
    }
    // Whether the screen shows the picker where it is: hardly any pixel there
    // has the main window's stripe colour.
    bool drawsPicker() {
        const QRect box = x_.onScreen(picker_);
        const QImage screen = screen_test::grab_screen(box);
        const int stripesAt = x_.onScreen(main_.centralWidget()).left();
        int all = 0, stripes = 0;
        for (int y = 0; y < screen.height(); y += 3)
            for (int x = 0; x < screen.width(); x += 3) {
                ++all;
                if (screen_test::near_colour(screen.pixel(x, y), Backdrop::colourAt(box.left() + x - stripesAt), 8))
                    ++stripes;
            }
        return all > 0 && stripes * 20 < all;
    }
    int level(WId window) {
        const std::vector<WId> order = x_.stacking();
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == window) return int(i);
        return -1;
    }

    XInput x_;
    wm_test::Openbox wm_;
    data_test::TempDir dir_;
    user_config_t user_{"/nonexistent"};
    std::unique_ptr<ViewTypeManager> views_;
    StripedMain main_;
    ViewTypeSelectWidget* picker_ = nullptr;
    QPushButton* split_ = nullptr;
};

TEST_F(SplitDialog, PickerStaysAboveTheMainWindowWhileItsDialogIsOpen) {
    ASSERT_NO_FATAL_FAILURE(openPicker());
    std::string order;
    bool above = false;
    createThroughDialog([&](CreateViewTypeWidget* dialog) {
        // The dialog has the focus once the window manager has stacked it.
        wait_until([&] { return dialog->isActiveWindow(); }, 20000);
        above = wait_until(
            [&] {
                const int picker = level(picker_->winId()), main = level(main_.winId()), d = level(dialog->winId());
                return main >= 0 && picker > main && d > picker;
            },
            10000);
        order = stacking(dialog);
        dialog->findChild<QPushButton*>(QStringLiteral("btnCommonCancel"))->click();
    });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(above) << "stacking, bottom to top: " << order;
    // 取消: the screen shows the picker again, not the main window's stripes
    // where it is.
    EXPECT_TRUE(wait_until([&] { return picker_->isVisible() && picker_->isActiveWindow() && drawsPicker(); }, 20000))
        << "the picker did not come back after 取消: stacking, bottom to top: " << stacking(nullptr);
}

TEST_F(SplitDialog, EscapeActsAsCancelAndLeavesThePickerOpen) {
    ASSERT_NO_FATAL_FAILURE(openPicker());
    const Changes changes(picker_);
    bool saved = true, closed = false;
    QString typed;
    createThroughDialog([&](CreateViewTypeWidget* dialog) {
        fill(dialog, "");
        if (!wait_until([&] { return dialog->isActiveWindow(); }, 20000)) return;
        // The user types a name, then thinks better of it.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("editName"));
        for (const char ch : std::string("esc")) {
            const QString before = name->text();
            tap(xcb_keysym_t(ch));
            if (!wait_until([&] { return name->text() == before + QLatin1Char(ch); }, 20000)) break;
        }
        typed = name->text();
        QPointer<CreateViewTypeWidget> d = dialog;
        tap(kEscape);
        closed = wait_until([&] { return !d || !d->isVisible(); }, 20000);
        if (d) saved = d->isSaved();
        if (!closed && d) d->findChild<QPushButton*>(QStringLiteral("btnCommonCancel"))->click();
    });
    if (HasFatalFailure()) return;
    EXPECT_EQ(QStringLiteral("esc"), typed);
    EXPECT_TRUE(closed) << "Escape did not close the dialog";
    EXPECT_FALSE(saved);
    EXPECT_EQ(0, changes.count);
    // The picker is back with the focus, and a key the user presses next goes
    // to it: it was not closed along with the dialog.
    EXPECT_TRUE(wait_until(
        [&] {
            return picker_->isVisible() && picker_->isActiveWindow() && level(picker_->winId()) > level(main_.winId()) &&
                   drawsPicker();
        },
        20000))
        << "the picker closed with the dialog: " << (picker_->isVisible() ? "shown" : "hidden") << ", "
        << (picker_->isActiveWindow() ? "active" : "not active") << "; stacking, bottom to top: " << stacking(nullptr);
    EXPECT_EQ(0, picker_->modalDepth());
}

TEST_F(SplitDialog, ReturnAndKeypadEnterPressTheDefaultButton) {
    const struct {
        const char* name;
        xcb_keysym_t key;
        const char* focus;  // the widget the user left the focus on
    } cases[] = {
        {"return in the name", kReturn, "editName"},
        {"return on cancel", kReturn, "btnCommonCancel"},
        {"keypad enter on cancel", kKeypadEnter, "btnCommonCancel"},
        {"return on close", kReturn, "btnClose"},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openPicker());
        const Changes changes(picker_);
        bool focused = false, closed = false, saved = false;
        const std::string name = "k" + std::to_string(made);
        createThroughDialog([&](CreateViewTypeWidget* dialog) {
            fill(dialog, name.c_str());
            if (!wait_until([&] { return dialog->isActiveWindow(); }, 20000)) return;
            auto* target = dialog->findChild<QWidget*>(QString::fromLatin1(c.focus));
            target->setFocus(Qt::TabFocusReason);
            focused = wait_until([&] { return target->hasFocus(); }, 20000);
            QPointer<CreateViewTypeWidget> d = dialog;
            tap(c.key);
            closed = wait_until([&] { return !d || !d->isVisible(); }, 20000);
            if (d) saved = d->isSaved();
            if (!closed && d) d->findChild<QPushButton*>(QStringLiteral("btnCommonCancel"))->click();
        });
        if (HasFatalFailure()) return;
        ASSERT_TRUE(focused);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(saved) << "another button than 保存并使用 took the key";
        ASSERT_EQ(1, changes.count);
        EXPECT_EQ(2, changes.rows);
        EXPECT_EQ(3, changes.cols);
        ++made;
        // The saved split closed the picker; a new one for the next case,
        // for at most four custom splits.
        ASSERT_TRUE(wait_until([&] { return !picker_->isVisible(); }, 20000));
        std::vector<std::shared_ptr<ViewTypeItem>> items;
        views_->getViewTypes(items);
        for (const auto& item : items) views_->removeViewType(item->key);
    }
}

}  // namespace
