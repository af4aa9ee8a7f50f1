// The video tab's page when the department tree cannot be read, against the
// platform simulator on the test script's X server (the live page's cells
// draw with OpenGL): a refresh that meets one HTML error page keeps the tree
// and the four cells of the grid and says so in a toast, and the next
// refresh goes through; a first load that fails shows the no-permission view.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "live_test_env.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/video/control/device_tree_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "orv/ui/video/video_living_page_widget.h"
#include "orv/ui/video/video_page_widget.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace live_test;

namespace {

constexpr const char* kTreePath = "/v1/department/tree";

// The platform's web server answering a request with its own error page.
Json::Value html_error_once(int times) {
    Json::Value s;
    s["path"] = kTreePath;
    s["status"] = 500;
    s["headers"]["Content-Type"] = "text/html";
    s["body"] = "<html><head><title>500 Internal Server Error</title></head><body>nginx</body></html>";
    s["times"] = times;
    return s;
}

class VideoPageTree : public LiveFixture {
protected:
    void open() {
        TabPageInfo info;
        info.id = QStringLiteral("video");
        info.name = QStringLiteral("video");
        page_.reset(new VideoPageWidget(nullptr, &info, hub_.get()));
        page_->setLimitTipRunner([](QWidget*) {});
        page_->resize(1300, 800);
        page_->show();
        ASSERT_TRUE(wait_until([&] { return page_->pagesCreated() && page_->tipTimer(); }, 15000));
    }
    void TearDown() override {
        page_.reset();
        LiveFixture::TearDown();
        reset_sim();
    }

    DeviceTreeWidget* tree() const { return page_->deviceTree(); }
    VideoPanelWidget* grid() const {
        auto* live = qobject_cast<VideoLivingPageWidget*>(page_->stack()->widget(0));
        return live ? live->panel() : nullptr;
    }
    int rows() const { return tree()->treeWidget()->topLevelItemCount(); }
    // Whether the page shows the tree and the grid to the user.
    bool treeAndGridShown() const {
        return page_->splitter()->isVisible() && tree()->treeWidget()->isVisible() && rows() > 0 &&
               grid()->isVisible() && page_->navButton(0)->isVisible();
    }
    QStringList toasts() const {
        QStringList out;
        for (ToastWidget* t : page_->findChildren<ToastWidget*>()) out << t->text();
        return out;
    }

    std::unique_ptr<VideoPageWidget> page_;
};

TEST_F(VideoPageTree, ARefreshThatFailsKeepsTheTreeAndTheGrid) {
    load_devices(kGroupA);
    open();
    ASSERT_EQ(VideoPageWidget::kViewContent, page_->currentView());
    ASSERT_NE(nullptr, grid());
    for (int i = 1; i <= 4; ++i)
        hub_->playVideo(QStringLiteral("dev-%1").arg(i, 6, 10, QChar('0')), 1, VEDEO_PLAY_LIVE, false);
    ASSERT_TRUE(wait_until([&] { return grid()->usedCellCount() == 4; }));
    ASSERT_TRUE(wait_until([&] { return treeAndGridShown() && !tree()->isLoadingShown(); }, 15000));
    const int shownRows = rows();

    script(html_error_once(1));
    auto failed = catch_signal(cache_.get(), &data_config_t::group_get_tree_async_failed);
    tree()->refreshButton()->click();
    ASSERT_TRUE(failed->wait(1, 15000));
    EXPECT_TRUE(toasts().contains(VideoPageWidget::refreshFailedText())) << toasts().join("|").toStdString();

    // The page stays as it was: its tree (rows back, spinner gone), the
    // grid with the same four cells; a toast says what happened.
    EXPECT_EQ(VideoPageWidget::kViewContent, page_->currentView());
    EXPECT_TRUE(wait_until([&] { return treeAndGridShown() && rows() == shownRows && !tree()->isLoadingShown(); },
                           15000))
        << "rows " << rows() << " of " << shownRows << ", spinner " << tree()->isLoadingShown();
    EXPECT_EQ(4, grid()->usedCellCount());
    EXPECT_FALSE(page_->findChild<QWidget*>(QStringLiteral("empty"))->isVisible());

    // The platform answers again: the next refresh goes through.
    auto changed = catch_signal(cache_.get(), &data_config_t::group_tree_changed);
    tree()->refreshButton()->click();
    ASSERT_TRUE(changed->wait(1, 15000));
    EXPECT_EQ(VideoPageWidget::kViewContent, page_->currentView());
    EXPECT_TRUE(wait_until([&] { return treeAndGridShown() && rows() == shownRows; }, 15000));
    EXPECT_EQ(4, grid()->usedCellCount());
}

TEST_F(VideoPageTree, AFirstLoadThatFailsShowsTheNoPermissionView) {
    // The enterprise is known, its tree is not; every tree request fails.
    cache_->clear(false, false);
    ASSERT_EQ(nullptr, cache_->get_group_tree());
    script(html_error_once(-1));
    auto failed = catch_signal(cache_.get(), &data_config_t::group_get_tree_async_failed);
    open();
    ASSERT_TRUE(failed->wait(1, 15000));
    ASSERT_TRUE(wait_until([&] { return page_->currentView() == VideoPageWidget::kViewEmpty; }));
    EXPECT_TRUE(page_->findChild<QWidget*>(QStringLiteral("empty"))->isVisible());
    EXPECT_EQ(QStringLiteral("该页面无权限查看，请联系管理员开通权限"), page_->emptyText());
    EXPECT_FALSE(page_->splitter()->isVisible());
    EXPECT_TRUE(toasts().isEmpty()) << toasts().join("|").toStdString();
}

}  // namespace
