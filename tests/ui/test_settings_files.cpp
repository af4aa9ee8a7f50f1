// Every settings file the program reads, met with hostile content: for each
// key a value of the wrong kind, numbers out of range, a huge array and deep
// nesting; for each section a value that is not an object; and whole files
// that are empty, not JSON, truncated or nested beyond the parser's limit.
// The reader must return, the hostile key take its default and every other
// key keep the value the file gives it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/json/json_settings.h"
#include "data_test_env.h"
#include "orv/config/app_config.h"
#include "orv/config/cloud_config.h"
#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/net/orv_api.h"
#include "orv/net/product_support.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/view_type_manager.h"

using namespace data_test;

namespace {

// Decides which hostile values a key is given. What is unusable for one kind may be fine for
// another, so each kind has its own list.
enum class Kind { Int, Int64, Bool, Text, IdList };

// One key of a settings file and what is expected of it. The expected values are text, so that
// numbers, flags and lists all compare the same way with what Reader::load returns under the same
// path.
struct Key {
    const char* path;  // dotted: sections, then the member
    Kind kind;
    const char* good;                // JSON text of a usable value
    std::string seen_good;           // what the reader gives for it
    std::string seen_default;        // ... for an unusable value at this key
    std::string seen_broken;         // ... when the whole file is unusable
    std::vector<std::string> extra;  // further hostile values of this key
    // Left empty when a broken section gives the same as a broken value. "message.mute_end"
    // differs: it shows 0 for a bad value but 480 when "message" itself is unusable.
    std::string seen_no_section;     // ... when its section is unusable, if not seen_default
};

// A reader under test: loads a file's text and shows what each key became.
// Readers that wrap one element (`wrap`) show that element as one value for
// all its keys.
struct Reader {
    const char* name;
    // The first key is also the one that the whole-file test replaces with nesting or a number too
    // large to parse.
    std::vector<Key> keys;
    // Places the document built from the keys into the file's shape.
    std::function<std::string(const std::string&)> wrap;
    // The returned map must hold every path listed in keys, because the tests look them up with
    // at(), which throws for a missing one. It is called many times over, so nothing from one text
    // may show in the result of the next.
    std::function<std::map<std::string, std::string>(const std::string& text)> load;
    // What every key shows when the wrapped element itself is unusable.
    std::string element_default;
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Gives 20000 elements: 19999 followed by a comma and a last one without, so the array stays valid
// JSON.
std::string huge_array(const char* element) { return "[" + repeat(std::string(element) + ",", 19999) + element + "]"; }

// nested(3) is "[[[]]]". A depth of 900 is used where the file must still parse, and 100000 where
// it must not.
std::string nested(int depth) { return repeat("[", depth) + repeat("]", depth); }

// Hostile values that leave the file parsable.
std::vector<std::string> hostile_values(Kind kind) {
    // Arrays and objects are wrong for every kind that holds a single value; the switch adds to
    // them what is wrong for the kind at hand.
    std::vector<std::string> v = {"[1]", R"({"x": 1})", "{}", nested(900)};
    switch (kind) {
        case Kind::Int:
            // 2147483648 and -2147483649 lie one step outside the 32-bit range. Text holding a
            // number is accepted when it fits, as "1" for "mode.is_beta" shows, so a quoted number
            // that is too long is tried as well. A plain true is left out because it reads as 1
            // (see "P1.ptz_capability").
            v.insert(v.end(), {"\"abc\"", "18446744073709551615", "1e19", "-1e19", "2147483648", "-2147483649",
                               "9223372036854775808", "\"99999999999999999999\"", huge_array("1")});
            break;
        case Kind::Int64:
            // The values just outside 32 bits are missing here since they fit this kind;
            // 9223372036854775808 is one above the largest signed 64-bit integer. Unlike for Int,
            // true counts as unusable.
            v.insert(v.end(), {"true", "\"abc\"", "18446744073709551615", "1e19", "-1e19", "9223372036854775808",
                               "\"99999999999999999999\"", huge_array("1")});
            break;
        case Kind::Bool:
            v.insert(v.end(), {"0.5", "-2.5", huge_array("true")});
            break;
        case Kind::Text:
            // Numbers are not listed because they are usable as text: "group2_title" given as 7
            // shows "7".
            v.insert(v.end(), {"true", "false", huge_array("\"a\"")});
            break;
        case Kind::IdList:
            // Replaces the common list rather than adding to it, because "[1]" is a good value for
            // a list of ids. The faults sit both in the value as a whole and in single elements,
            // and in each case the list must come out empty.
            v = {"18446744073709551615",
                 "\"3,7\"",
                 R"({"x": 1})",
                 "[18446744073709551615]",
                 "[1e19]",
                 "[-1e19]",
                 "[\"x\", {}, [], true, 2.5]",
                 huge_array("18446744073709551615"),
                 nested(900)};
            break;
    }
    return v;
}

// Builds a JSON object from dotted paths; `raw` holds JSON text per path. A
// path that is a section prefix of others replaces the whole section.
std::string build(const std::map<std::string, std::string>& raw) {
    struct Node {
        // Empty text marks a node as a section, so no path may be given an empty string as its
        // JSON.
        std::string value;  // raw text, when set
        std::map<std::string, Node> members;
    } root;
    // The map is sorted, and a prefix sorts before anything longer, so a replaced "message" is
    // stored before "message.mute" is reached.
    for (const auto& kv : raw) {
        Node* n = &root;
        size_t start = 0;
        for (;;) {
            const size_t dot = kv.first.find('.', start);
            // "message.mute" is walked in two steps: "message" up to the dot at 7, then "mute"
            // from 8 to the end. Nodes are created on the way where they do not exist yet.
            n = &n->members[kv.first.substr(start, dot == std::string::npos ? std::string::npos : dot - start)];
            if (!n->value.empty()) break;  // a replaced section swallows its members
            if (dot == std::string::npos) {
                n->value = kv.second;
                n->members.clear();
                break;
            }
            start = dot + 1;
        }
    }
    std::function<std::string(const Node&)> text = [&](const Node& n) {
        if (!n.value.empty()) return n.value;
        std::string out = "{";
        // The text is longer than the opening brace once a member has been written, which tells
        // when a comma is needed. Names are not escaped, so paths must be free of quotes and
        // backslashes.
        for (const auto& m : n.members) out += (out.size() > 1 ? ", \"" : "\"") + m.first + "\": " + text(m.second);
        return out + "}";
    };
    return text(root);
}

// The starting point of each hostile document: callers take a fresh copy and overwrite one path,
// so a wrong result can only come from that one.
std::map<std::string, std::string> good_values(const Reader& r) {
    std::map<std::string, std::string> raw;
    for (const Key& k : r.keys) raw[k.path] = k.good;
    return raw;
}

// The temporary folder has a path that cannot be written into a table of expected values, so it is
// shown under a fixed name.
std::string text_or(const std::string& s, const std::string& data_dir) { return s == data_dir ? "(data dir)" : s; }

// The program's settings file in the program folder and the user options
// in the data folder.
Reader program_settings() {
    // The defaults are not all zero or empty: "log.level" falls back to "info" and
    // "max_play_video_count" to 9.
    static const std::vector<Key> keys = {
        {"environments.online.api_host", Kind::Text, "\"https://api.online\"", "https://api.online", "", "", {}, ""},
        {"environments.test.iot_app_key", Kind::Text, "\"test_iotkey\"", "test_iotkey", "", "", {}, ""},
        {"log.level", Kind::Text, "\"debug\"", "debug", "info", "info", {}, ""},
        {"proxy.host", Kind::Text, "\"127.0.0.1\"", "127.0.0.1", "", "", {}, ""},
        {"proxy.port", Kind::Int, "3128", "3128", "0", "0", {}, ""},
        {"orv.app_data_path", Kind::Text, "\"/srv/orv\"", "/srv/orv", "(data dir)", "(data dir)", {}, ""},
        {"ripl.app_key", Kind::Text, "\"pushkey12345\"", "pushkey12345", "", "", {}, ""},
        {"mode.is_demo", Kind::Int, "1", "1", "0", "0", {}, ""},
        {"mode.is_beta", Kind::Int, "\"1\"", "1", "0", "0", {}, ""},
        {"support.dispatch_base_url", Kind::Text, "\"http://127.0.0.1:1\"", "http://127.0.0.1:1", "", "", {}, ""},
        {"max_play_video_count", Kind::Int, "16", "16", "9", "9", {}, ""},
        {"web.remote_debugging_port", Kind::Int, "9222", "9222", "0", "0", {}, ""},
    };
    return {"program settings", keys, nullptr, [](const std::string& text) {
                static TempDir program, data;  // each reading overwrites the files
                // This reader and the next both use the name config.json; the program's own
                // settings go to the program folder, the user options to the data folder.
                write_text(program.path() + "/config.json", text);
                // A new object for each reading, so that a key that is not read shows its default
                // and not the value of the text before.
                app_config_t c(program.path(), data.path());
                c.log.debug = true;  // as load() sets it
                c.load_program_config();
                return std::map<std::string, std::string>{
                    {"environments.online.api_host", c.online.api_host},
                    {"environments.test.iot_app_key", c.test.iot_app_key},
                    {"log.level", c.log.level},
                    {"proxy.host", c.proxy.host},
                    {"proxy.port", std::to_string(c.proxy.port)},
                    {"orv.app_data_path", text_or(c.platform.app_data_path, data.path())},
                    {"ripl.app_key", c.push.app_key},
                    {"mode.is_demo", std::to_string(c.mode.is_demo)},
                    {"mode.is_beta", std::to_string(c.mode.is_beta)},
                    {"support.dispatch_base_url", c.support.dispatch_base_url},
                    {"max_play_video_count", std::to_string(c.max_play_video_count)},
                    {"web.remote_debugging_port", std::to_string(c.web.remote_debugging_port)},
                };
            },
            ""};
}

Reader user_options() {
    // An unusable "auto_start" shows -1, which keeps it apart from a stored 0. The good
    // "last_ent_id" does not fit in 32 bits, so it also proves that the full width is read.
    static const std::vector<Key> keys = {
        {"auto_start", Kind::Int, "1", "1", "-1", "-1", {}, ""},
        {"close_opt", Kind::Int, "1", "1", "0", "0", {}, ""},
        {"storage_path", Kind::Text, "\"/srv/store\"", "/srv/store", "(data dir)/data", "(data dir)/data", {}, ""},
        {"ignore_version", Kind::Int, "\"70\"", "70", "0", "0", {}, ""},
        {"last_ent_id", Kind::Int64, "9007199254741002", "9007199254741002", "0", "0", {}, ""},
    };
    return {"user options", keys, nullptr, [](const std::string& text) {
                static TempDir program, data;  // each reading overwrites the files
                write_text(data.path() + "/config.json", text);
                app_config_t c(program.path(), data.path());
                c.load_user_config();
                return std::map<std::string, std::string>{
                    {"auto_start", std::to_string(c.auto_start)},
                    {"close_opt", std::to_string(c.close_opt)},
                    {"storage_path", c.storage_path == data.path() + "/data" ? "(data dir)/data" : c.storage_path},
                    {"ignore_version", std::to_string(c.ignore_version)},
                    {"last_ent_id", std::to_string(c.last_ent_id)},
                };
            },
            ""};
}

Reader message_settings() {
    // The ids come back in ascending order whatever their order in the file, so "[7, 3]" is
    // expected as "3,7".
    static const std::vector<Key> keys = {
        {"message.deny_message_categroys", Kind::IdList, "[7, 3]", "3,7", "", "", {}, ""},
        {"message.mute", Kind::Bool, "true", "1", "0", "0", {}, ""},
        {"message.mute_begin", Kind::Int, "60", "60", "0", "0", {}, ""},
        // A file without a usable "message" keeps the reset values.
        {"message.mute_end", Kind::Int, "420", "420", "0", "480", {}, "480"},
        {"message.max_message_type", Kind::Int, "2", "2", "0", "0", {}, ""},
    };
    return {"message settings", keys, nullptr, [](const std::string& text) {
                static TempDir data;
                user_config_t u(data.path());
                u.init("10001");
                // Written after init() and before load(), so that load() meets this text and not
                // the file the previous reading left in the same folder.
                write_text(u.config_file, text);
                u.load();
                std::string ids;
                for (int64_t id : u.message.deny_message_categroys)
                    ids += (ids.empty() ? "" : ",") + std::to_string(id);
                return std::map<std::string, std::string>{
                    {"message.deny_message_categroys", ids},
                    {"message.mute", std::to_string(u.message.mute)},
                    {"message.mute_begin", std::to_string(u.message.mute_begin)},
                    {"message.mute_end", std::to_string(u.message.mute_end)},
                    {"message.max_message_type", std::to_string(u.message.max_message_type)},
                };
            },
            ""};
}

Reader demo_settings() {
    // The extra page sizes 2000000000 and 1001 are valid 32-bit integers and must still give the
    // default 3, so they test the range of the value and not its type. Text in capitals, as in
    // "TRUE", is accepted for a flag.
    static const std::vector<Key> keys = {
        {"win_title", Kind::Text, "\"Hall\"", "Hall", "", "", {}, ""},
        {"group1_id", Kind::Int64, "9007199254741002", "9007199254741002", "0", "0", {}, ""},
        {"group2_id", Kind::Int64, "\"42\"", "42", "0", "0", {}, ""},
        {"group1_title", Kind::Text, "\"Left\"", "Left", "", "", {}, ""},
        {"group2_title", Kind::Text, "7", "7", "", "", {}, ""},
        // More cells than a panel holds would have the panel build them all.
        {"group1_page_size", Kind::Int, "1", "1", "3", "3", {"2000000000", "1001"}, ""},
        {"group2_page_size", Kind::Int, "5", "5", "3", "3", {}, ""},
        {"only_show_online", Kind::Bool, "\"TRUE\"", "1", "0", "0", {}, ""},
    };
    return {"demo settings", keys, nullptr, [](const std::string& text) {
                static TempDir dir;
                // The folder belongs to an instance shared by the whole process. It is switched
                // before configPath() is asked for, so that the file lands in the temporary
                // folder, and is put back before returning for the sake of other tests.
                const std::string saved = user_config_t::instance()->user_folder;
                user_config_t::instance()->user_folder = dir.path();
                write_text(DemoDeviceManager::configPath(), text);
                // One cache for every reading: building the client each time
                // would cost more than the reading itself.
                static orv_api* api = new orv_api;
                static data_config_t* cache = new data_config_t(api);
                DemoDeviceManager m(cache);
                m.loadConfig();
                user_config_t::instance()->user_folder = saved;
                return std::map<std::string, std::string>{
                    {"win_title", m.winTitle().toStdString()},
                    {"group1_id", std::to_string(m.group1Id())},
                    {"group2_id", std::to_string(m.group2Id())},
                    {"group1_title", m.group1Title().toStdString()},
                    {"group2_title", m.group2Title().toStdString()},
                    {"group1_page_size", std::to_string(m.group1PageSize())},
                    {"group2_page_size", std::to_string(m.group2PageSize())},
                    {"only_show_online", std::to_string(m.onlyShowOnline())},
                };
            },
            ""};
}

// Split layouts: the keys are those of the first layout; a layout with an
// unusable value is left out, the second one stays.
Reader split_layouts() {
    // What is shown is the list of all layouts, so the four keys share one expected text. With
    // "row" set to "abc" the first layout is dropped and only "k2/n2/2/3;" remains. The same text
    // is expected when the first element is no object at all, while an unusable file leaves no
    // layouts.
    const std::string both = "k1/n1/1/2;k2/n2/2/3;";
    const std::string second = "k2/n2/2/3;";
    static std::vector<Key> keys;
    keys = {
        {"key", Kind::Text, "\"k1\"", both, second, "", {}, ""},
        {"name", Kind::Text, "\"n1\"", both, second, "", {}, ""},
        {"row", Kind::Int, "1", both, second, "", {}, ""},
        {"col", Kind::Int, "\"2\"", both, second, "", {}, ""},
    };
    return {"split layouts", keys,
            [](const std::string& first) {
                // The second layout is fixed and always good; its presence shows that a bad
                // neighbour does not spoil the rest of the array.
                return R"({"viewtypes": [)" + first + R"(, {"key": "k2", "name": "n2", "row": 2, "col": 3}]})";
            },
            [](const std::string& text) {
                static TempDir dir;
                user_config_t user;
                user.user_folder = dir.path();
                write_text(dir.path() + "/" + ViewTypeManager::kFileName, text);
                ViewTypeManager m(&user);
                m.load();
                std::vector<std::shared_ptr<ViewTypeItem>> items;
                m.getViewTypes(items);
                std::string seen;
                for (const auto& i : items)
                    seen += std::string(i->key) + "/" + i->name + "/" + std::to_string(i->row) + "/" +
                            std::to_string(i->col) + ";";
                // Each key reports the whole list, since a layout is either kept or dropped as
                // one.
                return std::map<std::string, std::string>{{"key", seen}, {"name", seen}, {"row", seen}, {"col", seen}};
            },
            second};
}

Reader product_capabilities() {
    // "(none)" means that the product is not in the map, which is expected only for an unusable
    // file. If just the "P1" entry is not an object, the product is still there with its defaults,
    // such as 2 for "bitrate_type_count". A fraction is cut, so 1.5 shows as 1.
    static const std::vector<Key> keys = {
        {"P1.product_name", Kind::Text, "\"Cam\"", "Cam", "", "(none)", {}, ""},
        {"P1.bitrate_type_count", Kind::Int, "1", "1", "2", "(none)", {}, ""},
        {"P1.ptz_capability", Kind::Int, "true", "1", "0", "(none)", {}, ""},
        {"P1.low_power_devices", Kind::Int, "1.5", "1", "0", "(none)", {}, ""},
        {"P1.connect_mode", Kind::Text, "\"cellular\"", "1", "0", "(none)", {}, ""},
    };
    return {"product capabilities", keys, nullptr, [](const std::string& text) {
                product_support_map map;
                parse_product_support(text, map);
                const auto it = map.find("P1");
                // The argument is worked out before the lambda runs, even for a missing product,
                // which is why the calls below test p before reading from it.
                auto show = [&](std::string v) { return it == map.end() ? std::string("(none)") : v; };
                const orv_product_support_data_t* p = it == map.end() ? nullptr : it->second.get();
                return std::map<std::string, std::string>{
                    {"P1.product_name", show(p ? p->product_name : "")},
                    {"P1.bitrate_type_count", show(p ? std::to_string(p->bitrate_type_count) : "")},
                    {"P1.ptz_capability", show(p ? std::to_string(p->ptz_capability) : "")},
                    {"P1.low_power_devices", show(p ? std::to_string(p->low_power_devices) : "")},
                    {"P1.connect_mode", show(p ? std::to_string(p->cellular) : "")},
                };
            },
            ""};
}

Reader cloud_configuration() {
    // A car with an unusable "sn" is kept under an empty one and shows "=5"; with an unusable
    // "count" it keeps its name and shows "SN1=0".
    static const std::vector<Key> keys = {
        {"sn", Kind::Text, "\"SN1\"", "SN1=5", "=5", "(none)", {}, ""},
        {"count", Kind::Int, "5", "SN1=5", "SN1=0", "(none)", {}, ""},
    };
    return {"cloud configuration", keys, [](const std::string& car) { return R"({"car": [)" + car + "]}"; },
            [](const std::string& text) {
                static orv_api* api = new orv_api;
                cloud_config_t c(api);
                c.parse(text.c_str());
                std::string seen = "(none)";
                // Looks for the car by its good name first and then by the empty one. "(none)" is
                // left only when neither exists, as after a file that does not parse.
                if (auto car = c.get_car("SN1"))
                    seen = "SN1=" + std::to_string(car->count);
                else if (auto unnamed = c.get_car(""))
                    seen = "=" + std::to_string(unnamed->count);
                return std::map<std::string, std::string>{{"sn", seen}, {"count", seen}};
            },
            "=0"};
}

std::vector<Reader> readers() {
    return {program_settings(), user_options(),         message_settings(),   demo_settings(),
            split_layouts(),    product_capabilities(), cloud_configuration()};
}

// For the cloud reader the good keys become {"car": [{"count": 5, "sn": "SN1"}]}, with the members
// in sorted order. A reader without wrap takes the built object as the whole file.
std::string document(const Reader& r, const std::map<std::string, std::string>& raw) {
    const std::string doc = build(raw);
    return r.wrap ? r.wrap(doc) : doc;
}

// Keeps failure messages readable: the array of 20000 ones is cut to its first 60 characters
// followed by "... (40001 bytes)".
std::string shown(const std::string& value) {
    return value.size() > 60 ? value.substr(0, 60) + "... (" + std::to_string(value.size()) + " bytes)" : value;
}

}  // namespace

TEST(SettingsFiles, EveryKeyTakesItsDefaultForAnUnusableValue) {
    for (const Reader& r : readers()) {
        SCOPED_TRACE(r.name);
        // The good file gives every key its value.
        const std::map<std::string, std::string> good = r.load(document(r, good_values(r)));
        // Checked before anything hostile is tried, so that a wrong entry in the table fails here
        // on its own account.
        for (const Key& k : r.keys) EXPECT_EQ(k.seen_good, good.at(k.path)) << k.path;

        for (const Key& hostile : r.keys) {
            std::vector<std::string> values = hostile_values(hostile.kind);
            // The extra values are unusable for this key only, though others of its kind may
            // accept them.
            values.insert(values.end(), hostile.extra.begin(), hostile.extra.end());
            for (const std::string& value : values) {
                SCOPED_TRACE(std::string(hostile.path) + " = " + shown(value));
                std::map<std::string, std::string> raw = good_values(r);
                raw[hostile.path] = value;
                // Both loops refer to the same vector, so comparing addresses tells whether k is
                // the hostile key itself. With "proxy.port" set to "abc" the port must show 0 and
                // "proxy.host" still 127.0.0.1. For a wrapped reader each key is expected to show
                // the hostile key's default.
                const std::map<std::string, std::string> seen = r.load(document(r, raw));
                // The keys of a wrapped element show the element as a whole.
                for (const Key& k : r.keys)
                    EXPECT_EQ(&k == &hostile || r.wrap ? hostile.seen_default : k.seen_good, seen.at(k.path)) << k.path;
            }
        }
    }
}

TEST(SettingsFiles, ASectionThatIsNotAnObjectLeavesItsKeysAtTheirDefaults) {
    for (const Reader& r : readers()) {
        SCOPED_TRACE(r.name);
        // Every section (and every element, for the readers that wrap one).
        std::vector<std::string> sections;
        // Each dotted prefix counts as a section: "environments.online.api_host" gives
        // "environments" and "environments.online". Keys without a dot give none, so a flat file
        // without a wrapped element has nothing to try here. Sections shared by several keys are
        // listed, and tried, more than once.
        for (const Key& k : r.keys) {
            const std::string p = k.path;
            for (size_t dot = p.find('.'); dot != std::string::npos; dot = p.find('.', dot + 1))
                sections.push_back(p.substr(0, dot));
        }
        const bool element = r.wrap != nullptr;
        // An empty name stands for the wrapped element itself, which has no path of its own.
        if (element) sections.push_back("");
        for (const std::string& section : sections) {
            for (const char* value : {"[1]", "7", "\"text\"", "true", "null"}) {
                SCOPED_TRACE(section + " = " + value);
                std::map<std::string, std::string> raw = good_values(r);
                std::string doc;
                if (section.empty()) {
                    doc = r.wrap(value);
                } else {
                    // The members stay in raw, but build() drops them in favour of the section's
                    // replacement.
                    raw[section] = value;
                    doc = document(r, raw);
                }
                const std::map<std::string, std::string> seen = r.load(doc);
                // rfind() from position 0 can only match at the start, so it tests for a prefix.
                // The added dot keeps a section from matching a longer name that merely begins the
                // same way. With "message" set to 7, "message.mute" is expected as 0 and
                // "message.mute_end" as 480, while keys of other sections keep their good values.
                for (const Key& k : r.keys) {
                    // A null section is as good as a missing one.
                    if (section.empty())
                        EXPECT_EQ(r.element_default, seen.at(k.path)) << k.path;
                    else
                        EXPECT_EQ(std::string(k.path).rfind(section + ".", 0) != 0 ? k.seen_good
                                  : k.seen_no_section.empty()                      ? k.seen_default
                                                                                   : k.seen_no_section,
                                  seen.at(k.path))
                            << k.path;
                }
            }
        }
    }
}

TEST(SettingsFiles, AnUnusableFileLeavesEveryKeyAtItsDefault) {
    for (const Reader& r : readers()) {
        SCOPED_TRACE(r.name);
        const std::string good = document(r, good_values(r));
        std::map<std::string, std::string> too_deep = good_values(r);
        // The fault sits at one key, yet the whole file is refused, so the other keys lose their
        // good values too.
        too_deep[r.keys.front().path] = nested(100000);
        // jsoncpp refuses a number beyond the double range as a whole.
        std::map<std::string, std::string> too_big = good_values(r);
        too_big[r.keys.front().path] = "1e400";
        // The number and the array are valid JSON, but their root is not an object. Leaving out
        // the last byte removes the closing brace of an otherwise good document, the smallest cut
        // that makes it incomplete.
        const struct {
            const char* name;
            std::string text;
        } files[] = {
            {"empty", ""},
            {"white space", " \n\t "},
            {"not JSON", "settings"},
            {"a number", "18446744073709551615"},
            {"an array", "[1, 2]"},
            {"truncated", good.substr(0, good.size() / 2)},
            {"last byte missing", good.substr(0, good.size() - 1)},
            {"too deep at a key", document(r, too_deep)},
            {"a number beyond double", document(r, too_big)},
            {"too deep unclosed", std::string(100000, '[')},
            {"too deep objects", repeat("{\"a\":", 100000)},
            {"invalid UTF-8", "\xff\xfe{\xc3"},
        };
        for (const auto& f : files) {
            SCOPED_TRACE(f.name);
            const std::map<std::string, std::string> seen = r.load(f.text);
            // This can differ from the default of a single bad value: "P1.bitrate_type_count"
            // shows 2 for a bad value but "(none)" here, as no product was read.
            for (const Key& k : r.keys) EXPECT_EQ(k.seen_broken, seen.at(k.path)) << k.path;
        }
    }
}

// One log line per unusable value, however many elements an array holds,
// and at most kMaxLogged lines (and one summary) for a whole file.
TEST(SettingsFiles, EachUnusableValueIsLoggedOnce) {
    data_test::start_log_capture();
    // Flushes first so that lines still on their way are counted. A line counts once, however
    // often the text occurs in it.
    auto lines_with = [](const std::string& needle) {
        data_test::flush_log();
        int n = 0;
        for (const std::string& line : data_test::log_lines()) n += line.find(needle) != std::string::npos;
        return n;
    };
    // One good id, then 100000 numbers above the 64-bit range and one more in exponent form. The
    // expected line therefore speaks of 100001 numbers: the leading 3 is not among them.
    std::string deny = "[3";
    for (int i = 0; i < 100000; ++i) deny += ",18446744073709551615";
    deny += ",1e19]";
    data_test::clear_log();
    // Only the log matters here, so the returned values are dropped. All three faults are in one
    // file and must give one line each, named by their full path.
    message_settings().load(R"({"message": {"deny_message_categroys": )" + deny +
                            R"(, "mute_begin": "abc", "mute_end": 1e19}})");
    EXPECT_EQ(1, lines_with("message.deny_message_categroys 100001 numbers are not 64-bit integers"));
    EXPECT_EQ(1, lines_with("message.mute_begin is a text, not a 32-bit integer"));
    EXPECT_EQ(1, lines_with("message.mute_end is the number 1e+19, not a 32-bit integer"));

    // Fifty products with one unusable value each, more than a single file may log.
    std::string products = "{";
    for (int i = 0; i < 50; ++i)
        products += (i ? ", \"P" : "\"P") + std::to_string(i) + R"(": {"bitrate_type_count": [1]})";
    products += "}";
    // Without this the lines of the first part would still be in the captured log.
    data_test::clear_log();
    product_capabilities().load(products);
    EXPECT_EQ(json_settings_reader::kMaxLogged, lines_with("bitrate_type_count is an array"));
    // The summary counts what was not logged: 50 values less the kMaxLogged lines leaves 30, so
    // kMaxLogged has to be 20 here. Changing it, or the number of products, means changing this
    // text as well.
    EXPECT_EQ(1, lines_with("30 more values unusable"));
}
