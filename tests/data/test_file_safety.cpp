// Downloads and archives that no peer and no folder entry can abuse:
// downloads end when a server stalls or drips bytes, redirects never lead
// down from https or away from the web, a finished file is put in place only
// once it is on the disk, and the log archive holds only the folder's own
// regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/net/http.h"
#include "common/utils/file_utils.h"
#include "data_test_env.h"
#include "orv/net/log_upload.h"
#include "orv/net/session_download.h"
#include "orv/utils/settings_file.h"

using namespace data_test;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One simulator with both an http and an https listener.
class SessionDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new orv_test::PlatformSim();
        // No assertion here: SetUp fails each test when the start failed.
        if (sim_->start({"--tls"})) zentoc::http::set_ca_file(sim_->ca_file().c_str());
    }
    static void TearDownTestSuite() {
        zentoc::http::set_ca_file(nullptr);
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sim_->running()) << "platform simulator (TLS): " << sim_->last_error();
        ASSERT_TRUE(sim_->reset());
    }
    static void script(const Json::Value& v) {
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        ASSERT_TRUE(sim_->script(Json::writeString(w, v)));
    }
    bool get(const std::string& url, const std::string& file, int timeout_seconds = 0,
             long total_seconds = zentoc::http::kDownloadTotalSeconds) {
        return download_with_session(url, "", {}, dir_.path(), file, timeout_seconds, total_seconds);
    }
    std::string path(const std::string& file) const { return dir_.path() + "/" + file; }

    static orv_test::PlatformSim* sim_;
    TempDir dir_;
};

orv_test::PlatformSim* SessionDownload::sim_ = nullptr;

// A server that accepts the request and never answers is left once the
// transfer has been below the low-speed limit for the (shortened) window.
TEST_F(SessionDownload, StalledServerIsLeftAfterTheLowSpeedWindow) {
    Json::Value stall;
    stall["path"] = "/stall.bin";
    stall["fault"] = "stall";
    stall["stall_ms"] = 30000;
    script(stall);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(get(sim_->base_url() + "/stall.bin", "stall.bin", 2));
    const double took = seconds_since(start);
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 15.0);
    EXPECT_FALSE(file_exists(path("stall.bin").c_str()));
    EXPECT_EQ(1, static_cast<int>(parse(sim_->requests("/stall.bin"))["requests"].size()));
}

// A server that sends fast enough to pass the low-speed rule but would take
// far longer than the caller allows is cut off at the total bound.
TEST_F(SessionDownload, DrippingServerIsCutOffAtTheTotalBound) {
    const std::string url = sim_->base_url() + "/__sim/file/drip.bin?size=400000&rate=4000";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(get(url, "drip.bin", 10, 2));
    const double took = seconds_since(start);
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 15.0);
    EXPECT_FALSE(file_exists(path("drip.bin").c_str()));

    // Within the bound the same server's file arrives whole.
    EXPECT_TRUE(get(sim_->base_url() + "/__sim/file/small.bin?size=3000&rate=4000", "small.bin", 10, 30));
    EXPECT_EQ(3000u, read_file(path("small.bin")).size());
}

// Redirects are followed to http and https from an http start, to https only
// from an https start, and never to another scheme.
TEST_F(SessionDownload, RedirectsKeepToTheAllowedSchemes) {
    const std::string http = sim_->base_url();
    const std::string https = sim_->https_base_url();
    const struct {
        const char* name;
        std::string start;
        std::string location;
        bool ok;
    } cases[] = {
        {"http_to_http", http, http + "/__sim/file/http_to_http?size=100", true},
        {"http_to_https", http, https + "/__sim/file/http_to_https?size=100", true},
        {"https_to_https", https, https + "/__sim/file/https_to_https?size=100", true},
        {"https_to_http", https, http + "/__sim/file/https_to_http?size=100", false},
        {"http_to_ftp", http, "ftp://127.0.0.1:" + std::to_string(sim_->http_port()) + "/http_to_ftp", false},
        {"https_to_file", https, "file:///etc/hostname", false},
    };
    for (const auto& c : cases) {
        Json::Value hop;
        hop["path"] = std::string("/redirect/") + c.name;
        hop["status"] = 302;
        hop["headers"]["Location"] = c.location;
        script(hop);
        EXPECT_EQ(c.ok, get(c.start + "/redirect/" + c.name, c.name)) << c.name;
        EXPECT_EQ(1, static_cast<int>(parse(sim_->requests(std::string("/redirect/") + c.name))["count"].asInt()))
            << c.name;
        const int reached = parse(sim_->requests(std::string("/__sim/file/") + c.name))["count"].asInt();
        EXPECT_EQ(c.ok ? 1 : 0, reached) << c.name;
        if (c.ok)
            EXPECT_EQ(100u, read_file(path(c.name)).size()) << c.name;
        else
            EXPECT_FALSE(file_exists(path(c.name).c_str())) << c.name;
    }
}

TEST(FilePlacement, MovesOnlyARegularFileIntoPlace) {
    TempDir dir;
    const std::string from = dir.path() + "/a.bin.tmp";
    const std::string to = dir.path() + "/a.bin";
    write_text(to, "old");
    write_text(from, "new content");
    ASSERT_TRUE(move_file_into_place(from, to));
    EXPECT_EQ("new content", read_file(to));
    EXPECT_FALSE(file_exists(from.c_str()));

    // Nothing to move: the target stays.
    EXPECT_FALSE(move_file_into_place(from, to));
    EXPECT_EQ("new content", read_file(to));

    // A link is not followed: neither it nor what it names takes the place.
    const std::string outside = dir.path() + "/outside.txt";
    write_text(outside, "outside");
    ASSERT_EQ(0, ::symlink(outside.c_str(), from.c_str()));
    EXPECT_FALSE(move_file_into_place(from, to));
    EXPECT_EQ("new content", read_file(to));
}

// A link to a file outside the log folder and a FIFO inside it: the archive
// holds neither, and the call does not wait for a writer that never comes.
TEST(LogArchive, HoldsOnlyTheFolderOwnRegularFiles) {
    TempDir dir;
    const std::string logs = dir.path() + "/log";
    make_dirs((logs + "/sub/").c_str());
    write_text(logs + "/a.log", "first log line\n");
    write_text(logs + "/sub/b.log", "second\n");
    write_text(dir.path() + "/outside_secret.txt", "not for upload\n");
    ASSERT_EQ(0, ::symlink((dir.path() + "/outside_secret.txt").c_str(), (logs + "/linked.log").c_str()));
    const std::string fifo = logs + "/sub/pipe.log";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));

    const std::string archive = dir.path() + "/log.zip";
    std::promise<int> done;
    std::future<int> result = done.get_future();
    std::thread zipper(
        [&] { done.set_value(zip_compress_folder(archive.c_str(), logs.c_str(), logs.c_str(), nullptr, 9, 1)); });
    const bool prompt = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!prompt) {
        // Let a reader blocked on the FIFO go, so the thread can be joined.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
    }
    zipper.join();
    ASSERT_TRUE(prompt) << "the archive waited on the FIFO";
    EXPECT_EQ(0, result.get());

    const std::string bytes = read_file(archive);
    EXPECT_EQ(0u, bytes.find("PK\x03\x04"));
    EXPECT_NE(std::string::npos, bytes.find("a.log"));
    EXPECT_NE(std::string::npos, bytes.find("sub/b.log"));
    EXPECT_EQ(std::string::npos, bytes.find("linked.log"));
    EXPECT_EQ(std::string::npos, bytes.find("pipe.log"));
}

}  // namespace
