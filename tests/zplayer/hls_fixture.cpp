/*
 * Makes the HLS and MP4 recordings with ffmpeg, serves them through the simulator, and records
 * what a player context does with them. HlsServer needs the finished HlsMedia folder before it can
 * point the simulator there. HlsEvents is filled from the context's callback and read by the
 * waiting test under one lock, while StreamConsumer drains one stream on its own thread.
 * LogCapture keeps its lines in globals of this file, so its instances share them.
 */
#include "hls_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>
#include <sstream>

#include "hls_context.h"
#include "zplayer_log.h"
#include "support/test_time.h"

namespace zplayer_test {

using orv_test::runFfmpeg;

const char kHlsKeyHex[] = "6b3f91c20a5d4e77a1b2c3d4e5f60718";

namespace {

// At 15 fps, -g 15 puts a key frame at each full second, which lets the muxer cut the 1 s segments
// that kHls asks for.
const char kSource[] =
    "-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=frequency=440:sample_rate=16000 "
    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 15 -c:a aac -b:a 32k ";
const char kHls[] = "-f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod ";

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Two digits make one byte, so the 32-digit key becomes the 16 raw bytes that AES-128 needs in its
// key file. A single digit left at the end is ignored.
std::string unhex(const char* hex) {
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

}  // namespace

// The local static runs the constructor once per process, even when several threads ask first at
// the same time.
HlsMedia& HlsMedia::get() {
    static HlsMedia media;
    return media;
}

HlsMedia::HlsMedia() : m_dir(ZPLAYER_HLS_MEDIA_DIR) {
    // One maker at a time; later processes find the finished folder.
    std::system(("mkdir -p '" + m_dir + "'").c_str());
    int fd = ::open((m_dir + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    // The stamp is looked up under the lock and written only after make() succeeded. A run that
    // broke off halfway therefore leaves no stamp, and the next process makes the folder again.
    const std::string stamp = m_dir + "/.made-2";
    m_ok = ::access(stamp.c_str(), F_OK) == 0;
    if (!m_ok) {
        m_ok = make();
        if (m_ok) m_ok = writeFile(stamp, "ok");
    }
    // Closing the descriptor also gives up the lock, so it has to come after the stamp is written.
    if (fd >= 0) ::close(fd);
}

// Each step runs only if the earlier ones succeeded. The order matters because later recordings
// are built from earlier ones: live copies the segments of vod, and disc those of disca and discb.
bool HlsMedia::make() {
    const std::string d = m_dir;
    auto hls = [&](const std::string& sub, const std::string& extra, const std::string& dur) {
        std::string cmd = "mkdir -p '" + d + "/" + sub + "'";
        if (std::system(cmd.c_str()) != 0) return false;
        return runFfmpeg(std::string(kSource) + "-t " + dur + " " + extra + kHls + "-hls_segment_filename '" + d + "/" +
                         sub + "/seg%03d.ts' '" + d + "/" + sub + "/index.m3u8'");
    };
    bool ok = hls("vod", "", "4") && hls("long", "", "8");
    // In ffmpeg's key info file the first line is the key URI written into the playlist and the
    // second the path ffmpeg reads the key from. That is why the playlist names stream.key while
    // the file on disk is aes.key.
    ok = ok && writeFile(d + "/aes.key", unhex(kHlsKeyHex)) &&
         writeFile(d + "/keyinfo", "stream.key\n" + d + "/aes.key\n") &&
         hls("aes", "-hls_key_info_file '" + d + "/keyinfo' ", "4");
    ok = ok && std::system(("mkdir -p '" + d + "/vonly'").c_str()) == 0 &&
         runFfmpeg(
             "-f lavfi -i testsrc=size=160x120:rate=15 -t 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
             "-g 15 " +
             std::string(kHls) + "-hls_segment_filename '" + d + "/vonly/seg%03d.ts' '" + d + "/vonly/index.m3u8'");
    ok = ok && runFfmpeg(std::string(kSource) + "-t 4 -movflags +faststart '" + d + "/clip.mp4'");
    ok = ok && runFfmpeg(std::string(kSource) + "-t 0.8 -movflags +faststart '" + d + "/short.mp4'");
    if (ok) {
        // Two 2 s recordings joined by a discontinuity: the second one's time
        // stamps start again from where the first one's did.
        ok = hls("disca", "", "2") && hls("discb", "", "2") &&
             std::system(("mkdir -p '" + d + "/disc' && cp '" + d + "/disca/seg000.ts' '" + d + "/disc/a0.ts' && cp '" +
                          d + "/disca/seg001.ts' '" + d + "/disc/a1.ts' && cp '" + d + "/discb/seg000.ts' '" + d +
                          "/disc/b0.ts' && cp '" + d + "/discb/seg001.ts' '" + d + "/disc/b1.ts'")
                             .c_str()) == 0 &&
             writeFile(d + "/disc/index.m3u8",
                       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                       "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1.0,\na0.ts\n#EXTINF:1.0,\na1.ts\n"
                       "#EXT-X-DISCONTINUITY\n#EXTINF:1.0,\nb0.ts\n#EXTINF:1.0,\nb1.ts\n#EXT-X-ENDLIST\n");
    }
    if (ok) {
        // A live playlist: the same segments, no end tag, no type.
        std::string text = readFile(d + "/vod/index.m3u8"), live;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            if (line.find("ENDLIST") == std::string::npos && line.find("PLAYLIST-TYPE") == std::string::npos)
                live += line + "\n";
        // The quotes close before *.ts so that the shell expands the pattern, while the folder
        // name stays quoted.
        ok = std::system(("mkdir -p '" + d + "/live' && cp '" + d + "/vod/'*.ts '" + d + "/live/'").c_str()) == 0 &&
             writeFile(d + "/live/index.m3u8", live);
    }
    return ok;
}

HlsServer* HlsServer::startNew() {
    auto* s = new HlsServer;
    if (s->start()) return s;
    delete s;
    return nullptr;
}

// The recordings are checked first, because the folder sent to the simulator must exist. The
// configuration request can only follow once the simulator is running.
bool HlsServer::start() {
    if (!HlsMedia::get().ok()) return false;
    if (!sim.start({"--modules", "hls_test"})) return false;
    auto r = sim.request("POST", "/__sim/hls/config", "{\"dir\": \"" + HlsMedia::get().dir() + "\"}");
    return r.status == 200;
}

// The prefix goes into the JSON text unescaped, so it must not contain quotes or backslashes.
bool HlsServer::setRate(int bytesPerSecond, const std::string& prefix) {
    auto r = sim.request("POST", "/__sim/hls/config",
                         "{\"rate\": " + std::to_string(bytesPerSecond) + ", \"rate_prefix\": \"" + prefix + "\"}");
    return r.status == 200;
}

// Reads the number after the first "count": in the simulator's reply, so "count": 3 gives 3. A
// reply without that key gives -1, which differs from a count of 0.
int HlsServer::requestCount(const std::string& rel) {
    std::string js = sim.requests("/hls/" + rel);
    const char key[] = "\"count\":";
    size_t p = js.find(key);
    if (p == std::string::npos) return -1;
    p += sizeof key - 1;
    while (p < js.size() && js[p] == ' ') ++p;
    return std::atoi(js.c_str() + p);
}

// The event code decides the payload's type, so a new event with a payload needs its own case
// here; unknown codes are recorded without values. Structures are copied, but pointers inside
// them, such as the stream handle, are still only borrowed.
void HlsEvents::callback(void* user, int event, void* payload) {
    auto* self = static_cast<HlsEvents*>(user);
    if (!self) return;
    HlsEvent e;
    e.event = event;
    e.thread = std::this_thread::get_id();
    switch (event) {
        case HLS_EVENT_STREAM_ADDED:
            e.stream = *static_cast<hls_stream_info_t*>(payload);
            break;
        case HLS_EVENT_BUFFERING:
            e.buffering = *static_cast<hls_buffering_t*>(payload);
            break;
        case HLS_EVENT_MEDIA_INFO:
            e.media = *static_cast<hls_media_info_t*>(payload);
            break;
        case HLS_EVENT_SEEK_DONE:
            e.value = *static_cast<int64_t*>(payload);
            break;
        case HLS_EVENT_ANALYSE_FAILED:
        case HLS_EVENT_OPEN_FAILED:
        case HLS_EVENT_ROTATION:
            e.value = *static_cast<int32_t*>(payload);
            break;
        case HLS_EVENT_PACKET_READ:
            e.pts = static_cast<MediaPacket*>(payload)->pts;
            e.value = static_cast<MediaPacket*>(payload)->type;
            break;
        // The packet may be null here, and pts then stays 0.
        case HLS_EVENT_ACCURATE_SEEK: {
            auto* a = static_cast<hls_accurate_seek_t*>(payload);
            e.value = a->state;
            if (a->packet) e.pts = static_cast<const MediaPacket*>(a->packet)->pts;
            break;
        }
        default:
            break;
    }
    // Taken only after the payload has been copied, which keeps the lock short for threads reading
    // the events.
    std::lock_guard<std::mutex> lk(self->m_lock);
    self->m_events.push_back(e);
    self->m_cond.notify_all();
}

std::vector<HlsEvent> HlsEvents::all() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_events;
}

std::vector<int> HlsEvents::codes() {
    std::vector<int> out;
    for (auto& e : all()) out.push_back(e.event);
    return out;
}

int HlsEvents::count(int event) {
    int n = 0;
    for (auto& e : all()) n += e.event == event;
    return n;
}

// Events recorded before the call count too, so an early event is not missed. The predicate runs
// with m_lock held: it must use the vector it is given, because calling all() or count() from it
// would lock the same mutex again.
bool HlsEvents::waitFor(const std::function<bool(const std::vector<HlsEvent>&)>& pred, int timeoutMs) {
    std::unique_lock<std::mutex> lk(m_lock);
    return m_cond.wait_for(lk, std::chrono::milliseconds(test_time::bound_ms(timeoutMs)),
                           [&] { return pred(m_events); });
}

bool HlsEvents::waitEvent(int event, int timeoutMs) {
    return waitFor(
        [event](const std::vector<HlsEvent>& v) {
            for (auto& e : v)
                if (e.event == event) return true;
            return false;
        },
        timeoutMs);
}

// Flags 1, 1, 0, 0, 1 come back as 1, 0, 1, so tests can compare changes without depending on how
// often a state is reported.
std::vector<int> HlsEvents::bufferingSequence() {
    std::vector<int> out;
    for (auto& e : all())
        if (e.event == HLS_EVENT_BUFFERING && (out.empty() || out.back() != e.buffering.buffering))
            out.push_back(e.buffering.buffering);
    return out;
}

// Returns the first match, or null if no such stream was added yet. No hold is taken for the
// caller.
hls_handle* HlsEvents::stream(int a0v1) {
    for (auto& e : all())
        if (e.event == HLS_EVENT_STREAM_ADDED && e.stream.a0v1 == a0v1) return e.stream.stream;
    return nullptr;
}

// The hold is taken before the thread starts, so the stream is held for as long as run() may read
// it.
StreamConsumer::StreamConsumer(hls_handle* stream, bool audio, int keepBytes)
    : m_stream(stream), m_audio(audio), m_keepBytes(keepBytes) {
    hls_stream_hold(m_stream);
    m_thread = std::thread([this] { run(); });
}

// The thread must be joined before the release, as it could otherwise read from a stream that is
// already gone.
StreamConsumer::~StreamConsumer() {
    stop();
    hls_stream_release(m_stream);
}

void StreamConsumer::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

bool StreamConsumer::waitEnd(int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_ended && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m_ended;
}

std::vector<ConsumedPacket> StreamConsumer::packets() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_packets;
}

// Each pass takes whatever the stream hands over, copies it into m_packets and gives the buffers
// back. Reaching the end only sets m_ended; the loop goes on until stop().
void StreamConsumer::run() {
    while (!m_stop) {
        mbuf head;
        zplayer::mbuf_list_init(&head);
        int r = hls_stream_read(m_stream, m_audio ? 1000 : 0, &head);
        while (mbuf* b = zplayer::mbuf_list_pop(&head)) {
            const MediaPacket& p = zplayer::hls_record(b)->packet;
            ConsumedPacket c{p.pts, p.key, p.type, {}};
            {
                std::lock_guard<std::mutex> lk(m_lock);
                // Compares with the number of packets stored so far: a keepBytes of 3 keeps the
                // bytes of packets 0, 1 and 2, and later ones record only their fields.
                if (static_cast<int>(m_packets.size()) < m_keepBytes) c.bytes.assign(p.data, p.data + p.length);
                m_packets.push_back(std::move(c));
            }
            // p points into this buffer, so the release has to follow the copy.
            b->ops->release(b);
        }
        if (r == -1) m_ended = true;
        // Without this pause an empty or ended stream would make the loop spin.
        if (r <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {
// The sink is a plain function without a user value, so its lines have to live in globals. The
// lock is needed because library threads may log while a test reads.
std::mutex g_logLock;
std::vector<std::string> g_logLines;
void logSink(int, const char* text, int length) {
    std::lock_guard<std::mutex> lk(g_logLock);
    g_logLines.emplace_back(text, static_cast<size_t>(length));
}
}  // namespace

// Old lines are cleared before the sink is installed, so that nothing logged from then on is lost.
// A second capture started while another is alive would empty the first one's lines.
LogCapture::LogCapture() {
    {
        std::lock_guard<std::mutex> lk(g_logLock);
        g_logLines.clear();
    }
    zplayer::setLogSink(logSink);
    zplayer::setLogEnabled(true, ZPLAYER_LOG_LEVEL_TRACE);
}

// Logging is switched off before the sink is removed. The captured lines stay until the next
// capture begins.
LogCapture::~LogCapture() {
    zplayer::setLogEnabled(false, ZPLAYER_LOG_LEVEL_INFO);
    zplayer::setLogSink(nullptr);
}

std::vector<std::string> LogCapture::lines() {
    std::lock_guard<std::mutex> lk(g_logLock);
    return g_logLines;
}

// Searches a copy line by line, so the lock is not held during the search and a text that spans
// two log lines is not found.
bool LogCapture::contains(const std::string& text) {
    for (auto& l : lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace zplayer_test
