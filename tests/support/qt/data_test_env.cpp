/*
 * Holds the process-wide state behind the data-layer tests: one simulator, one list of captured
 * log lines and one list of signal arrivals. The first sim() call starts the simulator and points
 * both client libraries at its address; the helpers for scripts, requests and push messages go
 * through sim(), so they start it too. Library lines pass through forward_library_line() into the
 * program's logger, and from there to capture_line() once start_log_capture() has run. stop_sim()
 * undoes the set-up, after which a new sim() call begins again.
 */
#include "data_test_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "iotlink.h"
#include "orv/config/app_config.h"
#include "orvapi.h"

namespace data_test {

namespace {

std::unique_ptr<orv_test::PlatformSim> g_sim;
// Guards g_log, which the logger's callback appends to while tests copy or clear it.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

int capture_line(int, int, const char* text) {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_log.emplace_back(text ? text : "");
    return 0;
}

void forward_library_line(int level, const char* text) {
    // The text is an argument and not the format, so a percent sign in a library's line is printed
    // as it is. Levels below 2 are dropped.
    if (level >= 2) LOG_INFO("%s", text ? text : "");
}

template <size_t N>
void put(char (&dst)[N], const char* src) {
    // A text that does not fit is cut to N - 1 characters and still ends with a null.
    std::snprintf(dst, N, "%s", src);
}

}  // namespace

orv_test::PlatformSim& sim() {
    if (!g_sim) {
        // g_sim is set before start() is tried, so a failed start is not repeated by later calls;
        // the running() check below reports it to each of them.
        g_sim.reset(new orv_test::PlatformSim());
        g_sim->start({"--modules", "orv_platform,iot_platform,orv_web,web_console,push,markup_dataset"});
        // The simulator chooses its own ports, so the addresses can be built only after start().
        const std::string base = g_sim->base_url();
        setenv("ORVAPI_STATIC_HOST", base.c_str(), 1);
        // The push library finds the simulator's dispatch service through
        // its environment override (the program sets no push host).
        const std::string dispatch = "http://127.0.0.1:" + std::to_string(g_sim->port("push_dispatch")) + "/dispatch";
        setenv("RIPL_DISPATCH_URL", dispatch.c_str(), 1);
        orv_set_log_level(2);
        orv_set_log_func(forward_library_line);
        orv_set_host(base.c_str());
        iot_set_log_level(2);
        iot_set_log_func(forward_library_line);
        iot_set_host(base.c_str());
        iot_init_data_t d;
        std::memset(&d, 0, sizeof(d));
        put(d.app_key, kIotAppKey);
        put(d.app_secret, kIotAppSecret);
        put(d.app_ver, "1.0.0");
        put(d.os_ver, "Debian12");
        put(d.device_id, "machine-0001");
        EXPECT_EQ(0, iot_init(&d));
    }
    // Every test that reaches for a simulator that is not there fails, not
    // only the first one of the process.
    if (!g_sim->running()) ADD_FAILURE() << "platform simulator: " << g_sim->last_error();
    return *g_sim;
}

void stop_sim() {
    if (g_sim) {
        // The libraries close down before stop(), so that a request they may still send finds a
        // server.
        iot_uninit();
        orv_user_logout();
        orv_set_log_func(nullptr);
        iot_set_log_func(nullptr);
        g_sim->stop();
        g_sim.reset();
    }
    // Outside the if, because start_log_capture() may have started the logger in a process that
    // never used the simulator.
    varnel::xlog::moduleInstance()->stop();
}

void reset_sim() { ASSERT_TRUE(sim().reset()); }

Json::Value parse(const std::string& text) { return json_parse(text.c_str()); }

Json::Value requests(const std::string& path) { return parse(sim().requests(path))["requests"]; }

// A path without requests gives 0, as does a reply without the "requests" member, since a null
// value has size 0.
int request_count(const std::string& path) { return static_cast<int>(requests(path).size()); }

void script(const Json::Value& script_object) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    ASSERT_TRUE(sim().script(Json::writeString(w, script_object)));
}

std::string bound_push_client() {
    const Json::Value st = parse(sim().request("GET", "/__sim/push/state").body);
    std::string id;
    // The loop does not stop at a match, so the last open and bound connection in the simulator's
    // list wins.
    for (const Json::Value& c : st["connections"])
        if (c["open"].asBool() && c["bound"].asBool()) id = c["client_id"].asString();
    return id;
}

int push_connection_count() {
    return static_cast<int>(parse(sim().request("GET", "/__sim/push/state").body)["connections"].size());
}

bool push_send_texts(const std::vector<std::string>& texts) {
    // Static, so item ids keep rising across calls: two texts get 1 and 2, and the next call
    // starts at 3.
    static int next_id = 1;
    Json::Value frames(Json::arrayValue);
    for (const std::string& text : texts) {
        Json::Value item;
        item["id"] = next_id++;
        item["text"] = text;
        Json::Value frame;
        frame["kind"] = "message";
        frame["prop"] = "id:" + std::to_string(next_id);
        frame["items"].append(item);
        frames.append(frame);
    }
    Json::Value body;
    body["frames"] = frames;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return sim()
               .request("POST", "/__sim/push/send", Json::writeString(w, body), {{"Content-Type", "application/json"}})
               .status == 200;
}

void start_log_capture() {
    varnel::xlog::ILogManager* mgr = varnel::xlog::moduleInstance();
    // The output is set up before start(), so that the first lines already go to capture_line()
    // and not to a file.
    mgr->setLoggerOutputCallback(0, capture_line);
    mgr->setLoggerDisplay(0, true);
    mgr->setLoggerOutFile(0, false);
    mgr->setLoggerLevel(0, varnel::xlog::LOG_LEVEL_TRACE);
    mgr->setLoggerFileLevel(0, varnel::xlog::LOG_LEVEL_TRACE);
    mgr->start();
}

std::vector<std::string> log_lines() {
    // Flushed before the lock is taken: capture_line() needs the same mutex to add the lines that
    // are still pending.
    flush_log();
    std::lock_guard<std::mutex> lk(g_log_mutex);
    return g_log;
}

void clear_log() {
    flush_log();
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_log.clear();
}

void flush_log() {
    varnel::xlog::ILogManager* mgr = varnel::xlog::moduleInstance();
    // Gives up after 500 rounds of 2 ms, about one second, so a stuck logger cannot hang the test.
    // The extra 5 ms leave time for a line that is no longer pending but has not reached the
    // callback.
    for (int i = 0; i < 500 && mgr->getPendingCount() > 0; ++i) usleep(2000);
    usleep(5000);
}

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // Handles events for up to 5 ms per round, so a slow slot can make the whole wait longer
        // than `ms`.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

std::string temp_base() {
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Trailing slashes are then dropped, so "/tmp/x//" gives
    // "/tmp/x", but a lone "/" stays.
    std::string base = env && *env ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

namespace {

// mkdtemp under the temporary folder; empty when it fails.
std::string make_temp_folder(const char* prefix) {
    std::string tmpl = temp_base() + "/" + prefix + "XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable copy that ends
    // with a null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

void remove_tree(const std::string& path) {
    if (path.empty()) return;
    // The error_code overload reports a failure without throwing, which matters because
    // destructors call this.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace

std::string use_private_storage_path() {
    struct Folder {
        std::string path = make_temp_folder("orv_store_");
        ~Folder() { remove_tree(path); }
    };
    // Made once, on the first call; its destructor removes the folder at normal process exit.
    static Folder folder;
    // A failed mkdtemp must not fall back to a shared folder.
    if (folder.path.empty()) {
        std::fprintf(stderr, "no storage folder under %s: %s\n", temp_base().c_str(), std::strerror(errno));
        std::abort();
    }
    // Set on each call, so a test that changed the setting gets the private folder back.
    app_config_t::instance()->storage_path = folder.path;
    return folder.path;
}

TempDir::TempDir() : path_(make_temp_folder("orv_data_test_")) {
    // Every user of the folder writes below it: going on with an empty path
    // would put those files at the root of the file system.
    if (path_.empty()) {
        std::fprintf(stderr, "no temporary folder under %s: %s\n", temp_base().c_str(), std::strerror(errno));
        std::abort();
    }
}

TempDir::~TempDir() { remove_tree(path_); }


std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
    // Replaces existing content; the stream closes on return, so a reader can open the file right
    // after.
    std::ofstream f(path, std::ios::binary);
    f << text;
}

}  // namespace data_test

#include "orv/config/acount.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "signal_catcher.h"

namespace data_test {
std::vector<std::string>& arrival_order() {
    // Shared by all catchers and never cleared here; the reference lets a test clear it before it
    // checks an order.
    static std::vector<std::string> order;
    return order;
}

void sign_in_demo_account(orv_api* api) {
    // Connected before the sign-in is emitted, so the result cannot arrive unseen.
    auto login = catch_signal(api->worker(), &orv_worker::user_login_finished);
    emit api->user_login(kQid, kQ, kT);
    ASSERT_TRUE(login->wait());
    ASSERT_EQ(0, login->result()->err_no) << login->result()->err_msg;
    acount* a = acount::instance();
    a->set_qid(kQid);
    a->set_q(kQ);
    a->set_t(kT);
    a->set_access_token(login->result()->data.access_token);
}

bool fill_demo_login(acount_info* out) {
    orv_user_login_data_t data;
    std::memset(&data, 0, sizeof(data));
    // On failure `out` is left untouched. Unlike sign_in_demo_account(), this call needs no event
    // loop and does not change the shared account.
    if (orv_user_login(kQid, kQ, kT, &data) != 0) return false;
    out->qid = kQid;
    out->q = kQ;
    out->t = kT;
    out->username = "owner";
    out->access_token = data.access_token;
    out->push_key = data.push_key;
    return true;
}
}  // namespace data_test
