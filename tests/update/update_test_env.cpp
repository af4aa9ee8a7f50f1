/*
 * The fixture runs the tests against one simulator that is started once and shared by the suites,
 * while each test gets a reset service, an empty log and its own temporary directory. Recorders
 * turn the library's callbacks, which arrive on other threads, into lists under a mutex that the
 * test thread can wait on and copy. The captured log is more than a diagnostic: wait_freed learns
 * from it that a handle is gone, so log capture has to work for teardown to succeed. TearDown
 * destroys the remaining handles and waits for them before it deletes the directory they write to.
 */
#include "update_test_env.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "common/json/json_helpers.h"

namespace update_test {

namespace {
std::unique_ptr<orv_test::PlatformSim> g_sim;
// Guards g_logs, which the library's threads append to while a test searches it.
std::mutex g_log_mutex;
std::vector<std::string> g_logs;

void capture_log(int, const char* text) {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_logs.emplace_back(text);
}

// Text too long for the field is cut to size - 1 characters and terminated. Passing it through
// "%s" keeps percent signs in it literal.
void copy_field(char* field, size_t size, const std::string& text) { std::snprintf(field, size, "%s", text.c_str()); }
}  // namespace

Json::Value parse_json(const std::string& text) { return json_parse(text.c_str()); }

// ---- recorders -----------------------------------------------------------------

void QueryRecorder::callback(const update_last_version_data_t* record, int err_no, void* user) {
    QueryRecorder* self = static_cast<QueryRecorder*>(user);
    call c;
    // The record is copied whole, so a test can read it after the callback has returned. It must
    // not be null, even for a failed check.
    c.record = *record;
    c.err_no = err_no;
    // Taken before the lock, so waiting for the mutex does not shift the times that the schedule
    // tests measure.
    c.at = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lk(self->mutex);
        self->calls.push_back(c);
    }
    self->cond.notify_all();
}

bool QueryRecorder::wait_calls(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lk(mutex);
    // n counts all calls since the recorder was made, so calls that came before the wait count
    // too. To wait for a further one, pass count() + 1.
    return cond.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return calls.size() >= n; });
}

size_t QueryRecorder::count() {
    std::lock_guard<std::mutex> lk(mutex);
    return calls.size();
}

QueryRecorder::call QueryRecorder::last() {
    std::lock_guard<std::mutex> lk(mutex);
    // Needs at least one call, so wait_calls has to succeed first.
    return calls.back();
}

std::vector<QueryRecorder::call> QueryRecorder::all() {
    std::lock_guard<std::mutex> lk(mutex);
    return calls;
}

void ProgressRecorder::callback(const update_progress_data_t* progress, void* user) {
    ProgressRecorder* self = static_cast<ProgressRecorder*>(user);
    {
        std::lock_guard<std::mutex> lk(self->mutex);
        self->reports.push_back(*progress);
    }
    self->cond.notify_all();
}

bool ProgressRecorder::wait_finished(int timeout_ms) {
    std::unique_lock<std::mutex> lk(mutex);
    return cond.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                         [&] { return !reports.empty() && reports.back().stage == UPDATE_STAGE_FINISHED; });
}

bool ProgressRecorder::wait_progress(int percent, int timeout_ms) {
    std::unique_lock<std::mutex> lk(mutex);
    return cond.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        // Looks at the latest report alone: once the download has moved on to another stage, the
        // wait runs into its timeout even if the percentage was reached.
        return !reports.empty() && reports.back().stage == UPDATE_STAGE_DOWNLOADING &&
               reports.back().progress >= percent;
    });
}

std::vector<update_progress_data_t> ProgressRecorder::all() {
    std::lock_guard<std::mutex> lk(mutex);
    return reports;
}

size_t ProgressRecorder::count() {
    std::lock_guard<std::mutex> lk(mutex);
    return reports.size();
}

// ---- fixture ---------------------------------------------------------------------

void UpdateTest::SetUpTestSuite() {
    // A simulator that failed to start stays in g_sim, so later suites do not try again and their
    // tests fail in SetUp with the same reason.
    if (g_sim) return;
    g_sim.reset(new orv_test::PlatformSim());
    // No assertion here: a fatal failure in SetUpTestSuite makes googletest
    // skip the suite; SetUp fails each test with the reason instead.
    if (!g_sim->start({"--modules", "update_service"})) return;
    update_set_log_func(capture_log);
    update_set_log_level(0);
}

void UpdateTest::SetUp() {
    ASSERT_TRUE(g_sim && g_sim->running()) << "platform simulator: " << (g_sim ? g_sim->last_error() : "not started");
    ASSERT_TRUE(g_sim->reset());
    // Repeated for each test because a test may have changed the level, and wait_freed depends on
    // the destructor's log line getting through.
    update_set_log_level(0);
    ASSERT_EQ(0, update_set_host(g_sim->base_url().c_str()));
    {
        std::lock_guard<std::mutex> lk(g_log_mutex);
        // A new handle may get the address of one freed in an earlier test, and the old destructor
        // line would then make wait_freed succeed too early.
        g_logs.clear();
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/update-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    cache_dir_ = root_ + "/cache";
}

void UpdateTest::TearDown() {
    std::vector<void*> handles;
    handles.swap(handles_);
    for (void* h : handles) {
        EXPECT_EQ(0, update_destroy_handle(h));
        EXPECT_TRUE(wait_freed(h)) << "handle " << h << " was not freed";
    }
    // root_ is still empty if SetUp failed before the directory was made.
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
}

orv_test::PlatformSim& UpdateTest::sim() { return *g_sim; }

update_config_t UpdateTest::config(const std::string& cache_dir) const {
    update_config_t c;
    std::memset(&c, 0, sizeof(c));
    copy_field(c.projectId, sizeof(c.projectId), kProjectId);
    copy_field(c.appId, sizeof(c.appId), kAppId);
    c.appType = 1;
    copy_field(c.deviceId, sizeof(c.deviceId), "dev-1");
    copy_field(c.cache_dir, sizeof(c.cache_dir), cache_dir.empty() ? cache_dir_ : cache_dir);
    copy_field(c.version, sizeof(c.version), "1.0.0.1");
    c.versionCode = kClientCode;
    return c;
}

void* UpdateTest::make_handle(const update_config_t* cfg) {
    update_config_t local = config();
    void* handle = nullptr;
    // A fatal assertion cannot be used in a function that returns a value, so callers check for
    // null themselves.
    EXPECT_EQ(0, update_create_handle(cfg ? cfg : &local, &handle));
    if (handle) handles_.push_back(handle);
    return handle;
}

void UpdateTest::destroy_handle(void* handle) {
    // The handle is taken off the list first so that TearDown does not destroy it again.
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
        if (*it == handle) {
            handles_.erase(it);
            break;
        }
    }
    EXPECT_EQ(0, update_destroy_handle(handle));
    EXPECT_TRUE(wait_freed(handle));
}

bool UpdateTest::wait_freed(void* handle, int timeout_ms) {
    char needle[128];
    // Works because the handle is the object's own address, which the destructor logs as "this".
    std::snprintf(needle, sizeof(needle), "[update]update_impl::~update_impl this=%p", handle);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (logged(needle)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Returns the callback's error number, -2 if the request was refused or -1 if no callback came
// within 15 seconds. In the two negative cases *out is left untouched.
int UpdateTest::query(void* handle, update_last_version_data_t* out) {
    QueryRecorder rec;
    if (update_request_last_version(handle, &QueryRecorder::callback, &rec) != 0) return -2;
    if (!rec.wait_calls(1, 15000)) return -1;
    QueryRecorder::call c = rec.last();
    if (out) *out = c.record;
    return c.err_no;
}

Json::Value UpdateTest::set_release(const std::string& json) {
    orv_test::SimReply r =
        g_sim->request("POST", "/__sim/update/release", json, {{"Content-Type", "application/json"}});
    EXPECT_EQ(200, r.status) << r.body;
    return parse_json(r.body);
}

// A failure here ends this helper but not the calling test, which goes on without the scripted
// reply.
void UpdateTest::script(const std::string& json) { ASSERT_TRUE(g_sim->script(json)) << json; }

Json::Value UpdateTest::requests(const std::string& path) { return parse_json(g_sim->requests(path))["requests"]; }

std::vector<std::string> UpdateTest::logs() {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    return g_logs;
}

bool UpdateTest::logged(const std::string& needle) { return log_index(needle) >= 0; }

// Gives the position of the first match, so comparing two results shows which event was logged
// first. Position 0 is a valid hit, and -1 means no match.
long UpdateTest::log_index(const std::string& needle) {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    for (size_t i = 0; i < g_logs.size(); ++i) {
        if (g_logs[i].find(needle) != std::string::npos) return static_cast<long>(i);
    }
    return -1;
}

std::string UpdateTest::read_file(const std::string& path) {
    // A file that cannot be opened yields an empty string, the same as an empty file, so use
    // exists() to tell them apart.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void UpdateTest::write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool UpdateTest::exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string UpdateTest::md5_of_file(const std::string& path) {
    const std::string data = read_file(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // The high four bits come first, so the byte 0xaf becomes "af" and the 16 bytes of an MD5
        // give 32 lower-case digits.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace update_test
