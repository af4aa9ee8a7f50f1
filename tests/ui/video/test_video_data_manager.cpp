// The video hub: how it routes play, stop, select, seek, paging and
// full-screen requests (a table of recorded signals), its window and
// recording-segment bookkeeping, and its full-screen calls with the exit
// hint and the toolbar.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub_recorder.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/ui/video/tips/esc_tip.h"
#include "orv/ui/video/tips/full_screen_toolbar.h"
#include "orv/ui/video/hub/video_data_manager.h"

using hub_test::HubRecorder;

namespace {

// Drives the hub without a server or real video cells: the tests emit the hub's own player signals
// in place of the cells' reports, call its methods and check both the state it answers with and
// the signals it sends out. HubRecorder turns those signals into strings, and take() hands over
// what has gathered since the previous take, so a log_t comparison covers content, number and
// order. The fixture stacks the hub on a cache and the cache on an API object, each holding a raw
// pointer to the one below, which fixes the order of building and tearing down.
typedef std::vector<std::string> log_t;

// Members are public because the table's lambdas reach them through a plain Hub pointer, which C++
// does not allow for protected members even inside a derived test class.
class Hub : public ::testing::Test {
public:
    void SetUp() override {
        // On a repeated SetUp the old hub and cache have to go first: resetting api_ alone would
        // destroy the API object while the old cache still points at it. On the first run the
        // pointers are null and the resets do nothing.
        TearDown();  // the table test starts each case afresh
        api_.reset(new orv_api());
        cache_.reset(new data_config_t(api_.get()));
        hub_.reset(new VideoDataManager(cache_.get()));
    }
    // Goes from the top down, hub before cache before API, the reverse of SetUp. It runs both from
    // SetUp and from the framework, so it has to work when nothing has been built.
    void TearDown() override {
        EscTip::hideTip();
        hub_.reset();
        cache_.reset();
        api_.reset();
    }

    // Puts a device into the cache the hub reads. The serial is made from the id, so "dev-1" gets
    // "SN-dev-1", the value DeviceQueries searches for.
    void add_device(const char* id, const char* pk) {
        auto d = std::make_shared<orv_device_data_t>();
        std::memset(d.get(), 0, sizeof(*d));
        std::snprintf(d->id, sizeof(d->id), "%s", id);
        std::snprintf(d->sn, sizeof(d->sn), "SN-%s", id);
        std::snprintf(d->product_key, sizeof(d->product_key), "%s", pk);
        d->online = 1;
        cache_->add_device(d, false);
    }
    // A cell's report that it shows (status 0) or failed (-1).
    void started(const char* id, int channel, int index, int status, VedeoPlayType type) {
        // Tests query the hub straight after this without running an event loop, so they rely on
        // the report being handled before emit returns.
        emit hub_->playerVideoStart(id, channel, index, status, type);
    }

    std::unique_ptr<orv_api> api_;
    std::unique_ptr<data_config_t> cache_;
    std::unique_ptr<VideoDataManager> hub_;
};

}  // namespace

// Ids may contain underscores themselves, so only the last one separates the channel: "dev_a_b_2"
// gives "dev_a_b" and 2. A key without any underscore is all id and gets channel 1.
TEST(WindowKey, SplitsAtTheLastUnderscore) {
    const struct {
        std::string key;
        std::string id;
        int channel;
    } cases[] = {{"dev-1_1", "dev-1", 1}, {"dev_a_b_2", "dev_a_b", 2}, {"plain", "plain", 1}, {"_3", "", 3}};
    for (const auto& c : cases) {
        std::string id;
        // Starts at 0, which no case expects, so a split that leaves the channel unwritten fails.
        int channel = 0;
        splitWindowKey(c.key, &id, &channel);
        EXPECT_EQ(c.id, id) << c.key;
        EXPECT_EQ(c.channel, channel) << c.key;
    }
    EXPECT_EQ("dev_a_b_2", makeWindowKey("dev_a_b", 2));
    // 300 characters plus "_1" would make 302; the key is cut to 127.
    EXPECT_EQ(127u, makeWindowKey(std::string(300, 'x'), 1).size());
}

// Each case runs an optional setup, then one action, and compares the complete signal log; an
// empty list means that nothing may be sent. In the play, stop and select calls type 0 is live, 1
// is playback and 2 is events.
TEST_F(Hub, RoutesRequestsAsTheTableSays) {
    const struct {
        const char* name;
        std::function<void(Hub*)> setup;
        std::function<void(VideoDataManager*)> action;
        log_t expect;
    } cases[] = {
        {"live, not playing",
         nullptr,
         [](VideoDataManager* h) { h->playVideo("dev-1", 1, 0, false); },
         {"playLiving(dev-1,1,false)"}},
        {"live, healthy window",
         [](Hub* t) { t->started("dev-1", 1, 3, 0, VEDEO_PLAY_LIVE); },
         [](VideoDataManager* h) { h->playVideo("dev-1", 1, 0, false); },
         {"selectItem(dev-1,1,3,0)"}},
        {"live, healthy window, batch",
         [](Hub* t) { t->started("dev-1", 1, 3, 0, VEDEO_PLAY_LIVE); },
         [](VideoDataManager* h) { h->playVideo("dev-1", 1, 0, true); },
         {}},
        {"live, failed window",
         [](Hub* t) {
             // A single request selects the window as it would a healthy one, then the failed
             // window is selected again and replayed, hence two selectItem entries. The batch case
             // below drops the first of them, just as a batch request on a healthy window sends
             // nothing.
             t->started("dev-1", 1, 3, 0, VEDEO_PLAY_LIVE);
             // The later report for the same window replaces its status, turning a healthy window
             // into a failed one.
             t->started("dev-1", 1, 3, -1, VEDEO_PLAY_LIVE);
         },
         [](VideoDataManager* h) { h->playVideo("dev-1", 1, 0, false); },
         {"selectItem(dev-1,1,3,0)", "selectItem(dev-1,1,3,0)", "playLiving(dev-1,1,false)"}},
        {"live, failed window, batch",
         [](Hub* t) { t->started("dev-1", 1, 3, -1, VEDEO_PLAY_LIVE); },
         [](VideoDataManager* h) { h->playVideo("dev-1", 1, 0, true); },
         {"selectItem(dev-1,1,3,0)", "playLiving(dev-1,1,true)"}},
        {"playback, not playing",
         nullptr,
         [](VideoDataManager* h) { h->playVideo("dev-1", 2, 1, true); },
         {"playRelay(dev-1,2,false)"}},
        {"playback, healthy window",
         [](Hub* t) {
             t->hub_->setVideoPlayType(1);
             t->started("dev-1", 2, 5, 0, VEDEO_PLAY_PLAYBACK);
         },
         [](VideoDataManager* h) { h->playVideo("dev-1", 2, 1, false); },
         {"selectItem(dev-1,2,5,1)"}},
        {"playback, failed window",
         [](Hub* t) {
             t->hub_->setVideoPlayType(1);
             // Compared with live, a failed playback window is selected once before it is
             // replayed, and the batch flag of the request is not passed on: true goes in,
             // playRelay carries false.
             t->started("dev-1", 2, 5, -1, VEDEO_PLAY_PLAYBACK);
         },
         [](VideoDataManager* h) { h->playVideo("dev-1", 2, 1, true); },
         {"selectItem(dev-1,2,5,1)", "playRelay(dev-1,2,false)"}},
        {"events",
         nullptr,
         [](VideoDataManager* h) { h->playVideo("dev-1", 1, 2, false); },
         {"showEventList(dev-1,-1)"}},
        {"unknown type", nullptr, [](VideoDataManager* h) { h->playVideo("dev-1", 1, 7, false); }, {}},
        {"excluded product",
         [](Hub* t) { t->add_device("dev-x", VideoDataManager::kExcludedProductKey); },
         [](VideoDataManager* h) {
             // The product is looked up through the cached device, so the device must be added
             // first. All three types stay silent, including events, which would otherwise send
             // showEventList.
             for (int type : {0, 1, 2}) h->playVideo("dev-x", 1, type, false);
         },
         {}},
        {"other products play",
         [](Hub* t) { t->add_device("dev-y", "pk_cam01"); },
         [](VideoDataManager* h) { h->playVideo("dev-y", 1, 0, false); },
         {"playLiving(dev-y,1,false)"}},
        {"play list in order",
         nullptr,
         [](VideoDataManager* h) {
             h->playVideoList({"a", "b", "c"}, 0, true);
         },
         {"playLiving(a,1,true)", "playLiving(b,1,true)", "playLiving(c,1,true)"}},
        {"stop live",
         [](Hub* t) { t->started("dev-1", 1, 4, 0, VEDEO_PLAY_LIVE); },
         [](VideoDataManager* h) { h->stopVideo("dev-1", 1, 0); },
         {"stopLiving(dev-1,1,4)"}},
        {"stop a channel that plays only in playback",
         [](Hub* t) { t->started("dev-1", 1, 4, 0, VEDEO_PLAY_PLAYBACK); },
         [](VideoDataManager* h) {
             h->stopVideo("dev-1", 1, 0);
             // The window is on record as playback, yet nothing is sent, because the hub's play
             // type is still 0. The next case sets it to 1 first and gets stopRelay.
             h->stopVideo("dev-1", 1, 1);
         },
         {}},
        {"stop playback",
         [](Hub* t) {
             t->hub_->setVideoPlayType(1);
             t->started("dev-1", 1, 6, 0, VEDEO_PLAY_PLAYBACK);
         },
         [](VideoDataManager* h) { h->stopVideo("dev-1", 1, 1); },
         {"stopRelay(dev-1,1,6)"}},
        {"stop what is not playing", nullptr, [](VideoDataManager* h) { h->stopVideo("dev-1", 1, 0); }, {}},
        {"select a live window",
         [](Hub* t) { t->started("dev_a_b", 2, 7, 0, VEDEO_PLAY_LIVE); },
         [](VideoDataManager* h) { h->setSelectedIndex(7, 0); },
         {"livingSelectChanged(dev_a_b,2,7)"}},
        {"select an empty window",
         nullptr,
         [](VideoDataManager* h) {
             // A window without a video is still announced, with an empty id and channel 1, so
             // listeners learn of the selection. Type 2 has no such signal.
             h->setSelectedIndex(8, 0);
             h->setSelectedIndex(9, 1);
             h->setSelectedIndex(1, 2);
         },
         {"livingSelectChanged(,1,8)", "playbackSelectChanged(,1,9)"}},
        {"select a playback window",
         [](Hub* t) { t->started("dev-2", 1, 0, 0, VEDEO_PLAY_PLAYBACK); },
         [](VideoDataManager* h) { h->setSelectedIndex(0, 1); },
         {"playbackSelectChanged(dev-2,1,0)"}},
        {"seek",
         nullptr,
         [](VideoDataManager* h) {
             h->doTimeChanged(2, 1700000000, false, true);
             // Without the last argument the signal carries false. Times here are in seconds,
             // while recording segments use milliseconds.
             h->doTimeChanged(3, 1700000100, false);
         },
         {"seekPlayer(2,1700000000,true)", "seekPlayer(3,1700000100,false)"}},
        {"another day without a playback window",
         nullptr,
         [](VideoDataManager* h) { h->doTimeChanged(2, 1699999200, true); },
         {"getPlayerVideoTimeLine(2,1699999200)"}},
        {"play type",
         nullptr,
         [](VideoDataManager* h) {
             // The hub starts with type 0, so this call changes nothing; of the three calls only
             // the first switch to 1 is announced.
             h->setVideoPlayType(0);
             h->setVideoPlayType(1);
             h->setVideoPlayType(1);
         },
         {"videoPlayTypeChanged()"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.setup) c.setup(this);
        // Created after the setup so that signals the setup causes, such as videoPlayTypeChanged,
        // stay out of the log. It also goes out of scope before the next SetUp replaces the hub.
        HubRecorder rec(hub_.get());
        c.action(hub_.get());
        EXPECT_EQ(c.expect, rec.take());
    }
}

TEST_F(Hub, WindowBookkeeping) {
    started("dev-1", 1, 0, 0, VEDEO_PLAY_LIVE);
    started("dev-2", 1, 1, -1, VEDEO_PLAY_LIVE);
    started("dev-3", 2, 0, 0, VEDEO_PLAY_PLAYBACK);
    started("dev-1", 1, 0, 0, VEDEO_PLAY_EVENT);  // other types are ignored
    // The failed dev-2 window counts too: a failure marks a window but does not free it.
    EXPECT_EQ(2, hub_->playingCount(0));
    EXPECT_EQ(1, hub_->playingCount(1));
    EXPECT_EQ(0, hub_->playingCount(2));
    EXPECT_EQ(1, hub_->getVideoIndex("dev-2", 1, 0));
    // Live and playback windows are kept apart, so the same device and channel is unknown under
    // the other type. The same goes for index 0, which holds dev-3 in playback and dev-1 live.
    EXPECT_EQ(-1, hub_->getVideoIndex("dev-2", 1, 1));
    EXPECT_TRUE(hub_->isVideoFailed("dev-2", 1, 0));
    EXPECT_FALSE(hub_->isVideoFailed("dev-1", 1, 0));
    EXPECT_EQ("dev-3_2", hub_->getRelayKey(0).toStdString());
    EXPECT_EQ("dev-1_1", hub_->getLivingKey(0).toStdString());

    // Pauses count only while the tab plays back.
    emit hub_->playerVideoPause("dev-3", 2, 0, true);
    EXPECT_EQ(0, hub_->pausedCount());
    hub_->setVideoPlayType(1);
    emit hub_->playerVideoPause("dev-3", 2, 0, true);
    EXPECT_EQ(1, hub_->pausedCount());
    // Stopping a paused window must drop its pause as well, or pausedCount would stay at 1 for a
    // window that is gone.
    emit hub_->playerVideoStop("dev-3", 2, 0, VEDEO_PLAY_PLAYBACK);
    EXPECT_EQ(0, hub_->pausedCount());
    EXPECT_FALSE(hub_->isVideoPlaying("dev-3", 2, 1));
    emit hub_->playerVideoStop("dev-1", 1, 0, VEDEO_PLAY_LIVE);
    EXPECT_FALSE(hub_->isVideoPlaying("dev-1", 1, 0));
    // dev-2 is the one live window left, as dev-1 has just been stopped.
    hub_->clearLivingVideos();
    EXPECT_EQ(0, hub_->playingCount(0));
    // The limit follows the current play type: 9 for types 1 and 2, 30 for live.
    EXPECT_EQ(9, hub_->maxVideoCount());
    hub_->setVideoPlayType(2);
    EXPECT_EQ(9, hub_->maxVideoCount());
    hub_->setVideoPlayType(0);
    EXPECT_EQ(30, hub_->maxVideoCount());
}

TEST_F(Hub, RecordingSegments) {
    const uint64_t start = 1700000000000ULL;
    // A segment begins with its start and its length in milliseconds, followed by its kind. The
    // second one starts 60 seconds after the first has ended, which leaves a gap to probe.
    hub_->setVideoTimeLine("dev-1", 1, {{start, 60000, 7, 0}, {start + 120000, 1000, 0, 0}});
    EXPECT_EQ(2, hub_->videoTimeLineCount("dev-1", 1));
    EXPECT_TRUE(hub_->hasVideoTimeLine("dev-1", 1));
    // Both ends of a segment belong to it: start + 60000 is still covered, start + 60001 is not,
    // and start + 121000 is the last moment of the second segment (120000 + 1000).
    const struct {
        uint64_t ms;
        bool has;
    } at[] = {{start - 1, false}, {start, true}, {start + 60000, true}, {start + 60001, false}, {start + 121000, true}};
    // The printed offset is unsigned, so for the first entry it shows as 2^64 - 1 instead of -1.
    for (const auto& a : at) EXPECT_EQ(a.has, hub_->hasVideoAtTime("dev-1", 1, a.ms)) << a.ms - start;

    // The list begins with one entry to show that segments are appended: 1 + 2 makes 3, and out[1]
    // is the first stored segment. An unknown device adds nothing.
    VideoTimeSegmentList out{{1, 1, 1, 1}};
    hub_->getVideoTimeLine("dev-1", 1, out);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(7u, out[1].kind);
    hub_->getVideoTimeLine("dev-9", 1, out);
    EXPECT_EQ(3u, out.size());

    // A day change empties the window's segments; the key stays.
    started("dev-1", 1, 4, 0, VEDEO_PLAY_PLAYBACK);
    HubRecorder rec(hub_.get());
    // Window 4 leads to dev-1, channel 1 through the playback report above; that is how the hub
    // knows whose segments to empty.
    hub_->doTimeChanged(4, 1700006400, true);
    EXPECT_EQ(log_t{"getPlayerVideoTimeLine(4,1700006400)"}, rec.take());
    EXPECT_EQ(0, hub_->videoTimeLineCount("dev-1", 1));
    EXPECT_FALSE(hub_->hasVideoTimeLine("dev-1", 1));
}

TEST_F(Hub, FullScreenShowsTheHintOnce) {
    QWidget cell;
    // The recorder's log names widgets by their object name.
    cell.setObjectName("cell");
    cell.resize(640, 360);
    cell.show();
    QWidget other;
    other.setObjectName("other");
    HubRecorder rec(hub_.get());

    // A null widget is ignored; the log below would otherwise hold a second entry.
    hub_->setFullScreen(nullptr, true);
    hub_->setFullScreen(&cell, true);
    ASSERT_NE(nullptr, EscTip::current());
    EXPECT_TRUE(EscTip::current()->isVisible());
    EXPECT_EQ(VideoDataManager::kEscTipMs, EscTip::current()->displayTime());
    EscTip* first = EscTip::current();
    hub_->setFullScreen(&cell, true);
    EXPECT_EQ(first, EscTip::current());
    EXPECT_TRUE(hub_->isFullScreen());
    EXPECT_EQ(&cell, hub_->currentFullScreenWidget());
    EXPECT_EQ(log_t{"fullScreenStatusChanged(cell,true)"}, rec.take());

    // Leaving with a widget that is not full screen only hides the hint.
    hub_->setFullScreen(&other, false);
    EXPECT_EQ(nullptr, EscTip::current());
    EXPECT_TRUE(rec.take().empty());
    EXPECT_TRUE(hub_->isFullScreen());

    hub_->setFullScreen(&cell, false);
    EXPECT_EQ(log_t{"fullScreenStatusChanged(cell,false)"}, rec.take());
    EXPECT_FALSE(hub_->isFullScreen());
    EXPECT_EQ(nullptr, hub_->currentFullScreenWidget());

    // A widget destroyed while full screen leaves the stack.
    {
        QWidget gone;
        // The hub does not own the widget, so it has to drop its pointer when the block ends,
        // without any setFullScreen(false) call.
        hub_->setFullScreen(&gone, true);
        EXPECT_TRUE(hub_->isFullScreen());
    }
    EXPECT_FALSE(hub_->isFullScreen());
}

TEST_F(Hub, FullScreenToolbarLifeAndButtons) {
    QWidget page;
    page.resize(800, 600);
    HubRecorder rec(hub_.get());
    EXPECT_FALSE(hub_->isFullScreenToolBarVisible());
    hub_->setFullScreenToolBarVisible(true);  // none yet: nothing
    EXPECT_EQ(nullptr, hub_->fullScreenToolBar());

    hub_->showFullScreenToolBar(&page, true);
    // The QPointer turns null when the toolbar is deleted, which the test uses later to see that
    // hiding really destroys it, at once and not through a deferred delete.
    QPointer<FullScreenToolbar> bar = hub_->fullScreenToolBar();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(hub_->isFullScreenToolBarVisible());
    // A second request keeps the same toolbar but announces it again.
    hub_->showFullScreenToolBar(&page, true);
    EXPECT_EQ(bar.data(), hub_->fullScreenToolBar());
    // The extra parentheses keep the macro from splitting its arguments at the comma between the
    // two strings; braces do not protect it.
    EXPECT_EQ((log_t{"fullScreenToolBarShowed(true)", "fullScreenToolBarShowed(true)"}), rec.take());

    // The buttons emit the hub's paging, loop and exit signals.
    for (const char* name : {"btnPrePageEx", "btnNextPageEx", "btnStopLoopPlay", "btnExitFullScreen"}) {
        QPushButton* b = bar->findChild<QPushButton*>(name);
        ASSERT_TRUE(b) << name;
        // click() does nothing on a disabled button, so each one is enabled first.
        b->setEnabled(true);
        b->click();
    }
    // With true as the last argument the loop button changes its meaning: the click in the loop
    // above sent beginLoopPlay(-1), the next one sends stopLoopPlay. The exit button only sent its
    // signal, so the toolbar is still there to be used.
    emit hub_->updaePageInfo(0, 3, true);
    bar->findChild<QPushButton*>("btnStopLoopPlay")->click();
    EXPECT_EQ((log_t{"prePage(false)", "nextPage(false)", "beginLoopPlay(-1)", "exitFullScreen()", "stopLoopPlay()"}),
              rec.take());

    hub_->setFullScreenToolBarVisible(false);
    EXPECT_FALSE(hub_->isFullScreenToolBarVisible());
    hub_->showFullScreenToolBar(&page, false);
    EXPECT_TRUE(bar.isNull());
    EXPECT_EQ(nullptr, hub_->fullScreenToolBar());
    hub_->showFullScreenToolBar(&page, false);
    EXPECT_EQ((log_t{"fullScreenToolBarShowed(false)", "fullScreenToolBarShowed(false)"}), rec.take());
}

TEST_F(Hub, DeviceQueries) {
    add_device("dev-1", "pk_cam01");
    auto d = cache_->get_device("dev-1");
    ASSERT_TRUE(d);
    // The cache and the test share this record, so the gateway fields written here are seen by the
    // hub without adding the device again.
    std::snprintf(d->gateway_product_key, sizeof(d->gateway_product_key), "pk_gw");
    std::snprintf(d->gateway_device_name, sizeof(d->gateway_device_name), "GW1");
    EXPECT_TRUE(hub_->isDeviceOnline("dev-1"));
    EXPECT_FALSE(hub_->isDeviceOnline("dev-9"));
    // A device matches by its own product key and serial or by its gateway's product key and name.
    // The halves of the two pairs cannot be mixed, and an empty product key does not match.
    EXPECT_TRUE(hub_->isDeviceMatch("dev-1", "pk_cam01", "SN-dev-1"));
    EXPECT_TRUE(hub_->isDeviceMatch("dev-1", "pk_gw", "GW1"));
    EXPECT_FALSE(hub_->isDeviceMatch("dev-1", "pk_cam01", "GW1"));
    EXPECT_FALSE(hub_->isDeviceMatch("dev-1", "", "SN-dev-1"));
    EXPECT_FALSE(hub_->isDeviceMatch("dev-9", "pk_cam01", "SN-dev-1"));
    EXPECT_FALSE(hub_->isExcludedProduct("dev-1"));
    EXPECT_FALSE(hub_->isExcludedProduct("dev-9"));
    // Unknown devices pass the SIM check without a worker.
    EXPECT_TRUE(hub_->is4GDeviceCanPlay("dev-9"));
    EXPECT_TRUE(hub_->is4GDeviceCanPlay("dev-1"));
    EXPECT_EQ(nullptr, hub_->getCacheDeviceData("dev-9", true));
    EXPECT_EQ(d, hub_->getCacheDeviceData("dev-1", false));

    hub_->addDevice(d);
    EXPECT_EQ(d, hub_->getDeviceDataBySn("SN-dev-1"));
    EXPECT_EQ(nullptr, hub_->getDeviceDataBySn("SN-none"));
}

// A department's devices, gathered over a tree that names a department twice
// (the lookup keeps the later node, which the earlier one's sibling holds)
// and over a chain far deeper than any stack: every department once.
TEST_F(Hub, DepartmentWalksVisitEachDepartmentOnce) {
    // Children are plain pointers that nothing here frees, so the arrays passed in must outlive
    // the walks over them.
    auto group = [](orv_group_data_t& g, int64_t id, int64_t parent, orv_group_data_t* kids, int count) {
        std::memset(&g, 0, sizeof(g));
        g.id = id;
        g.parent_id = parent;
        g.children = kids;
        g.child_count = count;
    };
    // did is the department the device belongs to; collectGroupDevices picks by it.
    auto device = [](const char* id, int64_t did) {
        auto d = std::make_shared<orv_device_data_t>();
        std::memset(d.get(), 0, sizeof(*d));
        std::snprintf(d->id, sizeof(d->id), "%s", id);
        d->did = did;
        return d;
    };
    auto ids = [](const data_config_t::device_list_t& list) {
        std::string out;
        for (const auto& d : list) out += std::string(out.empty() ? "" : ",") + d->id;
        return out;
    };
    // 1 -> (10 -> 11, 11 -> 10): the lookup gives 11 the second node, whose
    // child 10 the walk has seen already.
    orv_group_data_t a_kid[1], b_kid[1], kids[2];
    group(a_kid[0], 11, 10, nullptr, 0);
    group(b_kid[0], 10, 11, nullptr, 0);
    group(kids[0], 10, 1, a_kid, 1);
    group(kids[1], 11, 1, b_kid, 1);
    auto root = std::make_shared<orv_group_data_t>();
    group(*root, 1, 0, kids, 2);
    cache_->set_group_tree(root);
    // Department 1 gets a list as well, though an empty one, so the load finds a cached list for
    // each of the three departments.
    cache_->set_device_list(1, 0, 0, {});
    cache_->set_device_list(10, 0, 1, {device("a1", 10)});
    cache_->set_device_list(11, 0, 1, {device("b1", 11)});

    data_config_t::device_list_t out, picked;
    bool full = false;
    hub_->loadGroupDevices(1, out, 100, &full, QString());
    EXPECT_EQ("a1,b1", ids(out));
    EXPECT_FALSE(full);
    // Department 99 is not in the tree, so this device must be left out although the caller's list
    // contains it.
    out.push_back(device("elsewhere", 99));
    hub_->collectGroupDevices(1, out, picked, 100);
    EXPECT_EQ("a1,b1", ids(picked));

    // A chain of 150000 departments with one camera at the bottom.
    const int depth = 150000;
    // Sized in full beforehand, because the nodes point at each other's elements and growth would
    // move them.
    std::vector<orv_group_data_t> chain(depth);
    // Ids run from 1 to 150000 and each parent is the id before; the last node has no children.
    for (int i = 0; i < depth; ++i)
        group(chain[i], i + 1, i, i + 1 < depth ? &chain[i + 1] : nullptr, i + 1 < depth ? 1 : 0);
    // Only the first node is copied. The copy still points at chain[1], so the vector has to stay
    // alive while this tree is walked.
    cache_->set_group_tree(std::make_shared<orv_group_data_t>(chain[0]));
    picked.clear();
    // "deep" belongs to the last department, 150000; "other" names 150001, one past the end of the
    // chain, and is dropped.
    hub_->collectGroupDevices(1, {device("deep", depth), device("other", depth + 1)}, picked, 100);
    EXPECT_EQ("deep", ids(picked));
}
