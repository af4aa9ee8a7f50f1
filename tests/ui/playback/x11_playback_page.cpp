// The playback page against the platform simulator and the device-SDK
// stand-in, on a real X server: device recordings of two cameras and the
// cloud recording of a third play in one grid on one timeline; a drag on a
// ruler moves its window's play position; speed, pause-all and replay sync
// reach the players; and the timeline's rows follow the grid's pages.
//
// Local time is pinned to UTC+8 (Asia/Shanghai); the simulator's cloud clips of
// SN000003 lie on 2023-11-15 there. Device recordings exist for every moment
// up to now.
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "cell_test_env.h"
#include "orv/player/orv_player.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "orv/ui/video/playback/time_line_parts.h"
#include "orv/ui/video/playback/video_relay_page_widget.h"
#include "orv/ui/video/playback/video_time_line_widget.h"
#include "orv/ui/video/panel/video_panel_widget.h"
#include "signal_catcher.h"
#include "tqnet_test.h"

using namespace data_test;

namespace {

constexpr const char* kDevA = "dev-000001";   // device recording, window 0
constexpr const char* kCloud = "dev-000003";  // cloud recording, window 1
constexpr const char* kDevB = "dev-000005";   // device recording, window 2
const QDate kClipDay(2023, 11, 15);
// The simulator's first clip of SN000003: 1700000000 + 452 * 10 + 60.
constexpr int kFirstClip = 1700004580;

int midnight(const QDate& d) { return static_cast<int>(QDateTime(d, QTime(0, 0)).toSecsSinceEpoch()); }

// The demo's cloud recordings run up to the moment the simulator started
// (`recordings_end`, seconds since 1970), with stops of up to a quarter of
// an hour: the local day of that moment holds recordings once it is an
// hour old; before that (just after midnight) the day before does.
QDate recorded_day(int64_t recordings_end) { return QDateTime::fromSecsSinceEpoch(recordings_end - 3600).date(); }

// The longest run of bar pixels along the top line of a ruler, where the
// scale draws nothing: the widest recorded stretch it shows.
int longest_bar(VideoCh* ruler) {
    const QImage img = ruler->grab().toImage();
    const QRgb background = ruler->backgroundColor().rgb();
    int longest = 0, run = 0;
    for (int x = 0; x < img.width(); ++x) {
        run = img.pixelColor(x, 2).rgb() == background ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Runs `then` on the event loop's turn after each show of `target`.
class ShowWatch : public QObject {
public:
    ShowWatch(QWidget* target, std::function<void()> then) : target_(target), then_(std::move(then)) {
        target_->installEventFilter(this);
    }
    ~ShowWatch() override {
        if (target_) target_->removeEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == target_ && e->type() == QEvent::Show)
            QMetaObject::invokeMethod(this, [this] { then_(); }, Qt::QueuedConnection);
        return false;
    }

private:
    QPointer<QWidget> target_;
    std::function<void()> then_;
};

int64_t pictures(VideoWidget* cell) { return cell->videoSurface()->proxy()->pictures.load(); }

void mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(x, 10), w->mapToGlobal(QPoint(x, 10)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TQNetTestSession session_of(const char* sn) {
    TQNetTestSession s{};
    char sid[128] = {0};
    if (tqnet_test_find_session(sn, sid, sizeof(sid)) == 0) tqnet_test_get_session(sid, &s);
    return s;
}

class PlaybackPage : public cell_test::CellFixture {
protected:
    void SetUp() override {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        CellFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(cell_test::has_gl_display()) << "needs an X display with OpenGL";
        ASSERT_EQ(8 * 3600, QDateTime(kClipDay, QTime(0, 0)).offsetFromUtc()) << "TZ is not pinned to UTC+8";
        // The stand-in plays the same media for a second camera. Other test
        // processes set the same file up at the same time, so it is copied
        // under a name of this process and moved into place in one step.
        const QString dir = QString::fromUtf8(ORV_PLAYER_TEST_MEDIA_DIR);
        const QString part = dir + QStringLiteral("/SN000005.mp4.%1").arg(getpid());
        QFile::remove(part);
        ASSERT_TRUE(QFile::copy(dir + "/SN000001.mp4", part));
        ASSERT_EQ(0, ::rename(QFile::encodeName(part).constData(), QFile::encodeName(dir + "/SN000005.mp4").constData()));
        hub_->setVideoPlayType(VEDEO_PLAY_PLAYBACK);
        hub_->setPlaybackSpeed(1.0f);
        hub_->setRecordSource(0);
        times_ = catch_signal(hub_.get(), &VideoDataManager::playerPlaybackTimePointChanged);
        page_ = new VideoRelayPageWidget(nullptr, hub_.get());
        page_->resize(1100, 760);
        page_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page_));
    }

    void TearDown() override {
        delete page_;
        page_ = nullptr;
        CellFixture::TearDown();
    }

    VideoWidget* cell(int i) { return page_->panel()->cellAt(i); }
    VideoTimeLineWidget* timeline() { return page_->timeline(); }

    // The last play position window `index` reported, -1 for none.
    int64_t last_time(int index) {
        for (auto it = times_->calls().rbegin(); it != times_->calls().rend(); ++it)
            if (std::get<2>(*it) == index) return std::get<3>(*it);
        return -1;
    }

    void play(const char* id, int source) {
        hub_->setRecordSource(source);
        hub_->playVideo(QString::fromLatin1(id), 1, VEDEO_PLAY_PLAYBACK, false);
    }

    // The three windows playing, the cloud one on its clip day.
    void play_three() {
        play(kDevA, 0);
        play(kCloud, 1);
        play(kDevB, 0);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(wait_until([&] { return cell(i)->player() && pictures(cell(i)) >= 5; }, 20000) || i == 1)
                << "window " << i << " shows no pictures";
        ASSERT_TRUE(wait_until([&] { return timeline()->ruler(1)->isEnabled(); }));
        // Today has no cloud clips: the row stays empty until its day is picked.
        timeline()->setChannelDate(1, midnight(kClipDay));
        ASSERT_TRUE(wait_until([&] { return !timeline()->ruler(1)->segments().isEmpty(); }, 15000));
        const int64_t before = pictures(cell(1));
        ASSERT_TRUE(wait_until([&] { return pictures(cell(1)) >= before + 5; }, 20000))
            << "the cloud recording shows no pictures";
    }

    // Loads the demo as the run script does, signed in, and plays Camera 1
    // (cloud storage) from the cloud in window 0: the page opens on today;
    // when today holds no recordings yet, the day before is picked, as a
    // user does. Returns the day whose recordings the row shows.
    QDate play_demo_camera() {
        EXPECT_TRUE(sim().load_dataset(R"({"name": "demo-recent"})"));
        const Json::Value window = parse(sim().data())["iot"]["recording_window"];
        EXPECT_TRUE(window.isArray() && window.size() == 2u) << "the demo without its recordings";
        if (!window.isArray() || window.size() != 2u) return QDate();
        const QDate day = recorded_day(window[1].asInt64());
        // The data set comes with its own sign-ins.
        sign_in_demo_account(api_.get());
        if (HasFatalFailure()) return QDate();
        hub_->setRecordSource(1);
        auto lists = catch_signal(hub_.get(), &VideoDataManager::playerGetVideoTimeLineFinished);
        hub_->playVideo(QString::fromLatin1(kDevA), 1, VEDEO_PLAY_PLAYBACK, false);
        VideoCh* row = timeline()->ruler(0);
        if (day != QDate::currentDate()) {
            EXPECT_TRUE(lists->wait(1, 20000)) << "no recording list for today";
            timeline()->setChannelDate(0, midnight(day));
        }
        auto on_day = [&] {
            return !row->segments().isEmpty() && row->segments().first().start >= midnight(day) &&
                   row->segments().first().start < midnight(day.addDays(1));
        };
        EXPECT_TRUE(wait_until(on_day, 20000))
            << "Camera 1 has no cloud recordings on " << day.toString(Qt::ISODate).toStdString() << ": "
            << cell(0)->overlay()->mainInfo().toStdString();
        return day;
    }

    VideoRelayPageWidget* page_ = nullptr;
    std::unique_ptr<Catcher<VideoDataManager, QString, int, int, int>> times_;
};

// The day picked for the demo's recordings, for moments the simulator may
// start at (local time, UTC+8).
TEST(PlaybackDemoDay, IsTheDayBeforeInTheFirstHourAfterMidnight) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    const QDate d(2026, 3, 10);
    const struct {
        QTime start;
        QDate day;
    } cases[] = {
        {QTime(0, 0, 30), d.addDays(-1)}, {QTime(0, 59, 59), d.addDays(-1)}, {QTime(1, 0), d}, {QTime(12, 0), d},
        {QTime(23, 59, 59), d},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.day, recorded_day(QDateTime(d, c.start).toSecsSinceEpoch())) << c.start.toString().toStdString();
}

TEST_F(PlaybackPage, CloudAndDeviceRecordingsPlayOnOneTimeline) {
    play_three();
    EXPECT_EQ(3, page_->panel()->usedCellCount());
    EXPECT_EQ(1, cell(0)->playType());  // SD card over the device SDK
    EXPECT_EQ(2, cell(1)->playType());  // cloud over HLS
    EXPECT_EQ(1, cell(2)->playType());
    EXPECT_NE(nullptr, dynamic_cast<marlo_player*>(cell(0)->player()->player()));
    EXPECT_EQ(nullptr, dynamic_cast<marlo_player*>(cell(1)->player()->player()));

    // Each row shows its window's day and follows its play position.
    const int today = midnight(QDate::currentDate());
    for (int i : {0, 2}) {
        VideoCh* r = timeline()->ruler(i);
        EXPECT_TRUE(r->isEnabled());
        EXPECT_EQ(today, r->dayStart());
        EXPECT_FALSE(r->segments().isEmpty());
        ASSERT_TRUE(wait_until([&] { return last_time(i) > today; }, 10000)) << i;
        EXPECT_NEAR(static_cast<double>(last_time(i)), r->position(), 2.0) << i;
    }
    VideoCh* cloud = timeline()->ruler(1);
    EXPECT_EQ(midnight(kClipDay), cloud->dayStart());
    EXPECT_EQ(kFirstClip, cloud->segments().first().start);
    EXPECT_EQ(3, cloud->segments().first().duration);
    ASSERT_TRUE(wait_until([&] { return last_time(1) >= kFirstClip; }, 10000));
    EXPECT_LT(last_time(1), kFirstClip + 300 + 4);
    EXPECT_GE(cloud->position(), kFirstClip);
}

TEST_F(PlaybackPage, DraggingARulerSeeksItsWindow) {
    play(kDevA, 0);
    ASSERT_TRUE(wait_until([&] { return cell(0)->player() && pictures(cell(0)) >= 5; }, 20000));
    ASSERT_TRUE(wait_until([&] { return last_time(0) > 0; }, 10000));
    VideoCh* r = timeline()->ruler(0);
    // Yesterday is recorded all day (today only up to now).
    const int yesterday = midnight(QDate::currentDate().addDays(-1));
    timeline()->setChannelDate(0, yesterday);
    ASSERT_TRUE(wait_until([&] { return !r->segments().isEmpty(); }, 15000));
    ASSERT_TRUE(wait_until([&] { return last_time(0) >= yesterday && last_time(0) < yesterday + 30; }, 15000))
        << last_time(0);
    ASSERT_GT(r->width(), 100);
    // 200 px to the left moves forward in time by 200 x span / width.
    const double from = r->position();
    mouse(r, QEvent::MouseButtonPress, 400, Qt::LeftButton);
    mouse(r, QEvent::MouseMove, 300, Qt::LeftButton);
    mouse(r, QEvent::MouseMove, 200, Qt::LeftButton);
    mouse(r, QEvent::MouseButtonRelease, 200, Qt::NoButton);
    const int target = static_cast<int>(r->position());
    EXPECT_NEAR(from + 200.0 * 3600 / r->width(), r->position(), 2.0);
    ASSERT_GT(target, from + 60);
    ASSERT_TRUE(wait_until([&] { return last_time(0) >= target && last_time(0) < target + 15; }, 15000))
        << "the player reports " << last_time(0) << ", the ruler asked for " << target;
    const int64_t before = pictures(cell(0));
    EXPECT_TRUE(wait_until([&] { return pictures(cell(0)) >= before + 5; }, 10000));
    EXPECT_NEAR(static_cast<double>(last_time(0)), r->position(), 2.0) << "the row follows the player again";
}

TEST_F(PlaybackPage, SpeedPauseAllAndReplaySyncReachThePlayers) {
    play_three();

    // "2 倍速": every cell and the hub, and that action alone checked.
    QAction* twice = nullptr;
    for (QAction* a : page_->speedMenu()->actions())
        if (a->text() == QStringLiteral("2 倍速")) twice = a;
    ASSERT_NE(nullptr, twice);
    twice->trigger();
    EXPECT_EQ(2.0f, hub_->playbackSpeed());
    for (QAction* a : page_->speedMenu()->actions()) EXPECT_EQ(a == twice, a->isChecked()) << a->text().toStdString();
    EXPECT_TRUE(wait_until([] { return session_of("SN000001").speed == 2.0 && session_of("SN000005").speed == 2.0; }));

    // Pause all, then play all again.
    QPushButton* playAll = page_->button("btnPlayAll");
    EXPECT_TRUE(playAll->isEnabled());
    EXPECT_EQ(QStringLiteral("全部暂停"), playAll->text());
    playAll->click();
    EXPECT_TRUE(wait_until([&] { return session_of("SN000001").paused == 1 && session_of("SN000005").paused == 1; }));
    EXPECT_TRUE(wait_until([&] { return hub_->pausedCount() >= 2; }));
    EXPECT_EQ(QStringLiteral("全部播放"), playAll->text());
    playAll->click();
    EXPECT_TRUE(wait_until([&] { return session_of("SN000001").paused == 0 && hub_->pausedCount() == 0; }));
    EXPECT_EQ(QStringLiteral("全部暂停"), playAll->text());

    // Replay sync from the cloud window: both device windows go to its day
    // and moment, and their players follow.
    cell(1)->setSelected(true);
    ASSERT_EQ(1, page_->panel()->selectedIndex());
    EXPECT_EQ(1, timeline()->selectedChannel());
    ASSERT_TRUE(wait_until([&] { return timeline()->ruler(1)->position() >= kFirstClip; }));
    page_->button("btnReplaySync")->click();
    const int moment = static_cast<int>(timeline()->ruler(1)->position());
    // (The date pickers offer the last 365 days only, so they cannot show
    // the simulator's day; the rulers do.)
    for (int i : {0, 2}) EXPECT_EQ(midnight(kClipDay), timeline()->ruler(i)->dayStart()) << i;
    for (int i : {0, 2})
        EXPECT_TRUE(wait_until([&] { return last_time(i) >= moment - 2 && last_time(i) < moment + 30; }, 20000))
            << "window " << i << " reports " << last_time(i) << ", the moment is " << moment;
}

TEST_F(PlaybackPage, TimelineRowsFollowEveryPageOfTheGrid) {
    // Cameras the cache does not know fail at once but hold their windows.
    for (int i = 0; i < 4; ++i) emit hub_->playRelay(QStringLiteral("gone-%1").arg(i), 1, false);
    ASSERT_EQ(4, page_->panel()->usedCellCount());
    auto visible = [this] {
        std::vector<int> rows;
        for (int i = 0; i < VideoTimeLineWidget::kRows; ++i)
            if (!timeline()->row(i)->isHidden()) rows.push_back(i);
        return rows;
    };
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), visible());

    page_->button("btnView1")->click();
    const int shown = page_->panel()->firstIndex();
    EXPECT_EQ(std::vector<int>{shown}, visible());
    EXPECT_TRUE(page_->button("btnView1")->isChecked());

    // The hub selects another window: the grid turns to it, and so do the rows.
    const int other = shown == 1 ? 2 : 1;
    emit hub_->selectItem(QStringLiteral("gone-%1").arg(other), 1, other, VEDEO_PLAY_PLAYBACK);
    EXPECT_EQ(other, page_->panel()->firstIndex());
    EXPECT_EQ(std::vector<int>{other}, visible());
    // A live selection is not this page's business.
    emit hub_->selectItem(QStringLiteral("gone-0"), 1, 0, VEDEO_PLAY_LIVE);
    EXPECT_EQ(other, page_->panel()->firstIndex());
    // The user picks a row (through the timeline): the grid follows and the
    // rows stay those of the shown page.
    emit timeline()->selectChanged(0);
    EXPECT_EQ(0, page_->panel()->firstIndex());
    EXPECT_EQ(std::vector<int>{0}, visible());

    page_->button("btnView4")->click();
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), visible());
    page_->button("btnCloseAll")->click();
    EXPECT_EQ(0, page_->panel()->usedCellCount());
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(timeline()->ruler(i)->isEnabled());
}

// Every toolbar button reaches the page through btnClicked, and through
// nothing else: with those connections gone a click does nothing.
TEST_F(PlaybackPage, ToolbarButtonsReachThePageThroughBtnClickedOnly) {
    page_->button("btnView1")->click();
    ASSERT_EQ(1, page_->panel()->pageSize()) << "the split buttons work";
    const QList<QPushButton*> tools = page_->button("btnView1")->parentWidget()->findChildren<QPushButton*>();
    ASSERT_GE(tools.size(), 9);
    for (QPushButton* b : tools)
        EXPECT_TRUE(QObject::disconnect(b, &QPushButton::clicked, page_, &VideoRelayPageWidget::btnClicked))
            << b->objectName().toStdString();
    page_->button("btnView4")->click();
    EXPECT_EQ(1, page_->panel()->pageSize());
}

// The demo as the run script loads it: Camera 1 has cloud storage, and
// played with the page's first source (the cloud) it finds recordings on the
// day the page opens (or the day before, just after midnight) and plays
// them; Camera 3 has none and keeps the link to buy it.
TEST_F(PlaybackPage, DemoCameraPlaysFromTheCloudOnTheDayThePageOpens) {
    struct Restore {
        ~Restore() { sim().load_dataset(R"({"name": "demo"})"); }
    } restore;
    const QDate day = play_demo_camera();
    ASSERT_FALSE(HasFailure());
    VideoCh* row = timeline()->ruler(0);
    EXPECT_EQ(2, cell(0)->playType());
    EXPECT_EQ(midnight(day), row->dayStart());
    EXPECT_GT(row->segments().size(), 4);
    ASSERT_TRUE(wait_until([&] { return cell(0)->player() && pictures(cell(0)) >= 5; }, 20000))
        << "the cloud recording shows no pictures";
    EXPECT_TRUE(cell(0)->overlay()->mainInfo().isEmpty()) << cell(0)->overlay()->mainInfo().toStdString();

    hub_->playVideo(QString::fromLatin1(kCloud), 1, VEDEO_PLAY_PLAYBACK, false);
    ASSERT_TRUE(wait_until([&] { return cell(1)->overlay()->mainInfo() == QStringLiteral("当前日期无可回放视频"); },
                           20000))
        << cell(1)->overlay()->mainInfo().toStdString();
    QLabel* help = cell(1)->overlay()->label("labelHelp");
    ASSERT_NE(nullptr, help);
    EXPECT_TRUE(help->text().contains(QStringLiteral("立即购买云录像>>"))) << help->text().toStdString();
    EXPECT_TRUE(row->segments().size() > 4) << "the other window keeps its day";
}

// A camera with cloud storage records all the time: its day shows as long
// bars, and playback runs through one piece and on into the next by itself.
TEST_F(PlaybackPage, DemoCloudRecordingsShowAsBarsAndPlayOnIntoTheNextPiece) {
    struct Restore {
        ~Restore() { sim().load_dataset(R"({"name": "demo"})"); }
    } restore;
    play_demo_camera();
    ASSERT_FALSE(HasFailure());
    VideoCh* row = timeline()->ruler(0);
    ASSERT_TRUE(wait_until([&] { return cell(0)->player() && pictures(cell(0)) >= 5; }, 60000))
        << "the cloud recording shows no pictures";
    // The row shows the hour around the day's first recording: the half
    // after it is one bar but for a stop.
    ASSERT_GT(row->width(), 400);
    EXPECT_TRUE(wait_until([&] { return longest_bar(row) >= row->width() / 4; }, 10000))
        << "the longest bar is " << longest_bar(row) << " of " << row->width() << " pixels";

    // Two pieces back to back after the one playing: play the last seconds
    // of the first one, and the second follows without anyone asking for it.
    // (A seek within the piece playing is not used: under heavy load the
    // player has then run past the piece's end without finishing it.)
    orv_player* player = cell(0)->player();
    const TimeLineSegmentList segments = row->segments();
    int first = player->segment_index() + 1;
    while (first + 1 < segments.size() &&
           segments[first].start + segments[first].duration != segments[first + 1].start)
        ++first;
    ASSERT_LT(first + 1, segments.size()) << "no two pieces back to back";
    const int boundary = segments[first + 1].start;
    ASSERT_GE(segments[first + 1].duration, 60);
    auto next_videos = catch_signal(player, &orv_player::player_playback_next_video);
    const size_t seek_report = times_->count();
    timeline()->setPoint(0, boundary - 8, true);
    auto reported = [&](int from, int to) {
        for (size_t i = seek_report; i < times_->calls().size(); ++i) {
            const auto& c = times_->calls()[i];
            if (std::get<2>(c) == 0 && std::get<3>(c) >= from && std::get<3>(c) < to) return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return reported(boundary - 12, boundary); }, 60000))
        << "the first piece does not play its last seconds; the player reports " << last_time(0);
    EXPECT_EQ(first, player->segment_index());
    ASSERT_TRUE(wait_until([&] { return player->segment_index() == first + 1 && next_videos->count() > 0; }, 40000))
        << "playback stops at the end of the first piece; the player reports " << last_time(0)
        << ", the next piece starts at " << boundary;
    EXPECT_EQ(player, cell(0)->player());
    const int64_t before = pictures(cell(0));
    ASSERT_TRUE(wait_until([&] { return last_time(0) >= boundary + 5 && pictures(cell(0)) >= before + 5; }, 30000))
        << "the next piece does not play; the player reports " << last_time(0);
    EXPECT_EQ(first + 1, player->segment_index()) << "the second piece plays as long as it lasts";
    EXPECT_EQ(1u, next_videos->count());
    EXPECT_NEAR(static_cast<double>(last_time(0)), row->position(), 2.0) << "the row follows the player";
}

TEST_F(PlaybackPage, NineWindowsAtMostAndTheSourceMenuReopensEveryCell) {
    page_->button("btnView9")->click();
    for (int i = 0; i < 9; ++i) emit hub_->playRelay(QStringLiteral("gone-%1").arg(i), 1, false);
    ASSERT_EQ(9, page_->panel()->usedCellCount());
    EXPECT_TRUE(cell_test::toast_texts(page_).empty());
    emit hub_->playRelay(QStringLiteral("gone-9"), 1, false);
    EXPECT_EQ(9, page_->panel()->usedCellCount());
    const auto toasts = cell_test::toast_texts(page_);
    ASSERT_EQ(1u, toasts.size());
    EXPECT_EQ(QStringLiteral("最大支持 9 个摄像头进行查看"), toasts[0]);

    // SD card to cloud: every cell reopens as a cloud recording, the button
    // and the menu follow the hub.
    EXPECT_EQ(QStringLiteral("SD卡录像"), page_->button("btnCloudVideo")->text());
    page_->sourceMenu()->actions()[1]->trigger();
    EXPECT_EQ(1, hub_->recordSource());
    EXPECT_EQ(QStringLiteral("云存录像"), page_->button("btnCloudVideo")->text());
    EXPECT_TRUE(page_->sourceMenu()->actions()[1]->isChecked());
    EXPECT_FALSE(page_->sourceMenu()->actions()[0]->isChecked());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(2, cell(i)->playType()) << i;

    // A new page starts from the hub's state.
    page_->scaleMenu()->actions()[1]->trigger();
    EXPECT_EQ(10, hub_->timeScale());
    EXPECT_EQ(36000, timeline()->ruler(0)->span());
    VideoRelayPageWidget second(nullptr, hub_.get());
    EXPECT_EQ(QStringLiteral("云存录像"), second.button("btnCloudVideo")->text());
    EXPECT_TRUE(second.scaleMenu()->actions()[1]->isChecked());
    EXPECT_FALSE(second.button("btnPlayAll")->isEnabled() && hub_->playingCount(VEDEO_PLAY_PLAYBACK) == 0);
    hub_->setTimeScale(1);
}

// Pause all while a cloud recording moves on to its next clip (its spinner
// is up then): the paused cell shows its last picture with the play button
// over it, and no spinner.
TEST_F(PlaybackPage, PauseAllAtAClipChangeShowsThePictureUnderThePlayButton) {
    play(kCloud, 1);
    VideoWidget* c = cell(0);
    // The row asks the cell's player for the day's clips: the player first.
    ASSERT_TRUE(wait_until([&] { return c->player() && timeline()->ruler(0)->isEnabled(); }, 30000));
    timeline()->setChannelDate(0, midnight(kClipDay));
    ASSERT_TRUE(wait_until([&] { return !timeline()->ruler(0)->segments().isEmpty(); }, 30000));
    ASSERT_TRUE(wait_until([&] { return c->player() && pictures(c) >= 5; }, 30000));
    // The simulator's clips last seconds: the next change comes soon. The
    // spinner of a change may be up for a moment only (a loaded machine runs
    // its show and its hide in one turn of the event loop), so its show is
    // caught as it happens; the click comes on the event loop's next turn,
    // once the cell has finished showing it, and only if it is still up
    // (else the next change is awaited).
    ASSERT_TRUE(c->loadingWidget());
    bool clicked = false;
    ShowWatch watch(c->loadingWidget(), [&] {
        if (clicked || !c->loadingWidget()->isVisible()) return;
        clicked = true;
        page_->button("btnPlayAll")->click();
    });
    ASSERT_TRUE(wait_until([&] { return clicked; }, 90000)) << "no clip change with its spinner in 90 s";
    ASSERT_TRUE(c->isPaused());

    XVideoWidget* surface = c->videoSurface();
    QPushButton* playButton = c->overlay()->btnVideoPauseBig;
    // Grid points of the picture's middle band (the overlay shades the top
    // and bottom bands): the cell shows there what the surface drew, and
    // over the play button something else.
    int differing = 0, varied = 0, covered = 0;
    const bool shows = wait_until(
        [&] {
            if (!surface->isVisible() || surface->textureSize().isEmpty()) return false;
            const QImage shown = c->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage drawn = surface->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
            const QPoint origin = surface->mapTo(c, QPoint(0, 0));
            const QRect button(playButton->mapTo(c, QPoint(0, 0)), playButton->size());
            differing = varied = covered = 0;
            QRgb first = 0;
            for (int y = drawn.height() * 3 / 10; y < drawn.height() * 7 / 10; y += 5)
                for (int x = 4; x < drawn.width() - 4; x += 5) {
                    const QPoint s = origin + QPoint(x, y);
                    if (!shown.rect().contains(s)) continue;
                    const QRgb want = drawn.pixel(x, y);
                    const QRgb got = shown.pixel(s);
                    const bool same = std::abs(qRed(got) - qRed(want)) <= 12 &&
                                      std::abs(qGreen(got) - qGreen(want)) <= 12 &&
                                      std::abs(qBlue(got) - qBlue(want)) <= 12;
                    if (button.contains(s)) {
                        covered += same ? 0 : 1;
                        continue;
                    }
                    if (first == 0) first = want;
                    if (want != first) ++varied;
                    if (!same) ++differing;
                }
            return differing == 0 && varied > 50 && covered > 0;
        },
        30000);
    EXPECT_TRUE(shows) << differing << " points of the picture differ from the surface's, " << varied
                       << " vary, " << covered << " covered by the play button";
    EXPECT_TRUE(playButton->isVisible());
    EXPECT_FALSE(c->loadingWidget()->isVisible());
}

}  // namespace
