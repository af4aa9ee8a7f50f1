// Signing of the three object stores against fixed vectors (the simulator's
// stores check the same vectors in Python), the encoding and date helpers,
// and the refusals that never reach the network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/maint/oss_module.h"

namespace {

// The primitives and the three signing schemes are checked by calling pure helpers with fixed
// inputs and comparing every intermediate text or digest with a known value. The module itself is
// then driven through its process-wide instance: xk_oss_init registers on_done, task() builds an
// upload event, put_file refuses it, and on_done copies the result into the global g_done for the
// test to read. That last test needs its order kept, with init before any put_file, g_done reset
// before each call and xk_oss_cleanup at the end.
const std::string kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

TEST(OssPrimitives, UrlEncodeBase64AndDates) {
    char out[256];
    const std::string in = "a b&c=d%e/f+g:h?i~\xc3\xa9\t";
    // The encoder leaves ':', '?' and '~' as they are, while '/' and a literal '%' are escaped.
    // Bytes above 0x7F and control characters are escaped one byte at a time with upper-case hex
    // digits, so the tab becomes %09.
    xkbase_url_encode(in.c_str(), out, sizeof(out));
    EXPECT_STREQ("a%20b%26c%3Dd%25e%2Ff%2Bg:h?i~%C3%A9%09", out);
    // Stops when fewer than four bytes of room remain.
    char small[6];
    // Worked through: 'a' and 'b' leave 4 of the 6 bytes, which is just enough for "%2F" and the
    // terminator. That leaves 1 byte, so 'c' is dropped. The result is the written length, 5,
    // without the terminator.
    EXPECT_EQ(5, xkbase_url_encode("ab/c", small, sizeof(small)));
    EXPECT_STREQ("ab%2F", small);

    char b64[64];
    // Seven bytes are two full groups of three plus one byte over, so the text has 12 characters
    // and ends in two padding signs.
    xkbase_base64_encode(b64, reinterpret_cast<const unsigned char*>("hello!?"), 7);
    EXPECT_STREQ("aGVsbG8hPw==", b64);
    unsigned char raw[64];
    EXPECT_EQ(7, xkbase_base64_decode(raw, b64));
    EXPECT_EQ("hello!?", std::string(reinterpret_cast<char*>(raw), 7));

    struct DateCase {
        int64_t t;
        const char* http;
        const char* date;
        const char* time;
    };
    // The second case is the last second of a leap day, so a wrong leap rule or any shift into
    // local time would change the date as well as the hour.
    for (const DateCase& c : {DateCase{1700000000, "Tue, 14 Nov 2023 22:13:20 GMT", "20231114", "221320"},
                              DateCase{1709251199, "Thu, 29 Feb 2024 23:59:59 GMT", "20240229", "235959"}}) {
        EXPECT_EQ(c.http, xk_spy_oss::http_date(c.t));
        std::string d, t;
        xk_spy_oss::amz_date_time(c.t, &d, &t);
        EXPECT_EQ(c.date, d);
        EXPECT_EQ(c.time, t);
    }
}

TEST(OssPrimitives, ServerTimeOverride) {
    xkbase_set_server_time(1700000000);
    EXPECT_EQ(1700000000, xkbase_now());
    xkbase_set_server_time(-5);  // ignored
    EXPECT_EQ(1700000000, xkbase_now());
    // Zero drops the override and brings back the real clock. The override outlives the test that
    // sets it, so leaving it set would carry over into later tests of this process.
    xkbase_set_server_time(0);
    EXPECT_GT(xkbase_now(), 1700000000);
}

TEST(OssSigning, AliyunVectors) {
    struct Case {
        const char* token;
        int64_t expires;
        const char* signature;
    };
    // The last case differs from the first by four seconds of expiry alone, and the second by its
    // missing token, so both values must take part in the signature.
    for (const Case& c :
         {Case{"tok", 1700007200, "fn834VWQmCsPzqzp7N44/wTSN3A="}, Case{"", 1700007200, "pVrecSZjONIYd2Nxkhr6P66MIwg="},
          Case{"CAIS+abc/def==", 1700007200, "Sgf4g1xtgGi/2IetwEXLeAjNXQM="},
          Case{"tok", 1700007204, "gF/Hp0U+RHXzWyNyNqdzP01hoa8="}}) {
        const std::string sts =
            xk_spy_oss::ali_string_to_sign("application/octet-stream", c.expires, "bkt", "logs/a.zip", c.token);
        EXPECT_EQ(c.signature, xk_spy_oss::ali_signature("secret", sts)) << c.token;
    }
    EXPECT_EQ("PUT\n\napplication/octet-stream\n1700007200\n/bkt/logs/a.zip?security-token=tok",
              xk_spy_oss::ali_string_to_sign("application/octet-stream", 1700007200, "bkt", "logs/a.zip", "tok"));
    EXPECT_EQ("PUT\n\napplication/octet-stream\n1700007200\n/bkt/logs/a.zip",
              xk_spy_oss::ali_string_to_sign("application/octet-stream", 1700007200, "bkt", "logs/a.zip", ""));
    // The signature is Base64 and has to be escaped for the query: its '/' becomes %2F and its
    // closing '=' becomes %3D.
    EXPECT_EQ(
        "https://bkt.oss-cn-hangzhou.aliyuncs.com/logs/a.zip?security-token=tok&OSSAccessKeyId=STS.testid&"
        "Expires=1700007200&Signature=fn834VWQmCsPzqzp7N44%2FwTSN3A%3D",
        xk_spy_oss::ali_url("bkt", "oss-cn-hangzhou.aliyuncs.com", "logs/a.zip", "tok", "STS.testid", 1700007200,
                            "fn834VWQmCsPzqzp7N44/wTSN3A="));
    const std::string url =
        xk_spy_oss::ali_url("bkt", "oss-cn-hangzhou.aliyuncs.com", "logs/a.zip", "CAIS+abc/def==", "STS.testid",
                            1700007200, "Sgf4g1xtgGi/2IetwEXLeAjNXQM=");
    // The token is signed raw but sent escaped. An unescaped '+' could be read as a space by the
    // receiver, and the signature would no longer match.
    EXPECT_NE(std::string::npos, url.find("security-token=CAIS%2Babc%2Fdef%3D%3D&"));
    EXPECT_EQ(std::string::npos, xk_spy_oss::ali_url("bkt", "e", "k", "", "id", 1, "s").find("security-token"));
}

TEST(OssSigning, SigV4Vectors) {
    struct Case {
        const char* name;
        std::string secret, host, key, token, date, time, region, creq_hash, signing_key, signature;
    };
    // A and B differ only in the token. Their signing key is the same because it is derived from
    // secret, date and region, while the request hash and the signature change.
    const std::vector<Case> cases = {
        {"A", kSecret, "bkt.s3.eu-west-1.amazonaws.com", "logs/a.zip", "tok", "20231114", "221320", "eu-west-1",
         "2327f31f486523babd8faac23c2968401d05912a4c771578e96459b4a33db68b",
         "a278001d5eefa15e6ec20daa8ce9f2edecf21a8355a73ef2701363d7e3a6ebe0",
         "f1f363fd4e52097803a3808b980609d0162433d6bbabba8c684488b389f3c78f"},
        {"B", kSecret, "bkt.s3.eu-west-1.amazonaws.com", "logs/a.zip", "", "20231114", "221320", "eu-west-1",
         "8c069b6768781ec6d716ab94918b958fea5c94eafa23bd3f22729e4dd34bbe14",
         "a278001d5eefa15e6ec20daa8ce9f2edecf21a8355a73ef2701363d7e3a6ebe0",
         "67e0ce86150cbbe5e961a846c28dabad7486528080d5e040d8e2e666c6e21124"},
        {"C", "storesecret", "logbkt.zone-a.store.test", "logs/2023/11/a.zip", "FwoGZXIvYXdzEJr//token+with/slash=",
         "20240229", "235959", "zone-a", "3eeac82b76e12bc671d2dd1f7407253e3491e034a5cf652e90b8df6a55af4b1e",
         "dc280b82a0d965a71518f3199f6a10a62e3790385d15ea822bcdb98d31b494f9",
         "b6759a5a92360b00df8ca9c3c066f23660bf67bcdeb1fb69b98ea93c31e33498"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string amz = c.date + "T" + c.time + "Z";
        const std::string creq = xk_spy_oss::aws_canonical_request(c.host, c.key, amz, c.token);
        // Request hash, signing key and signature are compared separately, so the first mismatch
        // shows which stage went wrong.
        EXPECT_EQ(c.creq_hash, xk_spy_oss::sha256_hex(creq));
        EXPECT_EQ(c.signing_key, xk_spy_oss::aws_signing_key_hex(c.secret, c.date, c.region));
        const std::string sts = xk_spy_oss::aws_string_to_sign(amz, c.date, c.region, creq);
        EXPECT_EQ(c.signature, xk_spy_oss::aws_signature(c.secret, c.date, c.region, sts));
    }
    // The empty line after the path is the empty query string. Header names are in sorted order
    // and listed again as signed headers, and the body is left out of the signature through
    // UNSIGNED-PAYLOAD.
    EXPECT_EQ(
        "PUT\n/logs/a.zip\n\nhost:bkt.s3.eu-west-1.amazonaws.com\nx-amz-content-sha256:UNSIGNED-PAYLOAD\n"
        "x-amz-date:20231114T221320Z\nx-amz-security-token:tok\n\nhost;x-amz-content-sha256;x-amz-date;"
        "x-amz-security-token\nUNSIGNED-PAYLOAD",
        xk_spy_oss::aws_canonical_request("bkt.s3.eu-west-1.amazonaws.com", "logs/a.zip", "20231114T221320Z", "tok"));
}

TEST(OssSigning, RegionRule) {
    struct Case {
        int provider;
        const char* endpoint;
        bool ok;
        const char* region;
    };
    // The region is what remains once the provider's domain suffix, and for provider 3 the leading
    // "s3.", are taken away. "s3.amazonaws.com" leaves no region, and "store.test" lacks the dot
    // that ".store.test" begins with.
    for (const Case& c : {Case{3, "s3.eu-west-1.amazonaws.com", true, "eu-west-1"},
                          Case{3, "s3.amazonaws.com", false, ""}, Case{3, "oss-cn-hangzhou.aliyuncs.com", false, ""},
                          Case{1, "zone-a.store.test", true, "zone-a"}, Case{1, "store.test", false, ""}}) {
        std::string region;
        EXPECT_EQ(c.ok, xk_spy_oss::endpoint_region(c.provider, c.endpoint, ".amazonaws.com", ".store.test", &region))
            << c.endpoint;
        if (c.ok) {
            EXPECT_EQ(c.region, region);
        }
    }
}

struct Completion {
    int calls = 0;
    // Starts at a value that none of the expected callbacks deliver, so a callback that did not
    // run cannot pass for one that did.
    int err_no = -1;
    std::string err_msg, file;
    bool has_uri = false;
};
Completion g_done;

// Copies the texts instead of keeping the pointers, and turns null into an empty string because a
// std::string must not be built from null.
void on_done(int, int, const xk_oss_result_t* r, int) {
    ++g_done.calls;
    g_done.err_no = r->err_no;
    g_done.err_msg = r->err_msg ? r->err_msg : "";
    g_done.file = r->local_file ? r->local_file : "";
    g_done.has_uri = r->uri != nullptr;
}

// The event is on the heap because put_file takes it over for the providers it knows; the tests
// free only the one with the unknown provider.
COssPutFileEvent* task(int provider, const char* endpoint, const char* file) {
    COssPutFileEvent* t = new COssPutFileEvent();
    t->provider = provider;
    t->endpoint = endpoint;
    t->access_key_id = "id";
    t->access_key_secret = "secret";
    t->bucket = "bkt";
    t->object_key = "logs/a.zip";
    t->local_file = file;
    t->content_type = "application/octet-stream";
    t->timeout = 5;
    return t;
}

TEST(OssModule, IllegalEndpointsMissingFilesAndUnknownProviders) {
    xk_oss_init_param_t p{};
    // The zeroed parameters have no callback, which is refused like null parameters. Neither
    // refusal counts as an init, since the next call still succeeds.
    EXPECT_EQ(1, xk_oss_init(&p));
    EXPECT_EQ(1, xk_oss_init(nullptr));
    p.callback = on_done;
    ASSERT_EQ(0, xk_oss_init(&p));
    EXPECT_EQ(-1, xk_oss_init(&p));  // a second init
    xk_oss_set_domains(".amazonaws.com", ".store.test");

    struct Case {
        int provider;
        const char* endpoint;
    };
    for (const Case& c : {Case{3, "s3.amazonaws.com"}, Case{3, "oss-cn-hangzhou.aliyuncs.com"}, Case{1, "store.test"},
                          Case{4, "oss.example.com"}}) {
        g_done = Completion();
        EXPECT_EQ(1, COssModule::instance()->put_file(task(c.provider, c.endpoint, "/tmp/x.zip"))) << c.endpoint;
        EXPECT_EQ(1, g_done.calls);
        EXPECT_EQ(1, g_done.err_no);
        EXPECT_EQ("no-legal oss_endpoint", g_done.err_msg);
        EXPECT_EQ("/tmp/x.zip", g_done.file);
        EXPECT_FALSE(g_done.has_uri);
    }
    g_done = Completion();
    // The endpoint is acceptable here, so the task gets as far as the missing file and fails with
    // other codes than an illegal endpoint: -1 returned and 4 reported.
    EXPECT_EQ(-1, COssModule::instance()->put_file(task(2, "oss-cn-hangzhou.aliyuncs.com", "/nonexistent/a.zip")));
    EXPECT_EQ(4, g_done.err_no);
    EXPECT_EQ("upload failed", g_done.err_msg);

    g_done = Completion();
    COssPutFileEvent* unknown = task(7, "x", "/tmp/x.zip");
    EXPECT_EQ(-1, COssModule::instance()->put_file(unknown));
    EXPECT_EQ(0, g_done.calls);
    delete unknown;  // stays the caller's
    EXPECT_EQ(0, xk_oss_cleanup());
}

}  // namespace
