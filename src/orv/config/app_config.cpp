/*
 * Loads the deployment's program settings and the user's options into one record, and writes the
 * options back. Program settings come first: both environments are read, each service then takes
 * its values from the online or the test set, and a list of required values decides whether
 * start-up can go on. Only then are the user options read, with a default storage folder filled in
 * and saved when none is set. Unusable values become warnings, while missing required ones become
 * the load error.
 */
#include "orv/config/app_config.h"

#include "common/json/json_helpers.h"
#include "common/json/json_settings.h"
#include "common/log/xlog.h"
#include "common/utils/file_utils.h"
#include "orv/net/orv_api.h"
#include "orv/utils/app_utils.h"
#include "orv/utils/settings_file.h"

namespace {

// A text setting; a member that is missing (or unusable, logged) keeps the
// current value.
void read_text(json_settings_reader& reader, const Json::Value& section, const char* where, const char* key,
               std::string* out) {
    *out = reader.get_string(section, where, key, *out);
}

// Each current value serves as its own default, so a section overrides only the members it
// contains, and a section that is absent or not an object changes nothing.
void read_environment(json_settings_reader& reader, const Json::Value& section, const char* where,
                      environment_config_t* env) {
    if (!section.isObject()) return;
    read_text(reader, section, where, "api_host", &env->api_host);
    read_text(reader, section, where, "web_host", &env->web_host);
    read_text(reader, section, where, "api_app_key", &env->api_app_key);
    read_text(reader, section, where, "cookie_domain", &env->cookie_domain);
    read_text(reader, section, where, "account_web_host", &env->account_web_host);
    read_text(reader, section, where, "iot_host", &env->iot_host);
    read_text(reader, section, where, "iot_app_key", &env->iot_app_key);
    read_text(reader, section, where, "iot_app_secret", &env->iot_app_secret);
    read_text(reader, section, where, "update_host", &env->update_host);
}

// Only the exact text "test" selects the test values; "Test", an empty text or a missing member
// all mean online.
bool is_test(json_settings_reader& reader, const Json::Value& section, const char* where, const char* key) {
    return reader.get_string(section, where, key, "online") == "test";
}

}  // namespace

app_config_t* app_config_t::instance() {
    static app_config_t self;
    return &self;
}

app_config_t::app_config_t(const std::string& program_dir, const std::string& data_dir)
    : program_dir_(program_dir.empty() ? get_module_dir() : program_dir),
      data_dir_(data_dir.empty() ? get_app_data_dir(true) : data_dir) {
    // Only a folder given by the caller is created here; the default one is created by
    // get_app_data_dir through its true argument.
    if (!data_dir.empty()) make_dirs((data_dir_ + "/").c_str());
    // This default lets the required check on app_data_path pass when the program settings do not
    // name a folder.
    platform.app_data_path = data_dir_;
}

// The four sources are chosen independently, so a mix is normal: with api_env "test" and web_env
// "online", api_host and api_app_key come from the test set while the web host and cookie domain
// stay online. The selected values are copied, so later changes to `online` or `test` have no
// effect until this runs again.
void app_config_t::apply_environment(const environment_config_t& api, const environment_config_t& web,
                                     const environment_config_t& iot_env, const environment_config_t& update_env) {
    platform.api_host = api.api_host;
    platform.api_app_key = api.api_app_key;
    platform.web_host = web.web_host;
    platform.cookie_domain = web.cookie_domain;
    platform.account_web_host = web.account_web_host;
    iot.host = iot_env.iot_host;
    iot.app_key = iot_env.iot_app_key;
    iot.app_secret = iot_env.iot_app_secret;
    update.host = update_env.update_host;
}

bool app_config_t::load() {
    // Has to be set before the program settings are read, because the log level is taken from the
    // file only while debug is on.
    log.debug = true;
    // Cleared here and not in the two loaders, since both append to the same list; calling a
    // loader directly adds to the earlier warnings.
    load_warnings_.clear();
    if (!load_program_config()) return false;
    return load_user_config();
}

bool app_config_t::load_program_config() {
    const std::string path = program_config_path();
    load_error_.clear();
    std::string problem;
    // The flags start false, so a missing file, section or member selects the online environment.
    bool api_test = false, web_test = false, iot_test = false, update_test = false;
    if (file_exists(path.c_str())) {
        char* buf = nullptr;
        int len = 0;
        Json::Value root;
        // A value that cannot be used keeps the default (logged); only the
        // emptiness test below decides whether the program can start.
        json_settings_reader reader(path, &load_warnings_);
        // A successful read_file hands over an array that must be released with delete[]; the
        // parsed tree is used after that, the buffer is not.
        if (read_file(path.c_str(), &buf, &len, "rb")) {
            root = reader.parse(buf);
            delete[] buf;
            // A file problem alone does not fail the load. It is kept as the opening of the error
            // text, used only if a required value turns out to be empty.
            if (root.isNull()) problem = path + " is not valid JSON; its content is ignored. ";
        } else {
            problem = path + " cannot be read; its content is ignored. ";
        }
        if (root.isObject()) {
            Json::Value envs = reader.section(root, "environments", "environments");
            // Both sets are read whichever is selected, as the env choices are only known further
            // down.
            read_environment(reader, reader.section(envs, "online", "environments.online"), "environments.online",
                             &online);
            read_environment(reader, reader.section(envs, "test", "environments.test"), "environments.test", &test);

            Json::Value s = reader.section(root, "log", "log");
            if (log.debug && s.isObject()) {
                std::string level = reader.get_string(s, "log", "level", "info");
                // An explicitly empty level keeps the current one.
                if (!level.empty()) log.level = level;
            }
            s = reader.section(root, "proxy", "proxy");
            if (s.isObject()) {
                // Unlike the read_text settings, a present proxy section resets what it omits:
                // without a host the value becomes empty and without a port 0, and
                // proxy_config_t::is_valid() refuses either.
                proxy.host = reader.get_string(s, "proxy", "host", "");
                proxy.port = reader.get_int(s, "proxy", "port", 0);
            }
            s = reader.section(root, "orv", "orv");
            if (s.isObject()) {
                api_test = is_test(reader, s, "orv", "api_env");
                web_test = is_test(reader, s, "orv", "web_env");
                std::string data_path = reader.get_string(s, "orv", "app_data_path", "");
                // An empty path in the file keeps the data folder set by the constructor.
                if (!data_path.empty()) platform.app_data_path = data_path;
            }
            s = reader.section(root, "iot", "iot");
            if (s.isObject()) iot_test = is_test(reader, s, "iot", "env");
            s = reader.section(root, "update", "update");
            if (s.isObject()) update_test = is_test(reader, s, "update", "env");
            // The push service has one app key for every environment, so its
            // "env" has no effect.
            s = reader.section(root, "ripl", "ripl");
            read_text(reader, s, "ripl", "app_key", &push.app_key);
            s = reader.section(root, "mode", "mode");
            if (s.isObject()) {
                // The flags are numbers in the file; any non-zero value turns them on.
                mode.is_demo = reader.get_int(s, "mode", "is_demo", 0) != 0;
                mode.is_beta = reader.get_int(s, "mode", "is_beta", 0) != 0;
            }
            s = reader.section(root, "support", "support");
            read_text(reader, s, "support", "app_key", &support.app_key);
            read_text(reader, s, "support", "app_secret", &support.app_secret);
            read_text(reader, s, "support", "dispatch_base_url", &support.dispatch_base_url);
            read_text(reader, s, "support", "dispatch_overseas_host", &support.dispatch_overseas_host);
            read_text(reader, s, "support", "s3_domain", &support.s3_domain);
            read_text(reader, s, "support", "store_host_suffix", &support.store_host_suffix);
            read_text(reader, s, "support", "hotline", &hotline);
            read_text(reader, s, "support", "help_doc_url", &help_doc_url);
            s = reader.section(root, "feedback", "feedback");
            read_text(reader, s, "feedback", "service_url", &feedback.service_url);
            read_text(reader, s, "feedback", "channel_id", &feedback.channel_id);
            read_text(reader, s, "feedback", "signing_secret", &feedback.signing_secret);
            s = reader.section(root, "device_sdk", "device_sdk");
            read_text(reader, s, "device_sdk", "key", &sdk_key);
            read_text(reader, s, "device_sdk", "transfer_token", &transfer_token);
            // This member sits at the top level of the file, hence the null section name; if it is
            // missing the limit returns to 9, even on a reload.
            max_play_video_count = reader.get_int(root, nullptr, "max_play_video_count", 9);
            s = reader.section(root, "web", "web");
            if (s.isObject()) web.remote_debugging_port = reader.get_int(s, "web", "remote_debugging_port", 0);
        }
    } else {
        problem = path + " does not exist. ";
    }
    // Runs outside the file branch so that it also applies when there is no file, and before the
    // required check, which looks at the selected values and not at the environment sets.
    apply_environment(api_test ? test : online, web_test ? test : online, iot_test ? test : online,
                      update_test ? test : online);

    // The table points at the live members and names each after the setting that feeds it,
    // following the chosen environment, so the message sends the deployer to the right section. A
    // new value the program cannot start without belongs here; those not listed, such as
    // cookie_domain or api_app_key, may stay empty.
    struct {
        const std::string* value;
        const char* name;
    } required[] = {
        {&platform.api_host, api_test ? "environments.test.api_host" : "environments.online.api_host"},
        {&platform.web_host, web_test ? "environments.test.web_host" : "environments.online.web_host"},
        {&platform.app_data_path, "orv.app_data_path"},
        {&iot.host, iot_test ? "environments.test.iot_host" : "environments.online.iot_host"},
        {&iot.app_key, iot_test ? "environments.test.iot_app_key" : "environments.online.iot_app_key"},
        {&iot.app_secret, iot_test ? "environments.test.iot_app_secret" : "environments.online.iot_app_secret"},
        {&update.host, update_test ? "environments.test.update_host" : "environments.online.update_host"},
        {&push.app_key, "ripl.app_key"},
    };
    std::string missing;
    for (const auto& r : required) {
        // All gaps are collected before failing, separated by commas: an empty API host and push
        // key give "environments.online.api_host, ripl.app_key".
        if (r.value->empty()) missing += std::string(missing.empty() ? "" : ", ") + r.name;
    }
    if (missing.empty()) return true;
    load_error_ = problem + "The program settings lack: " + missing + ".";
    return false;
}

// Never fails the load: it returns true even when the file is absent, unreadable or not valid
// JSON, and the options then keep the values they had.
bool app_config_t::load_user_config() {
    make_dirs((data_dir_ + "/").c_str());
    const std::string path = user_config_path();
    if (file_exists(path.c_str())) {
        char* buf = nullptr;
        int len = 0;
        if (read_file(path.c_str(), &buf, &len, "rb")) {
            json_settings_reader reader(path, &load_warnings_);
            const Json::Value root = reader.parse(buf);
            delete[] buf;
            if (!root.isNull()) {
                // Once the file parses, a missing member is set to its default rather than keeping
                // its current value; these defaults match the initial values in the class.
                auto_start = reader.get_int(root, nullptr, "auto_start", -1);
                close_opt = reader.get_int(root, nullptr, "close_opt", 0);
                storage_path = reader.get_string(root, nullptr, "storage_path", "");
                ignore_version = reader.get_int(root, nullptr, "ignore_version", 0);
                last_ent_id = reader.get_int64(root, nullptr, "last_ent_id", 0);
            }
        }
    }
    // Covers a first start as well as a file with an empty storage_path. The chosen folder is
    // created and saved at once, synchronously, so the next start reads the same path from the
    // file.
    if (storage_path.empty()) {
        storage_path = data_dir_ + "/data";
        make_dirs((storage_path + "/").c_str());
        save_user_config(false);
    }
    return true;
}

std::string app_config_t::storage_dir() const {
    if (!storage_path.empty()) return storage_path;
    const std::string fallback = data_dir_ + "/data";
    // exchange returns the previous value, so just the first caller logs, even when several
    // threads arrive together. The flag is mutable because this method is const; storage_path
    // itself is not filled in.
    if (!storage_default_logged_.exchange(true))
        LOG_WARN("[app_config]the storage path is empty; using %s", fallback.c_str());
    return fallback;
}

std::string app_config_t::user_config_text() const {
    Json::Value v(Json::objectValue);
    v["auto_start"] = auto_start;
    v["close_opt"] = close_opt;
    v["storage_path"] = storage_path;
    v["ignore_version"] = ignore_version;
    // The cast names jsoncpp's own 64-bit type, so the choice of Json::Value constructor does not
    // depend on how the platform defines int64_t.
    v["last_ent_id"] = Json::Int64(last_ent_id);
    return json_to_string(v, true, 6);
}

bool app_config_t::save_user_config(bool async) {
    make_dirs((data_dir_ + "/").c_str());
    const std::string path = user_config_path();
    // The text is built before either way of writing, so an asynchronous save stores the values as
    // they were at this call, not later changes.
    std::string text = user_config_text();
    if (async) {
        emit orv_api::instance()->save_file(path, text);
        // True here means only that the save was handed over by the signal; the outcome of the
        // write is reported only by the synchronous path.
        return true;
    }
    return save_file_replace(path, text);
}

// Callers pass the position in the table, so the order is part of the interface: 0 is the privacy
// policy, 5 the transfer page. Add new paths at the end.
std::string app_config_t::get_web_url(int index) const {
    static const char* const kPaths[] = {
        "/cms/pc_privacy_policy.html",        "/cms/pc_disclaimer.html", "/cms/pc_license_agreement.html",
        "/cms/data/camera_capabilities.json", "/app/config.json",        "/console/#/transfer",
        "/console/#/set/companyinfo",         "/console/#/skill/home",   "/console/#/skill/activity",
    };
    // The size is cast to int to keep the comparison signed. A negative or too large index falls
    // through to the bare web host.
    if (index >= 0 && index < static_cast<int>(sizeof(kPaths) / sizeof(kPaths[0])))
        return platform.web_host + kPaths[index];
    return platform.web_host;
}

// Numbered separately from get_web_url: the company info page is 6 there and 3 here.
std::string app_config_t::get_console_url(int index) const {
    static const char* const kPaths[] = {
        "/console/#/login",           "/console/#/managelist",         "/enterprise.html",
        "/console/#/set/companyinfo", "/console/#/company/create",     "/console/#/company/chosecompany",
        "/console/#/device/list",     "/console/#/managent/personnel", "/console/#/set/role",
        "/#/cloudStorage/detail",
    };
    if (index >= 0 && index < static_cast<int>(sizeof(kPaths) / sizeof(kPaths[0])))
        return platform.web_host + kPaths[index];
    // An index outside the table opens the manager page, not the bare host that get_web_url
    // returns.
    return platform.web_host + "/#/manager";
}
