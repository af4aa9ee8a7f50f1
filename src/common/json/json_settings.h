// Reading settings files that a user or a deployment may have edited by hand.
//
// The getters take each member the way the lenient server getters do
// (numbers also as text, an integer where text was expected), but a member
// that is present and cannot be taken as the requested type - a value of
// the wrong kind, a text without a number, a number the type cannot hold -
// gives the caller's default and is logged, once per member and reading.
// Nothing here throws: a file that is broken in any way leaves the program
// running with defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

class json_settings_reader {
public:
    // `file` names the file in the log lines (its path). With `held`, the
    // lines go there instead of to the log: settings read before the log is
    // set up are logged by the caller once it is.
    explicit json_settings_reader(std::string file, std::vector<std::string>* held = nullptr);
    // Logs how many problems were not logged one by one.
    ~json_settings_reader();
    json_settings_reader(const json_settings_reader&) = delete;
    json_settings_reader& operator=(const json_settings_reader&) = delete;

    // Parses the file's text: null (and logged) for an empty, invalid,
    // truncated or too deeply nested text. `text` may be absent (not logged:
    // the caller knows the file is missing).
    Json::Value parse(const char* text);

    // The member `key` of `parent` when it is an object; null when it is
    // missing, and null, logged, when it is present but of another kind.
    Json::Value section(const Json::Value& parent, const char* key, const char* name);

    // Members of `object` (a section named `where`, null or empty for the
    // root). A missing or null member, or an `object` that is not an
    // object, gives `def` without a log line.
    int get_int(const Json::Value& object, const char* where, const char* key, int def);
    int64_t get_int64(const Json::Value& object, const char* where, const char* key, int64_t def);
    // Booleans; integers true when not 0; texts true when "true" in any case.
    bool get_bool(const Json::Value& object, const char* where, const char* key, bool def);
    // Texts; numbers as their decimal text.
    std::string get_string(const Json::Value& object, const char* where, const char* key, const std::string& def);

    // An array element (or any lone value) as a 64-bit integer: integers
    // and integral reals that fit. False for every other value.
    static bool element_int64(const Json::Value& value, int64_t* out);

    // Records a problem with the member `name` (logged while the budget
    // lasts).
    void report(const std::string& name, const char* problem);

    // Problems met so far.
    int problems() const { return problems_; }

    // Lines logged per reading; the rest are counted in one closing line.
    static constexpr int kMaxLogged = 20;

private:
    void emit_line(const std::string& line);

    std::string file_;
    std::vector<std::string>* held_;
    int problems_ = 0;
};
