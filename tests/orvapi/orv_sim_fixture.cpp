/*
 * Keeps one platform simulator alive for the whole process and points the library at it, with a
 * log callback that stores the library's lines under a mutex. Before a test body runs, SetUp signs
 * out, resets the simulator and empties the stored lines, so tests do not see each other's state.
 * The request helpers read back what the simulator recorded as JSON, which lets tests compare the
 * wire form with the arguments they passed.
 */
#include "orv_sim_fixture.h"

#include <cstdlib>
#include <memory>

#include "common/json/json_helpers.h"

namespace orv_test {

const char* const kQid = "10001";
const char* const kQ = "q.cookie.10001";
const char* const kT = "t.cookie.10001";

namespace {
std::unique_ptr<PlatformSim> g_sim;
std::mutex g_log_mutex;
std::vector<std::string> g_logs;

void capture_log(int, const char* text) {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_logs.emplace_back(text);
}
}  // namespace

Json::Value parse_json(const std::string& text) { return json_parse(text.c_str()); }

std::string url_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

void OrvApiTest::SetUpTestSuite() {
    // A failed start also leaves g_sim set, so later suites do not retry and SetUp reports
    // last_error().
    if (g_sim) return;
    g_sim.reset(new PlatformSim());
    // No assertion here: a fatal failure in SetUpTestSuite makes googletest
    // skip the suite; SetUp fails each test with the reason instead.
    if (!g_sim->start({"--modules", "orv_platform"})) return;
    // The option file's host is read once, when the library state is made.
    setenv("ORVAPI_STATIC_HOST", g_sim->base_url().c_str(), 1);
    orv_set_log_func(capture_log);
    orv_set_log_level(0);
    ASSERT_EQ(0, orv_set_host(g_sim->base_url().c_str()));
}

void OrvApiTest::TearDownTestSuite() {}

void OrvApiTest::SetUp() {
    ASSERT_TRUE(g_sim && g_sim->running()) << "platform simulator: " << (g_sim ? g_sim->last_error() : "not started");
    // Comes before clear_logs(), so lines logged by the sign-out do not reach the test.
    orv_user_logout();
    ASSERT_TRUE(g_sim->reset());
    orv_set_log_level(0);
    orv_set_host(g_sim->base_url().c_str());
    clear_logs();
}

PlatformSim& OrvApiTest::sim() { return *g_sim; }

void OrvApiTest::login(orv_user_login_data_t* out) {
    orv_user_login_data_t local{};
    ASSERT_EQ(0, orv_user_login(kQid, kQ, kT, out ? out : &local));
}

Json::Value OrvApiTest::requests(const std::string& path) { return parse_json(g_sim->requests(path))["requests"]; }

Json::Value OrvApiTest::last_request(const std::string& path) {
    Json::Value all = requests(path);
    // With no request recorded the result is a null value, not an error.
    return all.size() ? all[all.size() - 1] : Json::Value();
}

int OrvApiTest::request_count(const std::string& path) { return static_cast<int>(requests(path).size()); }

Json::Value OrvApiTest::body_json(const Json::Value& record) {
    Json::Value raw = parse_json(record["body"].asString());
    Json::Value out(Json::objectValue);
    for (const auto& k : raw.getMemberNames()) out[k] = url_decode(raw[k].asString());
    return out;
}

void OrvApiTest::script(const std::string& json) { ASSERT_TRUE(g_sim->script(json)) << json; }

std::vector<std::string> OrvApiTest::logs() {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    // Returns a copy, so callers can loop over it without holding the lock.
    return g_logs;
}

void OrvApiTest::clear_logs() {
    std::lock_guard<std::mutex> lk(g_log_mutex);
    g_logs.clear();
}

bool OrvApiTest::logged(const std::string& needle) {
    for (const auto& l : logs())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace orv_test
