// Event clips, play URLs and media streams.
#include <cstring>

#include <openssl/evp.h>

#include "iot_test_env.h"

using namespace iot_test;

// Gives each test a running simulator and an initialised library.
class IotVideo : public IotSimTest {
protected:
    void SetUp() override {
        IotSimTest::SetUp();
        init_lib();
    }
    // Fixes the device and token, and moves the cursor buffer to the end so it can be left out. A
    // null query means no filter. The count holds the array's capacity on entry and the number of
    // messages on return.
    int list(const iot_video_message_query_t* q, iot_video_message_item_t* items, unsigned* count,
             char* next = nullptr) {
        return iot_video_get_message_list(PK, CAM1, CAM1_TOKEN, q, next, items, count);
    }
};

TEST_F(IotVideo, MessageListFieldByField) {
    iot_video_message_item_t it[4];
    unsigned count = 4;
    // Filled beforehand, so the empty string found after the call proves that the library wrote
    // it: there is no further page.
    char next[64] = "untouched";
    ASSERT_EQ(0, list(nullptr, it, &count, next));
    ASSERT_EQ(3u, count);
    EXPECT_STREQ("", next);
    std::string qs = last_request("/v1/message/cloud_list")["query_string"].asString();
    // Without a query the optional keys are left out altogether and are not sent with empty
    // values.
    for (const char* absent : {"timestamp", "nextid", "cloud_event_type", "event_type", "limit"})
        EXPECT_EQ("<absent>", raw_value(qs, absent)) << absent;
    EXPECT_EQ("1", raw_value(qs, "is_rollover"));

    // Newest first: m-1003, m-1002, m-1001.
    EXPECT_STREQ("m-1003", it[0].id);
    EXPECT_STREQ("Sound", it[0].title);
    EXPECT_STREQ("sound", it[0].event_type) << "event_type when cloud_event_type is absent";
    EXPECT_EQ(1700000500, it[0].ctime);
    // The fallback joins cam1, an underscore and the message's ctime, here 1700000500.
    EXPECT_STREQ("cam1_1700000500", it[0].cloud_id) << "fallback id";
    EXPECT_EQ(0, it[0].image_encrypt);
    EXPECT_EQ(0, it[0].video_encrypt);
    EXPECT_STREQ("", it[0].video_url);

    EXPECT_STREQ("m-1002", it[1].id);
    EXPECT_STREQ("cam1", it[1].tname);
    EXPECT_STREQ("human", it[1].event_type);
    EXPECT_EQ(1, it[1].image_encrypt);
    EXPECT_STREQ("k7Zj3My3Tr0Ms9Ah", it[1].image_secretkey);
    EXPECT_EQ(0u, std::string(it[1].image_url).rfind(sim_.base_url() + "/iot/media/thumb_aes/", 0));
    EXPECT_EQ(1, it[1].video_encrypt);
    // These are 32 hex digits for a 16-byte key, while the image key above is 16 characters used
    // as they are. EncryptedMediaOpensWithTheMessageKeys depends on that difference.
    EXPECT_EQ(32u, std::strlen(it[1].video_secretkey));
    EXPECT_STREQ("oss://iot-sim/clip_aes/m-1002", it[1].video_url);
    EXPECT_EQ(0, it[1].offset) << "no recording start";

    EXPECT_STREQ("m-1001", it[2].id);
    EXPECT_STREQ("cr-1", it[2].cloud_id);
    // The offset is the message's ctime minus the start of its recording, in seconds.
    EXPECT_EQ(60, it[2].offset);
    EXPECT_EQ(3, it[2].duration);
    EXPECT_EQ(0, it[2].image_encrypt);

    // Too small an array: the number needed, nothing written.
    iot_video_message_item_t small[2];
    // A known byte pattern makes a write into the array visible.
    std::memset(small, 0x5a, sizeof(small));
    count = 2;
    std::strcpy(next, "untouched");
    // The 3 returned is the library's "memory not enough", and the 3 in count is the number of
    // messages. A caller can size its array from count and ask again, and its cursor is still
    // intact for that.
    EXPECT_EQ(3, list(nullptr, small, &count, next));
    EXPECT_EQ(3u, count);
    EXPECT_STREQ("untouched", next);
    EXPECT_EQ(0x5a, static_cast<unsigned char>(small[0].id[0]));
}

TEST_F(IotVideo, QueryKeysPagingAndTheSecondGeneration) {
    iot_video_message_item_t it[4];
    unsigned count;
    struct Case {
        int64_t start, end;
        int limit;
        const char* timestamp;
        const char* limit_text;
    };
    // The cases show two rules. The end time travels as "timestamp", but not while the start is 0,
    // even if an end is set. A limit of 999 is sent, while 0 and 1000 are left out.
    for (const Case& c :
         {Case{0, 1700000400, 0, "<absent>", "<absent>"}, Case{1, 1700000400, 1000, "1700000400", "<absent>"},
          Case{1, 1700000400, 999, "1700000400", "999"}}) {
        iot_video_message_query_t q{};
        q.start_time = c.start;
        q.end_time = c.end;
        q.limit = c.limit;
        count = 4;
        ASSERT_EQ(0, list(&q, it, &count));
        std::string qs = last_request("/v1/message/cloud_list")["query_string"].asString();
        EXPECT_EQ(c.timestamp, raw_value(qs, "timestamp"));
        EXPECT_EQ(c.limit_text, raw_value(qs, "limit"));
    }
    // Checks the last case: an end of 1700000400 drops m-1003, whose ctime is 1700000500, and
    // leaves two messages.
    EXPECT_EQ(2u, count) << "the window ends at end_time";

    // Paging with the cursor, second generation with its own path and keys.
    iot_video_message_query_t q{};
    // Three messages with a limit of 2 give m-1003 and m-1002. The cursor then names m-1001, which
    // is the first message of the next page and not the last one of this page.
    q.limit = 2;
    q.use_v2 = 1;
    char next[64] = {0};
    count = 4;
    ASSERT_EQ(0, list(&q, it, &count, next));
    EXPECT_EQ(2u, count);
    EXPECT_STREQ("m-1001", next);
    // Copied into the query because the next call reads the cursor there and writes the new one
    // into the separate buffer.
    std::snprintf(q.nextid, sizeof(q.nextid), "%s", next);
    std::snprintf(q.event_type, sizeof(q.event_type), "motion");
    // The previous call left 2 in the count, which would now be taken as the capacity.
    count = 4;
    ASSERT_EQ(0, list(&q, it, &count, next));
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("m-1001", it[0].id);
    EXPECT_STREQ("cr-1", it[0].cloud_id);
    std::string qs = last_request("/v2/message/list")["query_string"].asString();
    EXPECT_EQ("motion", raw_value(qs, "event_type"));
    // One query field feeds two keys: "event_type" on the second generation's path and
    // "cloud_event_type" on the first, as the call below shows after clearing the flag.
    EXPECT_EQ("<absent>", raw_value(qs, "cloud_event_type"));
    q.use_v2 = 0;
    count = 4;
    ASSERT_EQ(0, list(&q, it, &count));
    EXPECT_EQ("motion",
              raw_value(last_request("/v1/message/cloud_list")["query_string"].asString(), "cloud_event_type"));
}

// Values that are not URL-safe travel encoded once: they cannot add or
// override parameters, and "+" is not read as a space.
TEST_F(IotVideo, QueryValuesCannotInjectParameters) {
    iot_video_message_item_t it[4];
    unsigned count = 4;
    iot_video_message_query_t q{};
    // Sent unencoded, this cursor would end at the first "&", then add a limit and a second
    // is_rollover.
    std::snprintf(q.nextid, sizeof(q.nextid), "a+b&limit=1&is_rollover=0");
    EXPECT_EQ(1304, list(&q, it, &count)) << "the platform knows no such cursor";
    Json::Value r = last_request("/v1/message/cloud_list");
    // The decoded view must equal the input exactly. Encoding twice would leave percent sequences
    // in it, and not encoding would cut it short.
    EXPECT_EQ("a+b&limit=1&is_rollover=0", r["query"]["nextid"].asString());
    EXPECT_EQ("1", r["query"]["is_rollover"].asString());
    EXPECT_FALSE(r["query"].isMember("limit"));
    EXPECT_EQ("UTC+8", raw_value(r["query_string"].asString(), "ci_tz")) << "the common query stays raw";

    iot_video_message_item_t one{};
    // If the id were split at the "&", the platform would find a message it knows and return 0
    // instead of 1306.
    EXPECT_EQ(1306, iot_video_get_message_info(PK, CAM1, CAM1_TOKEN, "m-1001&message_id=m-1002", nullptr, &one));
    EXPECT_EQ("m-1001&message_id=m-1002", last_request("/v1/message/info")["query"]["message_id"].asString());
}

TEST_F(IotVideo, MessageInfoAndReplyShapes) {
    iot_video_message_item_t m{};
    ASSERT_EQ(0, iot_video_get_message_info(PK, CAM1, CAM1_TOKEN, "m-1001", "a b", &m));
    EXPECT_STREQ("m-1001", m.id);
    EXPECT_STREQ("cam1", m.tname) << "from author";
    EXPECT_STREQ("cr-1", m.cloud_id);
    // The list gives 60 for this same message, so the offset from a single lookup must not be
    // compared with the one from the list.
    EXPECT_EQ(0, m.offset) << "no recording start for one message";
    // In this parameter a space is encoded as a plus, in the manner of form data.
    EXPECT_EQ("a+b", raw_value(last_request("/v1/message/info")["query_string"].asString(), "extend"));

    // The title is marked to show that a successful reply without a message leaves the record
    // alone. A caller that reuses a record can therefore still see the previous message after a
    // return of 0.
    std::strcpy(m.title, "kept");
    script("GET", "/v1/message/info", 200, envelope(R"({"other":1})"));
    ASSERT_EQ(0, iot_video_get_message_info(PK, CAM1, CAM1_TOKEN, "m-1001", nullptr, &m));
    EXPECT_STREQ("kept", m.title) << "no message: the record stays";

    // Times past 2038, a null tdata, odd encryption texts, long URLs.
    std::string long_url(600, 'u');
    // Message a has text forms and a start 60 seconds before its ctime. Message b keeps its fields
    // beside a null tdata. Message c has a ctime of 90, before its recording start of 100.
    script("GET", "/v1/message/cloud_list", 200, envelope(R"({"messages":[
             {"id":"a","tdata":{"ctime":4102444860,"cloud_info":{"cloud_id":"","ctime":4102444800},
              "image":{"url":")" + long_url + R"(","encrypt":"aes128"},"video":{"encrypt":"AES128","duration":"4"}}},
             {"id":"b","tdata":null,"ctime":160,"title":"flat","image":{},"video":{"encrypt":"none"},
              "cloud_info":{"cloud_id":"c9","ctime":100}},
             {"id":"c","tdata":{"ctime":90,"cloud_info":{"ctime":100},"image":{"encrypt":"AES256"},"video":{"encrypt":"chacha2"}}}],
             "nextid":"n+1"})"));
    // Room for exactly three messages is enough; the refusal begins when there are more messages
    // than elements.
    iot_video_message_item_t it[3];
    unsigned count = 3;
    char next[64];
    ASSERT_EQ(0, iot_video_get_message_list(PK, CAM1, CAM1_TOKEN, nullptr, next, it, &count));
    ASSERT_EQ(3u, count);
    EXPECT_STREQ("n+1", next);
    // This value exceeds 2147483647, so it would not survive a signed 32-bit field.
    EXPECT_EQ(4102444860LL, it[0].ctime);
    EXPECT_EQ(60, it[0].offset);
    EXPECT_STREQ("cam1_4102444860", it[0].cloud_id) << "an empty cloud_info id clears and falls back";
    // The 600 characters are cut to 511 plus the terminator. The call still succeeds, so the
    // shortening is not reported.
    EXPECT_EQ(std::string(511, 'u'), it[0].image_url);
    EXPECT_EQ(3, it[0].image_encrypt) << "lower case is another text";
    // Image and video number their encryption separately: "AES128" is 2 for a video, while for an
    // image 2 stands for "AES256".
    EXPECT_EQ(2, it[0].video_encrypt);
    EXPECT_EQ(4, it[0].duration);
    EXPECT_STREQ("flat", it[1].title) << "null tdata reads the element";
    EXPECT_STREQ("c9", it[1].cloud_id);
    EXPECT_EQ(60, it[1].offset);
    EXPECT_EQ(3, it[1].image_encrypt) << "missing encrypt in a present image";
    EXPECT_EQ(0, it[1].video_encrypt);
    EXPECT_EQ(2, it[2].image_encrypt);
    EXPECT_EQ(1, it[2].video_encrypt);
    // 90 - 100 would be -10; the offset stops at 0.
    EXPECT_EQ(0, it[2].offset) << "ctime before the recording start";

    script("GET", "/v1/message/cloud_list", 200, envelope(R"({"messages":[]})"));
    count = 3;
    // An empty list without a cursor leaves the buffer as it was, so a caller that loops on the
    // cursor has to clear it before the call.
    std::strcpy(next, "untouched");
    ASSERT_EQ(0, iot_video_get_message_list(PK, CAM1, CAM1_TOKEN, nullptr, next, it, &count));
    EXPECT_EQ(0u, count);
    EXPECT_STREQ("untouched", next);
}

TEST_F(IotVideo, PlayUrlLeadsToAPlayableRecording) {
    iot_video_play_data_t p{};
    ASSERT_EQ(0, iot_video_get_play_url(PK, CAM1, CAM1_TOKEN, "oss://iot-sim/clip_aes/m-1002", &p));
    EXPECT_EQ(3600, p.expire_time);
    std::string url = p.url;
    // This must hold before the base address is cut off below, since the cut goes by length alone.
    ASSERT_EQ(0u, url.rfind(sim_.base_url(), 0)) << url;
    EXPECT_EQ("oss%3A%2F%2Fiot-sim%2Fclip_aes%2Fm-1002",
              raw_value(last_request("/v1/oss/get_play_url")["query_string"].asString(), "url"));
    // The returned address is fetched as a player would fetch it, which shows that it leads to a
    // real playlist. The closing ENDLIST tag marks a finished recording and not a live stream.
    auto playlist = sim_.request("GET", url.substr(sim_.base_url().size()));
    ASSERT_EQ(200, playlist.status);
    EXPECT_NE(std::string::npos, playlist.body.find("#EXT-X-KEY:METHOD=AES-128"));
    EXPECT_NE(std::string::npos, playlist.body.find("#EXT-X-ENDLIST"));

    EXPECT_EQ(1502, iot_video_get_play_url(PK, CAM1, CAM1_TOKEN, "oss://elsewhere/x", &p));
}

TEST_F(IotVideo, MediaStreamFlvAndPrivate) {
    iot_media_stream_data_t m{};
    // The record is both input and output: flv selects which kind of stream is asked for before
    // url and time are filled in.
    m.flv = true;
    ASSERT_EQ(0, iot_video_get_media_info(PK, CAM1, CAM1_TOKEN, &m));
    EXPECT_EQ(sim_.base_url() + "/iot/media/live/live.flv", m.url);
    // The time is in milliseconds, hence the factor 1000, and five seconds of difference are
    // allowed.
    EXPECT_NEAR(static_cast<double>(time(nullptr)) * 1000.0, static_cast<double>(m.time), 5000.0);
    Json::Value r = last_request("/v2/gateway/iotapi/get_media_stream");
    EXPECT_EQ("POST", r["method"].asString());
    // The request is a POST, yet its parameters travel in the query and the body stays empty.
    EXPECT_EQ("", r["body"].asString());
    std::string qs = r["query_string"].asString();
    EXPECT_EQ("flv", raw_value(qs, "protocols"));
    EXPECT_EQ("%7B%22openid%22%3A%22fenro_null%22%7D", raw_value(qs, "extra"));
    EXPECT_EQ("0", raw_value(qs, "need_video"));
    EXPECT_EQ("<absent>", raw_value(qs, "video_env")) << "not a test host";
    std::string first_source = raw_value(qs, "source_id");
    EXPECT_EQ(36u, first_source.size());

    // With flv left false, url holds a JSON description in place of an address. Callers must look
    // at the flag they set before using the text.
    iot_media_stream_data_t p{};
    ASSERT_EQ(0, iot_video_get_media_info(PK, CAM1, CAM1_TOKEN, &p));
    Json::Value desc = parse(p.url);
    EXPECT_EQ("KV0000000001", desc["sn"].asString());
    std::string second_source =
        raw_value(last_request("/v2/gateway/iotapi/get_media_stream")["query_string"].asString(), "source_id");
    // The id sent in the query comes back in the description, which ties the stream to this one
    // request.
    EXPECT_EQ(second_source, desc["source_id"].asString());
    EXPECT_NE(first_source, second_source) << "a new source id per request";

    // The reply offers a private stream although flv was asked for. The call returns 5 instead of
    // switching kinds, and neither url nor time is touched.
    script("POST", "/v2/gateway/iotapi/get_media_stream", 200, envelope(R"({"private":{"a":1}})"));
    iot_media_stream_data_t f{};
    f.flv = true;
    std::strcpy(f.url, "kept");
    EXPECT_EQ(5, iot_video_get_media_info(PK, CAM1, CAM1_TOKEN, &f));
    EXPECT_STREQ("kept", f.url);
    EXPECT_EQ(0, f.time);
}

namespace {
// AES-128-CBC decryption with PKCS#7 padding; empty on failure.
std::string aes128_cbc_decrypt(const std::string& data, const unsigned char* key, const unsigned char* iv) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL's update call may write up to one block more than its input, hence the 16 extra
    // bytes. They also keep &out[0] valid for empty data.
    std::string out(data.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    // The steps stop at the first failure. The final step checks the padding, so a wrong key
    // normally fails there, and it writes behind the n1 bytes already produced.
    bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n1,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[n1]), &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return "";
    // Cuts the buffer to the bytes really written, which drops the padding and the spare block.
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}
}  // namespace

// The encrypted media that the messages point at opens with the keys the
// messages carry (what the player and the thumbnail loader rely on).
TEST_F(IotVideo, EncryptedMediaOpensWithTheMessageKeys) {
    iot_video_message_item_t m{};
    ASSERT_EQ(0, iot_video_get_message_info(PK, CAM1, CAM1_TOKEN, "m-1002", nullptr, &m));

    auto seg = sim_.request("GET", "/iot/media/clip_aes/seg000.ts");
    ASSERT_EQ(200, seg.status);
    unsigned char key[16], iv[16] = {0};
    // Two hex digits make one byte, so "1f" becomes 31 and the 32 digits fill the 16-byte key.
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<unsigned char>(std::stoi(std::string(m.video_secretkey + 2 * i, 2), nullptr, 16));
    std::string ts = aes128_cbc_decrypt(seg.body, key, iv);
    // One transport stream packet is 188 bytes long and starts with the sync byte 0x47, so a
    // readable first packet shows that the key fits.
    ASSERT_GE(ts.size(), 188u);
    EXPECT_EQ('\x47', ts[0]) << "an MPEG-TS packet";
    // One flipped key bit must spoil the result, which shows that the check above depends on the
    // key. The output is usually empty because the padding fails.
    key[0] ^= 1;
    std::string wrong = aes128_cbc_decrypt(seg.body, key, iv);
    EXPECT_TRUE(wrong.empty() || wrong[0] != '\x47');
    EXPECT_EQ(403, sim_.request("GET", "/iot/media/clip_aes/stream.key").status) << "the key comes with the message";

    std::string image_path = std::string(m.image_url).substr(sim_.base_url().size());
    auto img = sim_.request("GET", image_path);
    ASSERT_EQ(200, img.status);
    // Unlike the video key, the image key is taken as raw characters, and the same 16 bytes also
    // serve as the initialisation vector.
    const auto* k = reinterpret_cast<const unsigned char*>(m.image_secretkey);
    std::string jpeg = aes128_cbc_decrypt(img.body, k, k);
    ASSERT_GE(jpeg.size(), 2u);
    // A JPEG file begins with these two bytes.
    EXPECT_EQ("\xff\xd8", jpeg.substr(0, 2));
}

// Only a test host asked about the test device model gets "video_env". The
// host is reached through the simulator as an HTTP proxy, which records the
// request whatever host it names.
TEST(IotVideoEnv, TestHostAndTestModelAskForTheTestEnvironment) {
    orv_test::PlatformSim sim;
    ASSERT_TRUE(sim.start({"--modules", "iot_platform"})) << sim.last_error();
    ASSERT_EQ(0, iot_set_http_proxy("127.0.0.1", sim.http_port()));
    // A plain http host makes the proxy see the whole request with its query. With https it would
    // see a CONNECT line naming just the host and port.
    ASSERT_EQ(0, iot_set_host("http://api-test.iot.invalid"));
    iot_init_data_t d = init_data();
    ASSERT_EQ(0, iot_init(&d));
    // The order matters, because the replies are checked by position: the test model first, the
    // ordinary camera second.
    for (const char* pk : {"kvtest4g01", "kvcam01"}) {
        iot_media_stream_data_t m{};
        m.flv = true;
        // The result is ignored; what counts is the request that the proxy recorded.
        iot_video_get_media_info(pk, "cam", "tok", &m);
    }
    // This test has no fixture to restore the library, so it ends the session and clears the host
    // and proxy itself. Later tests would otherwise be sent to a simulator that is gone.
    iot_uninit();
    iot_set_host("");
    iot_set_http_proxy("", 8080);
    Json::Value reqs = parse(sim.requests())["requests"];
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("test", raw_value(reqs[0]["query_string"].asString(), "video_env"));
    EXPECT_EQ("<absent>", raw_value(reqs[1]["query_string"].asString(), "video_env"));
}

// Signed play addresses and stream addresses are credentials until they
// expire: the request and reply lines show them without their query.
TEST_F(IotVideo, SignedUrlsReachTheLogWithoutTheirQuery) {
    // Created before the first request so that both the request and the reply lines are captured.
    LogCapture log;
    script("GET", "/v1/oss/get_play_url", 200,
           envelope(R"({"url":"https://cdn.example/clip.m3u8?Expires=1&Signature=PLAYSIG42","expire_time":60})"));
    iot_video_play_data_t p{};
    // The clip address passed in carries a signature of its own, so the request line needs the
    // same care as the reply.
    ASSERT_EQ(0, iot_video_get_play_url(PK, CAM1, CAM1_TOKEN, "https://oss.example/m-1002.mp4?x-sig=CLIPSIG17", &p));
    EXPECT_STREQ("https://cdn.example/clip.m3u8?Expires=1&Signature=PLAYSIG42", p.url) << "the caller gets it whole";
    EXPECT_NE(std::string::npos,
              raw_value(last_request("/v1/oss/get_play_url")["query_string"].asString(), "url").find("CLIPSIG17"))
        << "and the platform receives it whole";

    // The reply also holds a private address with a token. The caller asked for flv and gets just
    // that address, but the token still must not appear in the log.
    script("POST", "/v2/gateway/iotapi/get_media_stream", 200,
           envelope(R"({"flv":"http://media.example/live.flv?token=STREAMTOK93",
                        "private":{"relay":"rtmp://relay.example/a?auth=RELAYTOK55"}})"));
    iot_media_stream_data_t m{};
    m.flv = true;
    ASSERT_EQ(0, iot_video_get_media_info(PK, CAM1, CAM1_TOKEN, &m));
    EXPECT_STREQ("http://media.example/live.flv?token=STREAMTOK93", m.url);

    // These checks keep the search below meaningful: with nothing logged, it would pass without
    // proving anything.
    EXPECT_TRUE(log.any_contains("https://cdn.example/clip.m3u8")) << "the address itself is still shown";
    EXPECT_TRUE(log.any_contains("http://media.example/live.flv"));
    // In the request line the address is percent-encoded, so its query has to be removed there as
    // well, where it does not begin with a plain question mark.
    EXPECT_TRUE(log.any_contains("https%3A%2F%2Foss.example%2Fm-1002.mp4"));
    for (const auto& line : log.lines())
        for (const char* secret : {"PLAYSIG42", "CLIPSIG17", "STREAMTOK93", "RELAYTOK55"})
            EXPECT_EQ(std::string::npos, line.find(secret)) << secret << " in: " << line;
}
