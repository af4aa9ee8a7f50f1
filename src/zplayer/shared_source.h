// One demuxed input read once for several players: the reader thread hands
// each packet to the sink of the stream it belongs to, and every player
// takes its packets from its own sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace zplayer {

// Packets of one stream id, appended by the reader, taken by one player.
struct SinkQueue {
    std::mutex mutex;
    std::deque<AVPacket*> packets;
};

class SharedSource {
public:
    static constexpr int kMaxSinks = 10;
    static constexpr size_t kSinkHigh = 100;

    explicit SharedSource(const std::string& url);
    ~SharedSource();  // close()
    SharedSource(const SharedSource&) = delete;
    SharedSource& operator=(const SharedSource&) = delete;

    // Set up by the master player; the input is exchanged under lock().
    AVFormatContext* input = nullptr;
    std::mutex& lock() { return m_lock; }
    const std::string& url() const { return m_url; }
    std::atomic<int32_t> analysed{0};
    std::atomic<int32_t> masterStreamId{-1};
    std::atomic<int32_t> audioStreamIndex{-1};
    std::atomic<int32_t> lastReadError{0};
    std::atomic<int32_t> stopFlag{0};
    // The demuxer options the master opens the input with.
    AVDictionary* options = nullptr;

    // 0, or -1 for a stream id outside 0..9.
    int addSink(const void* player, int32_t streamId);
    size_t sinkCount();
    bool hasSink(int32_t streamId);

    // true while the queue holds at most 100 packets afterwards; the queue
    // takes the packet in both cases.
    static bool putPacket(SinkQueue* sink, AVPacket* packet);
    static void drain(SinkQueue* sink);

    // The next packet of this stream id's sink moved into out: 0, or
    // AVERROR(EAGAIN) while the sink is empty or missing.
    int takePacket(int32_t streamId, AVPacket* out);
    size_t pendingPackets(int32_t streamId);

    // Seek of the master: the reader seeks, then empties every sink.
    void requestSeek(int64_t positionMs);
    bool seekPending() const { return m_seekRequest.load() != 0; }

    // Interrupt callback for the shared input (opaque = the source): ends
    // blocking reads on stop and on a seek request.
    static int interruptCallback(void* opaque);

    // Starts the reader (the master, once the input is analysed); false when
    // it already runs or there is no input.
    bool startReader();
    bool readerRunning();
    void stop();
    // Stops the reader so the master can replace the input; the stop flag is
    // cleared again so opening the new input is not interrupted.
    void stopReader();
    void close();

private:
    friend class SharedSourceManager;
    void processThread();
    // Detaches this player's sink; true when no sink is left.
    bool removePlayer(const void* player);

    std::mutex m_lock;
    std::string m_url;
    std::mutex m_readerLock;  // guards m_reader
    std::thread m_reader;
    std::map<int32_t, const void*> m_sinkMap;
    SinkQueue* m_sinks[kMaxSinks] = {};
    // Queues replaced by a second addSink for their id: a player may still
    // be taking from them, so they live until the source closes.
    std::vector<SinkQueue*> m_retired;
    std::atomic<int32_t> m_seekRequest{0};
    std::atomic<int64_t> m_seekPosition{0};
    bool m_readStarted = false;  // reader thread only, kept across restarts
    bool m_closed = false;
};

class SharedSourceManager {
public:
    // (created flag, source): an existing source for the uid gets the sink
    // and the flag 0; otherwise a new source is registered and the flag is 1.
    static std::pair<int, SharedSource*> create(const char* url, const void* player, int32_t streamId, int64_t uid);
    // Detaches a closed player; the last detach closes the source.
    static void removeSink(int64_t uid, const void* player);
    static void closeAll();
    static SharedSource* find(int64_t uid);
};

}  // namespace zplayer
