// Shared set-up of the data-layer tests: one platform simulator per process
// (enterprise and IoT platforms) with both client libraries pointed at it,
// the program's log captured, and waits that run the Qt event loop.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "support/platform_sim.h"
#include "support/test_time.h"

class orv_api;
struct acount_info;

namespace data_test {

// Ids and credentials of the simulator's data sets.
constexpr int64_t kEntId = 9007199254740993LL;
constexpr int64_t kGroupRoot = 9007199254741001LL;
constexpr int64_t kGroupA = 9007199254741002LL;
constexpr const char* kQid = "10001";
constexpr const char* kQ = "q.cookie.10001";
constexpr const char* kT = "t.cookie.10001";
constexpr const char* kPushKey = "pushkey10001k7Qz";
constexpr const char* kCamPk = "pk_cam01";
constexpr const char* kCamSn = "SN000001";
constexpr const char* kCamToken = "devtoken-000001";
constexpr const char* kIotAppKey = "sim-iot-app";
constexpr const char* kIotAppSecret = "sim-iot-app-secret-7d1f";

// The simulator, started on first use; both libraries use it as their host.
orv_test::PlatformSim& sim();
void stop_sim();
// Resets the simulator's data and request log.
void reset_sim();
Json::Value parse(const std::string& text);
Json::Value requests(const std::string& path);
int request_count(const std::string& path);
void script(const Json::Value& script_object);

// The client id of the newest open connection that the simulator's push
// service has bound; empty when there is none.
std::string bound_push_client();
// Every connection the push service has seen (open or closed).
int push_connection_count();
// Sends push messages with these texts (one frame, one item each) on the
// newest open connection; false when there is none.
bool push_send_texts(const std::vector<std::string>& texts);

// Signs the demo account in through `api`'s worker and stores the session
// (qid, Q, T, access token) in the account, as a finished sign-in does. A
// failure fails the calling test (check HasFatalFailure()).
void sign_in_demo_account(orv_api* api);
// Fills `out` as the login dialog does for the demo account, signing in
// straight through the enterprise client; false when that sign-in fails.
bool fill_demo_login(acount_info* out);

// The program's log lines (and the libraries' lines at info level, as the
// program forwards them), kept while the process runs.
void start_log_capture();
std::vector<std::string> log_lines();
void clear_log();
// Waits until the logger has passed on every line pushed so far.
void flush_log();

// Runs the event loop until `pred` holds or `timeout_ms` passes.
template <class Pred>
bool wait_until(Pred pred, int timeout_ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > test_time::bound_ms(timeout_ms)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
void spin(int ms);

// The folder for this process's temporary files: $TMPDIR (the test launcher
// gives every test process one of its own), else /tmp.
std::string temp_base();

// A storage path of this process's own inside its temporary folder (made on
// first use, removed at exit), set as the settings' storage path: pictures
// and recordings of the process land there, never in a folder another test
// process shares. Call before the first use of a manager that fixes its
// folder at construction (the picture cache).
std::string use_private_storage_path();

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_text(const std::string& path, const std::string& text);

}  // namespace data_test
