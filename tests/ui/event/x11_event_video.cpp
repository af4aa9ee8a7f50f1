// On the test script's X server: the clip player opened from the event page
// (a clip, and an event that only has a picture), the overlay's mask without
// a compositing manager, and the video tab's page (navigation between live,
// playback and events, the jump to a device by a 64-bit department id, the
// no-permission view).
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include "event_test_env.h"
#include "orv/ui/resources/orv_resources.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/common/compositing_check.h"
#include "orv/ui/video/event/event_float_widget.h"
#include "orv/ui/video/event/video_event_page_widget.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "orv/ui/video/video_page_widget.h"
#include "screen_grab.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace event_test;

namespace {

class ClipPlayer : public EventPageFixture {
protected:
    void SetUp() override {
        EventPageFixture::SetUp();
        if (HasFatalFailure()) return;
        // The simulator makes a clip or picture with the ffmpeg tool the first
        // time it is asked for, which on a loaded machine takes far longer
        // than a request's usual 10 s: made here, outside the clocks of the
        // player's behaviour.
        for (const char* asset : {"clip", "thumb"}) {
            const orv_test::SimReply r = sim().request("GET", std::string("/__sim/iot/media/") + asset, "", {}, 120000);
            ASSERT_EQ(200, r.status) << "the simulator's " << asset << " media: " << r.body;
        }
    }
    void doubleClick(int row) {
        QListWidget* list = page_->listWidget();
        ASSERT_EQ(VideoEventPageWidget::kStateList, page_->contentState());
        ASSERT_LT(row, list->count());
        emit list->itemDoubleClicked(list->item(row));
    }
};

TEST_F(ClipPlayer, DoubleClickPlaysTheRowOfThePageShown) {
    showRange(kDayTs, 48);
    page_->onPageIndexChanged(1);
    doubleClick(3);
    VideoPlayWidget* player = page_->player();
    ASSERT_NE(nullptr, player);
    EXPECT_TRUE(player->isVisible());
    EXPECT_EQ(3, player->currentIndex());
    // Row 3 of page 1 is the 14th newest event, and its clip opens.
    ASSERT_TRUE(wait_until([&] { return player->hasPlayer() || player->hasError(); }, 20000));
    EXPECT_FALSE(player->hasError()) << player->errorCode();
    EXPECT_EQ(kDayTs + (kClipCount - 1 - 13) * 120, page_->events()[13]->ctime);
    // Leaving the page hides the player (and closes its clip).
    page_->hide();
    EXPECT_FALSE(player->isVisible());
    ASSERT_TRUE(wait_until([&] { return !player->hasPlayer() && !player->isClosing(); }, 5000));
}

TEST_F(ClipPlayer, EventWithoutClipShowsItsPicture) {
    showRange(kNoClipTs, 1);
    doubleClick(0);
    VideoPlayWidget* player = page_->player();
    ASSERT_NE(nullptr, player);
    ASSERT_TRUE(wait_until([&] { return !player->picture().isNull(); }));
    EXPECT_FALSE(player->hasPlayer());
    EXPECT_EQ(QSize(160, 120), player->picture().size());
}

TEST(EventOverlay, MasksItselfToItsControlsWithoutACompositor) {
    EventFloatWidget overlay(nullptr);
    EXPECT_EQ(!hasCompositingManager(), overlay.isMasking());
    overlay.setMasking(true);
    overlay.resize(600, 324);
    overlay.show();
    overlay.showLoading(true);
    ASSERT_TRUE(wait_until([&] {
        LoadingWidget* loading = overlay.loadingWidget();
        return loading->isVisible() &&
               overlay.currentMask().intersects(QRect(loading->mapTo(&overlay, QPoint(0, 0)), loading->size()));
    }));
    EXPECT_TRUE(overlay.currentMask().contains(overlay.toolBar()->geometry().center()));
    // The clear video area, beside the hidden previous button and below the title row.
    EXPECT_FALSE(overlay.currentMask().contains(QPoint(5, overlay.height() / 2)));
    EXPECT_FALSE(overlay.currentMask().contains(QPoint(300, 44)));

    // Full screen: the shaded bands could only be black bars over the
    // picture, so they stay out.
    overlay.setFullScreenMode(true);
    overlay.showNavigation(true);
    ASSERT_TRUE(wait_until([&] {
        return overlay.currentMask().contains(overlay.btnVideoPre->geometry().center() +
                                              overlay.btnVideoPre->parentWidget()->pos());
    }));
    EXPECT_FALSE(overlay.currentMask().contains(QPoint(300, 44)));
    EXPECT_FALSE(overlay.currentMask().contains(QPoint(300, overlay.height() - EventFloatWidget::kBandHeight - 2)));

    overlay.setMasking(false);
    EXPECT_TRUE(overlay.currentMask().isEmpty());
}

// The clip player as the user sees it on a desktop without a compositing
// manager: the overlay's title and close button lie on the player's title
// strip with no black box around them.
TEST_F(ClipPlayer, TitleStripShowsThroughTheOverlay) {
    ASSERT_FALSE(hasCompositingManager()) << "the test script's Xvfb runs none";
    initUiResources();
    QFile css(QStringLiteral(":/files/stylesheet.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
    struct Restore {
        ~Restore() { qApp->setStyleSheet(QString()); }
    } restore;

    showRange(kNoClipTs, 1);
    doubleClick(0);
    VideoPlayWidget* player = page_->player();
    ASSERT_NE(nullptr, player);
    ASSERT_TRUE(wait_until([&] { return !player->picture().isNull(); }));
    EventFloatWidget* overlay = player->overlay();
    ASSERT_TRUE(wait_until([&] { return screen_test::exposed(player) && screen_test::exposed(overlay); }, 5000));
    QPushButton* close = overlay->btnVideoClose;
    ASSERT_TRUE(close->isVisible());
    ASSERT_FALSE(overlay->titleLabel()->text().isEmpty());

    // Share of a control's box that the screen shows black where the player
    // beneath is not.
    auto blackShare = [&](const QImage& screen, const QImage& own, QWidget* control) {
        const QRect box(control->mapTo(overlay, QPoint(0, 0)), control->size());
        int black = 0, all = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QPoint p(x, y);
                if (!own.rect().contains(p) || !screen.rect().contains(p) || screen_test::is_black(own.pixel(p)))
                    continue;
                ++all;
                if (screen_test::is_black(screen.pixel(p))) ++black;
            }
        return all ? double(black) / all : 0.0;
    };
    double titleShare = 1, closeShare = 1;
    // Other tests share the display: look until nothing of theirs is over
    // the player.
    EXPECT_TRUE(wait_until(
        [&] {
            player->raise();
            overlay->raise();
            if (overlay->geometry().topLeft() != player->geometry().topLeft()) return false;
            const QImage own = player->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage screen = screen_test::grab_screen(player->geometry());
            titleShare = blackShare(screen, own, overlay->titleLabel());
            closeShare = blackShare(screen, own, close);
            return titleShare < 0.3 && closeShare < 0.3;
        },
        15000))
        << "black share of the title's box " << titleShare << ", of the close button's " << closeShare;
}

// ---- the video page -------------------------------------------------------------------------------

class VideoPage : public EventFixture {
protected:
    void open(const QString& extend = QString()) {
        TabPageInfo info;
        info.id = QStringLiteral("video");
        info.name = QStringLiteral("video");
        info.extend = extend;
        page_.reset(new VideoPageWidget(nullptr, &info, hub_.get()));
        page_->setLimitTipRunner([this](QWidget*) { ++limitTips_; });
        page_->resize(1300, 800);
        page_->show();
        ASSERT_TRUE(wait_until([&] { return page_->pagesCreated() && page_->tipTimer(); }, 15000));
    }
    void TearDown() override {
        page_.reset();
        LiveFixture::TearDown();
    }
    std::unique_ptr<VideoPageWidget> page_;
    int limitTips_ = 0;
};

TEST_F(VideoPage, SwitchesBetweenLiveViewPlaybackAndEvents) {
    open();
    EXPECT_EQ(VideoPageWidget::kViewContent, page_->currentView());
    EXPECT_FALSE(page_->navButton(2)->isVisible());
    EXPECT_TRUE(page_->navButton(0)->isChecked());
    EXPECT_EQ(0, page_->stack()->currentIndex());
    EXPECT_EQ(VEDEO_PLAY_LIVE, hub_->videoPlayType());

    const struct {
        int button;
        int type;
    } steps[] = {{1, VEDEO_PLAY_PLAYBACK}, {2, VEDEO_PLAY_EVENT}, {2, VEDEO_PLAY_EVENT}, {0, VEDEO_PLAY_LIVE}};
    for (const auto& s : steps) {
        page_->navButton(s.button)->click();
        EXPECT_EQ(s.button, page_->stack()->currentIndex());
        EXPECT_EQ(s.type, hub_->videoPlayType());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(i == s.button, page_->navButton(i)->isChecked()) << s.button;
    }

    // In event mode a camera chosen in the tree lists its events.
    page_->navButton(2)->click();
    hub_->playVideo(kBusyDevice, 1, VEDEO_PLAY_EVENT, false);
    ASSERT_TRUE(wait_until([&] { return page_->eventPage()->deviceLabel()->text() == QStringLiteral("Camera 3"); }));

    // The splitter's handle moves only on a wide page.
    page_->resize(1279, 800);
    EXPECT_FALSE(page_->splitter()->handle(1)->isEnabled());
    page_->resize(1280, 800);
    EXPECT_TRUE(page_->splitter()->handle(1)->isEnabled());
}

TEST_F(VideoPage, JumpsToADeviceByA64BitDepartmentId) {
    open();
    page_->navButton(1)->click();
    auto played = catch_signal(hub_.get(), &VideoDataManager::playLiving);
    // Beyond 2^53 as well as 2^31: read as a whole 64-bit number.
    TabPageInfo info = page_->pageInfo();
    info.extend = QStringLiteral(R"({"data":{"info":{"id":"dev-000003","did":9007199254741002}}})");
    ASSERT_TRUE(page_->updatePageInfo(&info));
    page_->reload();
    EXPECT_TRUE(page_->navButton(0)->isChecked());
    EXPECT_EQ(QString(), page_->pageInfo().extend);
    ASSERT_TRUE(played->wait(1, 20000));
    EXPECT_EQ(QStringLiteral("dev-000003"), std::get<0>(played->last()));
}

TEST_F(VideoPage, CertificationReminderOnceBothRepliesAreIn) {
    // Limits of the enterprise's tier that it exceeds.
    Json::Value tier;
    for (const char* k : {"dep_max", "user_max", "device_max", "role_max"}) tier[k] = 1;
    Json::Value reply;
    reply["code"] = 0;
    reply["msg"] = "ok";
    for (const char* t : {"0", "1", "2"}) reply["data"]["limits"][t] = tier;
    Json::Value limits;
    limits["method"] = "GET";
    limits["path"] = "/v1/certifycation/limits";
    limits["body"] = reply;
    limits["times"] = -1;
    script(limits);
    open();
    // Ticks count only while the page's window is active; tests of other
    // processes on the same display may take the focus meanwhile.
    ASSERT_TRUE(wait_until(
        [&] {
            if (!page_->isActiveWindow()) page_->activateWindow();
            return limitTips_ == 1;
        },
        20000));
    EXPECT_FALSE(page_->tipTimer()->isActive());
    EXPECT_GE(page_->tipTicks(), 3);
    EXPECT_LE(page_->tipTicks(), 11);
    spin(1200);
    EXPECT_EQ(1, limitTips_);
}

TEST_F(VideoPage, NoPermissionViewWhileTheTreeCannotBeHad) {
    open();
    // A tree in hand stays when a request fails (a refresh that did not come
    // through); without one the page has nothing to show.
    cache_->clear(false, false);
    emit cache_->group_get_tree_async_failed(kEntId, 1, "denied", nullptr);
    EXPECT_EQ(VideoPageWidget::kViewEmpty, page_->currentView());
    EXPECT_EQ(QStringLiteral("该页面无权限查看，请联系管理员开通权限"), page_->emptyText());
    auto tree = catch_signal(cache_.get(), &data_config_t::group_tree_changed);
    cache_->group_get_tree_async(kEntId);
    ASSERT_TRUE(tree->wait());
    EXPECT_EQ(VideoPageWidget::kViewContent, page_->currentView());
}

}  // namespace
