// The worker's file and web tasks against the simulator: downloads that
// carry the session cookies only to the platform's https hosts, the product
// capabilities file, feedback, the cloud document and the log and crash
// uploads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "common/net/http.h"
#include "common/utils/file_utils.h"
#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/cloud_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/log_upload.h"
#include "orv/net/orv_api.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

// The query expected in FeedbackForm spells this value out again, so the two must change together.
const char* const kFeedbackChannel = "0a1b2c3d4e5f6071";
const char* const kFeedbackSecret = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Writes the answer as JSON on one line and hands it to the given simulator. A failed ASSERT
// leaves only this helper, not the test that called it.
void script_on(orv_test::PlatformSim& s, const Json::Value& v) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    ASSERT_TRUE(s.script(Json::writeString(w, v)));
}

// Runs the worker against two simulators: the one behind sim(), reached over plain http, and a TLS
// one shared by the whole suite. Settings and account are process-wide singletons, so SetUp fills
// them again for each test, while files go to a temporary folder of the test's own.
class WorkerFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tls_ = new orv_test::PlatformSim();
        // No assertion here: a fatal failure in SetUpTestSuite makes
        // googletest skip the suite; SetUp fails each test instead.
        if (tls_->start({"--tls", "--modules", "orv_web"})) zentoc::http::set_ca_file(tls_->ca_file().c_str());
    }
    // The CA file setting is global to the http code, so it is taken back before the simulator
    // whose file it names is deleted.
    static void TearDownTestSuite() {
        zentoc::http::set_ca_file(nullptr);
        delete tls_;
        tls_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(tls_->running()) << "platform simulator (TLS): " << tls_->last_error();
        sim();
        reset_sim();
        tls_->reset();
        app_config_t* cfg = app_config_t::instance();
        // The reserved .invalid domain never resolves, so a stray API call fails instead of
        // leaving the machine.
        cfg->platform.api_host = "https://api.platform.invalid";
        // This makes the TLS simulator the platform's web host, so its https address is one that
        // gets the cookies. Tests of plain web documents point web_host at sim() instead.
        cfg->platform.web_host = tls_->https_base_url();
        cfg->platform.account_web_host = "";
        cfg->platform.app_data_path = dir_.path();
        cfg->feedback.service_url = sim().base_url() + "/feedback";
        cfg->feedback.channel_id = kFeedbackChannel;
        cfg->feedback.signing_secret = kFeedbackSecret;
        acount* a = acount::instance();
        a->set_qid(kQid);
        a->set_q(kQ);
        a->set_t(kT);
        a->set_access_token("access-token-secret");
        api_.reset(new orv_api());
        // Comes last because it needs the worker that the new api_ owns as well as the filled
        // settings and account.
        connect_worker_to_settings(w(), cfg, a);
    }
    // The api goes first, while the account and the upload function its worker uses are still in
    // place. Both are global, so they are reset to keep one test's state out of the next.
    void TearDown() override {
        api_.reset();
        acount::instance()->clear();
        set_log_upload_function(nullptr);
    }
    orv_worker* w() { return api_->worker(); }

    // Sends the request through the api's signal and waits for the worker's answer. The catcher is
    // set up before the emit so that a quick answer cannot be missed. The result is null if no
    // answer came.
    std::shared_ptr<orv_data<std::pair<std::string, std::string>>> download(const std::string& url,
                                                                            const std::string& file, bool cache) {
        auto c = catch_signal(w(), &orv_worker::download_file_finished);
        emit api_->download_file(url, dir_.path(), file, cache);
        EXPECT_TRUE(c->wait());
        return c->count() ? c->result() : nullptr;
    }
    // Gives the cookie header of the one request made for the path. Any other number of requests
    // yields a text such as "<0 requests>", so a test that expects "" cannot pass just because
    // nothing was sent.
    static std::string cookie_of(orv_test::PlatformSim& s, const std::string& path) {
        const Json::Value r = parse(s.requests(path))["requests"];
        if (r.size() != 1) return "<" + std::to_string(r.size()) + " requests>";
        return r[0]["headers"].get("cookie", "").asString();
    }
    // Runs one capabilities request and returns what product.json holds afterwards, so a caller
    // can compare the delivered records with the file left on disk.
    std::string product_run(int* err_no, size_t* count) {
        auto c = catch_signal(w(), &orv_worker::product_get_support_list_finished);
        emit api_->product_get_support_list();
        EXPECT_TRUE(c->wait());
        *err_no = c->result()->err_no;
        *count = c->result()->data.size();
        return read_file(dir_.path() + "/product.json");
    }

    static orv_test::PlatformSim* tls_;
    TempDir dir_;
    std::unique_ptr<orv_api> api_;
};

orv_test::PlatformSim* WorkerFiles::tls_ = nullptr;

}  // namespace

// The cookies (and the access token in them) reach only https addresses of
// the platform's hosts; a redirect away loses them; failures report 1 and
// leave no temporary file behind.
TEST_F(WorkerFiles, DownloadCookiesOnlyToThePlatform) {
    const std::string own = tls_->https_base_url();
    auto r = download(own + "/web/files/a.bin", "a.bin", true);
    ASSERT_EQ(0, r->err_no) << r->err_msg;
    EXPECT_EQ(dir_.path() + "/a.bin", r->data.second);
    EXPECT_EQ("file:a.bin", read_file(dir_.path() + "/a.bin"));
    EXPECT_FALSE(file_exists((dir_.path() + "/a.bin.tmp").c_str()));
    const std::string cookie = cookie_of(*tls_, "/web/files/a.bin");
    EXPECT_NE(std::string::npos, cookie.find(std::string("Q=") + kQ + ";")) << cookie;
    EXPECT_NE(std::string::npos, cookie.find("usid=access-token-secret;")) << cookie;
    EXPECT_NE(std::string::npos, cookie.find(std::string("qid=") + kQid + ";")) << cookie;

    // Cached: no request.
    r = download(own + "/web/files/a.bin", "a.bin", true);
    EXPECT_EQ(0, r->err_no);
    EXPECT_EQ(1, parse(tls_->requests("/web/files/a.bin"))["count"].asInt());

    // The second address is the same TLS server and port under the name localhost, so the host
    // name alone decides that no cookies are sent.
    const struct {
        std::string url;
        const char* path;
        orv_test::PlatformSim* server;
    } foreign[] = {
        {sim().base_url() + "/web/files/plain.bin", "/web/files/plain.bin", &sim()},  // not https
        {"https://localhost:" + std::to_string(tls_->https_port()) + "/web/files/other.bin", "/web/files/other.bin",
         tls_},  // another host name
    };
    reset_sim();
    for (const auto& f : foreign) {
        r = download(f.url, get_file_name(f.url), false);
        EXPECT_EQ(0, r->err_no) << f.url;
        EXPECT_EQ("", cookie_of(*f.server, f.path)) << f.url;
    }

    // The first hop is the platform's own host and gets the cookies. The Location leads to
    // localhost, where the same transfer must go on without them and still deliver the file.
    Json::Value redirect;
    redirect["path"] = "/web/redir";
    redirect["status"] = 302;
    redirect["headers"]["Location"] = "https://localhost:" + std::to_string(tls_->https_port()) + "/web/files/c.bin";
    script_on(*tls_, redirect);
    r = download(own + "/web/redir", "c.bin", false);
    EXPECT_EQ(0, r->err_no);
    EXPECT_EQ("file:c.bin", read_file(dir_.path() + "/c.bin"));
    EXPECT_NE(std::string::npos, cookie_of(*tls_, "/web/redir").find("usid="));
    EXPECT_EQ("", cookie_of(*tls_, "/web/files/c.bin"));

    // Failures: a missing file, empty arguments, a target that cannot be
    // replaced.
    write_text(dir_.path() + "/old.bin", "old");
    // An old.bin is already in the folder, so the 404 must neither overwrite it nor leave a
    // partial download beside it.
    Json::Value missing;
    missing["path"] = "/web/files/old.bin";
    missing["status"] = 404;
    script_on(*tls_, missing);
    r = download(own + "/web/files/old.bin", "old.bin", false);
    EXPECT_EQ(1, r->err_no);
    EXPECT_EQ("old", read_file(dir_.path() + "/old.bin"));
    EXPECT_FALSE(file_exists((dir_.path() + "/old.bin.tmp").c_str()));
    // An empty file name is reported as 2, apart from the 1 of a failed transfer.
    r = download(own + "/web/files/x.bin", "", false);
    EXPECT_EQ(2, r->err_no);
    // busy.bin becomes a folder with another folder in it, which a file cannot replace. The server
    // does answer, so the failure falls in the last step, when the temporary file should take its
    // final name.
    make_dirs((dir_.path() + "/busy.bin/inner/").c_str());
    r = download(own + "/web/files/busy.bin", "busy.bin", false);
    EXPECT_EQ(1, r->err_no);
    EXPECT_FALSE(file_exists((dir_.path() + "/busy.bin.tmp").c_str()));
}

// "product.json" is replaced only by a whole capabilities document; other
// answers leave it, and the records of the file are delivered.
TEST_F(WorkerFiles, ProductFileReplacedOnlyByAValidDocument) {
    app_config_t::instance()->platform.web_host = sim().base_url();
    const std::string file = dir_.path() + "/product.json";
    int err = -1;
    size_t count = 0;

    // No file, no answer.
    Json::Value down;
    down["path"] = "/cms/data/camera_capabilities.json";
    down["status"] = 500;
    script(down);
    product_run(&err, &count);
    EXPECT_EQ(1, err);
    EXPECT_EQ(0u, count);

    // The file knows one product the server does not, and the server sends three, so 3 + 1 = 4
    // records are delivered. The file itself then takes the server's document alone, which is why
    // old_only is gone from it.
    write_text(file, R"({"old_only": {"product_name": "Old"}, "pk_cam01": {"ptz_capability": 0}})");
    const std::string good = product_run(&err, &count);
    EXPECT_EQ(0, err);
    EXPECT_EQ(4u, count);  // three from the server, one only the file knew
    EXPECT_TRUE(parse(good).isMember("pk_dual"));
    EXPECT_FALSE(parse(good).isMember("old_only"));

    // The answers fail at different points: an error status with a JSON body, a body that is no
    // JSON, valid JSON that is an array instead of an object, and a malformed reply.
    const char* const bad[] = {
        R"({"path": "/cms/data/camera_capabilities.json", "status": 401, "body": {"code": 401}})",
        R"({"path": "/cms/data/camera_capabilities.json", "status": 200, "body": "<html>not json</html>"})",
        R"({"path": "/cms/data/camera_capabilities.json", "status": 200, "body": [1, 2]})",
        R"({"path": "/cms/data/camera_capabilities.json", "status": 200, "fault": "malformed"})",
    };
    // Each bad answer must leave the file equal to the good document. The run still reports 0
    // because the file's records are delivered, now three since old_only was dropped with the
    // earlier replacement.
    for (const char* s : bad) {
        ASSERT_TRUE(sim().script(s));
        EXPECT_EQ(good, product_run(&err, &count)) << s;
        EXPECT_EQ(0, err);
        EXPECT_EQ(3u, count);
    }
    // Only the file itself is left in the folder.
    int entries = 0;
    // The lambda captures nothing, so the counter travels through the void pointer. A temporary
    // file left behind would make the count 2.
    walk_dir(
        dir_.path().c_str(), [](const char*, bool, void* n) { return ++*static_cast<int*>(n) > 0; }, &entries);
    EXPECT_EQ(1, entries);
}

TEST_F(WorkerFiles, FeedbackForm) {
    auto c = catch_signal(w(), &orv_worker::feedback_finished);
    // Only the address matters: it must come back unchanged as the context of the result.
    int ctx = 0;
    emit api_->feedback("a b&c", "pc_feedback", "It froze & quit", &ctx);
    ASSERT_TRUE(c->wait());
    EXPECT_EQ(0, c->result()->err_no) << c->result()->err_msg;
    EXPECT_EQ(&ctx, c->result()->context);
    const Json::Value r = requests("/feedback")[0];
    const std::string q = r["query_string"].asString();
    // The parameters stand in alphabetical order, with a space sent as + and & as %26. The check
    // stops at sign= because the signature changes with the time, and the later parts are searched
    // for on their own.
    EXPECT_EQ(0u,
              q.find("channel_id=0a1b2c3d4e5f6071&contact=a+b%26c&content=It+froze+%26+quit&model=PC&qid=10001&sign="))
        << q;
    const size_t tag = q.find("&tag=pc_feedback&unix_time=");
    EXPECT_NE(std::string::npos, tag) << q;
    EXPECT_NE(std::string::npos, q.find("&version=", tag)) << q;
    EXPECT_EQ("application/json", r["headers"]["content-type"].asString());

    emit api_->feedback("a b&c", "pc_feedback", "It froze & quit", &ctx);  // repeated
    // The catcher counts all signals since it was made, so the second answer is awaited as a total
    // of two.
    ASSERT_TRUE(c->wait(2));
    EXPECT_EQ(14, c->result()->err_no);
    EXPECT_EQ(orv_err_msg(14), c->result()->err_msg);

    const struct {
        const char* script;
        int err_no;
    } failures[] = {
        {R"({"path": "/feedback", "status": 503})", 5},
        {R"({"path": "/feedback", "status": 200, "body": "thanks"})", 6},
    };
    // Both rounds send the same text, yet the second gets 6 and not the 14 of a repeat: a send
    // that failed does not count as sent before.
    for (const auto& f : failures) {
        ASSERT_TRUE(sim().script(f.script));
        const size_t n = c->count();
        emit api_->feedback("x", "t", "y");
        ASSERT_TRUE(c->wait(n + 1));
        EXPECT_EQ(f.err_no, c->result()->err_no) << f.script;
    }
    // Without a signing secret the signature is empty.
    EXPECT_EQ("", feedback_sign(kFeedbackChannel, "", "1700000000"));
}

TEST_F(WorkerFiles, CloudDocument) {
    app_config_t::instance()->platform.web_host = sim().base_url();
    cloud_config_t cloud(api_.get());
    auto changed = catch_signal(&cloud, &cloud_config_t::cloud_changed);
    auto failed = catch_signal(&cloud, &cloud_config_t::get_cloud_async_failed);
    cloud.cloud_async();
    ASSERT_TRUE(changed->wait());
    ASSERT_TRUE(cloud.get_car("SN000002"));
    EXPECT_EQ(1, cloud.get_car("SN000002")->count);  // given as text
    EXPECT_EQ(3, cloud.get_car("SN000001")->count);
    EXPECT_FALSE(cloud.get_car(nullptr));

    // Here car is an object where a list is expected. The transfer itself worked, so the failure
    // signal carries 0, while the 502 below carries 5. Neither replaces the entries already held.
    ASSERT_TRUE(sim().script(R"({"path": "/app/config.json", "body": {"car": {"sn": "SN9"}}})"));
    cloud.cloud_async();
    ASSERT_TRUE(failed->wait());
    EXPECT_EQ(0, std::get<0>(failed->last()));
    EXPECT_TRUE(cloud.get_car("SN000001"));  // kept
    ASSERT_TRUE(sim().script(R"({"path": "/app/config.json", "status": 502})"));
    cloud.cloud_async();
    ASSERT_TRUE(failed->wait(2));
    EXPECT_EQ(5, std::get<0>(failed->last()));

    // A parsed document replaces the whole set, so SN000001 is gone. Of two entries with the same
    // sn the later one wins, giving A the count 2, and an entry without sn is found under the
    // empty string.
    EXPECT_TRUE(cloud.parse(R"({"car": [{"sn": "A", "count": 1}, {"sn": "A", "count": 2}, {"count": 7}]})"));
    EXPECT_EQ(2, cloud.get_car("A")->count);
    EXPECT_EQ(7, cloud.get_car("")->count);
    EXPECT_FALSE(cloud.get_car("SN000001"));
    EXPECT_FALSE(cloud.parse("not json"));
}

// The log folder is zipped and handed to the uploader once at a time; the
// copies are removed afterwards. A crash dump is removed once its upload
// worked; one whose upload failed stays for the next start.
TEST_F(WorkerFiles, LogAndCrashUploads) {
    const std::string logs = dir_.path() + "/log";
    make_dirs((logs + "/sub/").c_str());
    write_text(logs + "/a.log", "first log line\n");
    write_text(logs + "/sub/b.log", "second\n");

    // Guards calls and archive, which the upload function fills on another thread while the test
    // reads them.
    std::mutex m;
    std::vector<std::string> calls;
    std::string archive;
    std::atomic<bool> release{false};
    // Stands in for the uploader and notes its arguments. A log upload is then held until release
    // is set, for at most 500 x 2 ms, about a second, so a failing test cannot hang the worker for
    // good.
    set_log_upload_function([&](const char* path, const char* ext, const char* module, const char* reqid, int t) {
        {
            // The lock ends with this block, before the wait below. Held any longer, it would
            // block the test's own look at calls while the upload is kept busy.
            std::lock_guard<std::mutex> lk(m);
            calls.push_back(std::string(ext) + "|" + module + "|" + (reqid ? reqid : "<null>") + "|" +
                            std::to_string(t) + "|" + get_file_name(path));
            // The archive has to be read during the call, because it is removed once the upload is
            // over.
            if (std::string(module) == "log") archive = read_file(path);
        }
        for (int i = 0; i < 500 && std::string(module) == "log" && !release.load(); ++i) QThread::msleep(2);
        return std::string(module) == "crash" && std::string(path).find("b.dmp") != std::string::npos ? 5 : 0;
    });
    clear_log();
    emit api_->upload_log(logs, "uuid-1");
    // The second request may go out only when the first is inside the uploader; otherwise it might
    // not meet a busy one.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(m);
        return !calls.empty();
    }));
    emit api_->upload_log(logs, "uuid-2");
    auto has_line = [](const std::string& text) {
        for (const auto& l : log_lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return has_line("log upload busy"); }));
    release = true;
    ASSERT_TRUE(wait_until([&] { return has_line("log upload ok"); }));
    // A success is no error.
    for (const auto& l : log_lines()) {
        if (l.find("log upload ok") != std::string::npos) {
            EXPECT_NE(std::string::npos, l.find("LOG_INFO ")) << l;
        }
    }
    ASSERT_TRUE(wait_until([&] { return !file_exists((dir_.path() + "/log.zip").c_str()); }));
    EXPECT_FALSE(file_exists((logs + "_tmp").c_str()));
    {
        std::lock_guard<std::mutex> lk(m);
        // A single call shows that the second request was turned down and not queued for later.
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ("zip|log|uuid-1|30|log.zip", calls[0]);
        // A zip file begins with these four bytes. The entry sub/b.log shows that subfolders are
        // packed with their relative path.
        EXPECT_EQ(0u, archive.find("PK\x03\x04"));
        EXPECT_NE(std::string::npos, archive.find("a.log"));
        EXPECT_NE(std::string::npos, archive.find("sub/b.log"));
        calls.clear();
    }

    // Without the support library the upload fails, and says so.
    set_log_upload_function(nullptr);
    emit api_->upload_log(logs, "uuid-3");
    ASSERT_TRUE(wait_until([&] { return has_line("log upload failed, ret=9"); }));

    const std::string crash = dir_.path() + "/crash";
    make_dirs((crash + "/sub/").c_str());
    // Two dumps, one of them in a subfolder, a file ending in .dmp.old, and one file that is no
    // dump and must be left alone.
    for (const char* f : {"/a.dmp", "/sub/b.dmp", "/x.dmp.old", "/keep.txt"}) write_text(crash + f, "dump");
    set_log_upload_function([&](const char* path, const char* ext, const char* module, const char*, int t) {
        std::lock_guard<std::mutex> lk(m);
        calls.push_back(std::string(ext) + "|" + module + "|" + std::to_string(t) + "|" + get_file_name(path));
        return std::string(path).find("b.dmp") != std::string::npos ? 5 : 0;
    });
    emit api_->upload_crash(crash);
    // Both outcomes are awaited, so the checks do not depend on the order in which the folder is
    // walked.
    ASSERT_TRUE(wait_until([&] { return !file_exists((crash + "/x.dmp.old").c_str()); }));
    ASSERT_TRUE(wait_until([&] { return has_line("crash upload failed, file=b.dmp, ret=5"); }));
    EXPECT_FALSE(file_exists((crash + "/a.dmp").c_str()));
    EXPECT_TRUE(file_exists((crash + "/sub/b.dmp").c_str()));
    EXPECT_EQ("dump", read_file(crash + "/sub/b.dmp"));
    EXPECT_TRUE(file_exists((crash + "/keep.txt").c_str()));
    std::lock_guard<std::mutex> lk(m);
    // Four files but three calls: the two dumps and x.dmp.old are handed over, keep.txt is not.
    EXPECT_EQ(3u, calls.size());
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "dmp|crash|60|a.dmp"));
}
