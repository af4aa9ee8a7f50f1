// The exports without the network: module settings, error texts, handle
// creation, argument checks and the state of a fresh handle.
#include <climits>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "update_test_env.h"

namespace update_test {
namespace {

// Adds nothing to UpdateTest; the separate name groups these tests as their own suite. Config,
// handles, captured log lines and the cache folder's path all come from the base fixture.
class UpdateApiTest : public UpdateTest {};

TEST_F(UpdateApiTest, ErrorTexts) {
    const struct {
        int err;
        // An empty text does not mean the code is unused: update_start_update returns 8 while
        // another run is going, yet 8 has no text here. Codes outside the known range must give an
        // empty string too, never null.
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "failed"},
        {2, "invalid param"},
        {3, "memory not enough"},
        {4, "net disconnect"},
        {5, "net server except"},
        {6, "multi init"},
        {7, "not has new version"},
        {8, ""},
        {9, "update config except"},
        {10, "download failed"},
        {11, "file check failed"},
        {12, "update canceled"},
        {13, ""},
        {-1, ""},
        {INT_MAX, ""},
    };
    for (const auto& c : cases) {
        const char* text = update_err_msg(c.err);
        ASSERT_NE(nullptr, text) << c.err;
        EXPECT_STREQ(c.text, text) << c.err;
    }
}

TEST_F(UpdateApiTest, ModuleSettings) {
    const std::string version = update_version();
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+(\.\d+)?)"))) << version;

    EXPECT_EQ(2, update_set_http_proxy(nullptr, 8080));
    EXPECT_EQ(2, update_set_http_proxy("127.0.0.1", 0));
    // Both ends of the 16-bit port range are refused, 65535 as well as 0. The log line checked
    // next shows that a refused call still records its arguments.
    EXPECT_EQ(2, update_set_http_proxy("127.0.0.1", 65535));
    EXPECT_TRUE(logged("[update]update_set_http_proxy host=127.0.0.1, port=65535"));
    EXPECT_EQ(0, update_set_http_proxy("", 8080));  // clears the proxy
    EXPECT_EQ(0, update_set_https_ca_path(nullptr));
    EXPECT_TRUE(logged("[update]update_set_https_ca_path ca_path="));
    EXPECT_EQ(0, update_set_https_ca_file(nullptr));
    EXPECT_EQ(2, update_set_host(nullptr));
    EXPECT_TRUE(logged("[update]update_set_host host="));

    // Levels outside 0..5 are ignored; 5 passes nothing on.
    update_set_log_level(5);
    update_set_log_level(6);
    update_set_log_level(-1);
    // Counted after the three level changes, so whatever they log themselves cannot disturb the
    // comparison. The count then stays put at level 5 and grows by exactly one at level 0.
    const size_t before = logs().size();
    update_set_https_ca_file("");
    EXPECT_EQ(before, logs().size());
    update_set_log_level(0);
    update_set_https_ca_file("");
    EXPECT_EQ(before + 1, logs().size());
}

TEST_F(UpdateApiTest, CreateRejectsInvalidConfiguration) {
    const struct {
        const char* name;
        // Breaks one field of an otherwise valid config. Each row starts from a new config(), so a
        // result of 2 can be traced to that field alone.
        std::function<void(update_config_t&)> spoil;
    } cases[] = {
        {"versionCode 0", [](update_config_t& c) { c.versionCode = 0; }},
        {"versionCode negative", [](update_config_t& c) { c.versionCode = -5; }},
        {"empty cache_dir", [](update_config_t& c) { c.cache_dir[0] = '\0'; }},
        {"empty projectId", [](update_config_t& c) { c.projectId[0] = '\0'; }},
        {"empty appId", [](update_config_t& c) { c.appId[0] = '\0'; }},
        {"empty version", [](update_config_t& c) { c.version[0] = '\0'; }},
    };
    // A non-null marker that is never dereferenced. Starting from null could not tell an untouched
    // output from one that was overwritten with null.
    void* const sentinel = reinterpret_cast<void*>(0x1234);
    for (const auto& c : cases) {
        update_config_t cfg = config();
        c.spoil(cfg);
        void* handle = sentinel;
        EXPECT_EQ(2, update_create_handle(&cfg, &handle)) << c.name;
        EXPECT_EQ(sentinel, handle) << c.name;
    }
    update_config_t cfg = config();
    void* handle = sentinel;
    EXPECT_EQ(2, update_create_handle(nullptr, &handle));
    EXPECT_EQ(2, update_create_handle(&cfg, nullptr));
    EXPECT_EQ(sentinel, handle);
    // Every refused handle is freed by its own thread.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t freed = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Each pass rereads the whole log, so the count restarts. Without this, two passes that
        // each see three lines would add up to 6 and end the wait too early.
        freed = 0;
        for (const auto& line : logs()) freed += line.find("update_impl::~update_impl") != std::string::npos;
        if (freed == 6) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Six is the number of rows in the table; the two calls with a null pointer are expected to
    // add no destructor line.
    EXPECT_EQ(6u, freed);
    EXPECT_TRUE(logged("update_impl::init end, this="));
    EXPECT_TRUE(logged("ret=2"));
}

TEST_F(UpdateApiTest, NullHandleAndArguments) {
    char buf[64];
    update_last_version_data_t lv;
    update_progress_data_t pg;
    auto cb = &QueryRecorder::callback;
    auto pcb = &ProgressRecorder::callback;
    // The other arguments are valid wherever a call needs them, so the null handle is the only
    // reason for a 2. The lambdas hold references to the locals above and must run before those go
    // out of scope.
    const std::vector<std::pair<const char*, std::function<int()>>> null_handle = {
        {"destroy", [] { return update_destroy_handle(nullptr); }},
        {"request", [&] { return update_request_last_version(nullptr, cb, nullptr); }},
        {"get_last_version", [&] { return update_get_last_version(nullptr, &lv); }},
        {"get_update_progress", [&] { return update_get_update_progress(nullptr, &pg); }},
        {"get_download_file", [&] { return update_get_download_file(nullptr, buf, sizeof(buf)); }},
        {"start", [&] { return update_start_update(nullptr, true, pcb, nullptr); }},
        {"stop", [] { return update_stop_update(nullptr, false); }},
        {"clear_all", [] { return update_clear_all_cache(nullptr); }},
        {"clear_old", [] { return update_clear_old_cache(nullptr); }},
        {"add_delay", [&] { return update_add_delay_check_task(nullptr, 1, cb, nullptr); }},
        {"remove_delay", [] { return update_remove_delay_check_task(nullptr); }},
        {"add_periodic", [&] { return update_add_periodic_check_task(nullptr, 1, cb, nullptr); }},
        {"remove_periodic", [] { return update_remove_periodic_check_task(nullptr); }},
    };
    for (const auto& c : null_handle) EXPECT_EQ(2, c.second()) << c.first;

    void* h = make_handle();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(2, update_get_last_version(h, nullptr));
    EXPECT_EQ(2, update_get_update_progress(h, nullptr));
    EXPECT_EQ(2, update_get_download_file(h, nullptr, 10));
    EXPECT_EQ(2, update_get_download_file(h, buf, 0));
    // This handle knows no release, and with a valid callback the same call returns 7. Getting 2
    // here shows that the callback is checked before the version.
    EXPECT_EQ(2, update_start_update(h, true, nullptr, nullptr));
    EXPECT_EQ(2, update_add_delay_check_task(h, 1, nullptr, nullptr));
    EXPECT_EQ(2, update_add_periodic_check_task(h, 1, nullptr, nullptr));
    // Removing tasks that do not exist is harmless.
    EXPECT_EQ(0, update_remove_delay_check_task(h));
    EXPECT_EQ(0, update_remove_periodic_check_task(h));
}

TEST_F(UpdateApiTest, FreshHandleKnowsNothing) {
    void* h = make_handle();
    ASSERT_NE(nullptr, h);
    EXPECT_TRUE(logged("update_impl::init end, this="));

    update_last_version_data_t lv;
    // The non-zero fill exposes bytes the call leaves alone. As memcmp also compares padding, the
    // whole struct has to be zeroed, not just its fields.
    std::memset(&lv, 0x5a, sizeof(lv));
    ASSERT_EQ(0, update_get_last_version(h, &lv));
    update_last_version_data_t zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, std::memcmp(&zero, &lv, sizeof(lv)));

    update_progress_data_t pg;
    std::memset(&pg, 0x5a, sizeof(pg));
    ASSERT_EQ(0, update_get_update_progress(h, &pg));
    EXPECT_EQ(0, pg.stage);
    EXPECT_EQ(0, pg.err_no);
    EXPECT_EQ(0, pg.progress);

    ProgressRecorder rec;
    // The refusal comes back as the return value, so there is no final report to wait for.
    EXPECT_EQ(7, update_start_update(h, true, &ProgressRecorder::callback, &rec));
    EXPECT_TRUE(logged("err_no=7, err_msg=not has new version"));

    char buf[32];
    // All 32 bytes must become zero, not only the first. Having no path to give still counts as
    // success, so callers have to look for an empty string rather than an error.
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(0, update_get_download_file(h, buf, sizeof(buf)));
    for (char c : buf) EXPECT_EQ('\0', c);

    // No cache folder yet: nothing to clear.
    EXPECT_EQ(0, update_clear_all_cache(h));
    EXPECT_EQ(0, update_clear_old_cache(h));
    // Neither creating the handle nor clearing may create the folder. A missing folder clears with
    // 0, whereas a plain file at that path makes both clear calls return 1.
    EXPECT_FALSE(exists(cache_dir_));
}

}  // namespace
}  // namespace update_test
