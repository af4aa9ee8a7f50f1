// Program settings ("config.json" beside the program, written by the
// deployment) and user options ("config.json" in the app data folder,
// written by the program).
//
// The hosts, app keys and secrets of both environments are deployment
// values, read from the program settings' "environments" section; none is
// built into the code. The record starts with the online values empty, so
// a deployment that supplies none fails at start-up with a message that
// names the missing setting.
//
// Program settings file (every member optional; numbers may be texts):
//   {
//     "log": {"level": "info"},
//     "proxy": {"host": "", "port": 0},
//     "orv": {"api_env": "online", "web_env": "online", "app_data_path": ""},
//     "iot": {"env": "online"},
//     "update": {"env": "online"},
//     "ripl": {"env": "online", "app_key": "<push app key>"},
//     "mode": {"is_demo": 0, "is_beta": 0},
//     "max_play_video_count": 9,
//     "web": {"remote_debugging_port": 0},
//     "environments": {
//       "online": {"api_host", "web_host", "api_app_key", "cookie_domain", "account_web_host",
//                  "iot_host", "iot_app_key", "iot_app_secret", "update_host"},
//       "test": { the same members }
//     },
//     "support": {"app_key", "app_secret", "hotline", "help_doc_url", "dispatch_base_url",
//                 "dispatch_overseas_host", "s3_domain", "store_host_suffix"},
//     "feedback": {"service_url", "channel_id", "signing_secret"},
//     "device_sdk": {"key", "transfer_token"}
//   }
// An "env" of "test" selects the test values; any other text the online
// ones. The API host and its app key follow "api_env"; the web host, cookie
// domain and account web host follow "web_env".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct proxy_config_t {
    std::string host;
    int port = 0;
    bool is_valid() const { return !host.empty() && port >= 1 && port <= 65534; }
};

// The values of one environment ("online" or "test").
struct environment_config_t {
    std::string api_host;
    std::string web_host;
    std::string api_app_key;       // the web API's app key (the app id of a stream)
    std::string cookie_domain;     // domain of the login page's "Q" and "T" cookies
    std::string account_web_host;  // account centre pages
    std::string iot_host;
    std::string iot_app_key;
    std::string iot_app_secret;
    std::string update_host;
};

class app_config_t {
public:
    static app_config_t* instance();

    // `program_dir` holds the program settings file (empty: the program's
    // folder); `data_dir` is the app data folder (empty: get_app_data_dir,
    // created).
    explicit app_config_t(const std::string& program_dir = std::string(), const std::string& data_dir = std::string());

    bool load();
    bool load_program_config();
    bool load_user_config();
    bool save_user_config(bool async);

    std::string get_web_url(int index) const;
    std::string get_console_url(int index) const;

    // Why the last load failed ("" after success): names the empty settings.
    const std::string& load_error() const { return load_error_; }
    // Values of the settings files that could not be used (their defaults
    // were taken), one log line each: the files are read before the log is
    // set up, so the start-up logs these once it is.
    const std::vector<std::string>& load_warnings() const { return load_warnings_; }
    const std::string& data_dir() const { return data_dir_; }
    std::string user_config_path() const { return data_dir_ + "/config.json"; }
    std::string program_config_path() const { return program_dir_ + "/config.json"; }
    // The user options file's text for the current values.
    std::string user_config_text() const;
    // The folder of pictures, recordings and downloads: storage_path, or the
    // default "<app data folder>/data" while that is empty (logged once), so
    // an empty setting never means the root of the file system.
    std::string storage_dir() const;

    struct {
        bool debug = false;
        std::string level = "info";
    } log;

    proxy_config_t proxy;

    struct {
        std::string api_host;
        std::string web_host;
        std::string app_data_path;
        std::string api_app_key;
        std::string cookie_domain;
        std::string account_web_host;
    } platform;

    struct {
        std::string host;
        std::string app_key;
        std::string app_secret;
    } iot;

    struct {
        std::string host;
    } update;

    struct {
        std::string app_key;
    } push;

    // The log-upload support library.
    struct {
        std::string app_key;
        std::string app_secret;
        std::string dispatch_base_url;       // log-dispatch service in China ("https://host")
        std::string dispatch_overseas_host;  // host name after "<region>-" elsewhere
        std::string s3_domain = ".amazonaws.com";
        std::string store_host_suffix;  // the platform's own object store
    } support;

    // The feedback service.
    struct {
        std::string service_url;
        std::string channel_id;
        std::string signing_secret;
    } feedback;

    std::string hotline;                   // support hot-line number shown in the settings
    std::string help_doc_url;              // help document opened from the web pages
    std::string sdk_key;                   // device SDK key
    std::string transfer_token = "vekto";  // handed to a device after a session starts

    environment_config_t online;
    environment_config_t test;

    int auto_start = -1;
    int close_opt = 0;
    // As the user chose it (or as a settings file holds it); readers of the
    // folder take storage_dir().
    std::string storage_path;
    int ignore_version = 0;
    int64_t last_ent_id = 0;

    int max_play_video_count = 9;

    // The embedded browser's remote-debugging port: opened only when this
    // is set (0 or absent: off), since anyone on the machine can drive the
    // signed-in pages through it.
    struct {
        int remote_debugging_port = 0;
    } web;

    struct {
        bool is_demo = false;
        bool is_beta = false;
    } mode;

private:
    void apply_environment(const environment_config_t& api, const environment_config_t& web,
                           const environment_config_t& iot_env, const environment_config_t& update_env);

    std::string program_dir_;
    std::string data_dir_;
    std::string load_error_;
    std::vector<std::string> load_warnings_;
    // Settings are copied whole (a reload replaces the instance); the copy
    // keeps whether the default storage folder was already logged.
    struct logged_flag {
        std::atomic<bool> value{false};
        logged_flag() = default;
        logged_flag(const logged_flag& o) : value(o.value.load()) {}
        logged_flag& operator=(const logged_flag& o) {
            value.store(o.value.load());
            return *this;
        }
        bool exchange(bool v) { return value.exchange(v); }
    };
    mutable logged_flag storage_default_logged_;
};
