/*
 * Turns requests to play, stop, select or seek into signals, and answers queries from maps keyed
 * by device id and channel. A play request changes no map by itself: it emits a signal, and the
 * window is recorded once a start report comes back through playerVideoStart, which the
 * constructor ties to the hub's own slot. Stop and pause reports come in the same way. Recorded
 * stretches share the key format, so a window index leads to its timeline through the playback
 * map. Device questions go to the data cache, and the department walks gather devices from it,
 * pumping events while a list loads.
 */
#include "orv/ui/video/hub/video_data_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "orv/config/data_config_walk.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/video/hub/video_hub_screen.h"

namespace {

// Runs pending events other than user input for at most one slice.
void process_events_slice(int ms) { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, ms); }

// Not owned. It is null until install() runs, so users of installed() test it and do without the
// hint, the toolbar or the tip.
VideoHubScreen* g_screen = nullptr;

}  // namespace

VideoHubScreen* VideoHubScreen::installed() { return g_screen; }

// Replaces the earlier screen without deleting it; a null pointer uninstalls it.
void VideoHubScreen::install(VideoHubScreen* screen) { g_screen = screen; }

// Device "cam7" with channel 2 gives "cam7_2". The window maps and the timeline map are filled and
// searched with this key, so a change of format must also be made in splitWindowKey.
std::string makeWindowKey(const std::string& deviceId, int channel) {
    char key[128];
    std::snprintf(key, sizeof(key), "%s_%d", deviceId.c_str(), channel);
    return key;
}

// Splits at the last underscore because a device id may hold underscores itself: "a_b_3" gives
// "a_b" and 3. Either output may be null when the caller does not want it. An empty key gives an
// empty id and channel 1, which setSelectedIndex passes on for a window with no stream.
void splitWindowKey(const std::string& key, std::string* deviceId, int* channel) {
    const size_t pos = key.rfind('_');
    if (pos == std::string::npos) {
        if (deviceId) *deviceId = key;
        if (channel) *channel = 1;
        return;
    }
    if (deviceId) *deviceId = key.substr(0, pos);
    if (channel) *channel = text_to_int(key.c_str() + pos + 1, 0);
}

// Built on the first call and destroyed at process exit, hence the application check in the
// destructor.
VideoDataManager* VideoDataManager::instance() {
    static VideoDataManager hub(data_config_t::instance());
    return &hub;
}

VideoDataManager::VideoDataManager(data_config_t* data, QObject* parent)
    : QObject(parent), data_(data) {
    // Registers the enum by the name the signals use, which Qt needs to copy the argument in a
    // queued connection.
    qRegisterMetaType<VedeoPlayType>("VedeoPlayType");
    // The hub listens to its own report signals. Qt runs direct receivers in the order they
    // connected, and these connections come first, so the maps are already up to date when a
    // page's slot for the same signal queries the hub.
    connect(this, &VideoDataManager::playerVideoStart, this, &VideoDataManager::doPlayerVideoStart);
    connect(this, &VideoDataManager::playerVideoStop, this, &VideoDataManager::doPlayerVideoStop);
    connect(this, &VideoDataManager::playerVideoPause, this, &VideoDataManager::doPlayerVideoPause);
}

// The QPointer reads null if the toolbar's parent has already deleted it, and the delete then does
// nothing.
VideoDataManager::~VideoDataManager() {
    // The process-wide hub goes after the application object; widgets
    // cannot be deleted then (the toolbar normally went with its parent).
    if (QCoreApplication::instance()) delete fullScreenToolBarWidget_.data();
}

void VideoDataManager::setClock(std::function<int64_t()> clock) { data_->set_device_info_clock(std::move(clock)); }

void VideoDataManager::setWaitLimits(int deviceInfoMs, int simCheckMs) {
    data_->set_device_wait_limits(deviceInfoMs, simCheckMs);
}

int VideoDataManager::runningSimChecks() { return data_config_t::running_sim_checks(); }

// ---- routing ------------------------------------------------------------------

void VideoDataManager::playVideo(QString sn, int channel, int type, bool autoNewPage) {
    // Only a device the cache knows can be excluded; an unknown serial goes on to the routing
    // below.
    if (isExcludedProduct(sn)) return;
    const std::string id = sn.toStdString();
    // Looked up in the map of the page now shown, so it is -1 when the channel has no window
    // there.
    const int index = getVideoIndex(id, channel, playType_);
    switch (type) {
        case VEDEO_PLAY_LIVE:
            if (isVideoPlaying(id, channel, VEDEO_PLAY_LIVE)) {
                if (!autoNewPage) emit selectItem(sn, channel, index, VEDEO_PLAY_LIVE);
                // A live window with state 0 is left as it is, and is selected only if autoNewPage
                // is false. A non-zero state goes on to playLiving, so that asking again for a
                // failed camera retries it.
                if (!isVideoFailed(id, channel, VEDEO_PLAY_LIVE)) return;
                emit selectItem(sn, channel, index, VEDEO_PLAY_LIVE);
            }
            emit playLiving(sn, channel, autoNewPage);
            break;
        case VEDEO_PLAY_PLAYBACK:
            if (isVideoPlaying(id, channel, VEDEO_PLAY_PLAYBACK)) {
                emit selectItem(sn, channel, index, VEDEO_PLAY_PLAYBACK);
                // An existing playback window is selected in either case, and asked for again only
                // if it failed. autoNewPage plays no part in playback requests.
                if (isVideoFailed(id, channel, VEDEO_PLAY_PLAYBACK)) emit playRelay(sn, channel, false);
            } else {
                emit playRelay(sn, channel, false);
            }
            break;
        case VEDEO_PLAY_EVENT:
            // The event list is asked for by device alone: the channel is dropped and the group id
            // is sent as -1.
            emit showEventList(sn, -1);
            break;
        default:
            break;
    }
}

void VideoDataManager::playVideoList(QStringList ids, int type, bool autoNewPage) {
    // Each id is played on channel 1, in list order; the signals of one are handled before the
    // next is routed.
    for (const QString& id : ids) playVideo(id, 1, type, autoNewPage);
}

void VideoDataManager::stopVideo(QString sn, int channel, int type) {
    const std::string id = sn.toStdString();
    // Dropped unless the channel has a window on the page now shown. The map entry stays until the
    // page reports the stop.
    if (!isVideoPlaying(id, channel, playType_)) return;
    const int index = getVideoIndex(id, channel, type);
    if (type == VEDEO_PLAY_LIVE)
        emit stopLiving(sn, channel, index);
    else if (type == VEDEO_PLAY_PLAYBACK)
        emit stopRelay(sn, channel, index);
}

// ---- windows ------------------------------------------------------------------

VideoDataManager::window_map_t* VideoDataManager::windowMap(int type) {
    // Returns a pointer into the hub's own maps, so the caller must hold windowMutex_ for as long
    // as it uses it. The event type has no windows and gives null, which each caller tests.
    if (type == VEDEO_PLAY_LIVE) return &livingVideos_;
    if (type == VEDEO_PLAY_PLAYBACK) return &relayVideos_;
    return nullptr;
}

// Returns -1 both for a type without windows and for a channel that is not in its map.
int VideoDataManager::getVideoIndex(const std::string& sn, int channel, int type) {
    std::lock_guard<std::mutex> lk(windowMutex_);
    const window_map_t* map = windowMap(type);
    if (!map) return -1;
    auto it = map->find(makeWindowKey(sn, channel));
    return it == map->end() ? -1 : it->second.first;
}

bool VideoDataManager::isVideoPlaying(const std::string& sn, int channel, int type) {
    std::lock_guard<std::mutex> lk(windowMutex_);
    const window_map_t* map = windowMap(type);
    return map && map->count(makeWindowKey(sn, channel)) > 0;
}

// A state other than 0 counts as failed. A channel without a window is not failed, so callers ask
// isVideoPlaying first to tell the two apart.
bool VideoDataManager::isVideoFailed(const std::string& sn, int channel, int type) {
    std::lock_guard<std::mutex> lk(windowMutex_);
    const window_map_t* map = windowMap(type);
    if (!map) return false;
    auto it = map->find(makeWindowKey(sn, channel));
    return it != map->end() && it->second.second != 0;
}

// Searches by value, since the maps are keyed by channel and not by window. The caller holds
// windowMutex_. An index no entry uses gives a null string; if two entries share an index, the one
// whose key sorts first is returned.
QString VideoDataManager::keyOfIndex(const window_map_t& map, int index) {
    for (const auto& e : map)
        if (e.second.first == index) return QString::fromStdString(e.first);
    return QString();
}

QString VideoDataManager::getLivingKey(int index) {
    std::lock_guard<std::mutex> lk(windowMutex_);
    return keyOfIndex(livingVideos_, index);
}

// Takes windowMutex_, which is not recursive, so it must not be called with that lock held.
// doTimeChanged calls it under the timeline lock, which fixes the order of the two.
QString VideoDataManager::getRelayKey(int index) {
    std::lock_guard<std::mutex> lk(windowMutex_);
    return keyOfIndex(relayVideos_, index);
}

// Counts failed windows too: they keep their entry until a stop report or a clear.
int VideoDataManager::playingCount(int type) {
    std::lock_guard<std::mutex> lk(windowMutex_);
    const window_map_t* map = windowMap(type);
    return map ? static_cast<int>(map->size()) : 0;
}

// A resumed window stays in the map with flag 0, so the map's size would be too high. After
// pausing A and B and resuming A there are two entries but the count is 1.
int VideoDataManager::pausedCount() {
    std::lock_guard<std::mutex> lk(windowMutex_);
    int n = 0;
    for (const auto& e : pausedVideos_)
        if (e.second.second != 0) ++n;
    return n;
}

// Forgets the windows without emitting stop signals, so the cells are not told.
void VideoDataManager::clearLivingVideos() {
    std::lock_guard<std::mutex> lk(windowMutex_);
    livingVideos_.clear();
}

// Only an existing entry is moved; an unknown channel is not added. A swap takes one call per
// channel, in either order, since entries are found by channel and two may share an index in
// between.
void VideoDataManager::setVideoIndex(const std::string& sn, int channel, int type, int index) {
    std::lock_guard<std::mutex> lk(windowMutex_);
    window_map_t* map = windowMap(type);
    if (!map) return;
    auto it = map->find(makeWindowKey(sn, channel));
    if (it != map->end()) it->second.first = index;
    // The paused map holds its own copy of the window index, so it has to move along with the
    // playback entry.
    if (type == VEDEO_PLAY_PLAYBACK) {
        auto paused = pausedVideos_.find(makeWindowKey(sn, channel));
        if (paused != pausedVideos_.end()) paused->second.first = index;
    }
}

// Paused flags go with their windows; otherwise pausedCount would count windows that no longer
// exist.
void VideoDataManager::clearRelayVideos() {
    std::lock_guard<std::mutex> lk(windowMutex_);
    relayVideos_.clear();
    pausedVideos_.clear();
}

// Inserts or overwrites, so a channel has at most one window per page type. A second report after
// a retry replaces both index and state, which is how a failed window becomes a playing one.
void VideoDataManager::doPlayerVideoStart(QString sn, int channelId, int index, int status, VedeoPlayType type) {
    std::lock_guard<std::mutex> lk(windowMutex_);
    window_map_t* map = windowMap(type);
    if (map) (*map)[makeWindowKey(sn.toStdString(), channelId)] = window_entry_t(index, status);
}

// Erases by channel and ignores the reported index, so a window moved meanwhile is still found. A
// stop for an unknown channel changes nothing.
void VideoDataManager::doPlayerVideoStop(QString sn, int channelId, int /*index*/, VedeoPlayType type) {
    const std::string key = makeWindowKey(sn.toStdString(), channelId);
    std::lock_guard<std::mutex> lk(windowMutex_);
    if (type == VEDEO_PLAY_LIVE) {
        livingVideos_.erase(key);
    } else if (type == VEDEO_PLAY_PLAYBACK) {
        relayVideos_.erase(key);
        pausedVideos_.erase(key);
    }
}

void VideoDataManager::doPlayerVideoPause(QString sn, int channelId, int index, bool pasue) {
    // Pause is tracked for playback only; a report that arrives while another page is shown is
    // dropped.
    if (playType_ != VEDEO_PLAY_PLAYBACK) return;
    std::lock_guard<std::mutex> lk(windowMutex_);
    pausedVideos_[makeWindowKey(sn.toStdString(), channelId)] = window_entry_t(index, pasue ? 1 : 0);
}

// ---- recording segments ---------------------------------------------------------

bool VideoDataManager::setVideoTimeLine(const std::string& sn, int channel, const VideoTimeSegmentList& segments) {
    std::lock_guard<std::mutex> lk(timeLineMutex_);
    // The new list replaces the stored one; segments are not merged with earlier ones.
    timeLines_[makeWindowKey(sn, channel)] = segments;
    return true;
}

// Appends to the caller's list instead of replacing it, so pass an empty one to get this channel's
// segments alone. Returns true even when nothing is stored; use hasVideoTimeLine to test for that.
bool VideoDataManager::getVideoTimeLine(const std::string& sn, int channel, VideoTimeSegmentList& segments) {
    std::lock_guard<std::mutex> lk(timeLineMutex_);
    auto it = timeLines_.find(makeWindowKey(sn, channel));
    if (it != timeLines_.end()) segments.insert(segments.end(), it->second.begin(), it->second.end());
    return true;
}

// 0 means either that no timeline was stored or that it was emptied by a change of day.
int VideoDataManager::videoTimeLineCount(const std::string& sn, int channel) {
    std::lock_guard<std::mutex> lk(timeLineMutex_);
    auto it = timeLines_.find(makeWindowKey(sn, channel));
    return it == timeLines_.end() ? 0 : static_cast<int>(it->second.size());
}

bool VideoDataManager::hasVideoTimeLine(const std::string& sn, int channel) {
    return videoTimeLineCount(sn, channel) > 0;
}

// Both ends of a segment count as recorded: with start 1000 and length 500, times 1000 to 1500
// match and 1501 does not.
bool VideoDataManager::hasVideoAtTime(const std::string& sn, int channel, uint64_t ms) {
    std::lock_guard<std::mutex> lk(timeLineMutex_);
    auto it = timeLines_.find(makeWindowKey(sn, channel));
    if (it == timeLines_.end()) return false;
    for (const VideoTimeSegment& s : it->second)
        if (s.start <= ms && ms <= s.start + static_cast<uint64_t>(s.length)) return true;
    return false;
}

void VideoDataManager::doTimeChanged(int index, uint64_t ts, bool dayChanged, bool drag) {
    // Within the same day the stored timeline still holds, so only the player has to move.
    if (!dayChanged) {
        emit seekPlayer(index, ts, drag);
        return;
    }
    {
        // This scope ends before the signal below is emitted. Receivers run inside the emit, and
        // one that stored new segments through setVideoTimeLine would otherwise block on this same
        // lock.
        std::lock_guard<std::mutex> lk(timeLineMutex_);
        const std::string key = getRelayKey(index).toStdString();
        auto it = timeLines_.find(key);
        // The old day's segments are dropped before new ones are asked for, so queries find none
        // in between. A window without a stream has an empty key and matches nothing.
        if (it != timeLines_.end()) it->second.clear();
    }
    emit getPlayerVideoTimeLine(index, ts);
}

// ---- shared state -------------------------------------------------------------------

void VideoDataManager::setVideoPlayType(int type) {
    if (type == playType_) return;
    // Set before the signal, so receivers that read videoPlayType or maxVideoCount get the new
    // page's values.
    playType_ = type;
    emit videoPlayTypeChanged();
}

// Remembers the window per page type, then announces which channel it shows: living window 2
// holding "cam7_3" emits "cam7", 3, 2. Selecting the same window again emits again, so a page also
// learns of a stream that has changed in it.
void VideoDataManager::setSelectedIndex(int index, int type) {
    QString key;
    if (type == VEDEO_PLAY_LIVE) {
        selectedLiving_ = index;
        key = getLivingKey(index);
    } else if (type == VEDEO_PLAY_PLAYBACK) {
        selectedRelay_ = index;
        key = getRelayKey(index);
    } else {
        return;
    }
    std::string id;
    int channel = 1;
    splitWindowKey(key.toStdString(), &id, &channel);
    if (type == VEDEO_PLAY_LIVE)
        emit livingSelectChanged(QString::fromStdString(id), channel, index);
    else
        emit playbackSelectChanged(QString::fromStdString(id), channel, index);
}

int VideoDataManager::selectedIndex(int type) const {
    if (type == VEDEO_PLAY_LIVE) return selectedLiving_;
    if (type == VEDEO_PLAY_PLAYBACK) return selectedRelay_;
    return -1;
}

// ---- full screen ----------------------------------------------------------------------

void VideoDataManager::pruneFullScreenWidgets() {
    // A widget destroyed while full screen leaves the stack with it.
    for (int i = fullScreenWidgets_.size() - 1; i >= 0; --i)
        if (fullScreenWidgets_[i].isNull()) fullScreenWidgets_.removeAt(i);
}

// Destroyed widgets read as null here, so a null argument could match one; setFullScreen refuses
// null and prunes the list before calling.
int VideoDataManager::fullScreenIndexOf(QWidget* widget) const {
    for (int i = 0; i < fullScreenWidgets_.size(); ++i)
        if (fullScreenWidgets_[i].data() == widget) return i;
    return -1;
}

void VideoDataManager::setFullScreen(QWidget* widget, bool full) {
    if (!widget) return;
    pruneFullScreenWidgets();
    if (full) {
        // Comes before the check for a repeat: a widget that is already full screen gets its hint
        // again, but no second entry or signal.
        if (VideoHubScreen* screen = VideoHubScreen::installed()) screen->showExitHint(widget, kEscTipMs);
        if (fullScreenIndexOf(widget) >= 0) return;
        fullScreenWidgets_.append(widget);
        emit fullScreenStatusChanged(widget, true);
    } else {
        if (VideoHubScreen* screen = VideoHubScreen::installed()) screen->hideExitHint();
        // The widget may be anywhere in the stack, not just on top; the others keep their order.
        // Leaving twice emits the signal once.
        const int at = fullScreenIndexOf(widget);
        if (at < 0) return;
        fullScreenWidgets_.removeAt(at);
        emit fullScreenStatusChanged(widget, false);
    }
}

bool VideoDataManager::isFullScreen() {
    pruneFullScreenWidgets();
    return !fullScreenWidgets_.isEmpty();
}

// Returns the widget that entered last and still exists, or null. When it leaves, the one below it
// becomes current again.
QWidget* VideoDataManager::currentFullScreenWidget() {
    pruneFullScreenWidgets();
    return fullScreenWidgets_.isEmpty() ? nullptr : fullScreenWidgets_.last().data();
}

void VideoDataManager::showFullScreenToolBar(QWidget* parent, bool show) {
    if (show) {
        VideoHubScreen* screen = VideoHubScreen::installed();
        // A toolbar is made only if none is alive, so a later call with another parent shows the
        // existing one where it is.
        if (!fullScreenToolBarWidget_ && screen) {
            QWidget* widget = nullptr;
            // The screen returns the same object twice, as toolbar and as widget, because
            // FullScreenToolbar is only forward declared in the hub's header. The widget pointer
            // is the one that notices deletion.
            fullScreenToolBar_ = screen->createFullScreenToolBar(parent, this, &widget);
            fullScreenToolBarWidget_ = widget;
        }
        if (fullScreenToolBarWidget_) fullScreenToolBarWidget_->setVisible(true);
    } else if (fullScreenToolBarWidget_) {
        QWidget* bar = fullScreenToolBarWidget_.data();
        // The members are cleared before close(), which delivers its events at once: code that
        // asks the hub for the toolbar during them finds none.
        fullScreenToolBarWidget_.clear();
        fullScreenToolBar_ = nullptr;
        bar->close();
        delete bar;
    }
    // Emitted for each call, even when no screen is installed and no toolbar could be made.
    emit fullScreenToolBarShowed(show);
}

// Hides or shows the existing toolbar without destroying it and without a signal, unlike
// showFullScreenToolBar.
void VideoDataManager::setFullScreenToolBarVisible(bool visible) {
    if (fullScreenToolBarWidget_) fullScreenToolBarWidget_->setVisible(visible);
}

bool VideoDataManager::isFullScreenToolBarVisible() const {
    return fullScreenToolBarWidget_ && fullScreenToolBarWidget_->isVisible();
}

// ---- devices --------------------------------------------------------------------------

void VideoDataManager::addDevice(std::shared_ptr<orv_device_data_t> device) {
    if (!device) return;
    std::lock_guard<std::mutex> lk(deviceMutex_);
    // Keeps only the id and serial, not the record, so lookups read the current record from the
    // cache. Adding an id again replaces its serial.
    deviceSns_[field_text(device->id)] = field_text(device->sn);
}

// Finds only devices given to addDevice. The scan runs to the end, so if two ids share a serial,
// the one that sorts last wins. The cache is asked after the lock is released.
std::shared_ptr<orv_device_data_t> VideoDataManager::getDeviceDataBySn(const std::string& sn) {
    std::string id;
    bool found = false;
    {
        std::lock_guard<std::mutex> lk(deviceMutex_);
        for (const auto& e : deviceSns_) {
            if (e.second == sn) {
                id = e.first;
                found = true;
            }
        }
    }
    return found ? data_->get_device(id.c_str()) : nullptr;
}

std::shared_ptr<orv_device_data_t> VideoDataManager::getCacheDeviceData(const std::string& sn, bool refresh) {
    return data_->get_device_refreshed(sn, refresh);
}

bool VideoDataManager::isDeviceOnline(const std::string& sn) {
    auto dev = data_->get_device(sn.c_str());
    return dev && dev->online == 1;
}

bool VideoDataManager::isExcludedProduct(const QString& sn) {
    auto dev = data_->get_device(sn.toStdString().c_str());
    return dev && field_text(dev->product_key) == kExcludedProductKey;
}

bool VideoDataManager::isDeviceMatch(const std::string& sn, const std::string& productKey,
                                     const std::string& deviceName) {
    // An empty argument is refused first, since it could equal a blank gateway field and give a
    // false match.
    if (sn.empty() || productKey.empty() || deviceName.empty()) return false;
    auto dev = data_->get_device(sn.c_str());
    if (!dev) return false;
    if (productKey == field_text(dev->product_key) && deviceName == field_text(dev->sn)) return true;
    // A camera behind a gateway also matches by the gateway's pair. Both values must come from the
    // same pair; the camera's product key with the gateway's name does not match.
    return productKey == field_text(dev->gateway_product_key) && deviceName == field_text(dev->gateway_device_name);
}

bool VideoDataManager::is4GDeviceCanPlay(const std::string& sn) { return data_->cellular_device_can_play(sn); }

// Both walks below go over the department and everything below it without
// recursion and visit every department once: the tree is the platform's and
// the pages' input and may repeat a department or be very deep.

void VideoDataManager::collectGroupDevices(int64_t groupId, const device_list_t& source, device_list_t& out, int max) {
    auto done = [&] {
        // Devices already in `out` count towards both limits, so callers pass an empty list.
        // Reaching the size of `source` ends the walk early because nothing is left to find. With
        // 12 source devices and a maximum of 9, the walk ends right after the ninth.
        return out.size() >= source.size() || static_cast<int64_t>(out.size()) >= static_cast<int64_t>(max);
    };
    walk_group_ids(
        groupId, [this](int64_t id) { return data_->get_group(id); },
        [&](const std::shared_ptr<orv_group_data_ex_t>& group) {
            if (done()) return group_walk_step::stop;
            for (const auto& d : source) {
                if (!d || d->did != group->id) continue;
                out.push_back(d);
                if (done()) return group_walk_step::stop;
            }
            return group_walk_step::children;
        });
}

void VideoDataManager::loadGroupDevices(int64_t groupId, device_list_t& out, int max, bool* full, QString search,
                                        const std::atomic<bool>* cancel) {
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    if (cancelled()) return;
    walk_group_ids(
        groupId, [this](int64_t id) { return data_->get_group(id); },
        [&](const std::shared_ptr<orv_group_data_ex_t>& group) {
            if (cancelled()) return group_walk_step::stop;
            // `full` is only ever set to true here and in loadOneGroup, so the caller must start
            // it at false. It says that the maximum was reached, not that devices were left out.
            if (static_cast<int64_t>(out.size()) >= max) {
                if (full) *full = true;
                return group_walk_step::stop;
            }
            // The search text picks departments by title; one that does not
            // match gives only what its sub-departments give.
            if (!search.isEmpty() &&
                !recordText(group->title)
                     .contains(search, Qt::CaseSensitive))
                return group_walk_step::children;
            return loadOneGroup(group->id, out, max, full, cancelled) ? group_walk_step::children
                                                                      : group_walk_step::stop;
        });
}

bool VideoDataManager::loadOneGroup(int64_t groupId, device_list_t& out, int max, bool* full,
                                    const std::function<bool()>& cancelled) {
    // The loading pass of this department ends with its finish signal,
    // whether it loaded every page or gave up on one.
    bool passEnded = false;
    // Context object of the connection below. Its destruction on return disconnects the lambda,
    // which refers to the local passEnded.
    QObject receiver;
    // Connected before any request is made, so a quick finish is not missed. Other departments may
    // be loading too, hence the comparison of ids.
    connect(data_, &data_config_t::device_async_get_list_finish, &receiver, [&passEnded, groupId](int64_t g, bool) {
        if (g == groupId) passEnded = true;
    });

    // A total still at -1 after the call means the list was never loaded, and the first page is
    // requested below.
    int total = -1;
    device_list_t list = data_->get_device_list(groupId, &total);
    const int64_t entId = data_->get_current_ent_id();
    if (total == -1) {
        data_->device_get_list_async(entId, groupId, 0, kFirstPageSize, nullptr);
    } else if (!data_->is_device_list_requesting(entId, groupId)) {
        // Nothing is loading: what the cache holds is all there will be.
        passEnded = true;
    }
    // Stops as soon as the devices here and in `out` would fill the maximum: with 22 in `out`, 10
    // loaded and a maximum of 30, there is no need to wait for the rest of a total of 25.
    while (static_cast<int64_t>(list.size()) != total &&
           static_cast<int64_t>(list.size() + out.size()) < static_cast<int64_t>(max) && !passEnded && !cancelled()) {
        process_events_slice(kWaitSliceMs);
        // Read again after each slice, because the events just run may have added devices or
        // changed the total.
        list = data_->get_device_list(groupId, &total);
    }

    // Whatever was loaded is handed over, even after a cancel or a pass that gave up. The caller
    // has checked that `out` is below the maximum, so testing after each push keeps it from being
    // exceeded.
    for (const auto& d : list) {
        out.push_back(d);
        if (static_cast<int64_t>(out.size()) >= max) {
            if (full) *full = true;
            return false;
        }
    }
    return !cancelled();
}

void VideoDataManager::loadGroupDevicesWithTip(int64_t groupId, device_list_t& out, int max, bool* full,
                                               QString search) {
    if (VideoHubScreen* screen = VideoHubScreen::installed()) {
        screen->loadGroupDevicesWithTip(findMainWindow(), groupId, out, max, full, search, this);
    } else {
        // As the tip does: the results replace what `out` held.
        device_list_t loaded;
        // A fresh flag and list are needed because loadGroupDevices counts existing devices
        // towards the maximum and does not reset the flag. The caller's flag is thus set to false
        // when the maximum was not reached.
        bool loadedFull = false;
        loadGroupDevices(groupId, loaded, max, &loadedFull, search);
        out = loaded;
        if (full) *full = loadedFull;
    }
}
