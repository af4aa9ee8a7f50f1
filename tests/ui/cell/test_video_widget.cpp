// The view cell against the simulator and the device-SDK stand-in: live view
// reaches the OpenGL surface with its aspect kept, each error shows its
// status texts and buttons, the player limit, the retry after an error, the
// stop of a live view that stays hidden, and credential answers that must
// not start an error cell. Players are closed off the GUI thread.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cell_test_env.h"
#include "data_test_env.h"
#include "orv/config/app_config.h"
#include "orv/player/marlo_player.h"
#include "orv/player/zplayer.h"
#include "orv/ui/video/control/float_tool_widget.h"
#include "orv/ui/video/control/loading_widget.h"
#include "orv/ui/video/control/xvideo_widget.h"
#include "player_test_env.h"
#include "signal_catcher.h"
#include "tqnet_test.h"

using namespace data_test;
using namespace cell_test;

namespace {

class Cell : public CellFixture {
protected:
    static std::string sid_of(VideoWidget* cell) {
        if (!cell->player()) return std::string();
        marlo_player* m = dynamic_cast<marlo_player*>(cell->player()->player());
        return m ? m->sid() : std::string();
    }
    static QString text(VideoWidget* cell, const char* label) { return cell->overlay()->label(label)->text(); }
    static bool shown(VideoWidget* cell, const char* name) {
        QWidget* w = cell->overlay()->findChild<QWidget*>(name);
        return w && w->isVisibleTo(cell->overlay());
    }
};

}  // namespace

TEST_F(Cell, LiveViewReachesTheSurfaceWithItsAspectKept) {
    if (!has_gl_display()) GTEST_SKIP() << "no OpenGL display (run under the test script's Xvfb)";
    auto starts = catch_signal(hub_.get(), &VideoDataManager::playerVideoStart);
    VideoWidget* cell = make_cell(644, 244);  // the surface is 640 x 240 inside the 2 px margins
    open_live(cell);
    ASSERT_GE(starts->count(), 1u);
    EXPECT_EQ(QString(kCamId), std::get<0>(starts->last()));
    EXPECT_EQ(0, std::get<3>(starts->last()));
    EXPECT_EQ(VEDEO_PLAY_LIVE, std::get<4>(starts->last()));
    XVideoWidget* surface = cell->videoSurface();
    ASSERT_TRUE(wait_until(
        [&] { return surface->textureSize() == QSize(player_test::kMediaWidth, player_test::kMediaHeight); }));
    EXPECT_TRUE(wait_until([&] { return !cell->loadingWidget() || cell->loadingWidget()->isHidden(); }));
    EXPECT_TRUE(surface->isVisible());
    EXPECT_EQ(QString::fromUtf8(kCamTitle), text(cell, "labelName").remove(QChar(0x2026)).left(8));

    // 320 x 240 in 640 x 240: 320 pixels wide, centred, bars left and right.
    const QImage img = surface->grabFramebuffer();
    ASSERT_EQ(QSize(640, 240), img.size());
    auto is_clear = [&](int x, int y) {
        const QRgb c = img.pixel(x, y);
        return std::abs(qRed(c) - 31) <= 3 && std::abs(qGreen(c) - 38) <= 3 && std::abs(qBlue(c) - 43) <= 3;
    };
    for (int y : {20, 120, 220}) {
        EXPECT_TRUE(is_clear(10, y) && is_clear(150, y) && is_clear(630, y) && is_clear(490, y)) << y;
        int picture = 0;
        for (int x = 165; x < 475; x += 10) picture += is_clear(x, y) ? 0 : 1;
        EXPECT_GE(picture, 28) << "row " << y << " of the picture is the clear colour";
    }

    // Closing hands the library close to another thread.
    player_test::clear_library_calls();
    cell->closePlayer(true);
    EXPECT_EQ(nullptr, cell->player());
    ASSERT_TRUE(wait_until([] { return !player_test::close_threads().empty(); }, 15000));
    for (const auto& id : player_test::close_threads()) EXPECT_NE(std::this_thread::get_id(), id);
}

TEST_F(Cell, EveryErrorShowsItsStatusTextsAndButtons) {
    VideoWidget* cell = make_cell();
    struct row {
        int code;
        const char* main;
        const char* sub;  // "" none; "*" the offline time
        std::vector<std::string> buttons;
        int lock;  // 1 shown, 0 hidden, -1 left as it was
        const char* help;
    };
    const std::vector<row> rows = {
        {1003, "设备需要绑定会员包才能查看", "", {"btnVideoMember"}, 1, "bind_mem_help"},
        {1005,
         "视频播放很久了，长时间播放会造成资源空耗",
         "是否需要继续视频查看",
         {"btnVideoMember", "btnVideoContinue"},
         1,
         "mem_help"},
        {1006, "设备已关闭", "需要重新开启才能正常使用", {"btnVideoSwitch"}, -1, nullptr},
        {1007, "超出设备最大播放限制", "", {"btnVideoRetry"}, 0, nullptr},
        {1008, "流量卡已停用。请充值流量后重试。", "", {"btnVideoRetry"}, 0, nullptr},
        {1004, "设备【Camera 1】已经离线或关闭", "*", {"btnVideoRetry"}, 0, nullptr},
        {1002, "设备【Camera 1】已经离线或关闭", "*", {"btnVideoRetry"}, 0, nullptr},
        {-1, "设备【Camera 1】已经离线或关闭", "*", {"btnVideoRetry"}, 0, nullptr},
    };
    open_live(cell);
    for (const row& r : rows) {
        cell->do_player_error(r.code);
        EXPECT_EQ(r.code, cell->errorCode());
        EXPECT_EQ(QString::fromUtf8(r.main), cell->overlay()->mainInfo()) << r.code;
        if (std::string(r.sub) == "*") {
            // The time the panel was shown, to the minute (the check may fall
            // in the next minute).
            const QString sub = text(cell, "labelSubInfo");
            const QString at = QString::fromUtf8("离线时间：%1");
            EXPECT_TRUE(sub == at.arg(now().toString("yyyy/MM/dd hh:mm")) ||
                        sub == at.arg(now().addSecs(-60).toString("yyyy/MM/dd hh:mm")))
                << r.code << " " << sub.toStdString();
        } else {
            EXPECT_EQ(QString::fromUtf8(r.sub), text(cell, "labelSubInfo")) << r.code;
        }
        for (const char* b : {"btnVideoMember", "btnVideoContinue", "btnVideoSwitch", "btnVideoRetry"})
            EXPECT_EQ(std::count(r.buttons.begin(), r.buttons.end(), b) == 1, shown(cell, b)) << r.code << " " << b;
        if (r.lock >= 0) {
            EXPECT_EQ(r.lock == 1, shown(cell, "labelLockIcon")) << r.code;
        }
        EXPECT_EQ(r.help != nullptr, shown(cell, "labelHelp")) << r.code;
        if (r.help) {
            EXPECT_TRUE(text(cell, "labelHelp").contains(r.help)) << r.code;
        }
        EXPECT_FALSE(cell->videoSurface()->isVisible()) << r.code;
        EXPECT_TRUE(cell->overlay()->isVisible()) << r.code;
    }
}

TEST_F(Cell, ErrorsFromTheDeviceAndTheStandInReachTheStatusPanel) {
    VideoWidget* cell = make_cell();
    // A device switched off: 1006 when online, 1004 when offline; no live
    // right: 1003 online, 1004 offline. No player starts for any of them.
    struct row {
        int online, switch_state, can_live, expected;
    };
    for (const row& r : {row{1, 0, 1, 1006}, row{0, 0, 1, 1004}, row{1, 1, 0, 1003}, row{0, 1, 0, 1004}}) {
        auto d = device();
        ASSERT_TRUE(hub_->getCacheDeviceData(kCamId, true));
        d = device();
        d->online = r.online;
        d->switch_state = r.switch_state;
        d->can_live = r.can_live;
        cell->closePlayer(true);
        ASSERT_TRUE(cell->open(kCamId, 1, 0, 0));
        EXPECT_EQ(r.expected, cell->errorCode()) << r.online << r.switch_state << r.can_live;
        EXPECT_EQ(nullptr, cell->player());
        d->online = 1;
        d->switch_state = 1;
        d->can_live = 1;
    }
    cell->closePlayer(true);

    // A failed token check of the session (the stand-in's verdict) is 1007.
    tqnet_test_set_fault(nullptr, TQNET_FAULT_TOKEN_RESULT, 3);
    ASSERT_TRUE(cell->open(kCamId, 1, 0, 0));
    ASSERT_TRUE(wait_until([&] { return cell->errorCode() == 1007; }, 15000));
    EXPECT_EQ(QString::fromUtf8("超出设备最大播放限制"), cell->overlay()->mainInfo());
    tqnet_test_set_fault(nullptr, TQNET_FAULT_TOKEN_RESULT, 0);
}

// The player that failed keeps running until the cell reopens, and its
// library threads report on their own: a buffering start or a first picture
// queued behind the error, or a spinner a report asked for just before it,
// must leave the error's panel up, not clear its text under a spinner or
// show the surface over it.
TEST_F(Cell, ReportsOfAPlayerInErrorLeaveItsStatusPanel) {
    VideoWidget* cell = make_cell();
    auto error = [](orv_player* p) { emit p->player_error(1007); };
    const std::vector<std::pair<const char*, std::function<void(orv_player*)>>> reports = {
        {"buffering start after",
         [&](orv_player* p) {
             error(p);
             emit p->player_video_buffering(false);
         }},
        {"buffering after",
         [&](orv_player* p) {
             error(p);
             emit p->player_video_buffering(true);
         }},
        {"ready after",
         [&](orv_player* p) {
             error(p);
             emit p->player_video_is_ready();
         }},
        // A short stall of a view that has shown pictures asks for the
        // spinner a few ticks later.
        {"buffering start before",
         [&](orv_player* p) {
             emit p->player_video_is_ready();
             emit p->player_video_buffering(false);
             error(p);
         }},
    };
    for (const auto& report : reports) {
        SCOPED_TRACE(report.first);
        open_live(cell);
        ASSERT_FALSE(HasFatalFailure());
        orv_player* p = cell->player();
        bool delivered = false;
        std::thread([&] {
            report.second(p);
            // Queued after the reports, to the same receiver.
            QMetaObject::invokeMethod(cell, [&delivered] { delivered = true; }, Qt::QueuedConnection);
        }).join();
        ASSERT_TRUE(wait_until([&] { return delivered; }));
        for (int tick = 0; tick < 10; ++tick) cell->checkVideo();
        EXPECT_EQ(1007, cell->errorCode());
        EXPECT_EQ(QString::fromUtf8("超出设备最大播放限制"), cell->overlay()->mainInfo());
        EXPECT_TRUE(shown(cell, "btnVideoRetry"));
        EXPECT_TRUE(!cell->loadingWidget() || cell->loadingWidget()->isHidden());
        EXPECT_FALSE(cell->videoSurface()->isVisible());
        cell->closePlayer(false);
    }
}

TEST_F(Cell, ReopensThirtySecondsAfterAnErrorButNeverAfterTheLiveTimeRanOut) {
    VideoWidget* cell = make_cell();
    auto starts = catch_signal(hub_.get(), &VideoDataManager::playerVideoStart);
    open_live(cell);
    const std::string sid = sid_of(cell);
    ASSERT_FALSE(sid.empty());
    ASSERT_EQ(0, tqnet_test_inject_error(sid.c_str(), 1004));
    ASSERT_TRUE(wait_until([&] { return cell->errorCode() == 1004; }, 10000));
    EXPECT_EQ(-1, std::get<3>(starts->last()));
    EXPECT_TRUE(cell->checkTimer()->isActive());
    advance(29000);
    cell->checkVideo();
    EXPECT_EQ(1004, cell->errorCode());
    advance(2000);
    cell->checkVideo();
    ASSERT_TRUE(wait_until([&] { return cell->errorCode() == 0 && cell->player() && sid_of(cell) != sid; }, 15000));
    XVideoRenderProxy* proxy = cell->videoSurface()->proxy();
    const int64_t pictures = proxy->pictures.load();
    EXPECT_TRUE(wait_until([&] { return proxy->pictures.load() > pictures + 5; }, 15000));

    // The live time of the service plan: 1 minute and 5 s after the open the
    // view ends with 1005, and no retry reopens it.
    cell->closePlayer(true);
    device()->live_expire = 1;
    // The live time runs from the open; the first pictures may take seconds
    // on a loaded machine, so look 64 s after the open itself.
    const QDateTime opened = now();
    open_live(cell);
    advance(64000 - opened.msecsTo(now()));
    cell->checkVideo();
    EXPECT_TRUE(cell->player() != nullptr);
    advance(2000);
    cell->checkVideo();
    EXPECT_EQ(nullptr, cell->player());
    EXPECT_EQ(1005, cell->errorCode());
    EXPECT_TRUE(cell->isLiveLimited());
    EXPECT_EQ(QString(kCamId), QString::fromStdString(cell->deviceId()));
    advance(120000);
    cell->checkVideo();
    EXPECT_EQ(nullptr, cell->player());
    // The same camera live again stays blocked; the continue button reopens.
    ASSERT_TRUE(cell->open(kCamId, 1, 0, 0));
    EXPECT_EQ(nullptr, cell->player());
    device()->live_expire = 0;
    cell->overlay()->btnVideoContinue->click();
    EXPECT_FALSE(cell->isLiveLimited());
    EXPECT_TRUE(wait_until([&] { return cell->player() != nullptr && cell->errorCode() == 0; }, 15000));
}

// A retry whose open ends early reports no error (a hidden cell only keeps
// its camera): the next retry still waits 30 s. At the log-out the cell lets
// its camera go, and no tick or showing reopens it.
TEST_F(Cell, HiddenCellInErrorRetriesEveryThirtySecondsUntilTheLogOut) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    cell->do_player_error(1004);
    cell->hide();
    auto opens = catch_signal(hub_.get(), &VideoDataManager::playerVideoStart);
    auto tick = [&](int64_t ms) {
        advance(ms);
        cell->checkVideo();
    };
    tick(31000);
    ASSERT_EQ(1u, opens->count()) << "the retry";
    EXPECT_EQ(0, std::get<3>(opens->last()));
    EXPECT_EQ(nullptr, cell->player());
    EXPECT_EQ(1004, cell->errorCode());
    for (int s = 0; s < 29; ++s) tick(1000);
    EXPECT_EQ(1u, opens->count()) << "retried before its 30 s";
    tick(2000);
    EXPECT_EQ(2u, opens->count());

    cache_->clear(true, true);
    EXPECT_FALSE(cell->hasDevice());
    EXPECT_FALSE(cell->checkTimer()->isActive());
    EXPECT_FALSE(cell->delayTimer()->isActive());
    tick(31000);
    cell->show();
    ASSERT_TRUE(wait_until([cell] { return cell->isVisible(); }, 5000));
    tick(31000);
    EXPECT_FALSE(cell->hasDevice()) << "a shown cell with a camera reopens it";
    EXPECT_EQ(2u, opens->count());
    EXPECT_EQ(nullptr, cell->player());
}

// At the log-out a recording that plays on in a hidden cell stops.
TEST_F(Cell, RecordingPlayingInAHiddenCellStopsAtTheLogOut) {
    VideoWidget* cell = make_cell();
    ASSERT_TRUE(cell->open(kCamId, 1, 1, 0));
    ASSERT_TRUE(wait_until([&] { return cell->player() != nullptr; }, 15000));
    cell->hide();
    advance(5000);
    cell->checkVideo();
    ASSERT_TRUE(cell->player() != nullptr) << "a recording plays on while hidden";
    auto stops = catch_signal(hub_.get(), &VideoDataManager::playerVideoStop);
    cache_->clear(true, true);
    EXPECT_EQ(nullptr, cell->player());
    EXPECT_EQ(1u, stops->count());
    EXPECT_FALSE(cell->checkTimer()->isActive());
    EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000));
}

TEST_F(Cell, CredentialAnswersDoNotStartACellInError) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    cell->do_player_error(1004);
    cell->closePlayer(false);
    ASSERT_EQ(1004, cell->errorCode());
    // Bound again without a player (as after a hidden stop), still in error.
    // The player starts at once with credentials fetched in the last 20 s,
    // else once the fresh ones come (a loaded machine takes longer over the
    // first start).
    ASSERT_TRUE(cell->open(kCamId, 1, 0, 0));
    ASSERT_TRUE(wait_until([cell] { return cell->player() != nullptr; }, 15000));
    cell->do_player_error(1004);
    const std::string id = cell->deviceId();
    cell->closePlayer(false);
    auto d = device();
    // An answer for this camera (asked by another cell) reaches every cell.
    auto changed = catch_signal(cache_.get(), &data_config_t::device_auth_changed);
    cache_->device_get_auth_data_async(d->product_key, d->sn, d->token);
    ASSERT_TRUE(changed->wait());
    spin(100);
    EXPECT_EQ(nullptr, cell->player());
}

TEST_F(Cell, LivePlayerLimitDelaysTheNextCellUntilAPlayerIsFree) {
    app_config_t::instance()->max_play_video_count = 1;
    VideoWidget* a = make_cell(320, 240);
    VideoWidget* b = make_cell(320, 240);
    VideoWidget* c = make_cell(320, 240);
    open_live(a);
    // One player: 1 is not greater than 1, so a second cell still starts.
    open_live(b);
    auto starts = catch_signal(hub_.get(), &VideoDataManager::playerVideoStart);
    ASSERT_TRUE(c->open(kCamId, 1, 0, 0));
    EXPECT_EQ(nullptr, c->player());
    EXPECT_TRUE(c->delayTimer()->isActive());
    ASSERT_GE(starts->count(), 1u);
    EXPECT_EQ(0, std::get<3>(starts->last()));
    // Two retries while still over the limit (the cell's own retry runs
    // first: it connected first).
    int retries = 0;
    QObject guard;
    QObject::connect(c->delayTimer(), &QTimer::timeout, &guard, [&retries] { ++retries; });
    ASSERT_TRUE(wait_until([&retries] { return retries >= 2; }));
    EXPECT_EQ(nullptr, c->player());
    a->closePlayer(true);
    b->closePlayer(true);
    ASSERT_TRUE(wait_until([] { return orv_player::player_count() <= 1; }, 15000));
    EXPECT_TRUE(wait_until([&] { return c->player() != nullptr; }, 5000));
}

TEST_F(Cell, LiveViewStopsTwoSecondsAfterTheCellWasHidden) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    auto starts = catch_signal(hub_.get(), &VideoDataManager::playerVideoStart);
    auto stops = catch_signal(hub_.get(), &VideoDataManager::playerVideoStop);
    cell->hide();
    advance(1900);
    cell->checkVideo();
    EXPECT_TRUE(cell->player() != nullptr);
    advance(200);
    cell->checkVideo();
    EXPECT_EQ(nullptr, cell->player());
    EXPECT_EQ(QString(kCamId), QString::fromStdString(cell->deviceId()));
    EXPECT_EQ(1u, stops->count());
    ASSERT_GE(starts->count(), 1u);
    EXPECT_EQ(0, std::get<3>(starts->last()));
    // Shown again, it reopens by itself.
    cell->show();
    EXPECT_TRUE(wait_until([&] { return cell->player() != nullptr; }, 15000));
}

TEST_F(Cell, DestroyingPlayingCellsLeavesNoPlayerDrawingIntoThem) {
    // Cells destroyed while pictures arrive: the players go to the close
    // thread without a renderer, and the surfaces (with their proxies) go at
    // once. Under the sanitizer a picture copied into a freed proxy fails here.
    for (int round = 0; round < 3; ++round) {
        VideoWidget* a = make_cell(320, 240);
        VideoWidget* b = make_cell(320, 240);
        open_live(a);
        open_live(b);
        cells_.clear();
        delete a;
        delete b;
    }
    EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000));
}

// The data-rate text changes together with the next picture repaint (one
// window compose for both); without a picture on the surface it changes at
// once.
TEST_F(Cell, DataRateTextFollowsThePictureRepaint) {
    if (!has_gl_display()) GTEST_SKIP() << "no OpenGL display (run under the test script's Xvfb)";
    VideoWidget* cell = make_cell(484, 364);
    cell->do_player_data_trans_info(2048);
    EXPECT_EQ(QString("2.00 K"), text(cell, "labelSpeed"));

    XVideoWidget* surface = cell->videoSurface();
    surface->show();
    ASSERT_TRUE(wait_until([&] { return surface->isValid(); }, 5000));
    std::vector<uint8_t> pixels(64 * 48 * 4, 200);
    video_render_frame_t frame{};
    frame.data = pixels.data();
    frame.width = 64;
    frame.height = 48;
    surface->proxy()->render(&frame);
    ASSERT_TRUE(wait_until([&] { return surface->textureSize() == QSize(64, 48); }));

    QString atRepaint;
    QObject::connect(surface, &XVideoWidget::aboutToRepaint, cell, [&] { atRepaint = text(cell, "labelSpeed"); });
    cell->do_player_data_trans_info(3 * 1048576 / 2);
    EXPECT_EQ(QString("2.00 K"), text(cell, "labelSpeed"));
    ASSERT_TRUE(wait_until([&] { return text(cell, "labelSpeed") == "1.50 M"; }));
    // Set by the cell on the repaint signal, before the surface's repaint.
    EXPECT_EQ(QString("1.50 M"), atRepaint);
}

// Cells opened together start their players one per event-loop pass, in
// order; closing a cell drops its start still waiting.
TEST_F(Cell, CellsOpenedTogetherStartOnePlayerPerPass) {
    VideoWidget* first = make_cell(320, 240);
    open_live(first);  // the camera's credentials are cached from here on
    first->closePlayer(true);
    std::vector<VideoWidget*> cells;
    for (int i = 0; i < 4; ++i) cells.push_back(make_cell(320, 240));
    for (VideoWidget* c : cells) ASSERT_TRUE(c->open(kCamId, 1, 0, 0));
    EXPECT_NE(nullptr, cells[0]->player());
    for (int i = 1; i < 4; ++i) EXPECT_EQ(nullptr, cells[i]->player()) << i;
    cells[2]->closePlayer(true);
    ASSERT_TRUE(wait_until([&] { return cells[3]->player() != nullptr; }, 15000));
    EXPECT_NE(nullptr, cells[1]->player());
    spin(200);
    EXPECT_EQ(nullptr, cells[2]->player());
    for (VideoWidget* c : {cells[0], cells[1], cells[3]}) {
        XVideoRenderProxy* proxy = c->videoSurface()->proxy();
        EXPECT_TRUE(wait_until([proxy] { return proxy->pictures.load() >= 3; }, 15000));
    }
}

// A player that cannot be started (the camera refuses the session, rejects
// the credentials, or the device SDK cannot start without an app id) is a
// failure of the cell: the status panel with its retry button instead of a
// spinner for ever, the dead player closed, -1 reported to the hub, and a
// reopen 30 s later that plays once the cause is gone.
TEST_F(Cell, APlayerThatCannotStartShowsTheFailureAndReopensAfterThirtySeconds) {
    app_config_t* cfg = app_config_t::instance();
    const std::string app_key = cfg->online.api_app_key;
    struct row {
        const char* name;
        std::function<void(bool)> fault;  // true: on, false: off
        const char* log;                  // a line that tells why, or null
    };
    const std::vector<row> rows = {
        {"refused session",
         [](bool on) { tqnet_test_set_fault(nullptr, TQNET_FAULT_REFUSE_SESSION, on ? 1 : 0); }, nullptr},
        {"wrong credentials",
         [](bool on) { tqnet_test_set_fault(nullptr, TQNET_FAULT_WRONG_CREDENTIALS, on ? 1 : 0); }, nullptr},
        {"empty app id", [&](bool on) { cfg->online.api_app_key = on ? "" : app_key; },
         "device SDK not started: the app id is empty"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        VideoWidget* cell = make_cell();
        auto starts = catch_signal(hub_.get(), &VideoDataManager::playerVideoStart);
        clear_log();
        r.fault(true);
        ASSERT_TRUE(cell->open(kCamId, 1, 0, 0));
        ASSERT_TRUE(wait_until([&] { return cell->errorCode() == -1; }, 15000));
        EXPECT_EQ(nullptr, cell->player());
        ASSERT_GE(starts->count(), 1u);
        EXPECT_EQ(-1, std::get<3>(starts->last()));
        EXPECT_TRUE(!cell->loadingWidget() || cell->loadingWidget()->isHidden());
        EXPECT_TRUE(cell->overlay()->isVisible());
        EXPECT_EQ(QString::fromUtf8("设备【Camera 1】已经离线或关闭"), cell->overlay()->mainInfo());
        EXPECT_TRUE(shown(cell, "btnVideoRetry"));
        EXPECT_TRUE(cell->checkTimer()->isActive());
        // The dead player went to the close thread.
        EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000));
        if (r.log) {
            int lines = 0;
            for (const std::string& l : log_lines()) lines += l.find(r.log) != std::string::npos ? 1 : 0;
            EXPECT_EQ(1, lines) << r.log;
        }

        // Still failing at the retry: the panel stays and the next retry is
        // 30 s further on.
        const size_t before = starts->count();
        advance(31000);
        cell->checkVideo();
        ASSERT_TRUE(wait_until(
            [&] { return starts->count() > before && std::get<3>(starts->last()) == -1 && !cell->player(); }, 15000));
        EXPECT_EQ(-1, cell->errorCode());
        EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000));
        const size_t failures = starts->count();

        r.fault(false);
        advance(29000);
        cell->checkVideo();
        spin(100);
        EXPECT_EQ(-1, cell->errorCode());
        EXPECT_EQ(failures, starts->count());
        advance(2000);
        cell->checkVideo();
        ASSERT_TRUE(wait_until([&] { return cell->errorCode() == 0 && cell->player() != nullptr; }, 15000));
        XVideoRenderProxy* proxy = cell->videoSurface()->proxy();
        EXPECT_TRUE(wait_until([proxy] { return proxy->pictures.load() >= 3; }, 15000));
        EXPECT_EQ(0, std::get<3>(starts->last()));
        cells_.erase(std::find(cells_.begin(), cells_.end(), cell));
        delete cell;
        EXPECT_TRUE(wait_until([] { return zplayer::instance_count() == 0; }, 15000));
    }
}

// Signals a player queued on its threads just before the cell let it go are
// delivered after the close: they must not put a spinner, an error or a
// recording state on the cell, which has no player (or another one) by then.
TEST_F(Cell, SignalsQueuedByAPlayerAlreadyLetGoDoNotAct) {
    VideoWidget* cell = make_cell();
    open_live(cell);
    orv_player* old = cell->player();
    std::thread([old] {
        emit old->player_video_buffering(true);
        emit old->player_error(1004);
    }).join();
    cell->closePlayer(false);
    spin(100);
    EXPECT_TRUE(!cell->loadingWidget() || cell->loadingWidget()->isHidden());
    EXPECT_EQ(0, cell->errorCode());
    EXPECT_TRUE(cell->overlay()->mainInfo().isEmpty());

    // The same with a new player already running: only its own signals act.
    open_live(cell);
    ASSERT_TRUE(wait_until([&] { return !cell->loadingWidget() || cell->loadingWidget()->isHidden(); }));
    orv_player* current = cell->player();
    std::thread([current] { emit current->player_video_buffering(true); }).join();
    ASSERT_TRUE(wait_until([&] { return cell->loadingWidget() && cell->loadingWidget()->isVisible(); }));
}
