// Program settings, user options, per-user settings and the signed-in
// account: what each file gives, how a missing, incomplete or corrupt file
// is met, and that a save never leaves a truncated file behind.
#include <QObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/utils/file_utils.h"
#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/user_config.h"
#include "orv/net/orv_api.h"
#include "orv/utils/settings_file.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

// Drives the settings and account classes against real files in temporary folders and checks the
// values they give, the files they leave and the errors or warnings they keep. Most tests are
// tables in which a row describes one input and the values expected from it. program_file() and
// full_record() supply complete input, so a row or test states just what differs. The account
// tests work on the acount singleton, which outlives them, so they sign out and remove the login
// runner at the end.
const char* const kEnvironments = R"(
  "environments": {
    "online": {"api_host": "https://api.online", "web_host": "https://web.online",
               "cookie_domain": ".online", "account_web_host": "https://account.online",
               "iot_host": "https://iot.online", "iot_app_key": "online_iot_key",
               "iot_app_secret": "0123456789abcdef0123456789abcdef", "update_host": "https://update.online"},
    "test": {"api_host": "https://api.test", "web_host": "https://web.test", "cookie_domain": ".test",
             "iot_host": "https://iot.test", "iot_app_key": "test_iotkey",
             "iot_app_secret": "test-secret-20-chars", "update_host": "https://update.test"}
  },
  "ripl": {"env": "test", "app_key": "pushkey12345"})";

// Adds the outer braces that the shared fragment lacks. Empty sections add no comma either, so an
// empty argument gives a complete file that holds the environments and the push settings alone.
std::string program_file(const std::string& sections) {
    return std::string("{") + kEnvironments + (sections.empty() ? "" : ",\n") + sections + "}";
}

// Two folders, because the program settings and the user options are both called config.json and
// differ only in where they lie.
struct ConfigDirs {
    TempDir program;
    TempDir data;
};

// A row holds the text for the program file and either the fields expected from it or a part of
// the error message. error_part may be null in a row that loads, since it is read in the failing
// branch alone.
TEST(AppConfigTest, ProgramSettingsFile) {
    const struct {
        const char* name;
        const char* content;  // null: no file
        bool ok;
        const char* api_host;
        const char* web_host;
        const char* iot_host;
        const char* iot_secret;
        const char* update_host;
        const char* error_part;
    } cases[] = {
        {"no file", nullptr, false, "", "", "", "", "", "does not exist"},
        {"online by default", "", true, "https://api.online", "https://web.online", "https://iot.online",
         "0123456789abcdef0123456789abcdef", "https://update.online", nullptr},
        {"online_test is online", R"("orv": {"api_env": "online_test", "web_env": "test"})", true, "https://api.online",
         "https://web.test", "https://iot.online", "0123456789abcdef0123456789abcdef", "https://update.online",
         nullptr},
        {"iot test switches host, key and secret", R"("iot": {"env": "test"}, "update": {"env": "test"})", true,
         "https://api.online", "https://web.online", "https://iot.test", "test-secret-20-chars", "https://update.test",
         nullptr},
        {"not JSON", "{\"orv\": ", false, "", "", "", "", "", "not valid JSON"},
        {"test environment incomplete", R"("orv": {"api_env": "test"}, "environments": {"test": {"api_host": ""}})",
         false, "", "", "", "", "", "environments.test.api_host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigDirs dirs;
        if (c.content) {
            // Chooses how to wrap the row's text. Text that mentions environments brings its own
            // section and gets just the outer braces, the broken text is written as it stands, and
            // anything else joins the shared fragment. A new row containing that word therefore
            // does without the shared hosts.
            std::string text = std::string(c.content).find("environments") != std::string::npos
                                   ? std::string("{") + c.content + "}"
                                   : (std::string(c.content) == "{\"orv\": " ? c.content : program_file(c.content));
            write_text(dirs.program.path() + "/config.json", text);
        }
        app_config_t cfg(dirs.program.path(), dirs.data.path());
        EXPECT_EQ(c.ok, cfg.load_program_config());
        if (c.ok) {
            // The API and web environments are chosen separately: with api_env "online_test" and
            // web_env "test" the API host comes from the online section and the web host from the
            // test section.
            EXPECT_EQ(c.api_host, cfg.platform.api_host);
            EXPECT_EQ(c.web_host, cfg.platform.web_host);
            EXPECT_EQ(c.iot_host, cfg.iot.host);
            EXPECT_EQ(c.iot_secret, cfg.iot.app_secret);
            EXPECT_EQ(c.update_host, cfg.update.host);
            EXPECT_EQ("pushkey12345", cfg.push.app_key);
            // No row sets app_data_path, so the folder given to the constructor is used.
            EXPECT_EQ(dirs.data.path(), cfg.platform.app_data_path);
            EXPECT_TRUE(cfg.load_error().empty());
        } else {
            EXPECT_NE(std::string::npos, cfg.load_error().find(c.error_part)) << cfg.load_error();
        }
    }
}

// Loads the less common keys in mixed spellings: the port "8080" becomes 8080, is_demo 1 becomes
// true, is_beta "0" becomes false and the video count "16" becomes 16.
TEST(AppConfigTest, OtherProgramSettings) {
    ConfigDirs dirs;
    write_text(dirs.program.path() + "/config.json",
               program_file(R"("log": {"level": ""}, "proxy": {"host": "10.0.0.1", "port": "8080"},
                   "mode": {"is_demo": 1, "is_beta": "0"}, "max_play_video_count": "16",
                   "orv": {"app_data_path": "/srv/orvdesk", "web_env": "test"},
                   "support": {"app_key": "abcd0123456789abcdef0123", "hotline": "400-000-0000"},
                   "feedback": {"service_url": "https://feedback.online/feedback", "channel_id": "0123456789abcdef"})"));
    app_config_t cfg(dirs.program.path(), dirs.data.path());
    ASSERT_TRUE(cfg.load_program_config());
    EXPECT_EQ("info", cfg.log.level);  // the log section is read only while debugging is on
    EXPECT_EQ("10.0.0.1", cfg.proxy.host);
    EXPECT_EQ(8080, cfg.proxy.port);
    EXPECT_TRUE(cfg.mode.is_demo);
    EXPECT_FALSE(cfg.mode.is_beta);
    EXPECT_EQ(16, cfg.max_play_video_count);
    EXPECT_EQ("/srv/orvdesk", cfg.platform.app_data_path);
    // web_env selects the cookie domain together with the web host.
    EXPECT_EQ(".test", cfg.platform.cookie_domain);
    // The test section has no account_web_host. That gives an empty string and the load still
    // succeeds, whereas an empty api_host in the chosen environment makes it fail.
    EXPECT_EQ("", cfg.platform.account_web_host);
    EXPECT_EQ("abcd0123456789abcdef0123", cfg.support.app_key);
    EXPECT_EQ("400-000-0000", cfg.hotline);
    EXPECT_EQ("https://feedback.online/feedback", cfg.feedback.service_url);
    // Not in the file, so this is the built-in default.
    EXPECT_EQ("vekto", cfg.transfer_token);

    // The number selects a page below the web host. Numbers without a page fall back:
    // get_console_url(42) gives the manager page, while get_web_url() gives the bare host for 42
    // and for -1.
    EXPECT_EQ("https://web.test/console/#/login", cfg.get_console_url(0));
    EXPECT_EQ("https://web.test/#/cloudStorage/detail", cfg.get_console_url(9));
    EXPECT_EQ("https://web.test/#/manager", cfg.get_console_url(42));
    EXPECT_EQ("https://web.test/console/#/skill/activity", cfg.get_web_url(8));
    EXPECT_EQ("https://web.test", cfg.get_web_url(42));
    EXPECT_EQ("https://web.test", cfg.get_web_url(-1));

    const struct {
        const char* host;
        int port;
        bool valid;
    } proxies[] = {{"p", 1, true}, {"p", 65534, true}, {"p", 65535, false}, {"p", 0, false}, {"", 8080, false}};
    // The rows mark the edges: ports 1 and 65534 are accepted, 0 and 65535 are not, and an empty
    // host is refused even with a good port.
    for (const auto& p : proxies) {
        proxy_config_t proxy;
        proxy.host = p.host;
        proxy.port = p.port;
        EXPECT_EQ(p.valid, proxy.is_valid()) << p.host << ":" << p.port;
    }

    write_text(dirs.program.path() + "/config.json", program_file(R"("log": {"level": "debug"})"));
    app_config_t debug_cfg(dirs.program.path(), dirs.data.path());
    // load() reads the user options as well; their file is missing here, which does not make it
    // fail.
    ASSERT_TRUE(debug_cfg.load());
    EXPECT_EQ("debug", debug_cfg.log.level);
}

// A missing file, a corrupt one and one without storage_path are met alike: the load returns true,
// what could not be read takes its default, and a complete file is written back. Values that were
// readable survive this, as close_opt does in the second row.
TEST(AppConfigTest, UserOptionsFile) {
    const struct {
        const char* name;
        const char* content;  // null: no file
        bool rewritten;
        int close_opt;
        int64_t last_ent_id;
    } cases[] = {
        {"no file", nullptr, true, 0, 0},
        {"no storage path", R"({"close_opt": 1, "last_ent_id": 9007199254740993})", true, 1, 9007199254740993LL},
        {"corrupt", "{\"close_opt\": 1,", true, 0, 0},
        {"complete", R"({"auto_start": 1, "close_opt": 1, "storage_path": "/media/videos",
                        "ignore_version": 1002003, "last_ent_id": "42"})",
         false, 1, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigDirs dirs;
        const std::string path = dirs.data.path() + "/config.json";
        if (c.content) write_text(path, c.content);
        app_config_t cfg(dirs.program.path(), dirs.data.path());
        EXPECT_TRUE(cfg.load_user_config());
        EXPECT_EQ(c.close_opt, cfg.close_opt);
        // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the second row fails if the
        // id passes through floating point on its way in. The check on the rewritten file does the
        // same for the way out.
        EXPECT_EQ(c.last_ent_id, cfg.last_ent_id);
        Json::Value file = parse(read_file(path));
        if (c.rewritten) {
            EXPECT_EQ(dirs.data.path() + "/data", cfg.storage_path);
            EXPECT_TRUE(is_dir(cfg.storage_path.c_str()));
            // The five keys are written together, including those the row did not give. That is
            // why auto_start shows its default of -1.
            EXPECT_EQ(5u, file.size());
            EXPECT_EQ(cfg.storage_path, file["storage_path"].asString());
            EXPECT_EQ(c.last_ent_id, file["last_ent_id"].asInt64());
            EXPECT_EQ(-1, file["auto_start"].asInt());
        } else {
            EXPECT_EQ("/media/videos", cfg.storage_path);
            EXPECT_EQ(1002003, cfg.ignore_version);
            EXPECT_EQ(1, cfg.auto_start);
            // Compares the text itself: a complete file is not rewritten, so last_ent_id is still
            // the text "42" in it although it was read as a number.
            EXPECT_EQ(c.content, read_file(path));
        }
        EXPECT_FALSE(file_exists((path + ".tmp").c_str()));
    }
}

// Pictures, recordings and downloads go below the storage folder: an empty
// storage path (a settings file that holds "", a caller that cleared it)
// means the default folder in the app data folder, never the root of the
// file system, and says so once in the log.
TEST(AppConfigTest, EmptyStoragePathMeansTheDefaultFolder) {
    ConfigDirs dirs;
    app_config_t cfg(dirs.program.path(), dirs.data.path());
    // The rows run in order on one object. Two empty rows in a row show that the log line is not
    // repeated for each call, and the last row shows that a chosen folder takes over again.
    const struct {
        const char* name;
        std::string stored;
        std::string used;
    } cases[] = {
        {"chosen", "/media/videos", "/media/videos"},
        {"empty", "", dirs.data.path() + "/data"},
        {"empty again", "", dirs.data.path() + "/data"},
        {"chosen after empty", dirs.data.path() + "/mine", dirs.data.path() + "/mine"},
    };
    // Lines logged by earlier tests would upset the count below.
    clear_log();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.storage_path = c.stored;
        EXPECT_EQ(c.used, cfg.storage_dir());
        EXPECT_EQ(c.stored, cfg.storage_path) << "the user's choice is kept as it is";
    }
    int logged = 0;
    for (const std::string& line : log_lines())
        if (line.find("storage path is empty") != std::string::npos) {
            ++logged;
            EXPECT_NE(std::string::npos, line.find(dirs.data.path() + "/data")) << line;
        }
    EXPECT_EQ(1, logged);
}

// A save that cannot complete leaves the previous file as it was; many
// saves of one file, from several threads or through the worker, never let
// a reader see a part of a file, and the newest request wins.
// Both files are read before the log is set up: the values they could not
// use are kept, one line each, for the start-up to log; the load goes on
// with their defaults.
TEST(AppConfigTest, UnusableValuesAreKeptForTheLog) {
    ConfigDirs dirs;
    // 18446744073709551615 is 2^64 - 1, far beyond a 32-bit integer, and "abc" is a text that
    // holds no number.
    write_text(dirs.program.path() + "/config.json",
               program_file(R"("max_play_video_count": 18446744073709551615, "proxy": {"port": "abc"})"));
    // 1e19 lies above the largest signed 64-bit integer, about 9.22e18, and an array is no number
    // at all. auto_start is sound and has to be taken in spite of its neighbours.
    write_text(dirs.data.path() + "/config.json", R"({"last_ent_id": 1e19, "close_opt": [1], "auto_start": 1})");
    app_config_t c(dirs.program.path(), dirs.data.path());
    ASSERT_TRUE(c.load());
    EXPECT_EQ(9, c.max_play_video_count);
    EXPECT_EQ(0, c.proxy.port);
    EXPECT_EQ(0, c.last_ent_id);
    EXPECT_EQ(0, c.close_opt);
    EXPECT_EQ(1, c.auto_start);
    // The lists are compared whole, so order counts: the program file comes first, then the user
    // options. Within a file the lines follow the order of reading and not of the text, so
    // proxy.port comes before max_play_video_count although it is written after it.
    const std::vector<std::string> expected = {
        "[settings]" + dirs.program.path() +
            "/config.json: proxy.port is a text, not a 32-bit integer; the default is used",
        "[settings]" + dirs.program.path() +
            "/config.json: max_play_video_count is the number 18446744073709551615, not a 32-bit integer; the "
            "default is used",
        "[settings]" + dirs.data.path() +
            "/config.json: close_opt is an array, not a 32-bit integer; the default is used",
        "[settings]" + dirs.data.path() +
            "/config.json: last_ent_id is the number 1e+19, not a 64-bit integer; the default is used",
    };
    EXPECT_EQ(expected, c.load_warnings());
    // A second load starts afresh.
    write_text(dirs.program.path() + "/config.json", program_file(""));
    write_text(dirs.data.path() + "/config.json", R"({"auto_start": 1, "storage_path": "/srv/x"})");
    ASSERT_TRUE(c.load());
    // Both files hold usable values now, so a line found here would be one of the four from the
    // first load.
    EXPECT_TRUE(c.load_warnings().empty());
}

// Four stages on the same path: a save whose temporary file cannot be made, one that meets a
// leftover temporary file, many saves at once from several threads, and a run of requests through
// the worker.
TEST(SettingsFileTest, ReplacementIsAllOrNothing) {
    TempDir dir;
    const std::string path = dir.path() + "/config.json";
    write_text(path, "{\"old\": true}");
    // A folder in the place of the temporary file cannot be opened for writing, so the save fails
    // before it reaches the real file.
    ASSERT_EQ(0, mkdir((path + ".tmp").c_str(), 0755));  // the temporary file cannot be made
    EXPECT_FALSE(save_file_replace(path, "{\"new\": true}"));
    EXPECT_EQ("{\"old\": true}", read_file(path));
    rmdir((path + ".tmp").c_str());

    // What a crash mid-write leaves behind does not matter to the next save.
    write_text(path + ".tmp", "{\"trunc");
    EXPECT_TRUE(save_file_replace(path, "{\"new\": true}"));
    EXPECT_EQ("{\"new\": true}", read_file(path));
    EXPECT_FALSE(file_exists((path + ".tmp").c_str()));

    // Both are shared between threads: the main thread sets stop while the reader polls it, and
    // the reader counts what the main thread compares after the join.
    std::atomic<bool> stop{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!stop) {
            std::string text = read_file(path);
            // A null from parse() counts as a bad read, which is how an empty or cut-off file
            // would show.
            if (parse(text).isNull()) ++bad_reads;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&path, t] {
            // The size makes each write last longer and so widens the time in which a half-written
            // file could be caught.
            std::string padding(20000, 'x');
            for (int i = 0; i < 50; ++i)
                save_file_replace(path, "{\"writer\": " + std::to_string(t) + ", \"pad\": \"" + padding + "\"}");
        });
    for (auto& w : writers) w.join();
    // Set after the writers are joined, so the reader keeps looking until the last save is done.
    stop = true;
    reader.join();
    EXPECT_EQ(0, bad_reads.load());

    // Through the worker's pool: the last request's content stays.
    auto done = catch_signal(orv_api::instance()->worker(), &orv_worker::save_file_finished);
    // Sends 41 requests, numbered 0 to 40, without waiting in between. They may overlap on the
    // pool, yet the content that stays must be the one asked for last.
    for (int i = 0; i <= 40; ++i) emit orv_api::instance()->save_file(path, "{\"n\": " + std::to_string(i) + "}");
    // Each request has to answer, including those whose content was overtaken by a newer one, and
    // each with err_no 0.
    ASSERT_TRUE(done->wait(41));
    for (const auto& c : done->calls()) EXPECT_EQ(0, std::get<0>(c)->err_no);
    EXPECT_EQ("{\"n\": 40}", read_file(path));
}

// A name is accepted when it can serve as a single path component. Empty names, "." and ".." are
// refused, and so are names with a slash, a backslash or a zero byte; dots alone do no harm, as
// "u.ser-1" and "..x" show.
TEST(SettingsFileTest, SafePathParts) {
    const struct {
        // A std::string and not a C string, because one row holds a zero byte that would otherwise
        // end the name after "a".
        std::string name;
        bool safe;
    } cases[] = {{"10001", true}, {"u.ser-1", true}, {"", false},
                 {".", false},    {"..", false},     {"../x", false},
                 {"a/b", false},  {"a\\b", false},   {std::string("a\0b", 3), false},
                 {"..x", true}};
    for (const auto& c : cases) EXPECT_EQ(c.safe, is_safe_path_part(c.name)) << c.name;
}

// Replaces where is_safe_path_part() refuses: slashes, backslashes and control characters each
// become one underscore, so "../../etc/passwd" turns into ".._.._etc_passwd". Just the empty name,
// "." and ".." give an empty result. Text outside ASCII stays as it is.
TEST(SettingsFileTest, SafeFileNameParts) {
    const struct {
        std::string name;
        std::string expect;  // empty: refused
    } cases[] = {{"SN000001", "SN000001"},
                 {"", ""},
                 {".", ""},
                 {"..", ""},
                 {"...", "..."},
                 {"../../etc/passwd", ".._.._etc_passwd"},
                 {"a\\b", "a_b"},
                 {std::string("a\0b", 3), "a_b"},
                 {"tab\there\nnl\r", "tab_here_nl_"},
                 {"del\x7f", "del_"},
                 {"/", "_"},
                 {"设备-1", "设备-1"}};
    for (const auto& c : cases) {
        const std::string out = safe_file_name_part(c.name);
        EXPECT_EQ(c.expect, out) << c.name;
        if (!out.empty()) {
            // Ties the two functions together: a result that is not empty must be accepted as a
            // path component.
            EXPECT_TRUE(is_safe_path_part(out)) << c.name;
        }
    }
}

// One object goes through refused ids, init, several loads, two saves and clear. The steps build
// on each other: the last table row leaves mute_end at 600, which the first save is then expected
// to write.
TEST(UserConfigTest, InitLoadSaveClear) {
    TempDir dir;
    user_config_t cfg(dir.path());
    for (const char* bad : {"..", ".", "../../etc", "a/b", "a\\b", ""}) {
        EXPECT_FALSE(cfg.init(bad)) << bad;
        // A refused id must leave no folder set that a later load or save could use.
        EXPECT_EQ("", cfg.user_folder);
    }
    EXPECT_FALSE(cfg.init(nullptr));

    // No file: the values stay (all zero in a fresh object).
    ASSERT_TRUE(cfg.init("10001"));
    EXPECT_EQ(dir.path() + "/10001", cfg.user_folder);
    EXPECT_EQ(dir.path() + "/10001/config.json", cfg.config_file);
    EXPECT_TRUE(is_dir(cfg.user_folder.c_str()));
    // A fresh object holds 0 because there was no file to load. The default of 480 appears after a
    // load that found no message section and after clear().
    EXPECT_EQ(0, cfg.message.mute_end);

    // In the first row the text "4" is skipped while the numbers 7 and 3 are taken, and "TRUE"
    // counts as true. A message section without mute_end gives 0, whereas a missing section or an
    // unreadable file gives 480.
    const struct {
        const char* content;
        std::set<int64_t> deny;
        bool mute;
        int mute_end;
    } cases[] = {
        {R"({"message": {"deny_message_categroys": [7, "4", 3], "mute": "TRUE", "mute_begin": 60}})", {3, 7}, true, 0},
        {"not json", {}, false, 480},
        {R"({"other": 1})", {}, false, 480},
        {R"({"message": {"deny_message_categroys": null, "mute": 1, "mute_end": 600}})", {}, true, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_text(cfg.config_file, c.content);
        // Succeeds for text that is not JSON too. The object is reused, so each row also shows
        // that the values of the row before are replaced.
        ASSERT_TRUE(cfg.load());
        EXPECT_EQ(c.deny, cfg.message.deny_message_categroys);
        EXPECT_EQ(c.mute, cfg.message.mute);
        EXPECT_EQ(c.mute_end, cfg.message.mute_end);
    }

    cfg.message.deny_message_categroys = {7, 3};
    // With false the file is complete when the call returns, as the next line reads it at once.
    ASSERT_TRUE(cfg.save(false));
    Json::Value saved = parse(read_file(cfg.config_file));
    ASSERT_EQ(1u, saved.size());
    // The set keeps its numbers sorted, so 7 and 3 are written as 3 and 7.
    EXPECT_EQ(3, saved["message"]["deny_message_categroys"][0].asInt());
    EXPECT_EQ(7, saved["message"]["deny_message_categroys"][1].asInt());
    EXPECT_EQ(600, saved["message"]["mute_end"].asInt());

    cfg.message.deny_message_categroys.clear();
    ASSERT_TRUE(cfg.save(false));
    saved = parse(read_file(cfg.config_file));
    // An empty set is written as a null member and not left out. isNull() is true for an absent
    // key as well, so the isMember() check is needed to tell the two apart.
    EXPECT_TRUE(saved["message"]["deny_message_categroys"].isNull());
    EXPECT_TRUE(saved["message"].isMember("deny_message_categroys"));
    // A value that the load must remove: null in the file means an empty set, not that the old one
    // is kept.
    cfg.message.deny_message_categroys = {1};
    ASSERT_TRUE(cfg.load());
    EXPECT_TRUE(cfg.message.deny_message_categroys.empty());

    cfg.clear();
    EXPECT_EQ("", cfg.user_folder);
    EXPECT_EQ("", cfg.config_file);
    EXPECT_EQ(480, cfg.message.mute_end);
    // After clear() there is no file name left, so a save has nowhere to go and reports failure.
    EXPECT_FALSE(cfg.save(false));
}

// Gives a record that passes is_valid() with the default qid. Tests then change the one field they
// are about.
acount_info full_record(const char* qid = kQid) {
    acount_info r;
    r.qid = qid;
    r.q = kQ;
    r.t = kT;
    r.access_token = "tok";
    r.push_key = kPushKey;
    return r;
}

TEST(AcountTest, RecordValidityAndShowName) {
    acount_info r = full_record();
    EXPECT_TRUE(r.is_valid());
    r.push_key.clear();
    EXPECT_FALSE(r.is_valid());
    // The qid names the user's folder below the data folder, so one that holds path parts makes
    // the whole record invalid.
    for (const char* qid : {"..", "../10001", "a/b", "a\\b"}) EXPECT_FALSE(full_record(qid).is_valid()) << qid;

    // The nickname comes first. Without one, U123 gives way to the email when there is one, while
    // xU1 is shown although an email exists: a U later in the name does not count.
    const struct {
        const char* nickname;
        const char* username;
        const char* email;
        const char* shown;
    } cases[] = {
        {"Nick", "U123", "a@b.c", "Nick"}, {"", "U123", "a@b.c", "a@b.c"}, {"", "U123", "", "U123"},
        {"", "xU1", "a@b.c", "xU1"},       {"", "", "a@b.c", "a@b.c"},     {"", "", "", ""},
    };
    acount* a = acount::instance();
    for (const auto& c : cases) {
        acount_info rec = full_record();
        rec.nickname = c.nickname;
        rec.username = c.username;
        rec.login_email = c.email;
        // Takes the place of the login dialog: it fills the record and returns true for an
        // accepted sign-in. rec is captured by value because it ends with the loop round while the
        // runner stays set in the singleton.
        a->set_login_runner([rec](QWidget*, int, acount_info* out) {
            *out = rec;
            return true;
        });
        ASSERT_TRUE(a->relogin(nullptr, ACOUNT_LOGIN_LOGOUT));
        EXPECT_EQ(c.shown, a->get_show_name());
    }
    // The singleton goes on to the next test, so neither the account nor the runner may stay in
    // it.
    a->clear();
    a->set_login_runner(nullptr);
}

// Sign-in, repeated sign-ins, an unusable qid, a refused dialog and two log-outs run as one
// sequence, and the signal counts at the end add up over all of it.
TEST(AcountTest, SignInAndOut) {
    TempDir dir;
    // Moves the data folder into the temporary one. It has to be set before the first sign-in,
    // which works out and creates the user's folder.
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    acount* a = acount::instance();
    a->clear();
    // Connected after clear(), whose log-out signal would otherwise be counted.
    auto logins = catch_signal(a, &acount::login);
    auto logouts = catch_signal(a, &acount::logout);

    // Without a login dialog nothing signs in.
    a->set_login_runner(nullptr);
    EXPECT_FALSE(a->ensure_login(nullptr));

    int shown = 0;
    int last_mode = -1;
    acount_info rec = full_record();
    // Captures by reference: changing rec later changes what the next sign-in returns, and shown
    // and last_mode record the calls. The runner is replaced further down, before these locals
    // end.
    a->set_login_runner([&](QWidget*, int mode, acount_info* out) {
        ++shown;
        last_mode = mode;
        *out = rec;
        return true;
    });
    ASSERT_TRUE(a->ensure_login(nullptr));
    EXPECT_EQ(0, last_mode);
    EXPECT_TRUE(a->is_login());
    EXPECT_EQ(kQid, a->get_qid());
    EXPECT_EQ(kPushKey, a->get_push_key());
    const std::string folder = dir.path() + "/orvdesk/" + kQid;
    EXPECT_EQ(folder, user_config_t::instance()->user_folder);
    EXPECT_TRUE(is_dir(folder.c_str()));
    // Already signed in, so the runner is not called again and shown stays at 1.
    EXPECT_TRUE(a->ensure_login(nullptr));
    EXPECT_EQ(1, shown);

    // The file name is the part after the last slash or backslash, so "..\\..\\evil.png" gives
    // evil.png. An address that is empty or ends in ".." gives no name, and the path is then the
    // user's folder with a slash after it.
    const struct {
        const char* url;
        const char* name;
    } pictures[] = {{"https://img.example/a/face.png", "face.png"},
                    {"", ""},
                    {"https://img.example/..", ""},
                    {"..\\..\\evil.png", "evil.png"},
                    {"face.jpg", "face.jpg"}};
    for (const auto& p : pictures) {
        rec.img_url = p.url;
        // relogin() runs the dialog even though someone is signed in, and passes its mode on to
        // it.
        ASSERT_TRUE(a->relogin(nullptr, ACOUNT_LOGIN_EXPIRED));
        EXPECT_EQ(folder + "/" + p.name, a->get_img_path()) << p.url;
    }
    EXPECT_EQ(ACOUNT_LOGIN_EXPIRED, last_mode);

    // A qid that would leave the data folder is not a sign-in.
    rec = full_record("../victim");
    // The runner accepts, yet the sign-in fails because the record is not valid. get_qid() reports
    // the new qid afterwards, while the settings stay with the folder of the user before.
    EXPECT_FALSE(a->relogin(nullptr, ACOUNT_LOGIN_ELSEWHERE));
    EXPECT_FALSE(a->is_login());
    // Below the orvdesk folder, "../victim" would lead to this path, so this is where a folder
    // made by mistake would appear.
    EXPECT_FALSE(file_exists((dir.path() + "/victim").c_str()));
    EXPECT_EQ(folder, user_config_t::instance()->user_folder);

    // A refused dialog leaves the record as it was.
    a->set_login_runner([](QWidget*, int, acount_info*) { return false; });
    EXPECT_FALSE(a->relogin(nullptr, ACOUNT_LOGIN_LOGOUT));
    EXPECT_EQ("../victim", a->get_qid());

    a->clear();
    EXPECT_FALSE(a->is_login());
    EXPECT_EQ("", a->get_qid());
    a->clear();  // signed out already: still tells the listeners
    // Runs the event loop for a moment, so that signals still on their way are counted.
    spin(20);
    // One log-in from ensure_login() and one for each of the five pictures make 6; the two failed
    // calls of relogin() add none. The two calls of clear() account for the two log-outs.
    EXPECT_EQ(1u + std::size(pictures), logins->count());
    EXPECT_EQ(2u, logouts->count());
    a->set_login_runner(nullptr);
    // The user settings are a singleton too and still point into the temporary folder, which goes
    // away with dir.
    user_config_t::instance()->clear();
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
