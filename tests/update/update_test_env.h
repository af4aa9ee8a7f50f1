// Fixture of the update library tests: one simulator (update service) per
// test process, a fresh cache folder per test, every log line of the library
// kept, and recorders for the two callbacks.
#pragma once

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/platform_sim.h"
#include "update.h"

namespace update_test {

// The release the simulator announces by default.
constexpr const char* kAppId = "ent_v2_pc";
constexpr const char* kProjectId = "334";
constexpr int kClientCode = 100000001;  // "1.0.0.1", below the simulator's 102000001

Json::Value parse_json(const std::string& text);

// Collects last-version callbacks.
struct QueryRecorder {
    struct call {
        update_last_version_data_t record;
        int err_no;
        std::chrono::steady_clock::time_point at;
    };
    static void callback(const update_last_version_data_t* record, int err_no, void* user);
    // True once `n` calls have arrived within the time.
    bool wait_calls(size_t n, int timeout_ms);
    size_t count();
    call last();
    std::vector<call> all();

    std::mutex mutex;
    std::condition_variable cond;
    std::vector<call> calls;
};

// Collects progress callbacks.
struct ProgressRecorder {
    static void callback(const update_progress_data_t* progress, void* user);
    // True once a stage-3 report arrived within the time.
    bool wait_finished(int timeout_ms);
    // True once a stage-2 report with progress >= percent arrived.
    bool wait_progress(int percent, int timeout_ms);
    std::vector<update_progress_data_t> all();
    size_t count();

    std::mutex mutex;
    std::condition_variable cond;
    std::vector<update_progress_data_t> reports;
};

class UpdateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    static orv_test::PlatformSim& sim();

    // A valid configuration for the cache folder (default: this test's).
    update_config_t config(const std::string& cache_dir = "") const;
    // Creates a handle that TearDown destroys (and waits to see freed).
    void* make_handle(const update_config_t* cfg = nullptr);
    // Destroys a handle made by make_handle now and waits until it is freed.
    void destroy_handle(void* handle);
    // True once the library logged that the handle was freed.
    static bool wait_freed(void* handle, int timeout_ms = 10000);

    // Runs one query and waits for its callback; returns its err_no (-1: no callback).
    int query(void* handle, update_last_version_data_t* out = nullptr);

    // Merges members into the simulated release; returns the release as the
    // simulator describes it (with "installer_md5", "installer_size").
    static Json::Value set_release(const std::string& json);
    static void script(const std::string& json);
    static Json::Value requests(const std::string& path);

    static std::vector<std::string> logs();
    static bool logged(const std::string& needle);
    // Index of the first log line containing needle, or -1.
    static long log_index(const std::string& needle);

    static std::string read_file(const std::string& path);
    static void write_file(const std::string& path, const std::string& data);
    static bool exists(const std::string& path);
    static std::string md5_of_file(const std::string& path);

    std::string cache_dir_;  // <root_>/cache (not created)
    std::string root_;       // a fresh temp folder
    std::vector<void*> handles_;
};

}  // namespace update_test
