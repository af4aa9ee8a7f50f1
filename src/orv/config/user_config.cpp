/*
 * Keeps the message settings of one user in memory and in a config.json inside a folder named
 * after the user's qid. init chooses the folder and loads the file, save writes the settings back,
 * and clear forgets both the paths and the values. An empty config_file marks the state without a
 * user: load then does nothing and save refuses, so init must have succeeded before anything can
 * be saved.
 */
#include "orv/config/user_config.h"

#include "common/json/json_helpers.h"
#include "common/json/json_settings.h"
#include "common/utils/file_utils.h"
#include "orv/net/orv_api.h"
#include "orv/utils/app_utils.h"
#include "orv/utils/settings_file.h"

void MessageSettings::reset() {
    deny_message_categroys.clear();
    mute = false;
    mute_begin = 0;
    mute_end = 480;
    max_message_type = 0;
}

user_config_t* user_config_t::instance() {
    static user_config_t self;
    return &self;
}

user_config_t::user_config_t(const std::string& data_dir) : data_dir_(data_dir) {}

bool user_config_t::init(const char* qid) {
    // The qid becomes a folder name, so one that is not a plain path part is refused before any
    // path is built; the earlier paths then stay in force.
    if (!qid || !is_safe_path_part(qid)) return false;
    std::string base = data_dir_.empty() ? get_app_data_dir(true) : data_dir_;
    user_folder = base + "/" + qid;
    config_file = user_folder + "/config.json";
    make_dirs((user_folder + "/").c_str());
    return load();
}

bool user_config_t::load() {
    if (config_file.empty() || !file_exists(config_file.c_str())) return true;
    message.reset();
    char* buf = nullptr;
    int len = 0;
    if (!read_file(config_file.c_str(), &buf, &len, "rb")) return true;
    // A file edited by hand must never stop the sign-in: every value that
    // cannot be used keeps its default.
    json_settings_reader reader(config_file);
    const Json::Value root = reader.parse(buf);
    // read_file hands the buffer over to this method. The parsed value holds its own copy, so the
    // text can go now, before the early returns below.
    delete[] buf;
    const Json::Value m = reader.section(root, "message", "message");
    if (m.isNull()) return true;
    const Json::Value deny = json_get_member(m, "deny_message_categroys");
    if (deny.isArray()) {
        // Counted so that one report covers them all: [5, 1e30, null] stores 5, counts 1e30 and
        // skips null without a word.
        int unusable = 0;
        for (const Json::Value& v : deny) {
            int64_t id = 0;
            if (json_settings_reader::element_int64(v, &id))
                message.deny_message_categroys.insert(id);
            else if (v.isNumeric())
                ++unusable;  // other kinds are skipped silently, as they always were
        }
        if (unusable > 0)
            reader.report("message.deny_message_categroys",
                          (std::to_string(unusable) + " numbers are not 64-bit integers; they are left out").c_str());
    } else if (!deny.isNull()) {
        reader.report("message.deny_message_categroys", "is not an array; it is ignored");
    }
    message.mute = reader.get_bool(m, "message", "mute", false);
    message.mute_begin = reader.get_int(m, "message", "mute_begin", 0);
    message.mute_end = reader.get_int(m, "message", "mute_end", 0);
    message.max_message_type = reader.get_int(m, "message", "max_message_type", 0);
    return true;
}

std::string user_config_t::to_text() const {
    Json::Value m(Json::objectValue);
    // append turns the null into an array. With no ids it stays null in the file, which load
    // accepts without a report.
    Json::Value deny(Json::nullValue);
    for (int64_t id : message.deny_message_categroys) deny.append(Json::Int64(id));
    m["deny_message_categroys"] = deny;
    m["mute"] = message.mute;
    m["mute_begin"] = message.mute_begin;
    m["mute_end"] = message.mute_end;
    m["max_message_type"] = message.max_message_type;
    Json::Value root(Json::objectValue);
    root["message"] = m;
    return json_to_string(root, true, 6);
}

// With async, true means that the write was handed over, not that it succeeded. The text is made
// beforehand, so later changes to the settings do not reach that write.
bool user_config_t::save(bool async) {
    if (config_file.empty()) return false;
    std::string text = to_text();
    if (async) {
        emit orv_api::instance()->save_file(config_file, text);
        return true;
    }
    return save_file_replace(config_file, text);
}

void user_config_t::clear() {
    user_folder.clear();
    config_file.clear();
    message.reset();
}
