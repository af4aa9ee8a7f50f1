// The top bar's two pop-ups as a signed-in user opens them: a real click
// (XTEST) on the enterprise combo and on the account widget under a window
// manager (openbox), and what the screen then shows:
// rows that hold their widgets, each name drawn once, the current
// enterprise in blue with its check, the separator lines, the pop-up just
// below its widget and inside the screen, and the account row under the
// pointer lit. The same cases run on a 2x screen (a second registration).
//
// ORV_POPUP_PICTURES names a folder where each case leaves its last grab of
// the screen (<case>_<scale>x.png), for a person to look at.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "data_test_env.h"
#include "orv/config/data_config.h"
#include "orv/ui/common/list_combo_box.h"
#include "orv/ui/common/menu_widget.h"
#include "orv/ui/topbar/acount_widget.h"
#include "orv/ui/topbar/top_bar_widget.h"
#include "orv/utils/app_utils.h"
#include "screen_grab.h"
#include "shell_test_env.h"
#include "x11_window_manager.h"

namespace {

using data_test::wait_until;

const QRgb kWhite = qRgb(0xff, 0xff, 0xff);
const QRgb kBlue = qRgb(0x21, 0x77, 0xff);
const QRgb kHover = qRgb(0xe8, 0xf1, 0xff);

QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Whether two colours differ by more than `by` in some channel.
bool differs(QRgb a, QRgb b, int by) { return !screen_test::near_colour(a, b, by); }

// The screen's pixels over an area given in Qt's coordinates; a rectangle in
// those coordinates reads as the device pixels it covers (twice as many each
// way on a 2x screen).
class Shot {
public:
    explicit Shot(const QRect& area) : area_(area), image_(screen_test::grab_screen(area)) {
        ratio_ = area.width() > 0 ? static_cast<double>(image_.width()) / area.width() : 1.0;
    }
    const QImage& image() const { return image_; }
    QRect pixels(const QRect& global) const {
        const QRect r = global.translated(-area_.topLeft());
        return QRect(std::lround(r.x() * ratio_), std::lround(r.y() * ratio_), std::lround(r.width() * ratio_),
                     std::lround(r.height() * ratio_))
            .intersected(image_.rect());
    }
    QRgb at(const QPoint& global) const {
        const QPoint p = pixels(QRect(global, QSize(1, 1))).topLeft();
        return image_.rect().contains(p) ? image_.pixel(p) : 0;
    }
    // The pixels of `global` that `pick`(device point, colour) accepts.
    int count(const QRect& global, const std::function<bool(const QPoint&, QRgb)>& pick) const {
        int n = 0;
        const QRect px = pixels(global);
        for (int y = px.top(); y <= px.bottom(); ++y)
            for (int x = px.left(); x <= px.right(); ++x)
                if (pick(QPoint(x, y), image_.pixel(x, y))) ++n;
        return n;
    }
    // Whether one line of device pixels across `global` differs from `from`
    // (by more than `by`) over at least four fifths of its width.
    bool hasLine(const QRect& global, QRgb from, int by) const {
        const QRect px = pixels(global);
        for (int y = px.top(); y <= px.bottom(); ++y) {
            int n = 0;
            for (int x = px.left(); x <= px.right(); ++x)
                if (differs(image_.pixel(x, y), from, by)) ++n;
            if (px.width() > 0 && n * 5 >= px.width() * 4) return true;
        }
        return false;
    }

private:
    QRect area_;
    QImage image_;
    double ratio_;
};

class TopBarPopups : public shell_test::ShellTest {
protected:
    void SetUp() override {
        // The program's look, as its start-up gives it.
        qApp->setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
        qApp->setStyleSheet(QString::fromStdString(read_text_file(":/files/stylesheet.css")));
        ShellTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(QString("xcb"), QGuiApplication::platformName());
        ASSERT_TRUE(x_.ready()) << "the X server has no XTEST extension";
        ASSERT_TRUE(wm_.start()) << "openbox (scripts/setup-deps.sh installs it)";
        // The top bar across the top of the screen, as on a maximised main
        // window (its account widget at the screen's right edge), on the
        // main window's dark title row.
        host_.reset(new QWidget(nullptr, Qt::FramelessWindowHint));
        host_->setObjectName(QStringLiteral("topBarHost"));
        host_->setAttribute(Qt::WA_StyledBackground);
        host_->setStyleSheet(QStringLiteral("#topBarHost { background-color: #1b2640; }"));
        auto* layout = new QVBoxLayout(host_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        bar_ = new TopBarWidget(host_.get());
        layout->addWidget(bar_);
        const QRect area = screen()->geometry();
        host_->setGeometry(area.x(), area.y(), area.width(), 64);
        data_config_t::instance()->ent_get_list_async(nullptr);
        ASSERT_TRUE(wm_test::show_managed(x_, host_.get())) << "the top bar never came up under openbox";
        // The pop-ups are placed from where Qt has the window: the clicks go
        // where the X server has it, once the two agree.
        ASSERT_TRUE(wait_until([&] { return x_.origin(host_->winId()) == device(host_->geometry().topLeft()); },
                               20000))
            << "Qt has the top bar at " << toText(host_->geometry()).toStdString() << ", the X server at "
            << x_.origin(host_->winId()).x() << "," << x_.origin(host_->winId()).y();
    }
    void TearDown() override {
        host_.reset();
        ShellTest::TearDown();
        wm_.stop();
    }

    static QScreen* screen() { return QGuiApplication::primaryScreen(); }
    // A point in Qt's coordinates as the X server counts it.
    static QPoint device(const QPoint& p) { return p * screen()->devicePixelRatio(); }
    static QString scaleName() { return QString::number(std::lround(screen()->devicePixelRatio())) + "x"; }
    static void keep(const Shot& shot, const char* name) {
        const char* dir = std::getenv("ORV_POPUP_PICTURES");
        if (!dir || !*dir) return;
        QDir().mkpath(QString::fromLocal8Bit(dir));
        shot.image().save(QString::fromLocal8Bit(dir) + "/" + name + "_" + scaleName() + ".png");
    }
    // Runs `check` on fresh grabs until it finds nothing wrong or the
    // deadline passes (a pop-up is drawn a little after it is shown); the
    // faults of the last grab.
    static QStringList untilClean(const char* name, const std::function<QStringList(const Shot&)>& check) {
        QStringList faults;
        wait_until(
            [&] {
                const Shot shot(screen()->geometry());
                faults = check(shot);
                keep(shot, name);
                return faults.isEmpty();
            },
            20000);
        return faults;
    }
    // The pop-up's place: inside the screen, its top on the bottom edge of
    // `anchor` and its left edge on the anchor's.
    static QStringList placeFaults(const QWidget* popup, const QWidget* anchor) {
        QStringList faults;
        const QRect at = popup->geometry();
        const QRect below = globalRect(anchor);
        if (!screen()->geometry().contains(at)) faults << QString("pop-up %1 off the screen").arg(toText(at));
        if (std::abs(at.top() - (below.bottom() + 1)) > 2 || std::abs(at.left() - below.left()) > 2)
            faults << QString("pop-up %1 not just below its widget %2").arg(toText(at), toText(below));
        return faults;
    }
    static QString toText(const QRect& r) {
        return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

    wm_test::XInput x_;
    wm_test::Openbox wm_;
    std::unique_ptr<QWidget> host_;
    TopBarWidget* bar_ = nullptr;
};

// A row of the enterprise list drawn as its item widget alone: nothing but
// the row's background outside the widget's label, check box and line; the
// name inside the label; blue exactly on the current row, with its check.
QStringList entRowFaults(const Shot& shot, QListWidget* list, int row, bool current) {
    QStringList faults;
    const QString name = list->item(row)->text();
    auto* item = qobject_cast<ComboBoxItemWidget*>(list->itemWidget(list->item(row)));
    if (!item) return {name + ": no item widget"};
    const QRect rowRect(list->viewport()->mapToGlobal(list->visualRect(list->model()->index(row, 0)).topLeft()),
                        list->visualRect(list->model()->index(row, 0)).size());
    if (rowRect.height() < item->minimumSizeHint().height())
        faults << QString("%1: row %2 px high, its widget needs %3").arg(name).arg(rowRect.height()).arg(
                      item->minimumSizeHint().height());
    if (globalRect(item) != rowRect) faults << name + ": the item widget does not cover its row";
    if (item->width() - 50 < TopBarWidget::kEntNameWidth)
        faults << QString("%1: %2 px wide, too narrow for a %3-px name").arg(name).arg(item->width()).arg(
                      TopBarWidget::kEntNameWidth);

    QList<QRect> drawn;
    auto* label = item->findChild<QLabel*>("lable");
    auto* check = item->findChild<QCheckBox*>("checkbox");
    auto* line = item->findChild<QFrame*>("line");
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(check), static_cast<QWidget*>(line)})
        if (w && w->isVisibleTo(item)) drawn << globalRect(w);
    const QRgb background = shot.at(rowRect.topLeft() + QPoint(1, 1));
    auto ink = [&](const QPoint&, QRgb c) { return differs(c, background, 80); };
    const int outside = shot.count(rowRect, [&](const QPoint& p, QRgb c) {
        for (const QRect& r : drawn)
            if (shot.pixels(r).contains(p)) return false;
        return ink(p, c);
    });
    if (outside > 0) faults << QString("%1: %2 pixels of text drawn outside the item widget's label").arg(name).arg(outside);
    if (label && shot.count(globalRect(label), ink) == 0) faults << name + ": the label shows no name";
    const int blue = label ? shot.count(globalRect(label), [](const QPoint&, QRgb c) {
        return screen_test::near_colour(c, kBlue, 50);
    })
                           : 0;
    if (current && blue < 4) faults << name + ": the current enterprise is not drawn in #2177ff";
    if (!current && blue > 0) faults << name + ": another enterprise drawn in blue";
    if (current && !(check && check->isVisibleTo(item) && shot.count(globalRect(check), ink) > 0))
        faults << name + ": no check drawn on the current enterprise";
    return faults;
}

TEST_F(TopBarPopups, EnterpriseListShowsEachNameOnceBelowTheComboAndSwitches) {
    auto* cmb = bar_->findChild<ListComboBox*>("entsCmb");
    auto* list = bar_->findChild<QListWidget*>("entList");
    ASSERT_TRUE(cmb && list);
    data_config_t* data = data_config_t::instance();
    ASSERT_TRUE(wait_until(
        [&] {
            return cmb->isVisible() && list->count() == 3 && cmb->currentIndex() >= 0 &&
                   list->item(cmb->currentIndex())->data(Qt::UserRole).toLongLong() == data->get_current_ent_id();
        },
        20000))
        << "the enterprise list was never filled";
    int current = -1, second = -1;
    for (int i = 0; i < list->count(); ++i) {
        const int64_t id = list->item(i)->data(Qt::UserRole).toLongLong();
        if (id == data->get_current_ent_id()) current = i;
        if (id == shell_test::kEntId2) second = i;
    }
    ASSERT_GE(current, 0);
    ASSERT_GE(second, 0);

    x_.click(device(globalRect(cmb).center()));
    QWidget* popup = list->window();
    ASSERT_TRUE(wait_until([&] { return popup != bar_->window() && screen_test::exposed(popup); }, 20000))
        << "the drop-down never opened";

    const QStringList faults = untilClean("enterprise_list", [&](const Shot& shot) {
        QStringList f = placeFaults(popup, cmb);
        for (int i = 0; i < list->count(); ++i) f << entRowFaults(shot, list, i, i == current);
        // The line above "创建企业", across the row.
        auto* create = qobject_cast<ComboBoxItemWidget*>(list->itemWidget(list->item(list->count() - 1)));
        auto* line = create ? create->findChild<QFrame*>("line") : nullptr;
        if (!line || !line->isVisibleTo(create) || !shot.hasLine(globalRect(line), kWhite, 12))
            f << "no line drawn above 创建企业";
        return f;
    });
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();

    // A click on the other enterprise still switches to it, once confirmed.
    gui_test::whenWindow([](QWidget* w) { return shell_test::isMessageBoxWith(w, "是否切换到"); },
                         [](QWidget* w) { gui_test::clickButton(w, "确定"); });
    const QRect rowRect = list->visualRect(list->model()->index(second, 0));
    x_.click(device(list->viewport()->mapToGlobal(rowRect.center())));
    EXPECT_TRUE(wait_until([&] { return data->get_current_ent_id() == shell_test::kEntId2; }, 20000))
        << "the click on the row did not switch the enterprise";
}

// Whether the account menu's row shows the hover colour on the screen (its
// left end: the text is centred).
bool litRow(const Shot& shot, const QRect& row) {
    return screen_test::near_colour(shot.at(row.topLeft() + QPoint(4, row.height() / 2)), kHover, 6);
}

TEST_F(TopBarPopups, AccountMenuRowsSeparatorsPlaceAndHover) {
    auto* acount = bar_->findChild<AcountWidget*>("acountWidget");
    ASSERT_TRUE(acount);
    QStringList faults;
    bool opened = false;
    // The menu runs its own loop until it closes: the checks run inside it.
    gui_test::whenWindow([](QWidget* w) { return qobject_cast<MenuWidget*>(w) != nullptr; }, [&](QWidget* w) {
        opened = true;
        auto* menu = static_cast<MenuWidget*>(w);
        if (!wait_until([&] { return screen_test::exposed(menu); }, 20000)) {
            faults << "the menu was never shown";
            menu->close();
            return;
        }
        QList<QRect> rows, separators;
        for (QAction* a : menu->actions()) {
            const QRect r(menu->mapToGlobal(menu->actionGeometry(a).topLeft()), menu->actionGeometry(a).size());
            if (a->isSeparator()) {
                separators << r;
                continue;
            }
            auto* widgetAction = qobject_cast<QWidgetAction*>(a);
            QWidget* row = widgetAction ? widgetAction->defaultWidget() : nullptr;
            if (!row) continue;
            rows << r;
            if (r.height() != 48 || row->height() != 48)
                faults << QString("%1: row %2 px high, widget %3, not 48").arg(a->text()).arg(r.height()).arg(
                              row->height());
        }
        if (rows.size() != 4 || separators.size() != 2) faults << "not four rows and two separators";
        faults << untilClean("account_menu", [&](const Shot& shot) {
            QStringList f = placeFaults(menu, acount);
            for (const QRect& s : separators) {
                // Inside the menu's border.
                if (!shot.hasLine(s.adjusted(2, 0, -2, 0), kWhite, 12))
                    f << QString("no separator line drawn in %1").arg(toText(s));
            }
            return f;
        });
        // The row under the pointer lights up, and only that one.
        for (int i = 0; i < 2 && rows.size() >= 2; ++i) {
            const QRect& under = rows[i];
            const QRect& other = rows[1 - i];
            x_.move(device(under.center()));
            if (!wait_until(
                    [&] {
                        const Shot shot(screen()->geometry());
                        keep(shot, "account_menu_hover");
                        return litRow(shot, under) && !litRow(shot, other);
                    },
                    20000))
                faults << QString("row %1 under the pointer did not light up alone").arg(i + 1);
        }
        menu->close();
    });
    x_.click(device(globalRect(acount).center()));
    ASSERT_TRUE(wait_until([&] { return opened && !acount->isOn(); }, 60000)) << "the account menu never opened";
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

}  // namespace
