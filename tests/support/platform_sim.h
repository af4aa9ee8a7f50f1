// Test fixture that runs tools/platform-sim as a child process.
//
// The simulator's stdin is a pipe held by this object, so the simulator exits
// when the test process ends for any reason. Control calls use a small
// HTTP/1.1 client of the fixture's own (never the product's HTTP helper), so
// a fault in the helper cannot hide behind the fixture.
//
//   orv_test::PlatformSim sim;
//   ASSERT_TRUE(sim.start({"--tls", "--modules", "orvapi"}));
//   sim.script(R"({"method":"GET","path":"/api/x","status":503})");
//   ... sim.base_url() + "/api/x" ...
//   std::string log = sim.requests("/api/x");
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orv_test {

struct SimReply {
    int status = 0;                              // 0: no reply (connect/IO failure)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class PlatformSim {
public:
    PlatformSim() = default;
    ~PlatformSim();
    PlatformSim(const PlatformSim&) = delete;
    PlatformSim& operator=(const PlatformSim&) = delete;

    // Starts `python3 platform_sim.py --port 0 --media-dir <the build's
    // ready-made media> <extra_args>` and waits (up to
    // 60 s, or ORV_TEST_SIM_START_TIMEOUT_MS) for its ready line. False (with
    // the reason in last_error()) when it did not come up; nothing is left
    // running then.
    //
    // A simulator shared by a suite is started in SetUpTestSuite WITHOUT a
    // fatal assertion there (googletest would skip the whole suite, and CTest
    // counts a skip as a pass); each test's SetUp asserts running() instead,
    // so a failed start fails every test that needed it.
    bool start(std::vector<std::string> extra_args = {});
    // Closes the simulator's stdin and waits for it to exit (escalating to
    // SIGTERM, then SIGKILL, each after a bounded wait). Safe to call twice.
    void stop();
    bool running() const;
    // Kills the simulator at once (SIGKILL: its clients' connections are
    // reset, as when a server dies), then starts it again with the last
    // start's arguments on the same HTTP port. Other listeners (the
    // modules' "ports") may move.
    void kill_now();
    bool start_on_same_port();

    int http_port() const { return http_port_; }
    int https_port() const { return https_port_; }  // 0 without --tls
    // Named extra listeners that modules opened (the ready line's "ports"); 0 if none.
    int port(const std::string& name) const;
    std::string base_url() const;        // "http://127.0.0.1:N"
    std::string https_base_url() const;  // "https://127.0.0.1:M" (the certificate covers 127.0.0.1 and localhost)
    std::string ca_file() const { return ca_file_; }  // PEM of the test CA ("" without --tls)
    std::string workdir() const { return workdir_; }
    std::string ready_json() const { return ready_json_; }
    pid_t pid() const { return pid_; }
    std::string last_error() const { return error_; }

    // Control interface (see tools/platform-sim/README.md). script() takes one
    // script object or an array of them; true when the simulator accepted it.
    bool script(const std::string& json);
    bool reset();
    bool load_dataset(const std::string& json);  // POST /__sim/dataset
    // JSON text {"count": n, "requests": [...]}, filtered by exact path if given.
    std::string requests(const std::string& path = "");
    std::string data();  // GET /__sim/data

    // A plain request to the simulator's HTTP port (path includes any query).
    SimReply request(const std::string& method, const std::string& path, const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {}, int timeout_ms = 10000);

private:
    void kill_child();

    std::vector<std::string> last_args_;
    int last_http_port_ = 0;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int http_port_ = 0;
    int https_port_ = 0;
    std::map<std::string, int> ports_;
    std::string ca_file_;
    std::string workdir_;
    std::string ready_json_;
    std::string error_;
};

// Percent-encodes a query value (RFC 3986 unreserved characters stay).
std::string sim_url_encode(const std::string& s);

}  // namespace orv_test
