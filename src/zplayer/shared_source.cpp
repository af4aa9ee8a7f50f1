/*
 * Reads one input on a single thread and spreads its packets over per-stream queues.
 * SharedSourceManager::create() finds or makes the source for a uid and adds the player's sink;
 * processThread() then routes packets into sinks, and takePacket() moves them out on the players'
 * side. When a player closes, PlayerManager calls removeSink() through the installed hook, and the
 * source is deleted with its last sink. Locks nest in one direction: the registry lock or
 * m_readerLock first, then the source's m_lock, then a sink's mutex. The reader is joined under
 * none of them.
 */
#include "shared_source.h"

#include <chrono>
#include <vector>

#include "player_manager.h"
#include "zplayer_log.h"

namespace zplayer {

namespace {
const char* const kTag = "SharedSource";
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

SharedSource::SharedSource(const std::string& url) : m_url(url) {}

SharedSource::~SharedSource() { close(); }

// The stream id is both the index in m_sinks and, for streams other than audio, the packet stream
// index the reader matches. Adding to an id in use replaces its player and starts an empty queue.
int SharedSource::addSink(const void* player, int32_t streamId) {
    std::lock_guard<std::mutex> lk(m_lock);
    if (streamId < 0 || streamId >= kMaxSinks) {
        zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s add sink failed,as streamid is %d \n", kTag, streamId);
        return -1;
    }
    m_sinkMap[streamId] = player;
    if (m_sinks[streamId]) m_retired.push_back(m_sinks[streamId]);
    m_sinks[streamId] = new SinkQueue;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s add sink for streamid %d \n", kTag, streamId);
    return 0;
}

size_t SharedSource::sinkCount() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_sinkMap.size();
}

bool SharedSource::hasSink(int32_t streamId) {
    std::lock_guard<std::mutex> lk(m_lock);
    return streamId >= 0 && streamId < kMaxSinks && m_sinks[streamId] != nullptr;
}

bool SharedSource::putPacket(SinkQueue* sink, AVPacket* packet) {
    std::lock_guard<std::mutex> lk(sink->mutex);
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s put packet pts = %lld streamid = %d \n", kTag,
                static_cast<long long>(packet->pts), packet->stream_index);
    sink->packets.push_back(packet);
    // The 101st waiting packet gives false, which makes the reader pause; the packet is queued all
    // the same.
    return sink->packets.size() <= kSinkHigh;
}

// Accepts null because the reader calls it for every slot, used or not.
void SharedSource::drain(SinkQueue* sink) {
    if (!sink) return;
    std::lock_guard<std::mutex> lk(sink->mutex);
    // av_packet_free() clears only the loop's copy of the pointer, so the queue must be cleared
    // before the mutex is released.
    for (AVPacket* p : sink->packets) av_packet_free(&p);
    sink->packets.clear();
}

int SharedSource::takePacket(int32_t streamId, AVPacket* out) {
    if (streamId < 0 || streamId >= kMaxSinks || !out) return AVERROR(EINVAL);
    // Held for the whole call, so removePlayer() cannot delete the sink while a packet is being
    // taken from it.
    std::lock_guard<std::mutex> lk(m_lock);
    SinkQueue* sink = m_sinks[streamId];
    if (!sink) return AVERROR(EAGAIN);
    AVPacket* p;
    {
        std::lock_guard<std::mutex> sl(sink->mutex);
        if (sink->packets.empty()) return AVERROR(EAGAIN);
        p = sink->packets.front();
        sink->packets.pop_front();
    }
    // av_packet_move_ref() overwrites its target without releasing it, so whatever out still
    // refers to is dropped first. Afterwards p is an empty shell and is freed.
    av_packet_unref(out);
    av_packet_move_ref(out, p);
    av_packet_free(&p);
    return 0;
}

size_t SharedSource::pendingPackets(int32_t streamId) {
    std::lock_guard<std::mutex> lk(m_lock);
    if (streamId < 0 || streamId >= kMaxSinks || !m_sinks[streamId]) return 0;
    std::lock_guard<std::mutex> sl(m_sinks[streamId]->mutex);
    return m_sinks[streamId]->packets.size();
}

// Only records the wish. A newer request replaces a pending one, and the lock keeps position and
// flag together while the reader picks them up.
void SharedSource::requestSeek(int64_t positionMs) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_seekPosition = positionMs;
    m_seekRequest = 1;
}

// Reads only atomics and must take no lock: the reader holds m_lock during av_seek_frame(), which
// may call back here on the same thread.
int SharedSource::interruptCallback(void* opaque) {
    auto* s = static_cast<SharedSource*>(opaque);
    if (!s) return 0;
    return (s->stopFlag.load() || s->m_seekRequest.load()) ? 1 : 0;
}

bool SharedSource::startReader() {
    std::lock_guard<std::mutex> rl(m_readerLock);
    // A thread object stays joinable after its function has returned, so a new reader can start
    // only once stop() has joined the old one.
    if (m_reader.joinable() || m_closed) return false;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (!input) return false;
    }
    // Cleared before the thread exists; otherwise the reader could see the old stop request and
    // leave at once.
    stopFlag = 0;
    try {
        m_reader = std::thread(&SharedSource::processThread, this);
    } catch (...) {
        return false;
    }
    return true;
}

bool SharedSource::readerRunning() {
    std::lock_guard<std::mutex> rl(m_readerLock);
    return m_reader.joinable();
}

// Raises the flag, which ends the loop and interrupts blocking reads, then waits for the reader.
void SharedSource::stop() {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s stop start \n", kTag);
    stopFlag = 1;
    std::thread t;
    {
        std::lock_guard<std::mutex> rl(m_readerLock);
        // The handle is moved out under the lock and joined outside it, so two callers never join
        // the same thread. A call from the reader itself only sets the flag, since a thread cannot
        // join itself.
        if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) t = std::move(m_reader);
    }
    if (t.joinable()) t.join();
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s stop finish \n", kTag);
}

void SharedSource::stopReader() {
    stop();
    stopFlag = 0;
}

// May be called again, as the destructor does; later calls return early.
void SharedSource::close() {
    {
        std::lock_guard<std::mutex> rl(m_readerLock);
        if (m_closed) return;
    }
    // The reader must be gone before anything is freed, because it uses the input in
    // av_read_frame() without holding m_lock.
    stop();
    {
        std::lock_guard<std::mutex> rl(m_readerLock);
        m_closed = true;
    }
    std::lock_guard<std::mutex> lk(m_lock);
    for (SinkQueue*& q : m_sinks) {
        drain(q);
        delete q;
        q = nullptr;
    }
    for (SinkQueue* q : m_retired) {
        drain(q);
        delete q;
    }
    m_retired.clear();
    m_sinkMap.clear();
    if (input) avformat_close_input(&input);
    av_dict_free(&options);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s close shared source for %s \n", kTag, m_url.c_str());
}

// Compares the address only, as the player has already been deleted when PlayerManager gets here.
// At most one sink is removed per call, the one with the lowest stream id.
bool SharedSource::removePlayer(const void* player) {
    std::lock_guard<std::mutex> lk(m_lock);
    for (auto it = m_sinkMap.begin(); it != m_sinkMap.end(); ++it) {
        if (it->second != player) continue;
        // Copied first because erase() invalidates the iterator.
        const int32_t id = it->first;
        m_sinkMap.erase(it);
        if (m_sinks[id]) {
            drain(m_sinks[id]);
            delete m_sinks[id];
            m_sinks[id] = nullptr;
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s remove sink for streamid %d \n", kTag, id);
        }
        break;
    }
    return m_sinkMap.empty();
}

// Loops until stopFlag is set. Read errors, end of file included, do not end the thread, so a
// later seek can still revive reading.
void SharedSource::processThread() {
    AVFormatContext* in;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        in = input;
    }
    if (!in) return;
    // A negative result means there is no usable audio stream; it becomes -1, which no packet's
    // index equals.
    int best = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    audioStreamIndex = best >= 0 ? best : -1;
    bool lastPut = false;
    AVPacket* pkt = nullptr;
    while (!stopFlag.load()) {
        // Only the start waits for a second player: once reading began, the
        // players left must go on getting packets whatever their number.
        if (!m_readStarted && sinkCount() < 2) {
            sleepMs(10);
            continue;
        }
        if (m_seekRequest.load()) {
            std::lock_guard<std::mutex> lk(m_lock);
            // Cleared before seeking, or interruptCallback() would abort the seek it was raised
            // for.
            m_seekRequest = 0;
            int64_t start = 0;
            if (input->start_time != AV_NOPTS_VALUE) {
                start = input->start_time;
                zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s shared fmt start time is valid  %lld \n", kTag,
                            static_cast<long long>(start));
            }
            // Milliseconds become seconds, the input's start time in microseconds is added, and
            // the sum goes back to microseconds, the unit av_seek_frame() expects for stream -1.
            // Position 5000 with start 1500000 gives 6.5 s, so 6500000.
            const double targetS = m_seekPosition.load() / 1000.0 + start * 0.000001;
            const int64_t target = static_cast<int64_t>(targetS * 1000000.0);
            int ret = av_seek_frame(input, -1, target, AVSEEK_FLAG_BACKWARD);
            zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s do_seek ret = %d\n", kTag, ret);
            // Packets read before the seek belong to the old position. m_lock is still held, so no
            // player can take one in between.
            for (SinkQueue* q : m_sinks) drain(q);
        }
        if (!pkt) pkt = av_packet_alloc();
        if (!pkt) {
            sleepMs(20);
            continue;
        }
        int ret = av_read_frame(in, pkt);
        m_readStarted = true;
        if (ret < 0) {
            // The read was probably cut short by the seek request, so it is not recorded as an
            // error and the seek follows without delay.
            if (m_seekRequest.load()) continue;
            lastReadError = ret;
            sleepMs(20);
            continue;
        }
        SinkQueue* sink = nullptr;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            // Audio goes to the master's sink, everything else to the sink with the packet's own
            // stream index. With audio at index 1 and master 0, index 1 packets land in sink 0 and
            // index 2 packets in sink 2.
            if (pkt->stream_index == audioStreamIndex.load()) {
                int32_t master = masterStreamId.load();
                if (master >= 0 && master < kMaxSinks) sink = m_sinks[master];
                if (!sink) zplayer_log(ZPLAYER_LOG_LEVEL_ERROR, "%s queue not ready \n", kTag);
            } else if (pkt->stream_index >= 0 && pkt->stream_index < kMaxSinks) {
                sink = m_sinks[pkt->stream_index];
            }
            // Appended under the source lock, so a sink is never freed
            // between finding it and filling it.
            if (sink) {
                lastPut = putPacket(sink, pkt);
                // The sink owns the packet now; null makes the next round allocate a new one. A
                // packet without a sink stays here and is unreferenced for reuse.
                pkt = nullptr;
            }
        }
        if (pkt) av_packet_unref(pkt);
        if (!lastPut) sleepMs(100);
    }
    av_packet_free(&pkt);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s process thread exit \n", kTag);
}

// ------------------------------------------------------------ registry

static void installHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        SharedSourceHooks h;
        h.removeSink = &SharedSourceManager::removeSink;
        h.closeAll = &SharedSourceManager::closeAll;
        PlayerManager::instance().setSharedSourceHooks(h);
    });
}

std::pair<int, SharedSource*> SharedSourceManager::create(const char* url, const void* player, int32_t streamId,
                                                          int64_t uid) {
    // Must come before the lock below: the first call stores the hooks under the same
    // non-recursive sharedLock().
    installHooks();
    PlayerManager& pm = PlayerManager::instance();
    std::lock_guard<std::mutex> lk(pm.sharedLock());
    auto& reg = pm.sharedSources();
    auto it = reg.find(uid);
    if (it != reg.end()) {
        // The existing source keeps its own url; the one passed in is not used.
        it->second->addSink(player, streamId);
        return {0, it->second};
    }
    SharedSource* s = new SharedSource(url ? url : "");
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s create shared source for %s \n", kTag, s->url().c_str());
    s->addSink(player, streamId);
    reg[uid] = s;
    return {1, s};
}

// The lock is released on return, so the pointer holds only until the source's last sink is
// removed or closeAll() runs.
SharedSource* SharedSourceManager::find(int64_t uid) {
    PlayerManager& pm = PlayerManager::instance();
    std::lock_guard<std::mutex> lk(pm.sharedLock());
    auto it = pm.sharedSources().find(uid);
    return it == pm.sharedSources().end() ? nullptr : it->second;
}

void SharedSourceManager::removeSink(int64_t uid, const void* player) {
    PlayerManager& pm = PlayerManager::instance();
    SharedSource* gone = nullptr;
    {
        std::lock_guard<std::mutex> lk(pm.sharedLock());
        auto& reg = pm.sharedSources();
        auto it = reg.find(uid);
        if (it == reg.end()) return;
        SharedSource* s = it->second;
        // The reader finds and fills a sink under the source lock, which the
        // removal takes too: the players left keep their reader running.
        if (s->removePlayer(player)) {
            reg.erase(it);
            gone = s;
        }
    }
    // Closing joins the reader: never under the registry's lock, which every
    // opening and closing player of the process takes.
    delete gone;
}

// The registry is emptied under its lock, then the sources are deleted outside it, because each
// deletion waits for a reader.
void SharedSourceManager::closeAll() {
    PlayerManager& pm = PlayerManager::instance();
    std::vector<SharedSource*> all;
    {
        std::lock_guard<std::mutex> lk(pm.sharedLock());
        for (auto& e : pm.sharedSources()) all.push_back(e.second);
        pm.sharedSources().clear();
    }
    for (SharedSource* s : all) delete s;
}

}  // namespace zplayer
