/*
 * Sets up the library for each test and records what it calls back. The callbacks run on the
 * library's threads and copy each event or frame into one shared recorder under a mutex, then wake
 * the test thread, which waits there for a condition. The media files are made once with ffmpeg
 * and found by serial number. Before each test the library is reset, the recorder emptied and the
 * callbacks registered; a camera must then be given a signed licence before a session can be
 * opened on it.
 */
#include "tqnet_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "support/ffmpeg_tool.h"

namespace tqnet_test {

// The first three name the media files made in SetUpTestSuite. No file is made for the last one,
// so a session on it is refused.
const char* const kSnAac = "TQ0000000001";
const char* const kSnAlaw = "TQ0000000002";
const char* const kSnMulaw = "TQ0000000003";
const char* const kSnNoMedia = "TQ0000000099";

std::string TqnetTest::media_dir_;
// Kept for the whole process, so the media is prepared once. A failure is only noted here and in
// media_error_, and SetUp then reports it for each test.
bool TqnetTest::media_ok_ = false;
std::string TqnetTest::media_error_;

// For measuring intervals: unlike the wall clock, this one does not jump when the system time is
// set.
int64_t steady_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// HMAC-SHA256 of the text, cut to its first 16 bytes and written as 32 lowercase hex digits.
std::string mac(const std::string& secret, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len);
    std::string hex;
    char b[3];
    // SHA-256 gives 32 bytes, so 16 is the limit that counts. If len stays 0, the result is an
    // empty string.
    for (unsigned int i = 0; i < 16 && i < len; ++i) {
        snprintf(b, sizeof b, "%02x", out[i]);
        hex += b;
    }
    return hex;
}

// Signs a licence the way the library is expected to check it. The signed text is
// product_id|sn|auth_time|rand_num|86400, so the fields handed over in admit must be exactly
// these. Each of the three keys is signed over the serial number, the same time and its own index.
Licence issue_licence(const std::string& secret, const std::string& sn, const std::string& product_id) {
    Licence l;
    l.product_id = product_id;
    l.sn = sn;
    l.auth_time = static_cast<uint32_t>(time(nullptr));
    l.rand_num = 424242;
    l.authorization = mac(secret, product_id + "|" + sn + "|" + std::to_string(l.auth_time) + "|" +
                                      std::to_string(l.rand_num) + "|86400");
    for (int i = 1; i <= 3; ++i) {
        l.indexes.push_back(i);
        l.keys.push_back(mac(secret, sn + "|" + std::to_string(l.auth_time) + "|key|" + std::to_string(i)));
    }
    return l;
}

// ---- recorder ------------------------------------------------------------------

Recorder& Recorder::get() {
    // One recorder for the process, because the callbacks are plain functions without a parameter
    // for an object of the caller.
    static Recorder r;
    return r;
}

// Also drops the command handler, so that one test's handler does not answer in the next.
void Recorder::clear() {
    std::lock_guard<std::mutex> g(m_);
    events_.clear();
    frames_.clear();
    log_.clear();
    command_handler_ = nullptr;
}

// Returns a copy, since a callback may add to the list at any moment. An unknown id gives an empty
// list.
std::vector<Event> Recorder::events(const std::string& sid) {
    std::lock_guard<std::mutex> g(m_);
    return events_[sid];
}

std::vector<Frame> Recorder::frames(const std::string& sid, bool video_only) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Frame> out;
    for (const Frame& f : frames_[sid])
        if (!video_only || f.type == TQNVD_FRAME_H264 || f.type == TQNVD_FRAME_H265) out.push_back(f);
    return out;
}

std::vector<std::string> Recorder::log_lines() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
}

// Returns true as soon as the condition holds, at once if it already does, and false after the
// timeout. The condition runs with m_ held, so it must use the lists it is given: calling another
// method of the recorder from it would lock m_ twice.
bool Recorder::wait(const std::string& sid,
                    const std::function<bool(const std::vector<Event>&, const std::vector<Frame>&)>& pred,
                    int timeout_ms) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return pred(events_[sid], frames_[sid]); });
}

// The count covers everything since the last clear. To wait for new events, add the number already
// recorded.
bool Recorder::wait_event(const std::string& sid, int code, int timeout_ms, size_t count) {
    return wait(
        sid,
        [&](const std::vector<Event>& ev, const std::vector<Frame>&) {
            size_t n = 0;
            for (const Event& e : ev) n += e.code == code;
            return n >= count;
        },
        timeout_ms);
}

// Counts H.264 frames only, while the filter in frames() lets H.265 through as well.
bool Recorder::wait_video_frames(const std::string& sid, size_t n, int timeout_ms) {
    return wait(
        sid,
        [&](const std::vector<Event>&, const std::vector<Frame>& fr) {
            size_t v = 0;
            for (const Frame& f : fr) v += f.type == TQNVD_FRAME_H264;
            return v >= n;
        },
        timeout_ms);
}

size_t Recorder::count(const std::string& sid, int code) {
    size_t n = 0;
    for (const Event& e : events(sid)) n += e.code == code;
    return n;
}

void Recorder::set_command_handler(std::function<void(const char*, const char*)> h) {
    std::lock_guard<std::mutex> g(m_);
    command_handler_ = std::move(h);
}

// Runs on the library's thread. What data points to depends on the code, and everything needed
// later is copied here.
void Recorder::on_event(const char* sid, int code, const void* data, const void* extra) {
    Recorder& r = get();
    Event e;
    e.sid = sid ? sid : "";
    e.code = code;
    e.thread = std::this_thread::get_id();
    e.at_ms = steady_now_ms();
    switch (code) {
        case NVDEVENT_TOKEN_CHECK:
        case NVDEVENT_ERROR:
            // The token result and the error are 32-bit values, while the playback time below has
            // 64 bits. Reading with the wrong width would give a wrong number. -999999 marks an
            // event without data.
            e.value = data ? *static_cast<const int32_t*>(data) : -999999;
            break;
        case NVDEVENT_PLAYBACK_TIME:
            e.value = data ? *static_cast<const int64_t*>(data) : -999999;
            break;
        case NVDEVENT_TIVEL_SEND_COMMAND_TO_DEVICE:
            e.text = data ? static_cast<const char*>(data) : "";
            break;
        case NVDEVENT_RECORD_TIMELINE: {
            auto* h = static_cast<const TQNVDTimelineHeader*>(data);
            auto* recs = static_cast<const TQNVDTimelineRecord*>(extra);
            e.value = h ? h->record_count : -1;
            // If the header comes without records, value keeps the count from the header and the
            // list stays empty, so a test can see the difference.
            for (int i = 0; h && recs && i < h->record_count; ++i) {
                e.records.push_back(recs[i]);
                e.items.emplace_back(recs[i].items, recs[i].items + recs[i].item_count);
                e.records.back().items = nullptr;  // valid only during the call
            }
            break;
        }
        default:
            break;
    }
    // The handler is copied under the mutex but called after it is released, so it may use the
    // recorder and the library. The event is stored before the handler runs, so a test that waits
    // for this event alone may wake before the answer is sent.
    std::function<void(const char*, const char*)> handler;
    {
        std::lock_guard<std::mutex> g(r.m_);
        r.events_[e.sid].push_back(e);
        if (code == NVDEVENT_TIVEL_SEND_COMMAND_TO_DEVICE) handler = r.command_handler_;
    }
    r.cv_.notify_all();
    if (handler) handler(sid, e.text.c_str());
}

// The data is copied before the mutex is taken, which keeps the time under it short. desc is
// filled in only when has_desc is true.
int Recorder::on_media(const char* sid, int type, const uint8_t* data, int length, int64_t pts, int64_t dts, int key,
                       const TQNVDAudioDesc* desc) {
    Recorder& r = get();
    Frame f;
    f.type = type;
    f.data.assign(data, data + length);
    f.pts = pts;
    f.dts = dts;
    f.key = key;
    f.has_desc = desc != nullptr;
    if (desc) f.desc = *desc;
    f.at_ms = steady_now_ms();
    {
        std::lock_guard<std::mutex> g(r.m_);
        r.frames_[sid ? sid : ""].push_back(std::move(f));
    }
    r.cv_.notify_all();
    return 0;
}

// Does not wake waiting tests, since their conditions see only events and frames.
void Recorder::on_log(const char* text) {
    Recorder& r = get();
    std::lock_guard<std::mutex> g(r.m_);
    r.log_.push_back(text ? text : "");
}

// ---- fixture -------------------------------------------------------------------------

// The media files are made once per build folder and shared by every test
// process: made in a private folder, then renamed into place, so a process
// sees either no folder or a complete one.
void TqnetTest::SetUpTestSuite() {
    if (media_ok_) return;
    media_dir_ = TQNET_TEST_MEDIA_DIR;
    struct stat st;
    // An existing folder is used as it is. After a change to the ffmpeg arguments below it must be
    // deleted, or the old files stay in use.
    if (stat(media_dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        media_ok_ = true;
        return;
    }
    // Made next to the final folder, since a rename works only within one file system.
    std::string tmpl = media_dir_ + ".tmp-XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        media_error_ = "cannot make " + tmpl;
        return;
    }
    // The tests rely on these numbers: one second at 20 fps is 20 frames, with a key frame at 0
    // and 10, and the sound is mono at 8000 Hz.
    const std::string video =
        "-f lavfi -i testsrc=size=160x120:rate=20 -f lavfi -i sine=frequency=440:sample_rate=8000 "
        "-t 1 -c:v libx264 -g 10 -pix_fmt yuv420p -ar 8000 -ac 1 ";
    struct {
        const char* sn;
        const char* audio;
        const char* ext;
    } files[] = {{kSnAac, "-c:a aac", "mp4"}, {kSnAlaw, "-c:a pcm_alaw", "mkv"}, {kSnMulaw, "-c:a pcm_mulaw", "mkv"}};
    for (const auto& f : files) {
        std::string out = tmpl + "/" + f.sn + "." + f.ext;
        if (!orv_test::runFfmpeg(video + f.audio + " '" + out + "'")) {
            media_error_ = std::string("ffmpeg failed for ") + out;
            return;
        }
    }
    // A rename onto a folder that has files in it fails, which is the case when another process
    // finished first. The stat below tells this from a real failure, where no folder is there.
    if (rename(tmpl.c_str(), media_dir_.c_str()) != 0) {
        // Another test process was quicker: use its folder.
        for (const auto& f : files) unlink((tmpl + "/" + f.sn + "." + f.ext).c_str());
        rmdir(tmpl.c_str());
        if (stat(media_dir_.c_str(), &st) != 0) {
            media_error_ = "cannot rename " + tmpl;
            return;
        }
    }
    media_ok_ = true;
}

void TqnetTest::SetUp() {
    // A fatal failure here keeps the test body from running without media.
    ASSERT_TRUE(media_ok_) << media_error_;
    // Both variables are set before the reset and the init calls, so they are in place whichever
    // of these reads them.
    setenv("TQNET_MEDIA_DIR", media_dir_.c_str(), 1);
    setenv("TQNET_LICENSE_SECRET", kSecret, 1);
    tqnet_test_reset();
    // Comes after the reset, which ends sessions still running, so that no late frame lands in the
    // emptied recorder.
    Recorder::get().clear();
    ASSERT_EQ(TQNET_OK, TQSetLog(&Recorder::on_log, TQ_LOG_DEBUG, 1));
    ASSERT_EQ(TQNET_OK, TQNVDcore_on_app_start("app-id-secret-1", "0123456789abcdef", "Tivel.2.6.34", "windows",
                                               "win10", "Tivel"));
    TQInitParam param{};
    param.version = 20;
    ASSERT_EQ(TQNET_OK, TQInit("./", "machine-1", "app-id-secret-1", &param));
    ASSERT_EQ(TQNET_OK, TQNVDInit(&Recorder::on_event, nullptr, &Recorder::on_media));
    ASSERT_EQ(TQNET_OK, TQNVDUpdateCC("", "cn"));
}

// Ends sessions that the test left open, so their callbacks do not run on into the next test.
void TqnetTest::TearDown() { tqnet_test_reset(); }

// Gives the library a fresh licence for the camera, then the handshake and the keys. An ASSERT
// that fails here leaves only this function, and the caller goes on.
void TqnetTest::admit(const std::string& sn) {
    Licence l = issue_licence(kSecret, sn);
    ASSERT_EQ(TQNET_OK, TQNVDSetDeviceLLType(sn.c_str(), 3));
    ASSERT_EQ(TQNET_OK, TQNVDSetDevicePrefix(sn.c_str(), (l.product_id + "/").c_str()));
    ASSERT_EQ(TQNET_OK, TQNVDSetDeviceProductIdOfLicense(sn.c_str(), l.product_id.c_str(), l.auth_time, l.rand_num,
                                                         l.authorization.c_str()));
    ASSERT_EQ(TQNET_OK, TQNVDHandShake(sn.c_str()));
    // Holds pointers into the strings of l, which stay valid until the end of the function. The 3
    // passed below must match the number of keys that issue_licence makes.
    std::vector<const char*> keys;
    for (auto& k : l.keys) keys.push_back(k.c_str());
    ASSERT_EQ(TQNET_OK, TQNVDUpdateSecretKey(sn.c_str(), 3, l.indexes.data(), keys.data(), 3600));
}

// The process id and the counter keep ids apart between processes and between tests, so a late
// event cannot be taken for one of a newer session.
std::string TqnetTest::new_sid() {
    char buf[64];
    snprintf(buf, sizeof buf, "sid-%d-%d", static_cast<int>(getpid()), ++sid_counter_);
    return buf;
}

// Media is on when this returns, so faults must be set before the call. It uses EXPECT because
// ASSERT cannot be used in a function that returns a value; the id is returned even if the create
// failed.
std::string TqnetTest::open_session(const std::string& sn, int play_type) {
    admit(sn);
    std::string sid = new_sid();
    EXPECT_EQ(TQNET_OK, TQNVDCreateSession(sid.c_str(), sn.c_str(), 1, 2, play_type, 1, 1, 3, "proc-uuid", "relay-1",
                                           "proc-uuid", ""));
    EXPECT_EQ(TQNET_OK, TQNVDMediaDataCallbackSwitch(sid.c_str(), 1));
    return sid;
}

}  // namespace tqnet_test
