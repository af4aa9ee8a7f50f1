// Settings of the signed-in account: its folder below the data folder and
// the message-centre settings kept in "<folder>/config.json".
#pragma once

#include <cstdint>
#include <set>
#include <string>

struct MessageSettings {
    std::set<int64_t> deny_message_categroys;
    bool mute = false;
    int mute_begin = 0;  // minutes after midnight
    int mute_end = 0;    // minutes after midnight
    int max_message_type = 0;

    // The values after clear() and before a file is read.
    void reset();
};

class user_config_t {
public:
    static user_config_t* instance();

    // `data_dir` is the app data folder; empty means get_app_data_dir(true).
    explicit user_config_t(const std::string& data_dir = std::string());

    // Binds to the account: "<data folder>/<qid>". False, with nothing
    // changed, for a null qid or one that is not a single safe path part
    // (".", "..", "/", "\"): such a qid would move the account's files
    // elsewhere.
    bool init(const char* qid);
    bool load();
    bool save(bool async);
    void clear();

    // The file's text for the current settings.
    std::string to_text() const;

    std::string user_folder;
    std::string config_file;
    MessageSettings message;

private:
    std::string data_dir_;
};
