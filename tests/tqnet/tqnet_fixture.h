// Fixture of the SDK stand-in's tests: media files made with ffmpeg once per
// process, licences computed the way the IoT simulator issues them, and a
// recorder of every event, media frame and log line that the SDK hands over.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tqnet.h"
#include "tqnet_test.h"

namespace tqnet_test {

// Serial numbers with media in the fixture's folder.
extern const char* const kSnAac;    // 160x120 H.264 at 20 fps + AAC 8 kHz mono, 1 s, MP4
extern const char* const kSnAlaw;   // the same video + G.711 A-law, Matroska
extern const char* const kSnMulaw;  // the same video + G.711 mu-law, Matroska
extern const char* const kSnNoMedia;
constexpr int kWidth = 160, kHeight = 120, kFps = 20;
constexpr const char* kSecret = "tqnet-test-licence-secret";
constexpr const char* kProductId = "2001";

struct Event {
    std::string sid;
    int code = 0;
    int64_t value = 0;  // int32 / int64 data of the event
    std::string text;   // event 29
    std::vector<TQNVDTimelineRecord> records;
    std::vector<std::vector<TQNVDTimelineItem>> items;
    std::thread::id thread;
    int64_t at_ms = 0;  // steady clock
};

struct Frame {
    int type = 0;
    std::vector<uint8_t> data;
    int64_t pts = 0, dts = 0;
    int key = 0;
    bool has_desc = false;
    TQNVDAudioDesc desc{};
    int64_t at_ms = 0;
};

// Everything the SDK calls back with, per session id.
class Recorder {
public:
    static Recorder& get();
    void clear();
    std::vector<Event> events(const std::string& sid);
    std::vector<Frame> frames(const std::string& sid, bool video_only = true);
    std::vector<std::string> log_lines();
    // Waits (at most timeout_ms) until pred holds for the session's events and
    // frames; the result of pred at the end.
    bool wait(const std::string& sid,
              const std::function<bool(const std::vector<Event>&, const std::vector<Frame>&)>& pred,
              int timeout_ms = 5000);
    bool wait_event(const std::string& sid, int code, int timeout_ms = 5000, size_t count = 1);
    bool wait_video_frames(const std::string& sid, size_t n, int timeout_ms = 5000);
    size_t count(const std::string& sid, int code);

    // Runs on every event 29 (on the SDK thread), for tests that answer it.
    void set_command_handler(std::function<void(const char* sid, const char* text)> h);

    static void on_event(const char* sid, int code, const void* data, const void* extra);
    static int on_media(const char* sid, int type, const uint8_t* data, int length, int64_t pts, int64_t dts, int key,
                        const TQNVDAudioDesc* desc);
    static void on_log(const char* text);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, std::vector<Event>> events_;
    std::map<std::string, std::vector<Frame>> frames_;
    std::vector<std::string> log_;
    std::function<void(const char*, const char*)> command_handler_;
};

int64_t steady_now_ms();

// hex(HMAC-SHA256(secret, text))[:32], computed here with OpenSSL.
std::string mac(const std::string& secret, const std::string& text);

struct Licence {
    std::string product_id, sn, authorization;
    uint32_t auth_time = 0;
    int32_t rand_num = 0;
    std::vector<int32_t> indexes;
    std::vector<std::string> keys;
};
// A licence as the IoT simulator issues it (expire 86400, keys 1..3).
Licence issue_licence(const std::string& secret, const std::string& sn, const std::string& product_id = kProductId);

class TqnetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // SetDeviceLLType, licence, handshake and keys of sn with a good licence; asserts success.
    void admit(const std::string& sn);
    // admit, then a session with media switched on; returns its id.
    std::string open_session(const std::string& sn, int play_type);
    std::string new_sid();

    static std::string media_dir_;
    static bool media_ok_;
    static std::string media_error_;
    int sid_counter_ = 0;
};

}  // namespace tqnet_test
