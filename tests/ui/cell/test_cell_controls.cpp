// The cell's controls as they reach the camera and the player: the clarity
// and switch properties and the PTZ services the platform receives, the
// stream the stand-in's session plays, sound and talk, the context menu and
// the mouse, and a cell playing the camera's recordings (its recording list
// in the hub, seeks, pauses and the no-recording state) against the
// device-SDK stand-in.
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrlQuery>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cell_test_env.h"
#include "data_test_env.h"
#include "orv/player/orv_player.h"
#include "orv/player/zplayer.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/ptz_button.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "signal_catcher.h"
#include "tqnet_test.h"

using namespace data_test;
using namespace cell_test;

namespace {

constexpr const char* kSetProperty = "/v1/iot/device/set_property";
constexpr const char* kInvokeService = "/v1/iot/device/invoke_service";

// Form fields (or query of a GET) of every request the simulator received on `path`, oldest first.
std::vector<QUrlQuery> sim_forms(const char* path) {
    std::vector<QUrlQuery> out;
    const QJsonObject log = QJsonDocument::fromJson(QByteArray::fromStdString(sim().requests(path))).object();
    for (const QJsonValue& r : log.value("requests").toArray()) {
        const QJsonObject o = r.toObject();
        QString form =
            o.value("method").toString() == "GET" ? o.value("query_string").toString() : o.value("body").toString();
        out.emplace_back(form.replace('+', ' '));
    }
    return out;
}

QString field(const QUrlQuery& q, const char* name) { return q.queryItemValue(name, QUrl::FullyDecoded); }

class CellControls : public CellFixture {
protected:
    // The playback case works on the camera's recordings of today (which it
    // keeps from local midnight to now) up to half an hour back and a minute
    // on. The process runs in a fixed zone where it is midday now, so the
    // day does not start or end under the test whenever the run falls.
    void SetUp() override {
        time_t now = time(nullptr);
        struct tm utc {};
        gmtime_r(&now, &utc);
        const int hours_east = 12 - utc.tm_hour;  // POSIX zones count hours west
        setenv("TZ", ("ORV" + std::to_string(-hours_east)).c_str(), 1);
        tzset();
        CellFixture::SetUp();
        if (HasFatalFailure()) return;
        const int hour = QTime::currentTime().hour();
        ASSERT_TRUE(hour >= 11 && hour <= 13) << "the zone was not pinned: local hour " << hour;
    }
    void clear_requests() { ASSERT_EQ(200, sim().request("DELETE", "/__sim/requests").status); }
    // Property texts written to the demo camera, oldest first.
    std::vector<QString> property_writes() {
        std::vector<QString> out;
        for (const QUrlQuery& q : sim_forms(kSetProperty))
            if (field(q, "device_name") == kCamSn) out.push_back(field(q, "items"));
        return out;
    }
    // The context menu as the cell offers it now: the visible actions' texts.
    QStringList menu_offers(VideoWidget* cell) {
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(10, 10), cell->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(cell, &ev);
        QStringList out;
        for (QAction* a : cell->contextMenu()->actions())
            if (a->isVisible()) out << a->text();
        cell->contextMenu()->hide();
        return out;
    }
    QAction* menu_action(VideoWidget* cell, const char* text) {
        for (QAction* a : cell->contextMenu()->actions())
            if (a->text() == QString::fromUtf8(text)) return a;
        ADD_FAILURE() << "no menu action " << text;
        return nullptr;
    }
    TQNetTestSession session() {
        TQNetTestSession s{};
        char sid[128] = {0};
        if (tqnet_test_find_session(kCamSn, sid, sizeof(sid)) == 0) tqnet_test_get_session(sid, &s);
        return s;
    }
};

QStringList texts(std::initializer_list<const char*> l) {
    QStringList out;
    for (const char* s : l) out << QString::fromUtf8(s);
    return out;
}

}  // namespace

TEST_F(CellControls, ClarityButtonWritesTheCameraPropertyOnceInItsGap) {
    VideoWidget* cell = make_cell();
    // The gaps are measured on a clock that moves only when the test moves it.
    // (The cell outlives this body: it shares the clock.)
    auto clock = std::make_shared<QDateTime>(QDateTime::currentDateTime());
    cell->setClock([clock] { return *clock; });
    auto step = [clock](int ms) { *clock = clock->addMSecs(ms); };
    cell->setLayoutMode(1);
    clear_requests();
    open_live(cell);
    QPushButton* btn = cell->overlay()->btnVideoStreamType;
    // A single-cell live view asks the camera for its high clarity (the last
    // of the product's modes 1 and 2).
    ASSERT_TRUE(wait_until([&] { return property_writes().size() == 1; }));
    EXPECT_EQ(QString("{\"ClarityMode\":2}"), property_writes()[0]);
    EXPECT_EQ(QString::fromUtf8("高清"), btn->text());
    ASSERT_TRUE(wait_until([&] { return btn->isEnabled(); }));

    step(1600);
    btn->click();
    EXPECT_FALSE(btn->isEnabled()) << "the button waits for the camera's answer";
    ASSERT_TRUE(wait_until([&] { return property_writes().size() == 2; }));
    EXPECT_EQ(QString("{\"ClarityMode\":1}"), property_writes()[1]);
    EXPECT_EQ(QString::fromUtf8("正常"), btn->text());
    // The answer enables the button again; a click within 1500 ms of the
    // last write sends nothing.
    ASSERT_TRUE(wait_until([&] { return btn->isEnabled(); }));
    step(1400);
    btn->click();
    spin(300);
    EXPECT_EQ(2u, property_writes().size());
    EXPECT_EQ(QString::fromUtf8("正常"), btn->text());

    step(200);
    btn->click();
    ASSERT_TRUE(wait_until([&] { return property_writes().size() == 3; }));
    EXPECT_EQ(QString("{\"ClarityMode\":2}"), property_writes()[2]);
    // The clarity already written: true, nothing sent.
    step(2000);
    EXPECT_TRUE(cell->switchClarityMode(device(), true));
    spin(300);
    EXPECT_EQ(3u, property_writes().size());

    // A cell on the sub stream never switches the camera's clarity.
    cell->setLayoutMode(4);
    cell->closePlayer(true);
    clear_requests();
    ASSERT_TRUE(cell->open(kCamId, 1, 0, 1));
    ASSERT_TRUE(wait_until([&] { return cell->player() != nullptr; }, 15000));
    ASSERT_EQ(1, cell->streamType());
    step(2000);
    EXPECT_FALSE(cell->switchClarityMode(device(), true));
    btn->click();
    spin(300);
    EXPECT_TRUE(property_writes().empty());
    EXPECT_EQ(QString::fromUtf8("正常"), btn->text());
}

TEST_F(CellControls, PtzPadSendsTheCameraServices) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    ASSERT_TRUE(cell->overlay()->isPtzSupported());
    CustomPtzButton* pad = cell->overlay()->ptzButton();
    clear_requests();
    struct row {
        int code;             // sector of the pad, pressed then released
        const char* service;  // sent on the press; null: nothing
        const char* input;
    };
    const row rows[] = {
        {0, "PTZActionControlV2", "{\"Action\":0,\"Direction\":0}"},
        {1, "PTZActionControlV2", "{\"Action\":0,\"Direction\":6}"},
        {2, "PTZActionControlV2", "{\"Action\":0,\"Direction\":4}"},
        {3, "PTZActionControlV2", "{\"Action\":0,\"Direction\":2}"},
        {4, "PtzCalibration", "null"},
        {5, nullptr, nullptr},
    };
    std::vector<std::pair<QString, QString>> expected;
    for (const row& r : rows) {
        emit pad->ptzButtonPress(r.code);
        if (r.service) expected.emplace_back(r.service, r.input);
        emit pad->ptzButtonRelease(r.code);
        expected.emplace_back("PTZActionControlV2", "{\"Action\":2}");
    }
    ASSERT_TRUE(wait_until([&] { return sim_forms(kInvokeService).size() >= expected.size(); }));
    spin(200);
    const std::vector<QUrlQuery> got = sim_forms(kInvokeService);
    ASSERT_EQ(expected.size(), got.size());
    // The data layer may send in parallel: compare as a multiset, then check
    // that each service went to the demo camera with its token.
    std::vector<std::pair<QString, QString>> sent;
    for (const QUrlQuery& q : got) {
        sent.emplace_back(field(q, "identifier"), field(q, "input"));
        EXPECT_EQ(QString("SN000001"), field(q, "device_name"));
        EXPECT_EQ(QString("pk_cam01"), field(q, "product_key"));
    }
    std::sort(sent.begin(), sent.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, sent);

    // Without a device nothing is sent.
    cell->closePlayer(true);
    clear_requests();
    emit pad->ptzButtonPress(0);
    emit pad->ptzButtonRelease(0);
    spin(500);
    EXPECT_TRUE(sim_forms(kInvokeService).empty());
}

TEST_F(CellControls, SoundAndTalkButtons) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    FloatToolWidget* f = cell->overlay();
    zplayer* z = cell->player()->player();
    ASSERT_NE(nullptr, z);
    // A cell starts muted, and so does its player.
    EXPECT_TRUE(cell->isMuted());
    EXPECT_TRUE(z->is_muted());
    EXPECT_TRUE(f->btnVideoVolume->isChecked());
    f->btnVideoVolume->click();
    EXPECT_FALSE(cell->isMuted());
    EXPECT_FALSE(z->is_muted());
    EXPECT_FALSE(f->btnVideoVolume->isChecked());
    f->btnVideoVolume->click();
    EXPECT_TRUE(z->is_muted());
    EXPECT_TRUE(f->btnVideoVolume->isChecked());

    // Talk only flips its button; it is never offered and reaches no peer.
    ASSERT_TRUE(wait_until([&] { return property_writes().size() == 1; })) << "the open's clarity write";
    clear_requests();
    f->btnVideoMicro->click();
    EXPECT_TRUE(f->btnVideoMicro->isChecked());
    f->btnVideoMicro->click();
    EXPECT_FALSE(f->btnVideoMicro->isChecked());
    f->showToolButtons(true, false);
    EXPECT_FALSE(f->btnVideoMicro->isVisible());
    spin(200);
    EXPECT_TRUE(sim_forms(kSetProperty).empty());
    EXPECT_TRUE(sim_forms(kInvokeService).empty());
    EXPECT_TRUE(z->is_muted());
}

// Every toolbar button of the overlay reaches the cell through btnClicked,
// and through nothing else: with those connections gone a click does nothing.
TEST_F(CellControls, ToolbarButtonsReachTheCellThroughBtnClickedOnly) {
    VideoWidget* cell = make_cell();
    FloatToolWidget* f = cell->overlay();
    f->btnVideoVolume->click();
    ASSERT_FALSE(cell->isMuted()) << "the sound button works";
    for (QPushButton* b :
         {f->btnVideoClose, f->btnVideoFullScreen, f->btnVideoStreamType, f->btnVideoMicro, f->btnVideoVolume,
          f->btnVideoScreenShot, f->btnVideoRecord, f->btnVideoPause, f->btnVideoPauseBig, f->btnVideoShowAi,
          f->btnVideoContinue, f->btnVideoMember, f->btnVideoSwitch, f->btnVideoRetry}) {
        EXPECT_TRUE(QObject::disconnect(b, &QPushButton::clicked, cell, &VideoWidget::btnClicked))
            << b->objectName().toStdString();
    }
    f->btnVideoVolume->click();
    f->btnVideoPause->click();
    EXPECT_FALSE(cell->isMuted());
    EXPECT_FALSE(cell->isPaused());
}

TEST_F(CellControls, ContextMenuOffersWhatTheCellCanDoAndDoesIt) {
    VideoWidget* cell = make_cell();
    cell->setVideoIndex(3);
    auto full = catch_signal(cell, &VideoWidget::onItemFullScreen);
    // Without a player or a picture the menu offers nothing.
    EXPECT_TRUE(menu_offers(cell).isEmpty());
    open_live(cell);
    zplayer* z = cell->player()->player();
    EXPECT_EQ(texts({"关闭视频", "打开声音", "全屏", "分辨率"}), menu_offers(cell));

    menu_action(cell, "打开声音")->trigger();
    EXPECT_FALSE(z->is_muted());
    EXPECT_FALSE(cell->overlay()->btnVideoVolume->isChecked());
    EXPECT_EQ(texts({"关闭视频", "关闭声音", "全屏", "分辨率"}), menu_offers(cell));
    menu_action(cell, "关闭声音")->trigger();
    EXPECT_TRUE(z->is_muted());
    EXPECT_TRUE(cell->overlay()->btnVideoVolume->isChecked());

    menu_action(cell, "分辨率")->trigger();
    EXPECT_TRUE(wait_until([&] {
        for (const QString& t : toast_texts(cell))
            if (t == QString::fromUtf8("分辨率:320x240")) return true;
        return false;
    }));

    menu_action(cell, "全屏")->trigger();
    ASSERT_EQ(1u, full->count());
    EXPECT_EQ(std::make_tuple(3, true), full->last());

    // In the single-cell layout another widget full screen counts as full
    // screen for this cell too: the menu and the button ask to leave it.
    cell->setLayoutMode(1);
    QWidget other;
    hub_->setFullScreen(&other, true);
    EXPECT_EQ(texts({"关闭视频", "打开声音", "退出全屏", "分辨率"}), menu_offers(cell));
    menu_action(cell, "退出全屏")->trigger();
    ASSERT_EQ(2u, full->count());
    EXPECT_EQ(std::make_tuple(3, false), full->last());
    cell->overlay()->btnVideoFullScreen->click();
    ASSERT_EQ(3u, full->count());
    EXPECT_EQ(std::make_tuple(3, false), full->last());
    hub_->setFullScreen(&other, false);
    cell->overlay()->btnVideoFullScreen->click();
    EXPECT_EQ(std::make_tuple(3, true), full->last());
    // The cell itself full screen.
    hub_->setFullScreen(cell, true);
    cell->setLayoutMode(4);
    EXPECT_TRUE(menu_offers(cell).contains(QString::fromUtf8("退出全屏")));
    EXPECT_FALSE(menu_offers(cell).contains(QString::fromUtf8("全屏")));
    hub_->setFullScreen(cell, false);

    // Demo mode offers no menu at all.
    hub_->setDemoMode(true);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(10, 10), cell->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(cell, &ev);
    EXPECT_FALSE(cell->contextMenu()->isVisible());
    hub_->setDemoMode(false);

    menu_action(cell, "关闭视频")->trigger();
    EXPECT_EQ(nullptr, cell->player());
    EXPECT_FALSE(cell->hasDevice());
    EXPECT_TRUE(wait_until([] { return tqnet_test_session_count() == 0; }, 10000));
}

TEST_F(CellControls, PlaybackFillsTheHubsRecordingListAndFollowsItsSeeks) {
    VideoWidget* cell = make_cell();
    cell->setVideoIndex(2);
    auto listed = catch_signal(hub_.get(), &VideoDataManager::playerGetVideoTimeLineFinished);
    auto times = catch_signal(hub_.get(), &VideoDataManager::playerPlaybackTimePointChanged);
    auto paused = catch_signal(hub_.get(), &VideoDataManager::playerVideoPause);
    ASSERT_TRUE(cell->open(kCamId, 1, 1, 0));
    ASSERT_TRUE(wait_until([&] { return cell->player() != nullptr; }, 15000));
    ASSERT_EQ(TQNVD_PLAY_RECORD, session().play_type);

    // The token check asks for today's recordings; the cell stores them in the
    // hub under its device and channel, tagged with its window.
    ASSERT_TRUE(listed->wait(1, 15000));
    EXPECT_EQ(std::make_tuple(QString(kCamId), 1, 2), listed->last());
    VideoTimeSegmentList segs;
    ASSERT_TRUE(hub_->getVideoTimeLine(kCamId, 1, segs));
    ASSERT_FALSE(segs.empty());
    const QDateTime today(QDate::currentDate(), QTime(0, 0));
    EXPECT_EQ(static_cast<uint64_t>(today.toMSecsSinceEpoch()), segs.front().start);
    for (const VideoTimeSegment& s : segs) EXPECT_EQ(2, s.index);

    // A seek from the timeline reaches the camera: positions follow it.
    const int64_t nowS = QDateTime::currentSecsSinceEpoch();
    const int64_t target = nowS - 600;
    ASSERT_TRUE(hub_->hasVideoAtTime(kCamId, 1, target * 1000));
    hub_->doTimeChanged(2, target, false);
    ASSERT_TRUE(wait_until(
        [&] {
            return times->count() > 0 && std::get<3>(times->last()) >= target &&
                   std::get<3>(times->last()) < target + 30;
        },
        15000))
        << (times->count() ? std::get<3>(times->last()) : -1);
    EXPECT_EQ(QString(kCamId), std::get<0>(times->last()));
    EXPECT_EQ(2, std::get<2>(times->last()));
    // A seek meant for another window is not this cell's.
    // Two more positions after it: a seek that reached this cell would show by then.
    const size_t before = times->count();
    hub_->doTimeChanged(5, target - 3000, false);
    EXPECT_TRUE(wait_until([&] { return times->count() >= before + 2; }, 15000)) << times->count() - before;
    EXPECT_GE(std::get<3>(times->last()), target) << "another window's seek moved this cell";
    // Watching today within half an hour of now, the cell asks the camera
    // for the day's list again once a minute.
    const size_t lists0 = listed->count();
    advance(61000);
    ASSERT_TRUE(listed->wait(lists0 + 1, 5000)) << "the recording list was not refreshed";
    spin(1500);
    EXPECT_EQ(lists0 + 1, listed->count()) << "refreshed more than once a minute";
    // Its speed reaches the camera.
    ASSERT_TRUE(cell->setPlaybackRate(2.0));
    EXPECT_TRUE(wait_until([&] { return session().speed == 2.0; }));
    ASSERT_TRUE(cell->setPlaybackRate(1.0));

    // The toolbar's pause reaches the camera, and the camera's report reaches the hub.
    cell->overlay()->btnVideoPause->click();
    ASSERT_TRUE(wait_until([&] { return session().paused == 1; }));
    ASSERT_TRUE(paused->wait(1));
    EXPECT_TRUE(std::get<3>(paused->last()));
    EXPECT_TRUE(cell->isPaused());
    EXPECT_TRUE(cell->overlay()->btnVideoPauseBig->isVisible());
    cell->overlay()->btnVideoPauseBig->click();
    ASSERT_TRUE(wait_until([&] { return session().paused == 0 && !std::get<3>(paused->last()); }));
    EXPECT_FALSE(cell->isPaused());
    EXPECT_FALSE(cell->overlay()->btnVideoPauseBig->isVisible());
    // The same through the context menu.
    EXPECT_EQ(texts({"暂停", "关闭视频", "打开声音", "全屏", "分辨率"}), menu_offers(cell));
    menu_action(cell, "暂停")->trigger();
    ASSERT_TRUE(wait_until([&] { return session().paused == 1 && cell->isPaused(); }));
    EXPECT_EQ(texts({"播放", "关闭视频", "打开声音", "全屏", "分辨率"}), menu_offers(cell));
    menu_action(cell, "播放")->trigger();
    ASSERT_TRUE(wait_until([&] { return session().paused == 0 && !cell->isPaused(); }));

    // A day without recordings: the cell pauses the camera and says so.
    hub_->setVideoTimeLine(kCamId, 1, VideoTimeSegmentList());
    hub_->doTimeChanged(2, target - 7200, false);
    ASSERT_TRUE(wait_until([&] { return session().paused == 1; }));
    EXPECT_EQ(QString::fromUtf8("当前日期无可回放视频"), cell->overlay()->mainInfo());
    QLabel* mainInfo = cell->overlay()->findChild<QLabel*>("labelMainInfo");
    ASSERT_NE(nullptr, mainInfo);
    EXPECT_TRUE(mainInfo->isVisible());
    EXPECT_FALSE(cell->isPaused()) << "the no-recording pause is not the user's";
    // Pausing is offered but cannot be chosen while nothing plays.
    EXPECT_TRUE(menu_offers(cell).contains(QString::fromUtf8("暂停")));
    EXPECT_FALSE(menu_action(cell, "暂停")->isEnabled());

    // Back to today: the hub asks the cell for the day's recordings, and the
    // next seek resumes the camera at the new place.
    const size_t lists = listed->count();
    hub_->doTimeChanged(2, today.toSecsSinceEpoch(), true);
    ASSERT_TRUE(listed->wait(lists + 1, 15000));
    ASSERT_TRUE(hub_->hasVideoTimeLine(kCamId, 1));
    const int64_t target2 = nowS - 1800;
    hub_->doTimeChanged(2, target2, false);
    ASSERT_TRUE(wait_until([&] { return session().paused == 0; }));
    ASSERT_TRUE(wait_until(
        [&] { return std::get<3>(times->last()) >= target2 && std::get<3>(times->last()) < target2 + 30; }, 15000))
        << std::get<3>(times->last());
    EXPECT_FALSE(mainInfo->isVisible()) << "the no-recording text stays over the picture";
    EXPECT_TRUE(wait_until([&] { return cell->videoSurface()->isVisible(); }))
        << "no picture after leaving the no-recording state";

    // A seek into the future has no recording: the cell says it moves to the
    // nearest one.
    hub_->doTimeChanged(2, nowS + 3600, false);
    EXPECT_TRUE(wait_until([&] {
        for (const QString& t : toast_texts(cell))
            if (t == QString::fromUtf8("无可播放视频，跳转至最近可看视频")) return true;
        return false;
    }));
}

TEST_F(CellControls, ClarityOfOneChannelOfATwoChannelCamera) {
    // The two-channel camera keeps its channels' clarities in one document.
    const char* pk = "pk_dual";
    const char* sn = "SNDL00001";
    auto written = catch_signal(cache_.get(), &data_config_t::device_async_set_property_data_finish);
    cache_->set_device_property_data_async(
        pk, sn, "devtoken-dl0001",
        R"({"MultiClarityMode":"{\"data\":[{\"clarity\":1,\"index\":0},{\"clarity\":2,\"index\":1}]}"})", nullptr);
    ASSERT_TRUE(written->wait());
    ASSERT_EQ(0, std::get<4>(written->last())->err_no);
    auto listed = catch_signal(cache_.get(), &data_config_t::device_async_get_list_finish);
    ASSERT_TRUE(cache_->device_get_list_async(kEntId, kGroupRoot + 105, 0, 50));
    ASSERT_TRUE(listed->wait());
    ASSERT_TRUE(device("dev-dl0001"));

    VideoWidget* cell = make_cell();
    clear_requests();
    ASSERT_TRUE(cell->open("dev-dl0001", 0, 0, 0));
    // Opening reads the document from the camera.
    ASSERT_TRUE(wait_until([&] {
        for (const QUrlQuery& q : sim_forms("/v1/iot/device/get_property"))
            if (field(q, "device_name") == sn) return true;
        return false;
    }));
    spin(500);
    clear_requests();
    advance(2000);
    ASSERT_TRUE(cell->switchClarityMode(device("dev-dl0001"), true));
    std::vector<QString> items;
    ASSERT_TRUE(wait_until([&] {
        items.clear();
        for (const QUrlQuery& q : sim_forms(kSetProperty))
            if (field(q, "device_name") == sn) items.push_back(field(q, "items"));
        return !items.empty();
    }));
    ASSERT_EQ(1u, items.size());
    // Only channel 0's element takes the high clarity (3, the last of its modes).
    const QJsonObject top = QJsonDocument::fromJson(items[0].toUtf8()).object();
    ASSERT_TRUE(top.value("MultiClarityMode").isString()) << items[0].toStdString();
    const QJsonArray data =
        QJsonDocument::fromJson(top.value("MultiClarityMode").toString().toUtf8()).object().value("data").toArray();
    ASSERT_EQ(2, data.size()) << items[0].toStdString();
    for (const QJsonValue& v : data) {
        const QJsonObject e = v.toObject();
        EXPECT_EQ(e.value("index").toInt() == 0 ? 3 : 2, e.value("clarity").toInt()) << items[0].toStdString();
    }
}

TEST_F(CellControls, SingleCellLayoutPlaysTheMainStreamAndGoesBackAfterwards) {
    VideoWidget* cell = make_cell();
    ASSERT_TRUE(cell->open(kCamId, 1, 0, 1));
    // The stand-in's bitrate types: 1 main stream, 2 sub stream.
    ASSERT_TRUE(wait_until([&] { return session().bitrate_type == 2 && session().frames > 0; }, 15000));
    clear_requests();
    cell->setLayoutMode(1);
    cell->reopenStream(0);
    ASSERT_TRUE(wait_until([&] { return session().bitrate_type == 1 && session().frames > 0; }, 15000));
    EXPECT_EQ(0, cell->streamType());
    // One cell alone also asks the camera for its high clarity.
    ASSERT_TRUE(wait_until([&] { return property_writes().size() == 1; }));
    EXPECT_EQ(QString("{\"ClarityMode\":2}"), property_writes()[0]);
    cell->setLayoutMode(4);
    cell->reopenStream(0);
    ASSERT_TRUE(wait_until([&] { return session().bitrate_type == 2 && session().frames > 0; }, 15000));
    EXPECT_EQ(1, cell->streamType());
    EXPECT_EQ(1, tqnet_test_session_count());
    EXPECT_EQ(1u, property_writes().size()) << "the sub stream wrote a clarity";
}

TEST_F(CellControls, SwitchingAClosedCameraOnWritesItsSwitchAndPlays) {
    // The cached record says the camera is switched off (its platform record
    // says on, so the refreshing read after the switch-on finds it on).
    device()->switch_state = 0;
    VideoWidget* cell = make_cell();
    ASSERT_TRUE(cell->open(kCamId, 1, 0, 0));
    ASSERT_EQ(1006, cell->errorCode());
    ASSERT_TRUE(cell->overlay()->btnVideoSwitch->isVisible());
    clear_requests();
    cell->overlay()->btnVideoSwitch->click();
    // The switch-on text reached the camera, which the cell then reads again
    // and plays.
    // (The open's own clarity write may reach the log after it was cleared.)
    EXPECT_TRUE(wait_until([&] {
        const std::vector<QString> w = property_writes();
        return std::count(w.begin(), w.end(), QString("{\"Switch\":true}")) == 1;
    }));
    ASSERT_TRUE(wait_until([&] { return cell->player() != nullptr; }, 15000)) << cell->errorCode();
    EXPECT_EQ(0, cell->errorCode());
    XVideoRenderProxy* proxy = cell->videoSurface()->proxy();
    EXPECT_TRUE(wait_until([proxy] { return proxy->pictures.load() >= 5; }, 15000));
}

TEST_F(CellControls, MouseSelectsAndAsksForFullScreen) {
    VideoWidget* cell = make_cell();
    cell->setVideoIndex(4);
    auto selected = catch_signal(cell, &VideoWidget::onItemSelected);
    auto full = catch_signal(cell, &VideoWidget::onItemFullScreen);
    auto send = [](QWidget* w, QEvent::Type type, Qt::MouseButton b) {
        QMouseEvent ev(type, QPointF(20, 20), w->mapToGlobal(QPoint(20, 20)), b, b, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &ev);
        return ev.isAccepted();
    };
    // A double click on an empty cell asks for nothing.
    send(cell, QEvent::MouseButtonDblClick, Qt::LeftButton);
    EXPECT_EQ(0u, full->count());
    // A left release selects once and is passed on to the grid.
    EXPECT_FALSE(send(cell, QEvent::MouseButtonRelease, Qt::RightButton));
    EXPECT_EQ(0u, selected->count());
    EXPECT_FALSE(send(cell, QEvent::MouseButtonRelease, Qt::LeftButton));
    EXPECT_FALSE(send(cell, QEvent::MouseButtonRelease, Qt::LeftButton));
    ASSERT_EQ(1u, selected->count());
    EXPECT_EQ(4, std::get<0>(selected->last()));
    EXPECT_TRUE(cell->isSelected());

    open_live(cell);
    // A double click on the overlay too: full screen, and back once the hub
    // reports the cell full screen.
    send(cell->overlay(), QEvent::MouseButtonDblClick, Qt::LeftButton);
    ASSERT_EQ(1u, full->count());
    EXPECT_EQ(std::make_tuple(4, true), full->last());
    hub_->setFullScreen(cell, true);
    send(cell, QEvent::MouseButtonDblClick, Qt::LeftButton);
    ASSERT_EQ(2u, full->count());
    EXPECT_EQ(std::make_tuple(4, false), full->last());
    send(cell, QEvent::MouseButtonDblClick, Qt::RightButton);
    EXPECT_EQ(2u, full->count());
    hub_->setFullScreen(cell, false);
}
