// The windows filled from the simulator's "markup" data set, whose names,
// titles, messages and event types hold markup: no label may read such text
// as rich text (a bold run, a local picture, a comment hiding the rest),
// apart from the link labels that carry the program's own links. Each
// window must show some text of the data set, so a window left empty cannot
// pass.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <memory>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/message/message_item_widget.h"
#include "orv/ui/message/message_list_widget.h"
#include "orv/ui/message/message_page_widget.h"
#include "orv/ui/message/message_setting_widget.h"
#include "orv/ui/setting/setting_dialog.h"
#include "orv/ui/topbar/top_bar_widget.h"
#include "orv/ui/video/control/device_info_widget.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/demo/demo_video_living_widget.h"
#include "orv/ui/video/event/event_float_widget.h"
#include "orv/ui/video/event/event_item_widget.h"
#include "orv/ui/video/event/video_event_page_widget.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace {

// The data set's texts (tools/platform-sim/modules/markup_dataset.py).
const QString kMarkup = QStringLiteral("<b>B</b><img src=file:///etc/hostname>");
const QString kLongHead = QStringLiteral("<b>L</b>");
constexpr int64_t kGroupA = 9007199254741002LL;
// The camera with a busy day of events, and that day (UTC seconds).
constexpr const char* kBusyDevice = "dev-000003";
constexpr int64_t kBusyDayTs = 1700481600;

// Labels that hold the program's own links, drawn as rich text on purpose.
const QSet<QString> kLinkLabels = {"failedView",   "labelErrorText", "labelMore",  "labelHelp",
                                   "privacyLink",  "disclaimerLink", "licenseLink"};

bool holdsMarkup(const QString& text) {
    return text.contains(QLatin1String("<b>")) || text.contains(QLatin1String("<i>"));
}

// Every label under `root` (root included) that would draw its text as
// markup: rich text by format, or automatic format with a text that reads as
// rich text.
QStringList markupLabels(QWidget* root) {
    QList<QLabel*> labels = root->findChildren<QLabel*>();
    if (QLabel* self = qobject_cast<QLabel*>(root)) labels.prepend(self);
    QStringList out;
    for (QLabel* l : labels) {
        if (kLinkLabels.contains(l->objectName()) || l->textFormat() == Qt::PlainText) continue;
        if (l->textFormat() == Qt::RichText || Qt::mightBeRichText(l->text()))
            out << QStringLiteral("%1 [%2]").arg(l->objectName(), l->text().left(60));
    }
    return out;
}

// Whether the window shows any text of the data set: in a label, a button,
// a tree or list row, or a combo row.
bool showsDataSetText(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (holdsMarkup(l->text()) || holdsMarkup(platformText(l))) return true;
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (holdsMarkup(b->text()) || holdsMarkup(platformButtonText(b))) return true;
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i)
                if (holdsMarkup(c->itemText(i))) return true;
        } else if (auto* t = qobject_cast<QTreeWidget*>(w)) {
            for (QTreeWidgetItemIterator it(t); *it; ++it)
                if (holdsMarkup((*it)->text(0))) return true;
        } else if (auto* v = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < v->count(); ++i)
                if (holdsMarkup(v->item(i)->text())) return true;
        }
    }
    return false;
}

void expectPlain(QWidget* root, const char* what) {
    EXPECT_TRUE(showsDataSetText(root)) << what << " shows no text of the markup data set";
    const QStringList bad = markupLabels(root);
    EXPECT_TRUE(bad.isEmpty()) << what << " draws platform text as markup: " << bad.join("; ").toStdString();
}

bool oneColour(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}

bool loginRunner(QWidget*, int, acount_info* out) { return data_test::fill_demo_login(out); }

class MarkupWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_loaded = false; }

    void SetUp() override {
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        if (!g_loaded) {
            ASSERT_TRUE(data_test::sim().load_dataset(R"({"name": "markup"})"));
            g_loaded = true;
        }
        app_config_t::instance()->close_opt = 0;
        acount::instance()->set_login_runner(loginRunner);
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
    }

    // The enterprise list (the main window loads it itself, and waits for
    // its own answer).
    void loadEnterprise() {
        data_config_t* data = data_config_t::instance();
        if (data->get_current_ent_id() != data_test::kEntId) {
            data->ent_get_list_async(nullptr);
            ASSERT_TRUE(data_test::wait_until([data] { return data->get_current_ent_id() == data_test::kEntId; }, 20000));
        }
    }

    // Loads the department tree and every camera of department A.
    void loadDevices() {
        loadEnterprise();
        ASSERT_FALSE(HasFatalFailure());
        data_config_t* data = data_config_t::instance();
        if (!data->get_group_tree()) {
            data->group_get_tree_async(data_test::kEntId);
            ASSERT_TRUE(data_test::wait_until([data] { return data->get_group_tree() != nullptr; }, 20000));
        }
        int total = -1;
        if (data->get_device_list(kGroupA, &total).empty() || total < 0) {
            data->device_get_list_async(data_test::kEntId, kGroupA, 0, 50);
            ASSERT_TRUE(data_test::wait_until(
                [data] {
                    int n = -1;
                    const size_t have = data->get_device_list(kGroupA, &n).size();
                    return n >= 0 && static_cast<int>(have) == n && n > 0;
                },
                20000));
        }
    }

    static bool g_loaded;
};

bool MarkupWindows::g_loaded = false;

TEST_F(MarkupWindows, TopBarAndTheSwitchQuestion) {
    // The main window's strip, as the main window fills it: the enterprise
    // list and the signed-in user's record.
    std::unique_ptr<TopBarWidget> bar(new TopBarWidget(nullptr));
    bar->resize(1024, 64);
    bar->show();
    loadEnterprise();
    ASSERT_FALSE(HasFatalFailure());
    bar->onEntListChanged(0, 0);
    bar->onEntChanged(true);
    data_config_t::instance()->user_get_info_async(data_test::kEntId, acount::instance()->get_qid().c_str());
    QLabel* account = bar->findChild<QLabel*>("acountLbl");
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(gui_test::waitFor([&] { return holdsMarkup(platformText(account)); }, 20000))
        << "account name: " << account->text().toStdString();
    auto* ents = bar->findChild<QComboBox*>("entsCmb");
    ASSERT_NE(ents, nullptr);
    ASSERT_TRUE(gui_test::waitFor([&] { return ents->count() >= 3; }, 20000));
    expectPlain(bar.get(), "top bar");
    for (int i = 0; i < ents->count(); ++i) {
        QListWidget* rows = bar->findChild<QListWidget*>();
        if (!rows || !rows->item(i)) continue;
        if (QWidget* row = rows->itemWidget(rows->item(i))) {
            const QStringList bad = markupLabels(row);
            EXPECT_TRUE(bad.isEmpty()) << "enterprise row " << i << ": " << bad.join("; ").toStdString();
        }
    }

    // Picking the other enterprise asks with its name in the question; the
    // box's text is drawn exactly as the same text drawn plain.
    bool asked = false;
    QString question;
    QImage shown;
    QImage plain;
    QStringList boxBad;
    gui_test::whenWindow([](QWidget* w) { return w->objectName() == QLatin1String("MessageBox"); },
                         [&](QWidget* box) {
                             asked = true;
                             boxBad = markupLabels(box);
                             QLabel* text = box->findChild<QLabel*>("textLbl");
                             if (text) {
                                 question = text->text();
                                 shown = text->grab().toImage();
                                 const Qt::TextFormat was = text->textFormat();
                                 text->setTextFormat(Qt::PlainText);
                                 plain = text->grab().toImage();
                                 text->setTextFormat(was);
                             }
                             gui_test::clickButton(box, QStringLiteral("取消"));
                         });
    ents->setCurrentIndex(1);
    ASSERT_TRUE(gui_test::waitFor([&] { return asked; }, 20000)) << "no question for the enterprise switch";
    EXPECT_TRUE(question.contains(kMarkup)) << question.toStdString();
    EXPECT_TRUE(boxBad.isEmpty()) << "message box: " << boxBad.join("; ").toStdString();
    ASSERT_FALSE(shown.isNull());
    EXPECT_FALSE(oneColour(shown)) << "the question is not drawn";
    EXPECT_TRUE(shown == plain) << "the question draws the enterprise name as markup (a bold run, no tags)";
    EXPECT_EQ(data_config_t::instance()->get_current_ent_id(), data_test::kEntId);
}

TEST_F(MarkupWindows, DeviceTreeKeepsTheCountsOfALongEnterpriseName) {
    loadEnterprise();
    ASSERT_FALSE(HasFatalFailure());
    DeviceTreeWidget tree(nullptr);
    tree.resize(280, 700);
    tree.show();
    QPushButton* title = tree.titleButton();
    QTreeWidget* items = tree.findChild<QTreeWidget*>("deviceTreeWidget");
    // Loaded: the departments' cameras have come and the tree replaced the
    // spinner, so the window's least width is the tree's from now on.
    ASSERT_TRUE(gui_test::waitFor(
        [&] {
            return items->topLevelItemCount() > 0 && title->text() != "title" && !tree.isLoadingShown() &&
                   items->isVisible();
        },
        60000));
    expectPlain(&tree, "device tree");
    const QString whole = platformButtonText(title);
    EXPECT_TRUE(whole.startsWith(kLongHead)) << whole.toStdString();
    const QRegularExpression counts(QStringLiteral("\\(\\d+/\\d+\\)$"));
    EXPECT_TRUE(counts.match(title->text()).hasMatch()) << "counts cut off: " << title->text().toStdString();
    EXPECT_LT(title->text().size(), whole.size()) << "the long name is not elided";
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
    // Narrower (as narrow as the tree lets the window be) and wider: the
    // counts stay, the name follows the width. The title is laid out in the
    // window's own resize.
    const int narrowest = std::max(160, tree.layout()->totalMinimumSize().width());
    ASSERT_LT(narrowest, 280);
    for (int width : {narrowest, 420}) {
        tree.resize(width, 700);
        ASSERT_TRUE(gui_test::waitFor([&] { return tree.width() == width && title->width() <= width; }, 20000))
            << "window " << tree.width() << ", title " << title->width() << ", asked " << width;
        QCoreApplication::processEvents();
        EXPECT_TRUE(counts.match(title->text()).hasMatch()) << width << ": " << title->text().toStdString();
        EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width()) << width;
    }
}

TEST_F(MarkupWindows, DeviceInfoDialog) {
    loadDevices();
    ASSERT_FALSE(HasFatalFailure());
    // The camera with the long title (as long as the device record keeps).
    std::shared_ptr<orv_device_data_t> device;
    for (const auto& d : data_config_t::instance()->get_device_list(kGroupA))
        if (d && QString::fromUtf8(d->title).startsWith(kLongHead)) device = std::make_shared<orv_device_data_t>(*d);
    ASSERT_NE(device, nullptr) << "no camera with the long title in department A";
    // Wide enough that the title must be elided.
    const QString longTitle = kLongHead + QString(55, QLatin1Char('W'));
    std::snprintf(device->title, sizeof(device->title), "%s", longTitle.toUtf8().constData());
    DeviceInfoWidget dialog(nullptr, device);
    dialog.show();
    ASSERT_TRUE(gui_test::waitFor([&] { return dialog.isVisible(); }, 5000));
    QCoreApplication::processEvents();
    QLabel* title = dialog.findChild<QLabel*>("labelTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(platformText(title), longTitle);
    EXPECT_NE(title->text(), longTitle) << "the long title is not elided";
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width())
        << "the 300-character title runs past its label";
    expectPlain(&dialog, "device info dialog");
}

TEST_F(MarkupWindows, EventPageCardsAndClipPlayer) {
    loadDevices();
    ASSERT_FALSE(HasFatalFailure());
    VideoEventPageWidget page(nullptr);
    page.setMinimumLoadingMs(0);
    page.resize(1100, 800);
    page.show();
    auto answered = [&] { return page.contentState() != VideoEventPageWidget::kStateLoading; };
    emit VideoDataManager::instance()->showEventList(kBusyDevice, -1);
    ASSERT_TRUE(gui_test::waitFor(answered, 20000));
    page.onTimeRangeChanged(QDateTime::fromSecsSinceEpoch(kBusyDayTs, Qt::LocalTime),
                            QDateTime::fromSecsSinceEpoch(kBusyDayTs + 3600, Qt::LocalTime));
    page.filterButton()->click();
    ASSERT_TRUE(gui_test::waitFor(answered, 20000));
    ASSERT_TRUE(gui_test::waitFor([&] { return page.listWidget()->count() > 0; }, 20000));
    expectPlain(&page, "event page");

    // The clip player over the first event listed, named by an event type
    // name of the data set (the type filter holds them).
    ASSERT_FALSE(page.events().empty());
    QString typeName;
    for (int i = 0; i < page.typeCombo()->count(); ++i)
        if (holdsMarkup(page.typeCombo()->itemText(i))) typeName = page.typeCombo()->itemText(i);
    ASSERT_FALSE(typeName.isEmpty()) << "no event type name of the data set";
    QLabel* device = page.findChild<QLabel*>("labelDeviceName");
    ASSERT_NE(device, nullptr);
    auto item = std::make_shared<iot_video_message_item_t>(*page.events().front());
    std::snprintf(item->title, sizeof(item->title), "%s", typeName.toUtf8().constData());
    VideoPlayWidget player(nullptr);
    player.setDeviceInfo(std::string("pk_cam01"), "SN000003", "devtoken-000003",
                         platformText(device).toStdString());
    player.setVideoList({item});
    player.playVideo(0);
    player.resize(640, 400);
    player.show();
    QCoreApplication::processEvents();
    expectPlain(&player, "clip player");
}

TEST_F(MarkupWindows, MessageCentre) {
    loadEnterprise();
    ASSERT_FALSE(HasFatalFailure());
    TabPageInfo info;
    info.id = "message";
    info.name = QStringLiteral("消息");
    MessagePageWidget page(nullptr, &info);
    page.resize(1000, 700);
    page.show();
    ASSERT_TRUE(gui_test::waitFor([&] { return page.state() == MessagePageWidget::Ready; }, 20000));
    auto rowsShown = [&] {
        for (QLabel* l : page.findChildren<QLabel*>("labelTitleMain"))
            if (holdsMarkup(platformText(l))) return true;
        return false;
    };
    ASSERT_TRUE(gui_test::waitFor(rowsShown, 20000)) << "no message of the data set listed";
    expectPlain(&page, "message centre");

    MessageSettingWidget settings(nullptr);
    settings.show();
    QCoreApplication::processEvents();
    const QStringList bad = markupLabels(&settings);
    EXPECT_TRUE(bad.isEmpty()) << "message settings: " << bad.join("; ").toStdString();
}

TEST_F(MarkupWindows, SettingsDialog) {
    loadEnterprise();
    ASSERT_FALSE(HasFatalFailure());
    SettingDialog dialog(nullptr);
    dialog.show();
    QCoreApplication::processEvents();
    expectPlain(&dialog, "settings dialog");
}

TEST_F(MarkupWindows, DemoPanelGroupTitle) {
    loadDevices();
    ASSERT_FALSE(HasFatalFailure());
    DemoVideoLivingWidget panel(nullptr);
    panel.resize(800, 600);
    panel.show();
    panel.setGroup(kGroupA);
    QCoreApplication::processEvents();
    expectPlain(&panel, "demo panel");
    QLabel* title = panel.findChild<QLabel*>("labelGroupTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(holdsMarkup(platformText(title)));
    EXPECT_FALSE(title->text().isEmpty()) << "the group title is elided to nothing";
}

}  // namespace
