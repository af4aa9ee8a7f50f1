// The update run against the simulated service: progress, reuse of a
// complete installer, the MD5 check, resume after a broken download,
// cancelling, file names from the service, and cache clearing.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/fifo_watch.h"
#include "support/test_time.h"
#include "update_test_env.h"

namespace update_test {
namespace {

const char* const kDownloadPrefix = "/upgrade/download/";

class UpdateDownloadTest : public UpdateTest {
protected:
    // A handle that knows the simulator's release (after `release_json`).
    void* prepared_handle(const std::string& release_json = "{}") {
        release_ = set_release(release_json);
        void* h = make_handle();
        EXPECT_NE(nullptr, h);
        update_last_version_data_t lv;
        EXPECT_EQ(0, query(h, &lv));
        EXPECT_EQ(1, lv.has_new);
        return h;
    }

    std::string installer(void* h) {
        char path[512];
        EXPECT_EQ(0, update_get_download_file(h, path, sizeof(path)));
        return path;
    }

    size_t downloads() { return requests(release_["down_path"].asString()).size(); }

    // Runs one update over a partial download of 1000 bytes that the server
    // does not continue: it ends with the installer, after the refused resume
    // and one fresh download.
    void expect_refused_resume_then_fresh_download(void* h) {
        const std::string path = installer(h);
        const size_t before = downloads();
        expect_progress_order(run(h, true), 0);
        EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
        EXPECT_FALSE(exists(path + ".tmp"));
        const Json::Value reqs = requests(release_["down_path"].asString());
        ASSERT_EQ(before + 2, reqs.size());
        EXPECT_EQ("bytes=1000-", reqs[static_cast<int>(before)]["headers"]["range"].asString());
        EXPECT_FALSE(reqs[static_cast<int>(before) + 1]["headers"].isMember("range"));
    }

    // Runs one update and returns its reports.
    std::vector<update_progress_data_t> run(void* h, bool use_cache, int timeout_ms = 20000) {
        ProgressRecorder rec;
        EXPECT_EQ(0, update_start_update(h, use_cache, &ProgressRecorder::callback, &rec));
        EXPECT_TRUE(rec.wait_finished(timeout_ms));
        return rec.all();
    }

    static void expect_progress_order(const std::vector<update_progress_data_t>& r, int err) {
        ASSERT_GE(r.size(), 3u);
        EXPECT_EQ(UPDATE_STAGE_PREPARING, r[0].stage);
        EXPECT_EQ(UPDATE_STAGE_DOWNLOADING, r[1].stage);
        EXPECT_EQ(0, r[1].progress);
        int last = 0;
        for (size_t i = 1; i + 1 < r.size(); ++i) {
            EXPECT_EQ(UPDATE_STAGE_DOWNLOADING, r[i].stage) << i;
            EXPECT_GE(r[i].progress, last) << i;
            if (i + 2 < r.size() || err != 0) {
                EXPECT_LE(r[i].progress, 99) << i;  // 100 only after the file check
            }
            last = r[i].progress;
        }
        EXPECT_EQ(UPDATE_STAGE_FINISHED, r.back().stage);
        EXPECT_EQ(err, r.back().err_no);
        EXPECT_STREQ(update_err_msg(err), r.back().err_msg);
        if (err == 0) {
            EXPECT_EQ(100, r[r.size() - 2].progress);
            EXPECT_EQ(100, r.back().progress);
        }
    }

    Json::Value release_;
};

TEST_F(UpdateDownloadTest, DownloadsWithProgressThenReusesTheInstaller) {
    void* h = prepared_handle(R"({"size": 600000})");
    const auto reports = run(h, true);
    expect_progress_order(reports, 0);
    EXPECT_GE(reports.size(), 5u);  // some progress between 0 and 100

    const std::string path = installer(h);
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
    EXPECT_FALSE(exists(path + ".tmp"));
    EXPECT_EQ(1u, downloads());
    update_progress_data_t pg;
    ASSERT_EQ(0, update_get_update_progress(h, &pg));
    EXPECT_EQ(UPDATE_STAGE_FINISHED, pg.stage);
    EXPECT_EQ(0, pg.err_no);

    // A complete installer in the cache finishes at once without a download.
    const auto again = run(h, true);
    ASSERT_EQ(4u, again.size());
    EXPECT_EQ(UPDATE_STAGE_PREPARING, again[0].stage);
    EXPECT_EQ(UPDATE_STAGE_DOWNLOADING, again[1].stage);
    EXPECT_EQ(0, again[1].progress);
    EXPECT_EQ(100, again[2].progress);
    EXPECT_EQ(UPDATE_STAGE_FINISHED, again[3].stage);
    EXPECT_EQ(0, again[3].err_no);
    EXPECT_EQ(1u, downloads());

    // An installer whose content differs is replaced, even with the cache on.
    write_file(path, "not the installer");
    expect_progress_order(run(h, true), 0);
    EXPECT_EQ(2u, downloads());
    EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
}

TEST_F(UpdateDownloadTest, ChecksumCaseAndMismatch) {
    // Upper-case hexadecimal from the service matches, for a fresh download
    // and for the installer found in the cache.
    void* h = prepared_handle(R"({"md5_upper": true})");
    update_last_version_data_t lv;
    ASSERT_EQ(0, update_get_last_version(h, &lv));
    ASSERT_NE(std::string(lv.md5), release_["installer_md5"].asString());
    expect_progress_order(run(h, true), 0);
    EXPECT_EQ(0, run(h, true).back().err_no);
    EXPECT_EQ(1u, downloads());

    // A wrong checksum fails the run and leaves no file behind.
    set_release(R"({"md5_upper": false, "md5": "0123456789abcdef0123456789abcdef"})");
    ASSERT_EQ(0, update_clear_all_cache(h));
    ASSERT_EQ(0, query(h, &lv));
    const auto reports = run(h, true);
    expect_progress_order(reports, 11);
    EXPECT_STREQ("file check failed", reports.back().err_msg);
    const std::string path = installer(h);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST_F(UpdateDownloadTest, BrokenDownloadResumesWithRange) {
    void* h = prepared_handle(R"({"size": 100000, "cut_after": 30000, "cut_times": 1})");
    const auto broken = run(h, true);
    EXPECT_EQ(10, broken.back().err_no);
    EXPECT_STREQ("download failed", broken.back().err_msg);
    const std::string path = installer(h);
    EXPECT_FALSE(exists(path));
    ASSERT_TRUE(exists(path + ".tmp"));  // kept for the resume
    EXPECT_EQ(30000u, read_file(path + ".tmp").size());

    const auto resumed = run(h, true);
    expect_progress_order(resumed, 0);
    EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
    const Json::Value reqs = requests(release_["down_path"].asString());
    ASSERT_EQ(2u, reqs.size());
    EXPECT_FALSE(reqs[0]["headers"].isMember("range"));
    EXPECT_EQ("bytes=30000-", reqs[1]["headers"]["range"].asString());
    // Progress counts the part already on disk: the resumed run starts near 30 %.
    ASSERT_GE(resumed.size(), 3u);
    EXPECT_GE(resumed[2].progress, 29);
}

// A partial download left in the cache that the server does not continue
// (the whole installer as 200, 416, a 206 from another start or of the
// whole file, a 206 without Content-Range, an error) is dropped and the
// installer downloaded afresh in the same run, run after run; a fresh
// download that breaks off leaves only what the next run can get past. The
// same holds when that answer's connection closes right after its headers.
// The partial is the installer's own beginning, so that nothing but the
// answer decides.
TEST_F(UpdateDownloadTest, PartialDownloadTheServerCannotContinueIsDownloadedAfresh) {
    // One mode a call, so that a failed assertion ends only its own mode.
    const auto check_mode = [this](const char* mode, bool close_after_headers) {
        SCOPED_TRACE(std::string(mode) + (close_after_headers ? ", closed after its headers" : ""));
        void* h = prepared_handle(std::string(R"({"size": 100000, "range": ")") + mode + "\", \"range_close\": " +
                                  (close_after_headers ? "true" : "false") + "}");
        const std::string path = installer(h);
        const orv_test::SimReply whole = sim().request("GET", release_["down_path"].asString(), "", {});
        ASSERT_EQ(200, whole.status);
        const std::string stale = whole.body.substr(0, 1000);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(0, update_clear_all_cache(h));
            mkdir(cache_dir_.c_str(), 0755);
            write_file(path + ".tmp", stale);
            expect_refused_resume_then_fresh_download(h);
        }

        // The fresh download breaks off: its part stays for a resume, and the
        // next run, refused again, starts over and finishes.
        ASSERT_EQ(0, update_clear_all_cache(h));
        mkdir(cache_dir_.c_str(), 0755);
        write_file(path + ".tmp", stale);
        // (The refused request takes the first cut.)
        set_release(R"({"cut_after": 30000, "cut_times": 2})");
        EXPECT_EQ(UPDATE_ERR_DOWNLOAD_FAILED, run(h, true).back().err_no);
        EXPECT_EQ(30000u, read_file(path + ".tmp").size());
        const auto reports = run(h, true);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(0, reports.back().err_no);
        EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
        EXPECT_FALSE(exists(path + ".tmp"));
        // Progress that the refused answer counted is taken back when the
        // download starts over.
        for (size_t i = 1; i < reports.size(); ++i) {
            if (reports[i].progress < reports[i - 1].progress) {
                EXPECT_EQ(0, reports[i].progress) << i;
            }
        }
        destroy_handle(h);
    };
    for (const bool close_after_headers : {false, true}) {
        for (const char* mode : {"ignore", "refuse", "shift", "whole", "bare", "error"})
            check_mode(mode, close_after_headers);
    }
}

// A partial download that the server continues but that was not the
// installer's beginning fails the checksum once continued: the run drops it
// and downloads afresh, so this run already ends with the installer.
TEST_F(UpdateDownloadTest, ResumedPartialThatFailsTheChecksumIsDownloadedAfresh) {
    void* h = prepared_handle(R"({"size": 100000})");
    const std::string path = installer(h);
    ASSERT_EQ(0, mkdir(cache_dir_.c_str(), 0755));
    write_file(path + ".tmp", std::string(1000, 'z'));
    const auto reports = run(h, true);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(0, reports.back().err_no);
    EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
    EXPECT_FALSE(exists(path + ".tmp"));
    const Json::Value reqs = requests(release_["down_path"].asString());
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("bytes=1000-", reqs[0]["headers"]["range"].asString());
    EXPECT_FALSE(reqs[1]["headers"].isMember("range"));
    // The progress of the dropped part is taken back once, to 0; 100 comes
    // only with the checked installer.
    int drops = 0;
    for (size_t i = 2; i < reports.size(); ++i) {
        if (reports[i].progress < reports[i - 1].progress) {
            ++drops;
            EXPECT_EQ(0, reports[i].progress) << i;
        }
        if (i + 2 < reports.size()) {
            EXPECT_LE(reports[i].progress, 99) << i;
        }
    }
    EXPECT_LE(drops, 1);
}

// When the fresh start fails as well, nothing is left that would make the
// next run fail: it downloads the installer with one plain request.
TEST_F(UpdateDownloadTest, FailedFreshStartLeavesNoPartialBehind) {
    void* h = prepared_handle(R"({"size": 100000})");
    const std::string path = installer(h);
    ASSERT_EQ(0, mkdir(cache_dir_.c_str(), 0755));
    write_file(path + ".tmp", std::string(1000, 'z'));
    script("{\"path\": \"" + release_["down_path"].asString() +
           "\", \"status\": 500, \"body\": \"internal error\", \"times\": 2}");
    EXPECT_EQ(UPDATE_ERR_DOWNLOAD_FAILED, run(h, true).back().err_no);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(path + ".tmp"));
    Json::Value reqs = requests(release_["down_path"].asString());
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("bytes=1000-", reqs[0]["headers"]["range"].asString());
    EXPECT_FALSE(reqs[1]["headers"].isMember("range"));

    expect_progress_order(run(h, true), 0);
    EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
    reqs = requests(release_["down_path"].asString());
    ASSERT_EQ(3u, reqs.size());
    EXPECT_FALSE(reqs[2]["headers"].isMember("range"));
}

// A redirect whose Location is empty or blank names no place to go, and one
// to a scheme that downloads do not follow (ftp:, file:, gopher:, in any
// case) goes nowhere either, so it is the server's last word on the resume,
// also when its connection closes right after its headers: the partial
// download is dropped and the installer fetched afresh in the same run, run
// after run, instead of a partial that every later run would resume into the
// same answer. So is a redirect with a header that cannot be read (an empty
// Content-Length, a NUL byte in its Location), which ends the transfer
// inside its headers, wherever its Location points.
TEST_F(UpdateDownloadTest, RedirectToNowhereForTheResumeStartsTheDownloadAfresh) {
    const std::string nul = std::string(1, '\0');
    const struct {
        const char* name;
        int status;
        std::string location;  // "=": the installer's own address
        const char* fault;
        const char* content_length;  // the header's value as sent; nullptr: the simulator's own
    } cases[] = {
        {"302 with an empty Location, closed after its headers", 302, "", "close_after_headers", nullptr},
        {"303 with a blank Location, closed after its headers", 303, "  ", "close_after_headers", nullptr},
        {"302 with an empty Location", 302, "", "", nullptr},
        {"302 to ftp", 302, "ftp://127.0.0.1:1/installer.exe", "", nullptr},
        {"301 to a local file, closed after its headers", 301, "file:///etc/hostname", "close_after_headers", nullptr},
        {"307 to upper-case FTP", 307, "FTP://127.0.0.1:1/installer.exe", "", nullptr},
        {"302 to gopher, closed after its headers", 302, "gopher://127.0.0.1:1/", "close_after_headers", nullptr},
        {"302 to the installer with an empty Content-Length", 302, "=", "", ""},
        {"303 to the installer with an empty Content-Length, closed after its headers", 303, "=",
         "close_after_headers", ""},
        {"302 with a NUL in its Location", 302, "=" + nul + "x", "", nullptr},
        {"307 with a NUL in its Location, closed after its headers", 307, "/upgrade" + nul, "close_after_headers",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* h = prepared_handle(R"({"size": 100000})");
        const std::string path = installer(h);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(0, update_clear_all_cache(h));
            mkdir(cache_dir_.c_str(), 0755);
            write_file(path + ".tmp", std::string(1000, 'z'));
            Json::Value answer;
            answer["path"] = release_["down_path"].asString();
            answer["status"] = c.status;
            const std::string installer_url = sim().base_url() + release_["down_path"].asString();
            answer["headers"]["Location"] =
                c.location.compare(0, 1, "=") == 0 ? installer_url + c.location.substr(1) : c.location;
            if (c.content_length != nullptr) answer["headers"]["Content-Length"] = c.content_length;
            answer["body"] = "<html>moved</html>";
            if (*c.fault != '\0') answer["fault"] = c.fault;
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            script(Json::writeString(writer, answer));
            expect_refused_resume_then_fresh_download(h);
        }
        ASSERT_EQ(0, update_clear_all_cache(h));
        destroy_handle(h);
    }
}

// What a partial download already holds decides whether it is continued:
// one larger than the announced installer is removed before the server is
// asked; one that holds the whole installer is taken once the server says
// there is nothing left (416).
TEST_F(UpdateDownloadTest, PartialDownloadAtOrPastTheAnnouncedSize) {
    const struct {
        const char* name;
        size_t extra;       // bytes past the installer (0: the installer itself)
        const char* range;  // the Range header of the only request ("" none)
    } cases[] = {
        {"larger than announced", 1000, ""},
        {"the whole installer", 0, "bytes=50000-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* h = prepared_handle(R"({"size": 50000})");
        const std::string path = installer(h);
        mkdir(cache_dir_.c_str(), 0755);
        // The installer's own bytes, as a finished but never renamed download.
        const orv_test::SimReply whole = sim().request("GET", release_["down_path"].asString(), "", {});
        ASSERT_EQ(200, whole.status);
        ASSERT_EQ(50000u, whole.body.size());
        write_file(path + ".tmp", whole.body + std::string(c.extra, 'z'));
        const size_t before = downloads();
        expect_progress_order(run(h, true), 0);
        EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
        EXPECT_FALSE(exists(path + ".tmp"));
        const Json::Value reqs = requests(release_["down_path"].asString());
        ASSERT_EQ(before + 1, reqs.size());
        EXPECT_EQ(c.range, reqs[static_cast<int>(before)]["headers"]["range"].asString());
        ASSERT_EQ(0, update_clear_all_cache(h));
        destroy_handle(h);
    }
}

TEST_F(UpdateDownloadTest, WithoutCacheAPartialDownloadIsDiscarded) {
    void* h = prepared_handle(R"({"size": 50000})");
    const std::string path = installer(h);
    ASSERT_EQ(0, mkdir(cache_dir_.c_str(), 0755));
    write_file(path + ".tmp", std::string(20000, 'z'));  // would corrupt a resume
    expect_progress_order(run(h, false), 0);
    EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
    const Json::Value reqs = requests(release_["down_path"].asString());
    ASSERT_EQ(1u, reqs.size());
    EXPECT_FALSE(reqs[0]["headers"].isMember("range"));
}

// A FIFO where the installer or its partial download belongs is no file of
// the run: it is set aside at once, as a missing one, never read or written
// (that would wait for another end for good), and the installer is fetched.
TEST_F(UpdateDownloadTest, FifoInTheCacheIsNoInstaller) {
    for (const char* suffix : {"", ".tmp"}) {
        SCOPED_TRACE(*suffix ? "at the partial download's path" : "at the installer's path");
        void* h = prepared_handle(R"({"size": 50000})");
        const std::string path = installer(h);
        mkdir(cache_dir_.c_str(), 0755);
        const size_t before = downloads();
        orv_test::FifoWatch watch(path + suffix, test_time::bound_ms(20000));
        ASSERT_TRUE(watch.made());
        ProgressRecorder rec;
        ASSERT_EQ(0, update_start_update(h, true, &ProgressRecorder::callback, &rec));
        const bool finished = rec.wait_finished(test_time::bound_ms(40000));
        EXPECT_FALSE(watch.stop()) << "the run waited on the FIFO";
        ASSERT_TRUE(finished);
        expect_progress_order(rec.all(), 0);
        EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
        EXPECT_FALSE(exists(path + ".tmp"));
        const Json::Value reqs = requests(release_["down_path"].asString());
        ASSERT_EQ(before + 1, reqs.size());
        EXPECT_FALSE(reqs[static_cast<int>(before)]["headers"].isMember("range"));
        ASSERT_EQ(0, update_clear_all_cache(h));
        destroy_handle(h);
    }
}

// A folder where the installer or its partial download belongs is no file of
// the run either: it goes with what it holds (links in it unlinked, their
// targets untouched), the log names it, and the installer is fetched.
TEST_F(UpdateDownloadTest, FolderInTheCacheIsNoInstaller) {
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    write_file(outside + "/keep", "not the cache's");
    for (const char* suffix : {"", ".tmp"}) {
        SCOPED_TRACE(*suffix ? "at the partial download's path" : "at the installer's path");
        void* h = prepared_handle(R"({"size": 50000})");
        const std::string path = installer(h) + suffix;
        mkdir(cache_dir_.c_str(), 0755);
        ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        ASSERT_EQ(0, mkdir((path + "/sub").c_str(), 0755));
        write_file(path + "/sub/file", "x");
        ASSERT_EQ(0, symlink((outside + "/keep").c_str(), (path + "/file-link").c_str()));
        ASSERT_EQ(0, symlink(outside.c_str(), (path + "/sub/folder-link").c_str()));
        const size_t before = downloads();
        expect_progress_order(run(h, true), 0);
        EXPECT_TRUE(logged("a folder instead of a regular file, removed: " + path));
        EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(installer(h)));
        EXPECT_FALSE(exists(installer(h) + ".tmp"));
        EXPECT_EQ(before + 1, downloads());
        EXPECT_EQ("not the cache's", read_file(outside + "/keep"));
        ASSERT_EQ(0, update_clear_all_cache(h));
        destroy_handle(h);
    }
}

TEST_F(UpdateDownloadTest, DownloadErrors) {
    const struct {
        const char* name;
        const char* release;
        int err;
    } cases[] = {
        {"installer missing (404)", R"({"down_url": "http://127.0.0.1:1/none.bin"})", 10},
        {"server error", R"({"size": 1000})", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* h = prepared_handle(c.release);
        if (std::string(c.name) == "server error")
            script("{\"path\": \"" + release_["down_path"].asString() + "\", \"status\": 500}");
        const auto reports = run(h, true);
        EXPECT_EQ(c.err, reports.back().err_no);
        EXPECT_FALSE(exists(installer(h)));
        // An error page never becomes part of the installer.
        EXPECT_EQ("", read_file(installer(h) + ".tmp"));
        destroy_handle(h);
    }
}

// A package bigger than its release announces is stopped once it passes
// the announced size and removed, and the run fails: only about the
// announced size was taken, not the 4 MiB the server offered.
TEST_F(UpdateDownloadTest, PackageBiggerThanAnnouncedIsStoppedAndRemoved) {
    const int64_t kPackage = 4 << 20;
    for (int64_t announced : {int64_t(10), int64_t(200000)}) {
        SCOPED_TRACE(announced);
        // Paced at 256 KiB/s the whole package would take 16 s.
        void* h = prepared_handle("{\"size\": " + std::to_string(kPackage) + ", \"size_reply\": " +
                                  std::to_string(announced) + ", \"rate\": 262144}");
        update_last_version_data_t lv;
        ASSERT_EQ(0, update_get_last_version(h, &lv));
        ASSERT_EQ(announced, lv.size);
        const int64_t served_before = set_release("{}")["served_bytes"].asInt64();
        const auto reports = run(h, true, 60000);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(UPDATE_STAGE_FINISHED, reports.back().stage);
        EXPECT_EQ(10, reports.back().err_no);
        const std::string path = installer(h);
        EXPECT_FALSE(exists(path));
        EXPECT_FALSE(exists(path + ".tmp"));  // removed, though the cache was on
        const int64_t served = set_release("{}")["served_bytes"].asInt64() - served_before;
        EXPECT_GE(served, announced);
        EXPECT_LT(served, 1 << 20);
        destroy_handle(h);
    }
}

TEST_F(UpdateDownloadTest, StopCancelsAndOptionallyClearsThePartialDownload) {
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clear_cache" : "keep cache");
        void* h = prepared_handle(R"({"size": 400000, "rate": 100000})");
        ProgressRecorder rec;
        ASSERT_EQ(0, update_start_update(h, true, &ProgressRecorder::callback, &rec));
        ASSERT_TRUE(rec.wait_progress(5, 10000));
        // A second start while the first runs is refused.
        ProgressRecorder other;
        EXPECT_EQ(8, update_start_update(h, true, &ProgressRecorder::callback, &other));
        ASSERT_EQ(0, update_stop_update(h, clear));
        const size_t at_stop = rec.count();

        update_progress_data_t pg{};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            ASSERT_EQ(0, update_get_update_progress(h, &pg));
            if (pg.stage == UPDATE_STAGE_FINISHED) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(UPDATE_STAGE_FINISHED, pg.stage);
        EXPECT_EQ(12, pg.err_no);
        EXPECT_STREQ("update canceled", pg.err_msg);
        // At most one report that was already on its way when stop came.
        EXPECT_LE(rec.count(), at_stop + 1);
        EXPECT_EQ(0u, other.count());
        const std::string path = installer(h);
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(!clear, exists(path + ".tmp"));

        // The next start is accepted and finishes the download.
        set_release(R"({"rate": 0})");
        expect_progress_order(run(h, true), 0);
        EXPECT_EQ(release_["installer_md5"].asString(), md5_of_file(path));
        ASSERT_EQ(0, update_clear_all_cache(h));
        destroy_handle(h);
    }
}

// Version and title come from the service: whatever they hold, the
// installer is a file directly inside the cache folder.
TEST_F(UpdateDownloadTest, ServerSuppliedNamesStayInTheCacheFolder) {
    const struct {
        const char* version;
        const char* title;
        const char* name;
    } cases[] = {
        {"../../evil", "x", "ent_v2_pc_.._.._evil_x"},
        {"2.0", "a/b\\\\c", "ent_v2_pc_2.0_a_b_c"},
        {"..", "..", "ent_v2_pc_.._.."},
        {"/abs", "/..", "ent_v2_pc__abs__.."},
    };
    int code = 200000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        void* h = prepared_handle(std::string("{\"version\": \"") + c.version + "\", \"title\": \"" + c.title +
                                  "\", \"versionCode\": " + std::to_string(++code) + "}");
        const std::string path = installer(h);
        EXPECT_EQ(cache_dir_ + "/" + c.name, path);
        expect_progress_order(run(h, true), 0);
        EXPECT_TRUE(exists(path));
        // Old versions' files are cleared by the same names.
        ASSERT_EQ(0, update_clear_old_cache(h));
        EXPECT_TRUE(exists(path));
        ASSERT_EQ(0, update_clear_all_cache(h));
        EXPECT_FALSE(exists(path));
        destroy_handle(h);
    }
    // Nothing was written beside or above the cache folder.
    EXPECT_EQ(0, std::system(("test \"$(ls -A '" + root_ + "')\" = cache").c_str()));
    EXPECT_EQ(0, std::system(("test -z \"$(ls -A '" + cache_dir_ + "')\"").c_str()));
}

TEST_F(UpdateDownloadTest, ClearingTheCache) {
    void* h = prepared_handle();  // knows version 1.2.0.1, title "orvdesk"
    ASSERT_EQ(0, mkdir(cache_dir_.c_str(), 0755));
    ASSERT_EQ(0, mkdir((cache_dir_ + "/sub").c_str(), 0755));
    const char* keep_old[] = {"ent_v2_pc_1.2.0.1_orvdesk", "ent_v2_pc_1.2.0.1_orvdesk.tmp"};
    const char* always_kept[] = {"other_1.0_x", "ent_v2_pcX", "ent_v2_pc", "sub/other"};
    const char* old_files[] = {"ent_v2_pc_1.1.0.0_orvdesk", "ent_v2_pc_1.1.0.0_orvdesk.tmp",
                               "ent_v2_pc_1.2.0.10_orvdesk", "sub/ent_v2_pc_0.9_x"};
    for (const char* f : keep_old) write_file(cache_dir_ + "/" + f, "k");
    for (const char* f : always_kept) write_file(cache_dir_ + "/" + f, "a");
    for (const char* f : old_files) write_file(cache_dir_ + "/" + f, "o");

    ASSERT_EQ(0, update_clear_old_cache(h));
    for (const char* f : keep_old) EXPECT_TRUE(exists(cache_dir_ + "/" + f)) << f;
    for (const char* f : always_kept) EXPECT_TRUE(exists(cache_dir_ + "/" + f)) << f;
    for (const char* f : old_files) EXPECT_FALSE(exists(cache_dir_ + "/" + f)) << f;

    ASSERT_EQ(0, update_clear_all_cache(h));
    for (const char* f : keep_old) EXPECT_FALSE(exists(cache_dir_ + "/" + f)) << f;
    for (const char* f : always_kept) EXPECT_TRUE(exists(cache_dir_ + "/" + f)) << f;
    EXPECT_TRUE(exists(cache_dir_ + "/sub"));  // folders stay

    // A cache "folder" that is a file cannot be listed.
    const std::string not_dir = root_ + "/plain";
    write_file(not_dir, "x");
    update_config_t cfg = config(not_dir);
    void* h2 = make_handle(&cfg);
    EXPECT_EQ(1, update_clear_all_cache(h2));
    EXPECT_EQ(1, update_clear_old_cache(h2));
}

}  // namespace
}  // namespace update_test
