// The clip player under X against the simulator: play, pause, seek, complete
// and replay, previous and next, the encrypted clip with the right and a
// wrong key, mute, full screen, events without a clip, saving, and closing
// or deleting the player while a clip opens or plays.
#include <algorithm>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QPainter>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>

#include <json/json.h>

#include "clip_test_env.h"
#include "orv/ui/common/compositing_check.h"
#include "orv/ui/resources/orv_resources.h"
#include "screen_grab.h"
#include "common/utils/file_utils.h"
#include "support/ffmpeg_tool.h"
#include "orv/player/zplayer.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/event/event_float_widget.h"
#include "orv/ui/video/event/thumb_manager.h"
#include "orv/ui/video/event/video_downloader.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "signal_catcher.h"

using namespace data_test;
using namespace clip_test;

namespace {

// Has to agree with the "-t 12" in serveLongClip; the slider's maximum is checked against it in
// milliseconds.
const int kLongClipMs = 12000;

// Puts a VideoPlayWidget on top of the clip environment. The widget has no Qt parent and gets
// plain pointers to the data layer, the thumb manager and the downloader, so the fixture owns all
// of them and has to delete the widget first.
class PlayerTest : public ClipFixture {
protected:
    void SetUp() override {
        ClipFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone; without this check
        // the lines below would go on with a data layer that was not created.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(QApplication::platformName(), "xcb") << "the clip player needs an X display";
        thumbs_.reset(new ThumbManager(dir_.path() + "/thumb"));
        downloader_.reset(new VideoDownloader(nullptr));
        player_ = new VideoPlayWidget(nullptr, data_.get(), thumbs_.get(), downloader_.get());
        player_->setDeviceInfo(std::string(kCamPk), kCamSn, kCamToken, "Camera 1");
    }
    void TearDown() override {
        // The player goes before the objects it points to, and before the base TearDown, which
        // waits for the count of zplayer objects to reach zero.
        delete player_;
        player_ = nullptr;
        downloader_.reset();
        thumbs_.reset();
        ClipFixture::TearDown();
    }
    // Loads the list, starts the item at index and shows the window. A failed assertion here ends
    // this helper and not the calling test, which goes on with its next line.
    void open(const std::vector<std::shared_ptr<iot_video_message_item_t>>& list, int index) {
        player_->setVideoList(list);
        ASSERT_TRUE(player_->playVideo(index));
        player_->showNormal();
        // The overlay follows once the player is on the screen.
        ASSERT_TRUE(wait_until([this] { return player_->isVisible() && overlay()->isVisible(); }, 20000));
    }
    // A position above 0 shows that the clip is moving and not just opened. A timeout gives false,
    // so the caller chooses between ASSERT and EXPECT.
    bool waitPlaying(int timeoutMs = 60000) {
        return wait_until([this] { return player_->hasPlayer() && player_->position() > 0; }, timeoutMs);
    }
    EventFloatWidget* overlay() const { return player_->overlay(); }
    // A 12 s clip (the simulator's are 3 s) as the answer of every play-URL
    // request, for seeking.
    void serveLongClip() {
        const std::string folder = dir_.path() + "/long";
        ASSERT_TRUE(make_dirs((folder + "/").c_str()));
        // At 25 frames a second, "-g 25" puts keyframes at most one second apart, which lets the
        // segments be cut at one second as asked. A list size of 0 keeps every segment in the
        // playlist, so the whole clip can be reached by seeking.
        ASSERT_TRUE(
            orv_test::runFfmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -t 12 -c:v libx264 -g 25 "
                                "-pix_fmt yuv420p -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod '" +
                                folder + "/index.m3u8'"));
        Json::Value s;
        s["path"] = "/v1/oss/get_play_url";
        s["times"] = -1;
        s["body"]["code"] = 0;
        s["body"]["msg"] = "ok";
        // The answer names a file path on the disk in place of a web address, so the simulator
        // does not have to serve this clip.
        s["body"]["data"]["url"] = folder + "/index.m3u8";
        s["body"]["data"]["expire_time"] = 3600;
        ASSERT_TRUE(sim().script(Json::FastWriter().write(s)));
    }
    std::vector<QString> toasts() const {
        std::vector<QString> out;
        // findChildren searches the whole tree below the player, so a toast counts wherever it is
        // attached and whether or not it is visible.
        for (ToastWidget* t : player_->findChildren<ToastWidget*>()) out.push_back(t->text());
        return out;
    }
    bool hasToast(const QString& text) const {
        for (const QString& t : toasts())
            if (t == text) return true;
        return false;
    }

    std::unique_ptr<ThumbManager> thumbs_;
    std::unique_ptr<VideoDownloader> downloader_;
    // Owned by the fixture. A test may delete it and put a new one in its place, but has to leave
    // a valid pointer or null for TearDown.
    VideoPlayWidget* player_ = nullptr;
};

TEST(ClipPlayerTexts, EndLabelRoundsTheWholeDuration) {
    // Rounding is to the nearest second: 59499 ms is 59.499 s and gives 00:59, while 59500 ms
    // rounds up to 60 s and carries into 01:00. Minutes do not carry into hours, so 3600000 ms
    // reads 60:00.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00"},     {3000, "00:03"},   {59499, "00:59"},   {59500, "01:00"},
        {61000, "01:01"}, {119600, "02:00"}, {3600000, "60:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(VideoPlayWidget::durationText(c.first), QString(c.second)) << c.first;
    auto item = makeItem("ev", "", 0, "");
    // QDateTime built from a date and a time is in local time, so the texts expected below do not
    // depend on the machine's time zone.
    item->ctime = QDateTime(QDate(2023, 11, 5), QTime(7, 8, 9)).toSecsSinceEpoch();
    EXPECT_EQ(VideoPlayWidget::captionText(*item), QStringLiteral("2023/11/05 07:08:09 event ev"));
    EXPECT_EQ(VideoPlayWidget::defaultSaveName("Cam", item.get(), "mp4"),
              QStringLiteral("Cam_event ev_20231105070809.mp4"));
    // Without an item there is no title or time to build from, and the name falls back to a fixed
    // one with the given extension.
    EXPECT_EQ(VideoPlayWidget::defaultSaveName("Cam", nullptr, "jpg"), QStringLiteral("video.jpg"));
}

TEST_F(PlayerTest, PlaysPausesSeeksCompletesAndReplays) {
    serveLongClip();
    // serveLongClip asserts inside itself; this stops the test when the long clip could not be
    // made or scripted.
    ASSERT_FALSE(HasFatalFailure());
    auto item = makeItem("long", plainClipUrl(), 0, "");
    // Replaces the 3 s that makeItem fills in, so that the item agrees with the clip really
    // served.
    item->duration = kLongClipMs / 1000;
    open({item}, 0);
    ASSERT_TRUE(waitPlaying());
    EXPECT_TRUE(player_->isMuted());
    EXPECT_TRUE(wait_until([this] { return overlay()->endLabel()->text() == "00:12"; }, 5000))
        << overlay()->endLabel()->text().toStdString();
    EXPECT_EQ(overlay()->sliderProgress->maximum(), kLongClipMs);

    overlay()->btnVideoPause->click();
    EXPECT_TRUE(player_->isPaused());
    EXPECT_TRUE(overlay()->btnVideoPause->isChecked());
    // Gives the pause 300 ms to take hold before the position is noted. Over the next 700 ms a
    // playing clip would move by about that much, while a paused one may drift by 100 ms at most.
    spin(300);
    const int64_t pausedAt = player_->position();
    spin(700);
    EXPECT_LE(player_->position(), pausedAt + 100);
    overlay()->btnVideoPause->click();
    EXPECT_FALSE(player_->isPaused());
    EXPECT_TRUE(wait_until([&] { return player_->position() > pausedAt + 300; }, 5000));

    // A jump of more than 5 s seeks; the refresh's own small moves do not.
    overlay()->sliderProgress->setValue(9000);
    // The seek may land up to half a second before the 9000 asked for. About 3 s of the clip are
    // left from there, well inside the 10 s allowed for completing.
    EXPECT_TRUE(wait_until([this] { return player_->position() >= 8500; }, 5000)) << player_->position();
    EXPECT_TRUE(wait_until([this] { return player_->isComplete(); }, 10000));
    // Completing drops the player object while the widget keeps its complete state, so the replay
    // below has to set up a player again.
    EXPECT_FALSE(player_->hasPlayer());
    EXPECT_EQ(overlay()->infoLabel()->text(), QStringLiteral("播放完成，请点击重播"));
    EXPECT_TRUE(overlay()->btnVideoPause->isEnabled());
    overlay()->btnVideoPause->click();  // complete: replays
    EXPECT_FALSE(player_->isComplete());
    EXPECT_TRUE(waitPlaying());
    // Tells a replay from the start from one that goes on where the clip ended, near 12000.
    EXPECT_LT(player_->position(), 5000);
}

TEST_F(PlayerTest, StepsThroughPlainAndEncryptedClips) {
    const std::string key = clipKey();
    // clipKey gives an empty string on failure; stopping here keeps that from looking like a clip
    // that will not decrypt.
    ASSERT_EQ(key.size(), 32u);
    // One plain clip, one encrypted with its own key, and the same encrypted clip with another key
    // of 32 hex digits. The last therefore tests a wrong key and not a malformed one.
    open({makeItem("e1", plainClipUrl(), 0, ""), makeItem("e2", encryptedClipUrl(), 1, key),
          makeItem("e3", encryptedClipUrl(), 1, "00112233445566778899aabbccddeeff")},
         0);
    ASSERT_TRUE(waitPlaying());
    EXPECT_FALSE(overlay()->btnVideoPre->isEnabled());
    EXPECT_TRUE(overlay()->btnVideoNext->isEnabled());

    overlay()->btnVideoNext->click();
    // The index moves within the click itself, so it is checked without waiting; opening the clip
    // takes longer and is waited for.
    EXPECT_EQ(player_->currentIndex(), 1);
    EXPECT_TRUE(overlay()->titleLabel()->text().endsWith("event e2"));
    ASSERT_TRUE(waitPlaying()) << "the encrypted clip does not play with its key";
    EXPECT_FALSE(player_->hasError());

    overlay()->btnVideoNext->click();
    EXPECT_EQ(player_->currentIndex(), 2);
    ASSERT_TRUE(wait_until([this] { return player_->hasError(); }, 30000)) << "a wrong key must end in an error";
    // The library tells a stream it cannot read as missing (1002) or broken.
    const QString info = overlay()->infoLabel()->text();
    EXPECT_TRUE(info == QStringLiteral("视频文件不存在！") || info == QStringLiteral("连接断开，请点击重试"))
        << info.toStdString();
    EXPECT_TRUE(overlay()->infoLabel()->isVisible());
    EXPECT_FALSE(overlay()->btnVideoNext->isEnabled());

    // Stepping back from the failed item shows that its error does not stick: the same encrypted
    // clip plays again with the right key.
    overlay()->btnVideoPre->click();
    EXPECT_EQ(player_->currentIndex(), 1);
    EXPECT_TRUE(waitPlaying());
}

TEST_F(PlayerTest, MuteFullScreenMenuAndClose) {
    open({makeItem("e1", plainClipUrl(), 0, "")}, 0);
    ASSERT_TRUE(waitPlaying());
    // The volume button is checked while the sound is off, so a new player starts with it checked
    // and a click unchecks it.
    EXPECT_TRUE(overlay()->btnVideoVolume->isChecked());
    overlay()->btnVideoVolume->click();
    EXPECT_FALSE(player_->isMuted());
    EXPECT_FALSE(overlay()->btnVideoVolume->isChecked());

    overlay()->btnVideoFullScreen->click();
    EXPECT_TRUE(player_->isFullScreenMode());
    EXPECT_TRUE(overlay()->btnVideoFullScreen->isChecked());
    EXPECT_TRUE(overlay()->isFullScreenMode());
    // isFullScreenMode is the player's own state and changes with the click. isFullScreen is Qt's
    // window state, which may follow later under X, so it is waited for.
    EXPECT_TRUE(wait_until([this] { return player_->isFullScreen(); }, 5000));
    EXPECT_FALSE(player_->findChild<QWidget*>("widgetTop")->isVisible());
    // The player takes the key from this application-wide signal, so the test emits it directly
    // and needs no keyboard focus.
    emit AppInit::instance()->keyPressed("esc");
    EXPECT_FALSE(player_->isFullScreenMode());
    EXPECT_TRUE(wait_until([this] { return !player_->isFullScreen(); }, 5000));
    EXPECT_TRUE(player_->findChild<QWidget*>("widgetTop")->isVisible());

    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10), player_->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(player_, &menuEvent);
    ASSERT_TRUE(player_->contextMenu());
    QStringList visible;
    // Hidden actions stay in the menu, so they are filtered out before comparing. The texts follow
    // the state at this point: the clip plays, the sound is on and the window is not full screen,
    // so pausing, closing, muting and full screen are offered.
    for (QAction* a : player_->contextMenu()->actions()) {
        if (a->isVisible()) visible << a->text();
    }
    EXPECT_EQ(visible, QStringList({"暂停", "关闭视频", "关闭声音", "全屏"}));
    player_->contextMenu()->hide();

    overlay()->btnVideoClose->click();
    EXPECT_FALSE(player_->isVisible());
    EXPECT_FALSE(player_->hasPlayer());
    // The sound was turned on above; closing mutes the player again, and the button shows it when
    // the clip is next opened.
    EXPECT_TRUE(player_->isMuted());
    player_->playVideo(0);
    player_->showNormal();
    EXPECT_TRUE(waitPlaying());
    EXPECT_TRUE(overlay()->btnVideoVolume->isChecked());
}

// The sizes the player is given, in order.
class ResizeWatch : public QObject {
public:
    std::vector<QSize> sizes;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) sizes.push_back(static_cast<QResizeEvent*>(e)->size());
        // False lets the event go on to the player, so watching does not change how it resizes.
        return false;
    }
    // Counts exact matches. A player of 640x480 that is nudged by a pixel on every side passes
    // through 642x482, which is the size the test looks for.
    int count(const QSize& size) const { return static_cast<int>(std::count(sizes.begin(), sizes.end(), size)); }
};

// Returns once every call queued before it has run (queued calls run in turn).
void runQueued(QObject* on) {
    bool ran = false;
    // A queued call waits for the event loop even within one thread, so a nudge queued earlier on
    // the same object has been carried out when ran turns true.
    QMetaObject::invokeMethod(on, [&ran] { ran = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(wait_until([&ran] { return ran; }, 20000));
}

// The repaint nudge (a pixel larger on every side, then back) is for
// leaving full screen. A player being shown gets none: while a window
// manager maps it, Qt may hold a passing place of it, and the nudge put the
// player (and its overlay) there for good.
TEST_F(PlayerTest, OnlyLeavingFullScreenNudgesTheWindow) {
    ResizeWatch watch;
    // Installed before the player is first shown, so that the sizes it is given while being shown
    // are recorded too.
    player_->installEventFilter(&watch);
    open({makeItem("e1", plainClipUrl(), 0, "")}, 0);
    ASSERT_NO_FATAL_FAILURE(runQueued(player_));
    // Compares with the size the player has now, which is its settled size once the queued calls
    // have run.
    EXPECT_EQ(watch.count(player_->size() + QSize(2, 2)), 0) << "shown, the player was nudged";

    // Closed and shown again: still none.
    overlay()->btnVideoClose->click();
    ASSERT_FALSE(player_->isVisible());
    ASSERT_TRUE(player_->playVideo(0));
    player_->showNormal();
    ASSERT_TRUE(wait_until([this] { return overlay()->isVisible(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(runQueued(player_));
    EXPECT_EQ(watch.count(player_->size() + QSize(2, 2)), 0) << "shown again, the player was nudged";

    overlay()->btnVideoFullScreen->click();
    ASSERT_TRUE(wait_until([this] { return player_->isFullScreen(); }, 5000));
    // Entering full screen resizes the window as well; clearing here leaves just the sizes from
    // leaving it.
    watch.sizes.clear();
    overlay()->btnVideoFullScreen->click();
    ASSERT_TRUE(wait_until([this] { return !player_->isFullScreen(); }, 5000));
    ASSERT_NO_FATAL_FAILURE(runQueued(player_));
    // Exactly one: none would mean no repaint nudge, and two that it ran twice.
    EXPECT_EQ(watch.count(player_->size() + QSize(2, 2)), 1) << "leaving full screen, the player was not nudged";
    // watch ends with this test body, while the player lives on until TearDown.
    player_->removeEventFilter(&watch);
}

// With a compositing manager the overlay is not cut to its controls and
// covers the picture: a double-click and a menu request on its clear middle
// still reach the player.
TEST_F(PlayerTest, OverlayHandsClicksOnThePictureToThePlayer) {
    open({makeItem("e1", plainClipUrl(), 0, "")}, 0);
    ASSERT_TRUE(waitPlaying());
    // Puts the overlay into the uncut form it has under a compositing manager, since the test's X
    // server runs none.
    overlay()->setMasking(false);
    const QPoint middle = overlay()->rect().center();

    QMouseEvent twice(QEvent::MouseButtonDblClick, middle, overlay()->mapToGlobal(middle), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the mode can be checked on the next line.
    QApplication::sendEvent(overlay(), &twice);
    EXPECT_TRUE(player_->isFullScreenMode());
    emit AppInit::instance()->keyPressed("esc");
    EXPECT_FALSE(player_->isFullScreenMode());

    QContextMenuEvent menu(QContextMenuEvent::Mouse, middle, overlay()->mapToGlobal(middle));
    QApplication::sendEvent(overlay(), &menu);
    ASSERT_TRUE(player_->contextMenu());
    EXPECT_TRUE(wait_until([this] { return player_->contextMenu()->isVisible(); }, 5000));
    player_->contextMenu()->hide();
}

TEST_F(PlayerTest, RepliesForOtherRequestsLeaveThePlayerAlone) {
    open({makeItem("e1", plainClipUrl(), 0, "")}, 0);
    ASSERT_TRUE(waitPlaying());
    // Taken while the clip plays; a reply that was wrongly accepted would show as a changed count
    // or as an error.
    const int players = zplayer::instance_count();
    auto reply = std::make_shared<orv_data<std::shared_ptr<iot_video_play_data_t>>>();
    reply->data = std::make_shared<iot_video_play_data_t>();
    std::snprintf(reply->data->url, sizeof(reply->data->url), "%s/iot/media/clip/index.m3u8", sim().base_url().c_str());
    // Both replies carry this player as their context, so the context alone does not mark them as
    // foreign. The first names the player's own camera and clip but comes when the clip already
    // plays; the second names another serial number.
    reply->context = player_;
    emit data_->device_async_get_video_play_url_finish(kCamPk, kCamSn, kCamToken, plainClipUrl(), reply);
    emit data_->device_async_get_video_play_url_finish(kCamPk, "SN000002", kCamToken, plainClipUrl(), reply);
    // Runs the event loop for a while, so that anything the replies might have set off happens
    // before the checks.
    spin(200);
    EXPECT_EQ(zplayer::instance_count(), players);
    EXPECT_FALSE(player_->hasError());
}

TEST_F(PlayerTest, ClosingOrDeletingWhileOpeningOrPlaying) {
    const std::string key = clipKey();
    auto list = std::vector<std::shared_ptr<iot_video_message_item_t>>{makeItem("e1", plainClipUrl(), 0, ""),
                                                                       makeItem("e2", encryptedClipUrl(), 1, key)};
    // Hidden before the play URL arrives: the reply is dropped, and the
    // window stays hidden (nothing queued when it was shown shows it again).
    open(list, 0);
    // No wait for playing comes before this, so the clip may still be opening when the window is
    // hidden.
    player_->hide();
    spin(500);
    EXPECT_FALSE(player_->isVisible());
    EXPECT_FALSE(player_->hasPlayer());

    // Deleted while its request is under way, and while playing.
    for (int playing = 0; playing < 2; ++playing) {
        // Uses the encrypted item. The first pass deletes the player straight after open, the
        // second once the clip is moving.
        open(list, 1);
        if (playing) {
            ASSERT_TRUE(waitPlaying());
        }
        delete player_;
        // The next pass, the steps below and TearDown all use player_, so each deletion is
        // followed by a new widget, which needs its device details again.
        player_ = new VideoPlayWidget(nullptr, data_.get(), thumbs_.get(), downloader_.get());
        player_->setDeviceInfo(std::string(kCamPk), kCamSn, kCamToken, "Camera 1");
    }
    // A slow play URL, and the user stepping back and forth meanwhile.
    ASSERT_TRUE(sim().script(R"({"path": "/v1/oss/get_play_url", "delay_ms": 400, "pass": true, "times": 3})"));
    open(list, 0);
    // Even i steps forward and odd i steps back, so the index runs 1, 0, 1, 0, 1, 0 and ends on
    // the plain clip. The clicks follow each other without a wait, so items are left before they
    // have opened.
    for (int i = 0; i < 6; ++i) (i % 2 ? overlay()->btnVideoPre : overlay()->btnVideoNext)->click();
    EXPECT_TRUE(waitPlaying());
    // The players of the items stepped over are all closed in the end.
    EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 1; }, 15000)) << zplayer::instance_count();
}

TEST_F(PlayerTest, EventWithoutClipShowsItsPicture) {
    struct Case {
        const char* id;
        std::string key;
        bool shown;
    };
    // One picture that decrypts and one that does not. The loading sign has to go away for both;
    // the difference lies in whether a picture is there afterwards.
    const Case cases[] = {{"pic_ok", kThumbKey, true}, {"pic_wrong_key", "0000000000000000", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // An empty video URL makes this an event with a picture alone: the progress slider is
        // hidden, while download and full screen stay on offer.
        open({makeItem(c.id, "", 0, "", encryptedThumbUrl(), 1, c.key)}, 0);
        EXPECT_FALSE(overlay()->sliderProgress->isVisible());
        EXPECT_TRUE(overlay()->btnVideoDownload->isVisible());
        EXPECT_TRUE(overlay()->btnVideoFullScreen->isVisible());
        ASSERT_TRUE(wait_until([this] { return !overlay()->loadingWidget()->isVisible(); }, 20000));
        // isNull() has to differ from shown: a picture that should show must not be null, and one
        // that should not must be null.
        ASSERT_TRUE(wait_until([&] { return player_->picture().isNull() != c.shown; }, 5000));
        EXPECT_FALSE(player_->hasPlayer());
    }
    // The shown picture saves as a JPEG.
    open({makeItem("pic_ok", "", 0, "", encryptedThumbUrl(), 1, kThumbKey)}, 0);
    ASSERT_TRUE(wait_until([this] { return !player_->picture().isNull(); }, 20000));
    const QString path = QString::fromStdString(dir_.path() + "/saved.jpg");
    QString caption;
    // Takes the place of the file dialog and returns the path at once. It refers to local
    // variables, so the click that uses it has to come while they exist.
    player_->setSaveFileChooser([&](const QString& cap, const QString&, const QString&) {
        caption = cap;
        return path;
    });
    overlay()->btnVideoDownload->click();
    EXPECT_EQ(caption, QStringLiteral("保存当前图片"));
    // Reading the file back shows that a whole picture of the original 160x120 was written, not
    // merely that a file exists.
    EXPECT_EQ(QImage(path).size(), QSize(160, 120));
    EXPECT_TRUE(hasToast(QStringLiteral("图片保存完成:") + path));
}

// The white title reads on a dark strip with or without a compositing
// manager: on the screen (no compositor here, so the overlay is cut to what
// its controls paint) and blended over the player as a compositor would.
TEST_F(PlayerTest, TitleReadsOnADarkStrip) {
    ASSERT_FALSE(hasCompositingManager()) << "the test's X server runs none";
    // Has to run before the style sheet is opened, as the ":/files" path is read from these
    // resources.
    initUiResources();
    QFile css(QStringLiteral(":/files/stylesheet.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
    // The style sheet belongs to the whole application. A destructor clears it even when an ASSERT
    // leaves the test early, so later tests do not inherit it.
    struct Restore {
        ~Restore() { qApp->setStyleSheet(QString()); }
    } restore;
    open({makeItem("pic_ok", "", 0, "", encryptedThumbUrl(), 1, kThumbKey)}, 0);
    ASSERT_TRUE(wait_until([this] { return !player_->picture().isNull(); }, 20000));
    ASSERT_TRUE(wait_until([this] { return screen_test::exposed(player_) && screen_test::exposed(overlay()); }, 5000));
    QLabel* title = overlay()->titleLabel();
    ASSERT_FALSE(title->text().isEmpty());

    // In player coordinates (the overlay lies on the player's top-left
    // corner): the title's box, and the strip between it and the close button.
    const QRect titleBox(title->mapTo(overlay(), QPoint(0, 0)), title->size());
    const QRect closeBox(overlay()->btnVideoClose->mapTo(overlay(), QPoint(0, 0)), overlay()->btnVideoClose->size());
    // Stays 8 pixels clear of both neighbours. With the title ending at x 100 and the button
    // starting at 300, the strip runs from 108 to 292 and is 185 wide. The check that follows
    // rules out a strip too narrow to judge.
    const QRect gap(QPoint(titleBox.right() + 8, titleBox.top()), QPoint(closeBox.left() - 8, titleBox.bottom()));
    ASSERT_GT(gap.width(), 20);
    // The defaults describe a look that fails, so a screen that was not grabbed in time cannot
    // pass as readable.
    struct Look {
        double darkShare = 0;  // of the title's box
        int brightest = 0;     // in the title's box
        int gapLight = 255;    // the strip beside the title, at its lightest
    };
    auto lightness = [](QRgb c) { return qGray(c); };
    auto look = [&](const QImage& image) {
        Look l;
        int dark = 0, all = 0;
        for (int y = titleBox.top(); y <= titleBox.bottom(); ++y)
            for (int x = titleBox.left(); x <= titleBox.right(); ++x) {
                const int v = lightness(image.pixel(x, y));
                ++all;
                if (v <= 64) ++dark;
                l.brightest = qMax(l.brightest, v);
            }
        l.darkShare = all ? double(dark) / all : 0;
        // Starts from 0 because the loop looks for the largest value; the default of 255 would
        // hide it.
        l.gapLight = 0;
        for (int y = gap.top(); y <= gap.bottom(); ++y)
            for (int x = gap.left(); x <= gap.right(); ++x) l.gapLight = qMax(l.gapLight, lightness(image.pixel(x, y)));
        return l;
    };
    // Needs all three: at least half of the title's box dark, some pixel of 200 or more for the
    // letters, and no pixel above 64 beside it. A box with 600 of 1000 pixels dark, a brightest of
    // 255 and a strip of 40 passes; white letters on a bright picture fail on the dark share.
    auto reads = [](const Look& l) { return l.darkShare >= 0.5 && l.brightest >= 200 && l.gapLight <= 64; };
    auto describe = [](const Look& l) {
        return "dark share " + std::to_string(l.darkShare) + ", brightest " + std::to_string(l.brightest) +
               ", beside it " + std::to_string(l.gapLight);
    };

    // Without a compositor: what the X server shows.
    Look screen;
    EXPECT_TRUE(wait_until(
        [&] {
            // Raised again on every try, the overlay last, so that no other window covers the two
            // and the overlay stays above the player.
            player_->raise();
            overlay()->raise();
            // The boxes were measured in the overlay but the grab follows the player's geometry,
            // so they fit only when both corners coincide. Until then the try counts as failed and
            // is repeated.
            if (overlay()->geometry().topLeft() != player_->geometry().topLeft()) return false;
            screen = look(screen_test::grab_screen(player_->geometry()));
            return reads(screen);
        },
        15000))
        << "on the screen: " << describe(screen);

    // With one: the whole overlay blended over the player.
    overlay()->setMasking(false);
    // grab() renders the widget itself and not the screen, so the two layers can be put together
    // here without a compositor.
    QImage blended = player_->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The painter's own block ends it before the image is read below.
        QPainter p(&blended);
        p.drawPixmap(0, 0, overlay()->grab());
    }
    const Look composed = look(blended.convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(reads(composed)) << "blended: " << describe(composed);
}

TEST_F(PlayerTest, SavesTheClipAsMp4) {
    // The second item names a clip that does not exist, for the failed download at the end.
    open({makeItem("e1", plainClipUrl(), 0, ""), makeItem("bad", "oss://iot-sim/none/x", 0, "")}, 0);
    ASSERT_TRUE(waitPlaying());
    const QString path = QString::fromStdString(dir_.path() + "/clip.mp4");
    QString proposed;
    player_->setSaveFileChooser([&](const QString&, const QString& start, const QString&) {
        proposed = start;
        return path;
    });
    overlay()->btnVideoDownload->click();
    // The name is made from the device name given in SetUp, the title that makeItem builds and the
    // item's time. The expected time is formatted here in local time, so the check holds in any
    // time zone.
    EXPECT_TRUE(proposed.endsWith("/store/video/Camera 1_event e1_" +
                                  QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyyMMddhhmmss") + ".mp4"))
        << proposed.toStdString();
    ASSERT_TRUE(wait_until([&] { return hasToast(QStringLiteral("视频下载完成:") + path); }, 30000));
    // Accepts 2.7 to 3.3 s. The -1 of a failed probe falls outside and fails the test as well.
    EXPECT_NEAR(probeDuration(path.toStdString()), kClipMs / 1000.0, 0.3);

    overlay()->btnVideoNext->click();
    ASSERT_TRUE(wait_until([this] { return player_->hasError(); }, 20000));
    // A clip that cannot play can still be asked for. The chooser set above answers again, and the
    // failure has to reach the user as a toast.
    overlay()->btnVideoDownload->click();
    EXPECT_TRUE(wait_until([&] { return hasToast(QStringLiteral("视频下载失败")); }, 30000));
}

}  // namespace
