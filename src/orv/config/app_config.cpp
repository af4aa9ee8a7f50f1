#include "orv/config/app_config.h"

#include "common/json/json_helpers.h"
#include "common/utils/file_utils.h"
#include "orv/net/orv_api.h"
#include "orv/utils/app_utils.h"
#include "orv/utils/settings_file.h"

namespace {

void read_text(const Json::Value& section, const char* key, std::string* out) {
    if (section.isObject() && section.isMember(key)) *out = json_get_string(section, key, out->c_str());
}

void read_environment(const Json::Value& section, environment_config_t* env) {
    if (!section.isObject()) return;
    read_text(section, "api_host", &env->api_host);
    read_text(section, "web_host", &env->web_host);
    read_text(section, "api_app_key", &env->api_app_key);
    read_text(section, "cookie_domain", &env->cookie_domain);
    read_text(section, "account_web_host", &env->account_web_host);
    read_text(section, "iot_host", &env->iot_host);
    read_text(section, "iot_app_key", &env->iot_app_key);
    read_text(section, "iot_app_secret", &env->iot_app_secret);
    read_text(section, "update_host", &env->update_host);
}

bool is_test(const Json::Value& section, const char* key) { return json_get_string(section, key, "online") == "test"; }

}  // namespace

app_config_t* app_config_t::instance() {
    static app_config_t self;
    return &self;
}

app_config_t::app_config_t(const std::string& program_dir, const std::string& data_dir)
    : program_dir_(program_dir.empty() ? get_module_dir() : program_dir),
      data_dir_(data_dir.empty() ? get_app_data_dir(true) : data_dir) {
    if (!data_dir.empty()) make_dirs((data_dir_ + "/").c_str());
    platform.app_data_path = data_dir_;
}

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
    log.debug = true;
    if (!load_program_config()) return false;
    return load_user_config();
}

bool app_config_t::load_program_config() {
    const std::string path = program_config_path();
    load_error_.clear();
    std::string problem;
    bool api_test = false, web_test = false, iot_test = false, update_test = false;
    if (file_exists(path.c_str())) {
        char* buf = nullptr;
        int len = 0;
        Json::Value root;
        if (read_file(path.c_str(), &buf, &len, "rb")) {
            root = json_parse(buf);
            delete[] buf;
            if (root.isNull()) problem = path + " is not valid JSON; its content is ignored. ";
        } else {
            problem = path + " cannot be read; its content is ignored. ";
        }
        if (root.isObject()) {
            Json::Value envs = json_get_member(root, "environments");
            read_environment(json_get_member(envs, "online"), &online);
            read_environment(json_get_member(envs, "test"), &test);

            Json::Value s = json_get_member(root, "log");
            if (log.debug && s.isObject()) {
                std::string level = json_get_string(s, "level", "info");
                if (!level.empty()) log.level = level;
            }
            s = json_get_member(root, "proxy");
            if (s.isObject()) {
                proxy.host = json_get_string(s, "host", "");
                proxy.port = json_get_int(s, "port", 0);
            }
            s = json_get_member(root, "orv");
            if (s.isObject()) {
                api_test = is_test(s, "api_env");
                web_test = is_test(s, "web_env");
                std::string data_path = json_get_string(s, "app_data_path", "");
                if (!data_path.empty()) platform.app_data_path = data_path;
            }
            s = json_get_member(root, "iot");
            if (s.isObject()) iot_test = is_test(s, "env");
            s = json_get_member(root, "update");
            if (s.isObject()) update_test = is_test(s, "env");
            // The push service has one app key for every environment, so its
            // "env" has no effect.
            s = json_get_member(root, "ripl");
            read_text(s, "app_key", &push.app_key);
            s = json_get_member(root, "mode");
            if (s.isObject()) {
                mode.is_demo = json_get_int(s, "is_demo", 0) != 0;
                mode.is_beta = json_get_int(s, "is_beta", 0) != 0;
            }
            s = json_get_member(root, "support");
            read_text(s, "app_key", &support.app_key);
            read_text(s, "app_secret", &support.app_secret);
            read_text(s, "dispatch_base_url", &support.dispatch_base_url);
            read_text(s, "dispatch_overseas_host", &support.dispatch_overseas_host);
            read_text(s, "s3_domain", &support.s3_domain);
            read_text(s, "store_host_suffix", &support.store_host_suffix);
            read_text(s, "hotline", &hotline);
            read_text(s, "help_doc_url", &help_doc_url);
            s = json_get_member(root, "feedback");
            read_text(s, "service_url", &feedback.service_url);
            read_text(s, "channel_id", &feedback.channel_id);
            read_text(s, "signing_secret", &feedback.signing_secret);
            s = json_get_member(root, "device_sdk");
            read_text(s, "key", &sdk_key);
            read_text(s, "transfer_token", &transfer_token);
            max_play_video_count = json_get_int(root, "max_play_video_count", 9);
            s = json_get_member(root, "web");
            if (s.isObject()) web.remote_debugging_port = json_get_int(s, "remote_debugging_port", 0);
        }
    } else {
        problem = path + " does not exist. ";
    }
    apply_environment(api_test ? test : online, web_test ? test : online, iot_test ? test : online,
                      update_test ? test : online);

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
        if (r.value->empty()) missing += std::string(missing.empty() ? "" : ", ") + r.name;
    }
    if (missing.empty()) return true;
    load_error_ = problem + "The program settings lack: " + missing + ".";
    return false;
}

bool app_config_t::load_user_config() {
    make_dirs((data_dir_ + "/").c_str());
    const std::string path = user_config_path();
    if (file_exists(path.c_str())) {
        char* buf = nullptr;
        int len = 0;
        if (read_file(path.c_str(), &buf, &len, "rb")) {
            Json::Value root = json_parse(buf);
            delete[] buf;
            if (!root.isNull()) {
                auto_start = json_get_int(root, "auto_start", -1);
                close_opt = json_get_int(root, "close_opt", 0);
                storage_path = json_get_string(root, "storage_path", "");
                ignore_version = json_get_int(root, "ignore_version", 0);
                last_ent_id = json_get_int64(root, "last_ent_id", 0);
            }
        }
    }
    if (storage_path.empty()) {
        storage_path = data_dir_ + "/data";
        make_dirs((storage_path + "/").c_str());
        save_user_config(false);
    }
    return true;
}

std::string app_config_t::user_config_text() const {
    Json::Value v(Json::objectValue);
    v["auto_start"] = auto_start;
    v["close_opt"] = close_opt;
    v["storage_path"] = storage_path;
    v["ignore_version"] = ignore_version;
    v["last_ent_id"] = Json::Int64(last_ent_id);
    return json_to_string(v, true, 6);
}

bool app_config_t::save_user_config(bool async) {
    make_dirs((data_dir_ + "/").c_str());
    const std::string path = user_config_path();
    std::string text = user_config_text();
    if (async) {
        emit orv_api::instance()->save_file(path, text);
        return true;
    }
    return save_file_replace(path, text);
}

std::string app_config_t::get_web_url(int index) const {
    static const char* const kPaths[] = {
        "/cms/pc_privacy_policy.html",        "/cms/pc_disclaimer.html", "/cms/pc_license_agreement.html",
        "/cms/data/camera_capabilities.json", "/app/config.json",        "/console/#/transfer",
        "/console/#/set/companyinfo",         "/console/#/skill/home",   "/console/#/skill/activity",
    };
    if (index >= 0 && index < static_cast<int>(sizeof(kPaths) / sizeof(kPaths[0])))
        return platform.web_host + kPaths[index];
    return platform.web_host;
}

std::string app_config_t::get_console_url(int index) const {
    static const char* const kPaths[] = {
        "/console/#/login",           "/console/#/managelist",         "/enterprise.html",
        "/console/#/set/companyinfo", "/console/#/company/create",     "/console/#/company/chosecompany",
        "/console/#/device/list",     "/console/#/managent/personnel", "/console/#/set/role",
        "/#/cloudStorage/detail",
    };
    if (index >= 0 && index < static_cast<int>(sizeof(kPaths) / sizeof(kPaths[0])))
        return platform.web_host + kPaths[index];
    return platform.web_host + "/#/manager";
}
