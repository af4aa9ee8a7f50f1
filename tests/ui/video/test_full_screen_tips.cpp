// The full-screen exit hint and the full-screen toolbar, driven step by step
// (their timers' slots called directly, a test clock and cursor): the hint's
// fade and end, and the toolbar's slide down and up with its edge cases,
// also on a screen whose top is not at y = 0.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/resources/orv_resources.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/tips/full_screen_toolbar.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace {

void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST(EscTipTest, FadesInThenEndsAfterItsTime) {
    QWidget parent;
    parent.setGeometry(100, 50, 800, 450);
    parent.show();
    EscTip::hideTip();  // no tip: nothing happens
    EscTip::showTip(&parent, 3000);
    QPointer<EscTip> tip = EscTip::current();
    ASSERT_TRUE(tip);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_TRUE(tip->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(Qt::NoFocus, tip->focusPolicy());
    EXPECT_EQ(QSize(537, 80), tip->size());
    EXPECT_EQ(QString::fromUtf8("按\"ESC\"或鼠标右键退出全屏模式"), tip->findChild<QLabel*>("labelTip")->text());
    // Centred over the parent, 56 pixels below its top.
    EXPECT_EQ(parent.mapToGlobal(QPoint(0, 0)) + QPoint((800 - 537) / 2, 56), tip->pos());
    EXPECT_NEAR(0.0, tip->windowOpacity(), 0.01);

    tip->tick();
    EXPECT_NEAR(0.1, tip->windowOpacity(), 0.01);
    for (int i = 2; i <= 5; ++i) tip->tick();
    // A second call shows the same tip and keeps its time.
    EscTip::showTip(&parent, 10000);
    EXPECT_EQ(tip.data(), EscTip::current());
    EXPECT_EQ(3000, tip->displayTime());
    EXPECT_EQ(500, tip->elapsed());
    for (int i = 6; i <= 10; ++i) tip->tick();
    EXPECT_NEAR(1.0, tip->windowOpacity(), 0.01);
    for (int i = 11; i <= 30; ++i) tip->tick();
    flush_deletes();
    ASSERT_TRUE(tip);  // 3000 ms: still shown
    EXPECT_EQ(tip.data(), EscTip::current());
    tip->tick();  // 3100 ms
    EXPECT_EQ(nullptr, EscTip::current());
    flush_deletes();
    EXPECT_TRUE(tip.isNull());

    // hideTip deletes the current tip at once.
    EscTip::showTip(&parent, 3000);
    tip = EscTip::current();
    EscTip::hideTip();
    EXPECT_TRUE(tip.isNull());
    EXPECT_EQ(nullptr, EscTip::current());
}

namespace {

class Toolbar : public ::testing::Test {
protected:
    void SetUp() override {
        api_.reset(new orv_api());
        cache_.reset(new data_config_t(api_.get()));
        hub_.reset(new VideoDataManager(cache_.get()));
        parent_.reset(new QWidget());
        bar_ = new FullScreenToolbar(parent_.get(), hub_.get());
        bar_->setClock([this] { return now_; });
        bar_->setCursorSource([this] { return cursor_; });
    }
    void TearDown() override {
        EscTip::hideTip();
        parent_.reset();
        hub_.reset();
        cache_.reset();
        api_.reset();
    }
    // One 20 ms step of the slide timer.
    void step(int n = 1) {
        for (int i = 0; i < n; ++i) {
            now_ += FullScreenToolbar::kTickMs;
            bar_->checkWindowPos();
        }
    }
    void enter() {
        QEvent e(QEvent::Enter);
        QApplication::sendEvent(bar_, &e);
    }
    void leave() {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(bar_, &e);
    }
    // Shows the bar on a screen at `screen` and slides it fully down.
    void slide_down(const QRect& screen) {
        bar_->setScreenRect(screen);
        bar_->show();
        ASSERT_EQ(FullScreenToolbar::kHiddenY, bar_->barY());
        ASSERT_EQ(screen.top() - 79, bar_->y());
        cursor_ = QPoint(screen.left() + 5, screen.top());
        enter();
        ASSERT_TRUE(bar_->isShowing());
        step(13);
        ASSERT_EQ(51, bar_->barY());
        step();
        ASSERT_EQ(56, bar_->barY());  // 14th tick: 280 ms
        ASSERT_EQ(screen.top() + 56, bar_->y());
    }

    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::unique_ptr<VideoDataManager> hub_;
    std::unique_ptr<QWidget> parent_;
    FullScreenToolbar* bar_ = nullptr;
    int64_t now_ = 5000;
    QPoint cursor_;
};

}  // namespace

// Each button asks the hub for its own action through onClicked, and only
// through it.
TEST_F(Toolbar, ButtonsReachTheHubThroughOnClickedOnly) {
    std::vector<std::string> asked;
    QObject::connect(hub_.get(), &VideoDataManager::exitFullScreen, bar_, [&] { asked.push_back("exit"); });
    QObject::connect(hub_.get(), &VideoDataManager::beginLoopPlay, bar_,
                     [&](int64_t group) { asked.push_back("begin" + std::to_string(group)); });
    QObject::connect(hub_.get(), &VideoDataManager::stopLoopPlay, bar_, [&] { asked.push_back("stop"); });
    QObject::connect(hub_.get(), &VideoDataManager::nextPage, bar_,
                     [&](bool manual) { asked.push_back(manual ? "next manual" : "next"); });
    QObject::connect(hub_.get(), &VideoDataManager::prePage, bar_,
                     [&](bool manual) { asked.push_back(manual ? "pre manual" : "pre"); });
    const struct {
        const char* button;
        bool loop;
        const char* asked;
    } cases[] = {
        {"btnExitFullScreen", false, "exit"}, {"btnStopLoopPlay", false, "begin-1"}, {"btnStopLoopPlay", true, "stop"},
        {"btnNextPageEx", false, "next"},     {"btnPrePageEx", false, "pre"},
    };
    for (const auto& c : cases) {
        bar_->doUpdaePageInfo(1, 3, c.loop);
        auto* b = bar_->findChild<QPushButton*>(c.button);
        ASSERT_NE(nullptr, b) << c.button;
        asked.clear();
        b->click();
        ASSERT_EQ(1u, asked.size()) << c.button;
        EXPECT_EQ(c.asked, asked[0]) << c.button;
    }
    for (const auto& c : cases) {
        auto* b = bar_->findChild<QPushButton*>(c.button);
        QObject::disconnect(b, &QPushButton::clicked, bar_, &FullScreenToolbar::onClicked);
        asked.clear();
        b->click();
        EXPECT_TRUE(asked.empty()) << c.button << " reaches the hub another way too";
    }
}

TEST_F(Toolbar, HiddenUntilTheTopEdgeIsTouched) {
    bar_->setScreenRect(QRect(0, 0, 1280, 720));
    bar_->show();
    EXPECT_EQ(QSize(1280, 80), bar_->size());
    EXPECT_EQ(QPoint(0, -79), bar_->pos());
    step(10);
    EXPECT_EQ(-79, bar_->barY());
    // Entering anywhere but the top row does nothing.
    cursor_ = QPoint(300, 1);
    enter();
    EXPECT_FALSE(bar_->isShowing());
    // The touch hides the exit hint and slides the bar down.
    EscTip::showTip(parent_.get(), 3000);
    cursor_ = QPoint(300, 0);
    enter();
    EXPECT_TRUE(bar_->isShowing());
    EXPECT_EQ(nullptr, EscTip::current());
    // The slide waits until the clock has moved on from the touch.
    bar_->checkWindowPos();
    EXPECT_EQ(-79, bar_->barY());
    step(5);
    EXPECT_EQ(-29, bar_->barY());
    // Touching again while sliding does nothing.
    leave();
    enter();
    EXPECT_TRUE(bar_->isShowing());
    step(9);
    EXPECT_EQ(56, bar_->barY());
}

TEST_F(Toolbar, StaysWhileTheCursorRestsOnThePanel) {
    slide_down(QRect(0, 0, 1280, 720));
    cursor_ = bar_->panelRect().center();
    step(100);
    EXPECT_EQ(56, bar_->barY());
    EXPECT_TRUE(bar_->isShowing());
}

TEST_F(Toolbar, OffThePanelButInsideSlidesUpAfterASecond) {
    slide_down(QRect(0, 0, 1280, 720));
    cursor_ = QPoint(10, 60);  // inside the window, left of the 537-pixel panel
    EXPECT_FALSE(bar_->panelRect().contains(cursor_));
    // The shown time counts 20 ms per step from the 14th tick on (20 so far).
    step(49);
    EXPECT_TRUE(bar_->isShowing());
    EXPECT_EQ(1000, bar_->shownTime());
    step();
    EXPECT_FALSE(bar_->isShowing());
    EXPECT_EQ(56, bar_->barY());
    step();
    EXPECT_EQ(46, bar_->barY());
    step(14);
    EXPECT_EQ(-79, bar_->barY());
    EXPECT_EQ(0, bar_->shownTime());
}

TEST_F(Toolbar, LeavingTheWindowSlidesUpAtOnce) {
    slide_down(QRect(0, 0, 1280, 720));
    leave();
    EXPECT_FALSE(bar_->isShowing());
    bar_->checkWindowPos();  // same clock reading: waits
    EXPECT_EQ(56, bar_->barY());
    step();
    EXPECT_EQ(46, bar_->barY());
}

TEST_F(Toolbar, ScreenBelowAnother) {
    // A screen whose top edge is at y = 900 (placed under another one).
    const QRect screen(1280, 900, 1920, 1080);
    slide_down(screen);
    EXPECT_EQ(QPoint(1280, 956), bar_->pos());
    EXPECT_EQ(QRect(1280 + (1920 - 537) / 2, 956, 537, 80), bar_->panelRect());
    cursor_ = bar_->panelRect().center();
    step(100);
    EXPECT_EQ(56, bar_->barY());
    cursor_ = QPoint(1280 + 5, 960);
    step(1);
    EXPECT_FALSE(bar_->isShowing());
    step(15);
    EXPECT_EQ(QPoint(1280, 900 - 79), bar_->pos());
    // The top row of this screen is y = 900, not 0.
    cursor_ = QPoint(1300, 0);
    enter();
    EXPECT_FALSE(bar_->isShowing());
    cursor_ = QPoint(1300, 900);
    enter();
    EXPECT_TRUE(bar_->isShowing());
}

TEST_F(Toolbar, PageInfo) {
    const struct {
        int page, pages;
        bool loop;
        bool prev, next;
        const char* label;
        const char* loopText;
    } cases[] = {
        {0, 1, false, false, false, "1/1", "自动轮播"},
        {2, 5, true, true, true, "3/5", "关闭轮播"},
        {4, 5, true, true, false, "5/5", "关闭轮播"},
        {0, 5, false, false, true, "1/5", "自动轮播"},
    };
    EXPECT_EQ("1/4", bar_->findChild<QLabel*>("labelPageInfo")->text().toStdString());
    for (const auto& c : cases) {
        emit hub_->updaePageInfo(c.page, c.pages, c.loop);
        EXPECT_EQ(c.prev, bar_->findChild<QPushButton*>("btnPrePageEx")->isEnabled()) << c.label;
        EXPECT_EQ(c.next, bar_->findChild<QPushButton*>("btnNextPageEx")->isEnabled()) << c.label;
        EXPECT_EQ(c.label, bar_->findChild<QLabel*>("labelPageInfo")->text().toStdString());
        EXPECT_EQ(QString::fromUtf8(c.loopText), bar_->findChild<QPushButton*>("btnStopLoopPlay")->text());
        EXPECT_EQ(c.loop, bar_->isLoopPlaying());
    }
}

// The program's style sheet reaches the bar and the hint by their object
// names: 85 x 32 buttons, a white page label, a white 28-pixel hint.
TEST_F(Toolbar, StyleSheetByObjectNames) {
    initUiResources();
    QFile file(QStringLiteral(":/files/stylesheet.css"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    bar_->setScreenRect(QRect(0, 0, 1280, 720));
    bar_->show();
    for (const char* name : {"btnPrePageEx", "btnNextPageEx", "btnStopLoopPlay", "btnExitFullScreen"})
        EXPECT_EQ(QSize(85, 32), bar_->findChild<QPushButton*>(name)->size()) << name;
    EXPECT_EQ(QColor(255, 255, 255), bar_->findChild<QLabel*>("labelPageInfo")->palette().color(QPalette::WindowText));
    EscTip::showTip(parent_.get(), 3000);
    QLabel* tip = EscTip::current()->findChild<QLabel*>("labelTip");
    EXPECT_EQ(28, tip->font().pixelSize());
    EXPECT_EQ(QColor(255, 255, 255), tip->palette().color(QPalette::WindowText));
    qApp->setStyleSheet(QString());
}
