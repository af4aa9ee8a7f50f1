// The signed-in main window under X, filled from the simulator's "markup"
// data set: top bar, tab captions, the video tab with its device tree and a
// live cell opened on the camera with the long markup title, then the
// message tab. No label may draw platform text as markup (the link labels
// apart), and the window must show text of the data set.
#include <QLabel>
#include <QSet>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/main/main_wnd.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/message/message_page_widget.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/control/video_widget.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/video_page_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"

namespace {

// Upper limit in milliseconds for each wait on a window state; the fixed 500 ms pause in the test
// stands apart from it.
constexpr int kDeadlineMs = 30000;
const QSet<QString> kLinkLabels = {"failedView",  "labelErrorText", "labelMore",  "labelHelp",
                                   "privacyLink", "disclaimerLink", "licenseLink"};

bool holdsMarkup(const QString& text) {
    return text.contains(QLatin1String("<b>")) || text.contains(QLatin1String("<i>"));
}

// Returns one entry per label that would draw its text as rich text. A label in automatic format
// holding "<b>B</b>" is listed, the same text in plain format is not, and a label set to rich text
// is listed even without tags. findChildren leaves out the root itself, so a label passed as root
// would go unchecked.
QStringList markupLabels(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (kLinkLabels.contains(l->objectName()) || l->textFormat() == Qt::PlainText) continue;
        if (l->textFormat() == Qt::RichText || Qt::mightBeRichText(l->text()))
            out << QStringLiteral("%1 [%2]").arg(l->objectName(), l->text().left(60));
    }
    return out;
}

// Looks at platformText too, since an elided label's own text may have lost the tag. A label
// matching both ways counts once.
int labelsWithDataSetText(QWidget* root) {
    int n = 0;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (holdsMarkup(l->text()) || holdsMarkup(platformText(l))) ++n;
    return n;
}

// Fills the account record directly, so signing in needs no dialog.
bool signIn(QWidget*, int, acount_info* out) { return data_test::fill_demo_login(out); }

class MarkupMainWindow : public ::testing::Test {
protected:
    // The display check comes first because GTEST_SKIP leaves SetUp and the test body does not
    // run. A fatal failure inside useSimulator returns only from that helper, hence the
    // HasFatalFailure check.
    void SetUp() override {
        if (!gui_test::hasDisplay()) GTEST_SKIP() << "needs an X display (xcb)";
        gui_test::useSimulator();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(data_test::sim().load_dataset(R"({"name": "markup"})"));
        app_config_t::instance()->close_opt = 0;
        acount::instance()->set_login_runner(signIn);
        ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
    }
};

TEST_F(MarkupMainWindow, TopBarTabsTreeLiveCellAndMessages) {
    auto wnd = std::make_unique<MainWnd>(nullptr);
    wnd->show();
    ASSERT_TRUE(gui_test::waitFor([&] { return wnd->currentPageId() == "home"; }, kDeadlineMs));
    QLabel* account = wnd->findChild<QLabel*>("acountLbl");
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(gui_test::waitFor([&] { return holdsMarkup(platformText(account)); }, kDeadlineMs));

    // The caption itself holds markup, so the tab's label is put to the test along with the
    // platform's texts.
    TabPageInfo video;
    video.id = QStringLiteral("video");
    video.name = QStringLiteral("<b>B</b><img src=file:///etc/hostname> video");
    wnd->onOpenPage(&video);
    ASSERT_TRUE(gui_test::waitFor([&] { return wnd->currentPageId() == "video"; }, kDeadlineMs));
    auto* page = qobject_cast<VideoPageWidget*>(wnd->page("video"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(gui_test::waitFor(
        [&] { return page->pagesCreated() && page->currentView() == VideoPageWidget::kViewContent; }, kDeadlineMs));
    DeviceTreeWidget* tree = page->deviceTree();
    // The department must be in the tree before it can be clicked, and its camera is looked up
    // only after that click.
    ASSERT_TRUE(gui_test::waitFor([&] { return tree->groupItem(data_test::kGroupA); }, kDeadlineMs));
    tree->onItemClicked(tree->groupItem(data_test::kGroupA), 0);
    ASSERT_TRUE(gui_test::waitFor([&] { return tree->findDeviceItem("dev-000001"); }, kDeadlineMs));
    tree->onItemDoubleClicked(tree->findDeviceItem("dev-000001"), 0);
    auto* live = qobject_cast<VideoLivingPageWidget*>(page->stack()->widget(0));
    ASSERT_NE(live, nullptr);
    ASSERT_NE(live->panel()->cellAt(0), nullptr);
    VideoWidget* cell = live->panel()->cellAt(0);
    // The cell names its camera (title with markup) somewhere in its overlay.
    EXPECT_TRUE(gui_test::waitFor([&] { return labelsWithDataSetText(cell) > 0; }, kDeadlineMs))
        << "the live cell shows no text of the data set";
    // The condition never holds, so this runs its full 500 ms and lets late updates reach the
    // labels before they are scanned.
    gui_test::waitFor([] { return false; }, 500);
    // The account name and a single label in the cell, both seen above, would not be enough.
    EXPECT_GT(labelsWithDataSetText(wnd.get()), 2);
    QStringList bad = markupLabels(wnd.get());
    EXPECT_TRUE(bad.isEmpty()) << "main window with the video tab: " << bad.join("; ").toStdString();

    wnd->onOpenPage(TabPageInfo::messagePage());
    ASSERT_EQ("message", wnd->currentPageId());
    auto* messages = qobject_cast<MessagePageWidget*>(wnd->page("message"));
    ASSERT_NE(messages, nullptr);
    // An empty message list would pass the markup check, so a title from the data set must show
    // first.
    ASSERT_TRUE(gui_test::waitFor(
        [&] {
            for (QLabel* l : messages->findChildren<QLabel*>("labelTitleMain"))
                if (holdsMarkup(platformText(l))) return true;
            return false;
        },
        kDeadlineMs));
    // findChildren returns hidden labels too, so pages of the window that are out of view are
    // scanned as well.
    bad = markupLabels(wnd.get());
    EXPECT_TRUE(bad.isEmpty()) << "main window with the message tab: " << bad.join("; ").toStdString();
    // Destroys the window inside the test, then runs events left queued; the raw pointers taken
    // from it are dead from here on.
    wnd.reset();
    QCoreApplication::processEvents();
}

}  // namespace
