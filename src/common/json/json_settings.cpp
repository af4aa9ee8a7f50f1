/*
 * Turns members of a hand-edited JSON document into typed settings and records the ones it cannot
 * use. parse() yields the root, section() picks nested objects, and the getters look a member up
 * with member_of, convert it by its kind and fall back to the caller's default. A missing member
 * is silent, while an unusable one goes through report(), which counts it and passes a limited
 * number of lines to emit_line. The destructor adds one closing line for the rest, so a reader has
 * to be destroyed before its account is complete.
 */
#include "common/json/json_settings.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"

namespace {

// Separates two reasons for using the default: missing stays silent, bad makes the caller report
// the member.
enum class fit { missing, ok, bad };

// Returns a pointer into `object`, not a copy, so it is valid only while that object lives
// unchanged. The isObject test comes first because jsoncpp's find raises an error on other kinds
// such as arrays.
const Json::Value* member_of(const Json::Value& object, const char* key) {
    if (key == nullptr || !object.isObject()) return nullptr;
    const Json::Value* m = object.find(key, key + std::strlen(key));
    return (m == nullptr || m->isNull()) ? nullptr : m;
}

// Whether the integral double `t` lies in T's range. T's limits are
// -2^n and 2^n - 1 (or 0 and 2^n - 1): both 2^n bounds are exact doubles.
template <typename T>
bool real_fits(double t) {
    // The bound is exclusive because INT64_MAX has no exact double: it would round up to 2^63, and
    // a <= test would then let 2^63 through. Halving the unsigned maximum before adding 1 keeps
    // the sum from wrapping to 0.
    const double upper = std::is_unsigned<T>::value ? 2.0 * (static_cast<double>(std::numeric_limits<T>::max() / 2) + 1)
                                                    : -static_cast<double>(std::numeric_limits<T>::min());
    return t >= static_cast<double>(std::numeric_limits<T>::min()) && t < upper;
}

// Writes `out` only together with fit::ok, so the caller's value survives the other results.
// `bool_is_number` decides whether true and false count as 1 and 0 or as bad.
template <typename T>
fit integral_of(const Json::Value& m, T* out, bool bool_is_number) {
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    switch (m.type()) {
        case Json::nullValue:
            return fit::missing;
        case Json::intValue: {
            const Json::LargestInt v = m.asLargestInt();
            // The comparison is made in the widest type before narrowing: 3000000000 read as a
            // 32-bit int is bad instead of wrapping to a negative number.
            if (v < static_cast<Json::LargestInt>(lo) || v > static_cast<Json::LargestInt>(hi)) return fit::bad;
            *out = static_cast<T>(v);
            return fit::ok;
        }
        case Json::uintValue: {
            const Json::LargestUInt v = m.asLargestUInt();
            if (v > static_cast<Json::LargestUInt>(hi)) return fit::bad;
            *out = static_cast<T>(v);
            return fit::ok;
        }
        case Json::realValue: {
            const double d = m.asDouble();
            if (!std::isfinite(d)) return fit::bad;
            // The fraction goes before the range check, so -2147483648.9 becomes -2147483648 and
            // still fits an int.
            const double t = std::trunc(d);
            if (!real_fits<T>(t)) return fit::bad;
            *out = static_cast<T>(t);
            return fit::ok;
        }
        case Json::booleanValue:
            if (!bool_is_number) return fit::bad;
            *out = m.asBool() ? 1 : 0;
            return fit::ok;
        case Json::stringValue: {
            const std::string s = m.asString();
            if (s.empty()) return fit::missing;
            // A text that does not start with a number, or one out of
            // range, fails the stream.
            std::istringstream is(s);
            // The classic locale keeps a global locale with digit grouping from changing how the
            // text is read.
            is.imbue(std::locale::classic());
            T v = 0;
            is >> v;
            // Only the start of the text has to be a number: "12abc" gives 12 and "2.9" gives 2,
            // while "abc" fails.
            if (is.fail()) return fit::bad;
            *out = v;
            return fit::ok;
        }
        default:
            return fit::bad;
    }
}

// Only numbers are quoted in the message; a text is named by its kind, so its content does not
// reach the log.
std::string kind_of(const Json::Value& m) {
    switch (m.type()) {
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return "the number " + json_to_string(m, false, -1);
        case Json::booleanValue:
            return "a boolean";
        case Json::stringValue:
            return "a text";
        case Json::arrayValue:
            return "an array";
        case Json::objectValue:
            return "an object";
        default:
            return "null";
    }
}

// Joins section and member for the log: "net" and "port" give "net.port", and a null or empty
// section gives just "port".
std::string name_of(const char* where, const char* key) {
    std::string name = where != nullptr ? where : "";
    if (!name.empty()) name += ".";
    return name + (key != nullptr ? key : "");
}

}  // namespace

json_settings_reader::json_settings_reader(std::string file, std::vector<std::string>* held)
    : file_(std::move(file)), held_(held) {}

// With kMaxLogged at 20, a reading with 23 problems ends with a line about 3 more.
json_settings_reader::~json_settings_reader() {
    if (problems_ > kMaxLogged)
        emit_line("[settings]" + file_ + ": " + std::to_string(problems_ - kMaxLogged) +
                  " more values unusable; defaults used");
}

void json_settings_reader::emit_line(const std::string& line) {
    if (held_ != nullptr)
        held_->push_back(line);
    else
        LOG_WARN("%s", line.c_str());
}

void json_settings_reader::report(const std::string& name, const char* problem) {
    // The count rises before the limit is tested, so problems() and the closing line include
    // problems that got no line of their own.
    if (++problems_ > kMaxLogged) return;
    if (name.empty())
        emit_line("[settings]" + file_ + " " + problem + "; defaults used");
    else
        emit_line("[settings]" + file_ + ": " + name + " " + problem);
}

Json::Value json_settings_reader::parse(const char* text) {
    if (text == nullptr) return Json::Value();
    if (*text == '\0') {
        report(std::string(), "is empty");
        return Json::Value();
    }
    Json::Value root = json_parse(text);
    if (root.isNull()) {
        report(std::string(), "is not valid JSON");
        return Json::Value();
    }
    if (!root.isObject()) {
        report(std::string(), "does not hold a JSON object");
        return Json::Value();
    }
    return root;
}

Json::Value json_settings_reader::section(const Json::Value& parent, const char* key, const char* name) {
    const Json::Value* m = member_of(parent, key);
    if (m == nullptr) return Json::Value();
    if (m->isObject()) return *m;
    report(name != nullptr ? name : key, ("is " + kind_of(*m) + ", not an object; it is ignored").c_str());
    return Json::Value();
}

int json_settings_reader::get_int(const Json::Value& object, const char* where, const char* key, int def) {
    const Json::Value* m = member_of(object, key);
    if (m == nullptr) return def;
    int v = def;
    // Booleans are taken as 1 or 0 here, whereas get_int64 passes false and reports them.
    const fit f = integral_of<int>(*m, &v, true);
    if (f == fit::ok) return v;
    if (f == fit::bad)
        report(name_of(where, key), ("is " + kind_of(*m) + ", not a 32-bit integer; the default is used").c_str());
    return def;
}

int64_t json_settings_reader::get_int64(const Json::Value& object, const char* where, const char* key, int64_t def) {
    const Json::Value* m = member_of(object, key);
    if (m == nullptr) return def;
    int64_t v = def;
    const fit f = integral_of<int64_t>(*m, &v, false);
    if (f == fit::ok) return v;
    if (f == fit::bad)
        report(name_of(where, key), ("is " + kind_of(*m) + ", not a 64-bit integer; the default is used").c_str());
    return def;
}

bool json_settings_reader::get_bool(const Json::Value& object, const char* where, const char* key, bool def) {
    const Json::Value* m = member_of(object, key);
    if (m == nullptr) return def;
    switch (m->type()) {
        case Json::booleanValue:
            return m->asBool();
        case Json::intValue:
            return m->asLargestInt() != 0;
        case Json::uintValue:
            return m->asLargestUInt() != 0;
        case Json::stringValue: {
            const std::string s = m->asString();
            // The length test is needed because strncasecmp looks at four characters only, and
            // "trueish" would pass. Other texts give false without a report.
            return s.size() == 4 && strncasecmp(s.data(), "true", 4) == 0;
        }
        case Json::realValue: {
            const double d = m->asDouble();
            // A whole real counts like an integer, so 2.0 is true and 0.0 is false; 0.5 leaves the
            // switch and is reported.
            if (std::isfinite(d) && std::trunc(d) == d) return d != 0;
            break;
        }
        default:
            break;
    }
    report(name_of(where, key), ("is " + kind_of(*m) + ", not a boolean; the default is used").c_str());
    return def;
}

std::string json_settings_reader::get_string(const Json::Value& object, const char* where, const char* key,
                                             const std::string& def) {
    const Json::Value* m = member_of(object, key);
    if (m == nullptr) return def;
    std::string text;
    if (m->isString() || m->isNumeric()) {
        // The result can be ignored because json_value_text fails only for objects and arrays,
        // which the test above has excluded.
        json_value_text(*m, &text);
        return text;
    }
    report(name_of(where, key), ("is " + kind_of(*m) + ", not a text; the default is used").c_str());
    return def;
}

bool json_settings_reader::element_int64(const Json::Value& value, int64_t* out) {
    if (out == nullptr || !value.isNumeric()) return false;
    int64_t v = 0;
    if (integral_of<int64_t>(value, &v, false) != fit::ok) return false;
    // integral_of would cut 3.5 to 3, so a real with a fraction is refused here, while 3.0 passes.
    // `out` is written only after this last check.
    if (value.isDouble() && std::trunc(value.asDouble()) != value.asDouble()) return false;
    *out = v;
    return true;
}
