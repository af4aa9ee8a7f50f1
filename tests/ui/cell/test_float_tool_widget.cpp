// The cell overlay on its own: which toolbar buttons a width offers, which
// status widgets a height keeps, titles shown as plain text, and the links
// of the help line.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "data_test_env.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/ptz_button.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

// Drives one overlay through its setters and reads the outcome back from its child widgets, looked
// up by object name. The fixture builds a chain of api, data cache and hub, then a shown host
// widget with the overlay in it. A typical test sets a size first, then calls showToolButtons or
// refreshLayout, and only then checks what is visible. The button and link tests instead trigger
// the child widgets and listen for signals on the overlay or the hub.
class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        api_.reset(new orv_api());
        cache_.reset(new data_config_t(api_.get()));
        hub_.reset(new VideoDataManager(cache_.get()));
        host_.reset(new QWidget());
        host_->resize(800, 600);
        host_->show();
        f_ = new FloatToolWidget(host_.get(), hub_.get());
    }
    void size(int w, int h) {
        f_->setFixedSize(w, h);
        f_->show();
    }
    // Visibility is taken relative to the overlay, so the state of the host window does not
    // matter. A name that matches no child also yields false, so an EXPECT_FALSE depends on the
    // name being spelled right.
    bool visible(const char* name) {
        QWidget* w = f_->findChild<QWidget*>(name);
        return w && w->isVisibleTo(f_);
    }

    // Each object holds a raw pointer to the one before it, and members are destroyed in reverse
    // order: the host goes first, while the hub, cache and api still exist.
    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::unique_ptr<VideoDataManager> hub_;
    std::unique_ptr<QWidget> host_;
    FloatToolWidget* f_ = nullptr;
};

}  // namespace

TEST_F(Overlay, ToolbarFollowsWidthLiveFlagAndCloseOnly) {
    f_->setLive(false);
    f_->setStreamTypeVisible(true);
    size(249, 300);
    // Hiding first puts the toolbar in a known state, so the next call is a real change from
    // hidden to shown.
    f_->showToolButtons(false, false);
    f_->showToolButtons(true, false);
    EXPECT_TRUE(visible("btnVideoClose"));
    EXPECT_TRUE(visible("btnVideoFullScreen"));
    EXPECT_FALSE(visible("btnVideoVolume"));
    EXPECT_FALSE(visible("btnVideoPause"));

    // One pixel wider than before, 250 against 249, brings the whole toolbar. It is already shown
    // here, so the repeated call must pick the buttons again for the new width.
    size(250, 300);
    f_->showToolButtons(true, false);
    for (const char* n : {"btnVideoClose", "btnVideoFullScreen", "btnVideoStreamType", "btnVideoVolume",
                          "btnVideoScreenShot", "btnVideoRecord", "btnVideoPause", "btnVideoShowAi"})
        EXPECT_TRUE(visible(n)) << n;
    EXPECT_FALSE(visible("btnVideoMicro"));

    // A live PTZ camera: no pause buttons, the pad only with the whole toolbar.
    f_->setLive(true);
    f_->setPtzSupported(true);
    f_->showToolButtons(true, false);
    EXPECT_FALSE(visible("btnVideoPause"));
    EXPECT_TRUE(f_->ptzButton()->isVisibleTo(f_));
    // The big play button follows the live flag as well: asking for it during a live view leaves
    // it hidden.
    f_->showBigPlay(true);
    EXPECT_FALSE(visible("btnVideoPauseBig"));
    f_->showToolButtons(false, false);
    // With the second argument true only the close button is offered, whatever the width, and the
    // PTZ pad goes along with the other buttons.
    f_->showToolButtons(true, true);
    EXPECT_TRUE(visible("btnVideoClose"));
    EXPECT_FALSE(visible("btnVideoFullScreen"));
    EXPECT_FALSE(f_->ptzButton()->isVisibleTo(f_));
    EXPECT_FALSE(visible("btnVideoMicro"));
}

// Over video every repaint of the overlay is a compose of the whole window,
// and the cell's check tick hides the toolbar again every second.
TEST_F(Overlay, ToolbarRepaintsOnlyWhenItsButtonsChange) {
    struct PaintCounter : QObject {
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++count;
            // Returning false lets the event through, so the overlay still paints while it is
            // counted.
            return false;
        }
        int count = 0;
    } paints;
    size(400, 300);
    f_->showToolButtons(false, false);
    // Let the first show's paints settle.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    f_->installEventFilter(&paints);

    f_->showToolButtons(false, false);
    // Updates are posted to the event loop, so a count of zero means something only after the loop
    // has run. Where a paint is expected, wait_until is used instead of fixed passes.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(0, paints.count) << "hiding a hidden toolbar repainted the overlay";

    f_->showToolButtons(true, false);
    ASSERT_TRUE(wait_until([&] { return paints.count > 0; }));
    EXPECT_TRUE(visible("btnVideoClose"));
    paints.count = 0;
    f_->showToolButtons(false, false);
    ASSERT_TRUE(wait_until([&] { return paints.count > 0; }));
    EXPECT_FALSE(visible("btnVideoClose"));
}

TEST_F(Overlay, LowOverlayHidesStatusWidgetsAndTallerBringsBackWhatWasAsked) {
    size(400, 300);
    f_->setMainInfo("main");
    f_->setSubInfo("sub");
    f_->setHelpVisible(true);
    f_->setLockIconVisible(true);
    f_->setContinueVisible(true);
    f_->setMemberVisible(true);
    // The counterexample: never asked for, so growing back to full height must not show it.
    f_->setSwitchVisible(false);
    f_->refreshLayout();
    EXPECT_TRUE(visible("labelLockIcon"));
    EXPECT_TRUE(visible("labelSubInfo"));

    // Heights step down past two limits: 199 drops the lock icon, help line and sub text but keeps
    // the continue button, and 179 drops the continue and member buttons too.
    size(400, 199);
    f_->refreshLayout();
    EXPECT_FALSE(visible("labelLockIcon"));
    EXPECT_FALSE(visible("labelHelp"));
    EXPECT_FALSE(visible("labelSubInfo"));
    EXPECT_TRUE(visible("btnVideoContinue"));

    size(400, 179);
    f_->refreshLayout();
    EXPECT_FALSE(visible("btnVideoContinue"));
    EXPECT_FALSE(visible("btnVideoMember"));

    size(400, 300);
    f_->refreshLayout();
    EXPECT_TRUE(visible("labelLockIcon"));
    EXPECT_TRUE(visible("labelHelp"));
    EXPECT_TRUE(visible("labelSubInfo"));
    EXPECT_TRUE(visible("btnVideoContinue"));
    EXPECT_TRUE(visible("btnVideoMember"));
    EXPECT_FALSE(visible("btnVideoSwitch"));

    // An empty main text hides the continue and member buttons with it.
    f_->setMainInfo(QString());
    EXPECT_FALSE(visible("labelMainInfo"));
    EXPECT_FALSE(visible("btnVideoContinue"));
    EXPECT_FALSE(visible("btnVideoMember"));
}

TEST_F(Overlay, TitlesArePlainTextAndOnlyTheHelpLineIsRich) {
    size(677, 377);
    const QString hostile = "<a href=cloud_active>x</a><img src=/etc/passwd>";
    f_->setDeviceName(hostile);
    f_->setMainInfo(QString::fromUtf8("设备【%1】已经离线或关闭").arg(hostile));
    for (const char* n : {"labelName", "labelTitle", "labelMainInfo", "labelSubInfo"})
        EXPECT_EQ(Qt::PlainText, f_->label(n)->textFormat()) << n;
    EXPECT_EQ(Qt::RichText, f_->label("labelHelp")->textFormat());
    // The markup stays in the text unchanged; it is the plain text format that keeps it from being
    // rendered.
    EXPECT_TRUE(f_->label("labelMainInfo")->text().contains("<a href"));
}

TEST_F(Overlay, HelpLinksOpenTheCloudPageOnlyForTheirName) {
    size(677, 377);
    auto pages = catch_signal(hub_.get(), &VideoDataManager::onOpenPageEx);
    f_->setHelpText("<a href=cloud_active>buy</a>");
    f_->setHelpVisible(true);
    QLabel* help = f_->label("labelHelp");
    // Emitting the label's signal stands in for a click on the link. The count is read right after
    // it, so the page request has to be sent within the emit.
    emit help->linkActivated("unknown_link");
    EXPECT_EQ(0u, pages->count());
    emit help->linkActivated("cloud_active");
    ASSERT_EQ(1u, pages->count());
    const Json::Value page = parse(std::get<0>(pages->last()).toStdString());
    EXPECT_EQ("skill/home", page["id"].asString());
    EXPECT_EQ("", page["icon"].asString());
    EXPECT_TRUE(page["url"].asString().find("/console/#/skill/activity") != std::string::npos);
}

// Every button asks for its own action and for no other one: the cell
// connects each request to one action.
TEST_F(Overlay, EachButtonAsksForItsOwnActionOnly) {
    struct Case {
        const char* button;
        void (FloatToolWidget::*request)();
    };
    const Case cases[] = {
        {"btnVideoClose", &FloatToolWidget::closeRequested},
        {"btnVideoFullScreen", &FloatToolWidget::fullScreenRequested},
        {"btnVideoStreamType", &FloatToolWidget::streamTypeRequested},
        {"btnVideoMicro", &FloatToolWidget::talkRequested},
        {"btnVideoVolume", &FloatToolWidget::muteRequested},
        {"btnVideoScreenShot", &FloatToolWidget::snapshotRequested},
        {"btnVideoRecord", &FloatToolWidget::recordRequested},
        {"btnVideoPause", &FloatToolWidget::pauseRequested},
        {"btnVideoPauseBig", &FloatToolWidget::playRequested},
        {"btnVideoShowAi", &FloatToolWidget::aiRequested},
        {"btnVideoContinue", &FloatToolWidget::continueRequested},
        {"btnVideoMember", &FloatToolWidget::memberRequested},
        {"btnVideoSwitch", &FloatToolWidget::switchOnRequested},
        {"btnVideoRetry", &FloatToolWidget::retryRequested},
    };
    const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    std::vector<int> counts(n, 0);
    // The index is captured by value, so each connection keeps its own slot in counts.
    for (int i = 0; i < n; ++i) QObject::connect(f_, cases[i].request, f_, [&counts, i] { ++counts[i]; });

    for (int i = 0; i < n; ++i) {
        std::fill(counts.begin(), counts.end(), 0);
        auto* button = f_->findChild<QPushButton*>(cases[i].button);
        ASSERT_NE(nullptr, button) << cases[i].button;
        // click() works on a hidden button as long as it is enabled, so no toolbar has to be shown
        // first.
        button->click();
        // All counters are checked after each click, not just the matching one: btnVideoPause (i =
        // 7) must raise counts[7] to 1 and leave counts[8], the play request, at 0.
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(k == i ? 1 : 0, counts[k]) << cases[i].button << " -> " << cases[k].button;
    }
}
