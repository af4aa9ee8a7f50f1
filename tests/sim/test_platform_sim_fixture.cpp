/*
 * Drives the PlatformSim fixture against real simulator processes, so that other tests can rely on
 * it. The first test takes one instance through its life: start, scripted reply, request log,
 * reset and stop, each step building on the requests made before it. The others cover a start that
 * fails and the media that the simulator hands out without making it.
 */
#include "support/platform_sim.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(PlatformSimFixture, ScriptedReplyIsServedOnceAndLogged) {
    orv_test::PlatformSim sim;
    ASSERT_TRUE(sim.start({"--tls"})) << sim.last_error();
    EXPECT_GT(sim.http_port(), 0);
    EXPECT_GT(sim.https_port(), 0);
    EXPECT_NE(sim.http_port(), sim.https_port());
    EXPECT_TRUE(std::filesystem::exists(sim.ca_file())) << sim.ca_file();
    EXPECT_EQ(sim.base_url(), "http://127.0.0.1:" + std::to_string(sim.http_port()));

    // Both replies count here: script() is true only for a 200, so a script with an unknown fault
    // must be refused by the simulator.
    ASSERT_TRUE(sim.script(R"({"method":"GET","path":"/api/x","status":503,"body":{"code":7}})"));
    EXPECT_FALSE(sim.script(R"({"path":"/api/x","fault":"no-such-fault"})"));

    // The script names the bare path and still matches a request with a query. The expected body
    // has a space after the colon that the script lacks, as the simulator writes the JSON anew.
    orv_test::SimReply first = sim.request("GET", "/api/x?q=a%20b");
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.body, R"({"code": 7})");
    EXPECT_EQ(sim.request("GET", "/api/x").status, 404) << "the script was for one reply only";

    // The path filter leaves the query out of the comparison, so both requests above count, and
    // the query is logged still percent-encoded.
    std::string log = sim.requests("/api/x");
    EXPECT_NE(log.find("\"count\": 2"), std::string::npos) << log;
    EXPECT_NE(log.find("\"query_string\": \"q=a%20b\""), std::string::npos) << log;
    EXPECT_EQ(sim.requests("/other").find("\"count\": 0"), 1u);

    ASSERT_TRUE(sim.reset());
    EXPECT_NE(sim.requests().find("\"count\": 0"), std::string::npos);

    // Taken before stop(), which sets pid_ to -1; kill() with -1 would address every process it
    // may signal instead of the simulator.
    const pid_t pid = sim.pid();
    const std::string workdir = sim.workdir();
    sim.stop();
    EXPECT_FALSE(sim.running());
    EXPECT_NE(::kill(pid, 0), 0) << "simulator still running after stop()";
    EXPECT_FALSE(std::filesystem::exists(workdir)) << workdir;
}

TEST(PlatformSimFixture, FailedStartLeavesNothingRunning) {
    orv_test::PlatformSim sim;
    // The unknown module makes the simulator exit before its ready line, so start() fails without
    // waiting out its time limit.
    EXPECT_FALSE(sim.start({"--modules", "no_such_module_here"}));
    EXPECT_FALSE(sim.running());
    EXPECT_FALSE(sim.last_error().empty());
    EXPECT_EQ(sim.request("GET", "/__sim/health").status, 0);
}

// The clips and pictures a test's simulator serves were made by the build:
// the simulator makes none itself, so no test waits for ffmpeg in it.
TEST(PlatformSimFixture, ServesTheBuildsReadyMadeMedia) {
    orv_test::PlatformSim sim;
    ASSERT_TRUE(sim.start({"--modules", "iot_platform"})) << sim.last_error();
    for (const char* asset : {"thumb", "thumb_aes", "clip", "clip_aes", "live"}) {
        SCOPED_TRACE(asset);
        const orv_test::SimReply made = sim.request("GET", std::string("/__sim/iot/media/") + asset);
        ASSERT_EQ(200, made.status) << made.body;
        EXPECT_EQ(std::string::npos, made.body.find(sim.workdir())) << "made by the simulator: " << made.body;
    }
    EXPECT_EQ(200, sim.request("GET", "/iot/media/thumb_aes/thumb.jpg.enc").status);
    EXPECT_FALSE(std::filesystem::exists(sim.workdir() + "/iot_media"));
}

}  // namespace
